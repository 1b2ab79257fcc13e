// kvz10's first screen as the pupil reads it, above its prompt: the unit tests of the
// test run and the end-to-end tests of the program hold it to the same text.
#pragma once
#include <string>
#include <vector>

namespace kvizor::test_screens {

inline const std::vector<std::string> kKvz10FirstQuestion = {
    "Тест по информатике. Алгоритмы.",
    "Вопрос №1. Алгоритм - это:",
    "",
    "1. Определенная последовательность команд, понятных компьютеру.",
    "2. Строго определенная процедура, гарантирующая получение результата",
    "   за конечное число шагов.",
    "3. Набор инструкций для построения компьютерных программ.",
    "4. Метод для решения задач на компьютере.",
    "5. Правило для построения математических моделей.",
    "",
};

}  // namespace kvizor::test_screens

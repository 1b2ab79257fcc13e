// Test 9: the Lexicon text editor.
#include "banks/banks.hpp"
#include "terminal/cp866.hpp"

namespace kvizor::banks {

using namespace cp866_literals;
using testrun::Question;

// Holds the quiz on a DOS text editor as a compile-time constant. The answers run 3, 1, 2, 4 and
// 3, so a label may be right more than once. In the first question the key numbers equal the
// labels, and the right F3 pair is also option 3; reordering those options would break the match
// and call for a new number. In the fifth, Alt-9 and Alt-F9 differ by the F alone, and the latter
// is right. The options are the third to seventh strings of a question, so answer 1 of the second
// is its third string.
constexpr TestBank kTest9Bank{
    .background = 2,   // green
    .textColour = 11,  // light cyan
    .title = "Тест по информатике. Текстовый редактор Лексикон."_cp866,
    .questions = {{
        Question{3,
                 {
                     "Вопрос №1. Какая комбинация клавиш позволяет поместить участок текста в буфер?"_cp866,
                     ""_cp866,
                     "1. F1, затем Ctrl-F1"_cp866,
                     "2. F2, затем Ctrl-F2"_cp866,
                     "3. F3, затем Ctrl-F3"_cp866,
                     "4. F4, затем Ctrl-F4"_cp866,
                     "5. F5, затем Ctrl-F5"_cp866,
                     ""_cp866,
                 }},
        Question{1,
                 {
                     "Вопрос №2. Какая комбинация клавиш позволяет форматировать абзац?"_cp866,
                     ""_cp866,
                     "1. Ctrl-F8"_cp866,
                     "2. Ctrl-F10"_cp866,
                     "3. Ctrl-F1"_cp866,
                     "4. Ctrl-F6"_cp866,
                     "5. Ctrl-F5"_cp866,
                     ""_cp866,
                 }},
        Question{2,
                 {
                     "Вопрос №3. Укажите, как перейти во второе окно?"_cp866,
                     ""_cp866,
                     "1. Shift-2"_cp866,
                     "2. Alt-2"_cp866,
                     "3. Ctrl-2"_cp866,
                     "4. Alt-F2"_cp866,
                     "5. Shift-F2"_cp866,
                     ""_cp866,
                 }},
        Question{4,
                 {
                     "Вопрос №4. Как в Лексиконе осуществляется переключение клавиатуры РУС/ЛАТ?"_cp866,
                     ""_cp866,
                     "1. F2"_cp866,
                     "2. F6"_cp866,
                     "3. F7"_cp866,
                     "4. F9"_cp866,
                     "5. F4"_cp866,
                     ""_cp866,
                 }},
        Question{3,
                 {
                     "Вопрос №5. Как распахнуть окно в Лексиконе на весь экран?"_cp866,
                     ""_cp866,
                     "1. Alt-9"_cp866,
                     "2. Ctrl-9"_cp866,
                     "3. Alt-F9"_cp866,
                     "4. Shift-F9"_cp866,
                     "5. Ctrl-F9"_cp866,
                     ""_cp866,
                 }},
    }},
};

// Defines the object promised by banks.hpp, through which code outside this file finds the bank.
// The constexpr source above can be named in this file alone, so renaming it touches nothing else.
const TestBank kTest9 = kTest9Bank;

}  // namespace kvizor::banks

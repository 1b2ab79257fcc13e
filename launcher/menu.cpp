#include "launcher/menu.hpp"

#include "platform/cp866.hpp"

namespace kvizor::launcher {

using namespace cp866_literals;

const std::array<TitleLine, 20> kTitle{{
    {15, 1, "Программа Kvizor, 1997 г."_cp866},
    {10, {}, "Сборник тестов по информатике. Шк.№2790."_cp866},
    {{}, {}, ""},
    {13, {}, "Тесты имеют номера от 1 до 10."_cp866},
    {{}, {}, ""},
    {14, {}, "В каждом тесте по 5 вопросов."_cp866},
    {{}, {}, "Каждый правильный ответ - 1 балл."_cp866},
    {{}, {}, "Оценка за 1 тест равна набранному числу баллов."_cp866},
    {{}, {}, ""},
    {7, {}, "Прерывание программы - Ctrl-Break."_cp866},
    {{}, {}, "Выход из программы - Enter."_cp866},
    {{}, {}, ""},
    {12, {}, "Темы тестов:"_cp866},
    {11, {}, "ТЕСТ1, ТЕСТ2 - Общие понятия и устройст-во IBM PC."_cp866},
    {{}, {}, "ТЕСТ3 - понятие файла и каталога."_cp866},
    {{}, {}, "ТЕСТ4 - Norton Commander. ТЕСТ5 - DOS."_cp866},
    {{}, {}, "ТЕСТ6 - Norton Utilities."_cp866},
    {{}, {}, "ТЕСТ7 - Борьба с компьютерными вирусами."_cp866},
    {{}, {}, "ТЕСТ8 - Turbo Pascal. ТЕСТ9 - Лексикон."_cp866},
    {{}, {}, "ТЕСТ10 - Алгоритмы."_cp866},
}};

const std::array<ProgramRow, 10> ProgramTable{{
    {1, "kvz1"},
    {2, "kvz2"},
    {3, "kvz3"},
    {4, "kvz4"},
    {5, "kvz5"},
    {6, "kvz6"},
    {7, "kvz7"},
    {8, "kvz8"},
    {9, "kvz9"},
    {10, "kvz10"},
}};

const std::string_view kTestPrompt = "Для вызова теста введите его номер N="_cp866;
const std::string_view kNoSuchTest = "Теста с таким номером нет."_cp866;
const std::string_view kExitPrompt = "Для выхода из программы нажмите Enter."_cp866;

std::optional<std::string_view> CommandFor(float n)
{
    for (const auto& row : ProgramTable)
        if (n == row.number) return row.command;
    return std::nullopt;
}

namespace {

[[noreturn]] void RunToTheEnd(LauncherConsole& console, const std::function<void()>& atTestPrompt)
{
    console.OpenMenuScreen();
    for (const auto& line : kTitle) {
        if (line.textColour) console.SetMenuColours(*line.textColour, line.background);
        console.PrintLine(line.text);
    }
    float n = 0;
    for (;;) {
        if (atTestPrompt) atTestPrompt();
        console.SetMenuColours(15, 1);
        n = console.InputNumber(kTestPrompt);
        const auto command = CommandFor(n);
        if (!command) break;
        console.RunProgram(*command);
    }
    if (n > 10) console.PrintLine(kNoSuchTest);
    console.InputNumber(kExitPrompt);
    console.EndProgram();
}

}  // namespace

int RunMenu(LauncherConsole& console, const std::function<void()>& atTestPrompt)
{
    try {
        RunToTheEnd(console, atTestPrompt);
    } catch (const platform::ProgramStop& stop) {
        return stop.status;
    }
}

}  // namespace kvizor::launcher

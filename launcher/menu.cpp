/*
 * Prints a coloured title, then asks for a test number again and again, running the command that
 * belongs to it, until a number matches no test. Drawing, number entry and starting programs are
 * the console's work; this code gives it the texts, the table of commands and the order of calls.
 * The title is written by hand, so a compile-time check ties its numbers to the count of tests.
 * The menu is left by an exception, which becomes the exit status.
 */
#include "launcher/menu.hpp"

#include "terminal/cp866.hpp"

#include <cstddef>

namespace kvizor::launcher {

using namespace cp866_literals;

// An entry without a text colour keeps the colours set before it, and a background counts only
// beside a text colour. The console wraps after 40 characters: in the ТЕСТ1 line the hyphen of
// "устройст-во" falls in column 40, so "во" starts the next row. Rewording that line moves the
// break.
constexpr std::array<TitleLine, 20> kTitle{{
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

namespace {

constexpr std::string_view kTestWord = "ТЕСТ"_cp866;

// Whether the digits that begin at `at` (all of them) spell `number`.
constexpr bool NumberAt(std::string_view text, std::size_t at, std::size_t number, std::size_t& end)
{
    std::size_t value = 0;
    for (end = at; end < text.size() && text[end] >= '0' && text[end] <= '9'; ++end)
        value = value * 10 + static_cast<std::size_t>(text[end] - '0');
    // More than nine digits are refused, so a value that wrapped around cannot match; so is a
    // leading zero. For number 10, "10." matches and leaves `end` at the full stop, while "100"
    // gives 100 and fails.
    return end > at && end - at <= 9 && text[at] != '0' && value == number;
}

// Whether `word` stands in the text at `at`. (By hand, not string_view's find: under
// UBSan g++ 12 cannot run that at compile time.)
constexpr bool WordAt(std::string_view text, std::size_t at, std::string_view word)
{
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (text[at + i] != word[i]) return false;
    return true;
}

// Whether the text names test `number` ("ТЕСТ10", not the start of "ТЕСТ100").
constexpr bool NamesTest(std::string_view text, std::size_t number)
{
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (WordAt(text, at, kTestWord) && NumberAt(text, at + kTestWord.size(), number, end)) return true;
    return false;
}

// The title's texts are written by hand; they must agree with the list of tests:
// line 4 ends with the number of the last test, and the topics end with that test.
constexpr bool TitleNamesEveryTest()
{
    const std::string_view numbers = kTitle[3].text;
    std::size_t lastWord = 0;
    for (std::size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] == ' ') lastWord = i + 1;
    std::size_t end = 0;
    // With ten tests the last word is "10.", so `end` must stop one short of the size, at the full
    // stop.
    const bool highestNumber =
        NumberAt(numbers, lastWord, kTestCount, end) && end + 1 == numbers.size() && numbers.back() == '.';
    bool lastTopic = false;
    bool topicBeyond = false;
    for (const auto& line : kTitle) {
        lastTopic = lastTopic || NamesTest(line.text, kTestCount);
        topicBeyond = topicBeyond || NamesTest(line.text, kTestCount + 1);
    }
    return highestNumber && lastTopic && !topicBeyond;
}
static_assert(TitleNamesEveryTest(), "the title must agree with banks/tests.cmake: line 4 gives the number of the last "
                                     "test, and the topics end with that test");

constexpr std::array<ProgramRow, kTestCount> NumberedPrograms()
{
    std::array<ProgramRow, kTestCount> rows{};
    for (std::size_t i = 0; i < kTestCount; ++i) rows[i] = {static_cast<float>(i + 1), kTestPrograms[i]};
    return rows;
}

}  // namespace

const std::array<ProgramRow, kTestCount> ProgramTable = NumberedPrograms();

const std::string_view kTestPrompt = "Для вызова теста введите его номер N="_cp866;
const std::string_view kNoSuchTest = "Теста с таким номером нет."_cp866;
const std::string_view kExitPrompt = "Для выхода из программы нажмите Enter."_cp866;

std::optional<std::string_view> CommandFor(float n)
{
    // Exact comparison is sound because small whole numbers have exact float forms; an entry of
    // 2.5 matches no row.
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
        // Needed on every round: the title ends in colour 11, and a program just run may have
        // changed the background.
        console.SetMenuColours(15, 1);
        n = console.InputNumber(kTestPrompt);
        const auto command = CommandFor(n);
        if (!command) break;
        console.RunProgram(*command);
    }
    // 11 or 10.5 gets the message; 0, a negative number or 2.5 leaves without one.
    if (n > static_cast<float>(kTestCount)) console.PrintLine(kNoSuchTest);
    // The number is dropped; the call only waits for an accepted entry.
    console.InputNumber(kExitPrompt);
    console.EndProgram();
}

}  // namespace

int RunMenu(LauncherConsole& console, const std::function<void()>& atTestPrompt)
{
    try {
        // Never returns normally, as EndProgram throws, so no return is needed after the try
        // block. Fatal stops and breaks inside the console arrive here the same way.
        RunToTheEnd(console, atTestPrompt);
    } catch (const platform::ProgramStop& stop) {
        return stop.status;
    }
}

}  // namespace kvizor::launcher

// The menu on an in-memory display: the title screen, which entries start which
// program, the no-such-test message and the exit prompt.
#include "fake_host.hpp"

#include "launcher/menu.hpp"
#include "terminal/cp866.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kvizor::launcher {
namespace {

using namespace cp866_literals;
using platform::Key;
using testing::CountingKeyboard;
using testing::FakeHost;

// Fixture for the whole menu on a 25 by 40 display in memory. A test first queues all its input
// and then calls Run, which returns once the launcher has been answered at the exit prompt or
// finds no more keys.
class Menu : public ::testing::Test {
protected:
    Menu() : display(25, 40), console(display, keyboard, host)
    {
        // A test program's ordinary end: a cleared screen, the cursor top-left.
        host.program = [this] { display.ClearRows(0, 24, 0x07); };
    }
    void Run() { EXPECT_EQ(RunMenu(console), 0); }
    void Enter(std::string_view entry)
    {
        keyboard.keys.Type(entry);
        keyboard.keys.Press(Key::Character(13));
    }
    // Searches every row, since scrolling changes where a message ends up. A text that wraps onto
    // a second row is not found.
    bool Shows(std::string_view text) const
    {
        for (int r = 0; r < 25; ++r)
            if (display.Row(r).find(text) != std::string::npos) return true;
        return false;
    }

    platform::MemoryDisplay display;
    CountingKeyboard keyboard;
    FakeHost host;
    // Built from the three members above, so it must stay declared after them: members are
    // initialised in order of declaration.
    LauncherConsole console;
};

TEST_F(Menu, TheTitleFillsRows1To22InItsColoursAndThePromptStandsOnRow23)
{
    Run();  // no keys: the launcher ends at the first prompt
    const std::vector<std::pair<std::string_view, int>> rows = {
        {"Программа Kvizor, 1997 г."_cp866, 15},
        {"Сборник тестов по информатике. Шк.№2790."_cp866, 10},
        {"", 10},
        {"Тесты имеют номера от 1 до 10."_cp866, 13},
        {"", 13},
        {"В каждом тесте по 5 вопросов."_cp866, 14},
        {"Каждый правильный ответ - 1 балл."_cp866, 14},
        {"Оценка за 1 тест равна набранному числу"_cp866, 14},
        {"баллов."_cp866, 14},
        {"", 14},
        {"Прерывание программы - Ctrl-Break."_cp866, 7},
        {"Выход из программы - Enter."_cp866, 7},
        {"", 7},
        {"Темы тестов:"_cp866, 12},
        {"ТЕСТ1, ТЕСТ2 - Общие понятия и устройст-"_cp866, 11},
        {"во IBM PC."_cp866, 11},
        {"ТЕСТ3 - понятие файла и каталога."_cp866, 11},
        {"ТЕСТ4 - Norton Commander. ТЕСТ5 - DOS."_cp866, 11},
        {"ТЕСТ6 - Norton Utilities."_cp866, 11},
        {"ТЕСТ7 - Борьба с компьютерными вирусами."_cp866, 11},
        {"ТЕСТ8 - Turbo Pascal. ТЕСТ9 - Лексикон."_cp866, 11},
        {"ТЕСТ10 - Алгоритмы."_cp866, 11},
        {"Для вызова теста введите его номер N="_cp866, 15},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int row = static_cast<int>(r);
        // Some texts, such as the second, are exactly 40 characters, the width of the display. An
        // extra line break after a full row would shift all the rows below it and fail here.
        EXPECT_EQ(display.Row(row), rows[r].first) << "row " << r + 1;
        if (!rows[r].first.empty()) {
            EXPECT_EQ(platform::TextColourOf(display.At(row, 0).attribute), rows[r].second) << "row " << r + 1;
        }
    }
    EXPECT_EQ(display.Row(23), "");
    EXPECT_EQ(display.cursorRow, 22);
    // The prompt has 37 characters, one byte each in CP866, so the cursor right behind it is in
    // column 37.
    EXPECT_EQ(display.cursorCol, 37);
    EXPECT_EQ(display.paletteEntry0, 1);
    EXPECT_EQ(host.backgrounds, (std::vector<int>{1, 1}));  // the banner's, then the prompt's
    EXPECT_EQ(display.scrolls, 0);
}

TEST_F(Menu, EntriesStartTheProgramOfTheirNumberOrLeadToTheExitPrompt)
{
    struct Case {
        std::string entry;
        std::string command;  // empty: none
        bool noSuchTest;
    };
    std::vector<Case> cases;
    for (int n = 1; n <= 10; ++n) cases.push_back({std::to_string(n), "kvz" + std::to_string(n), false});
    // Four spellings of ten: with a decimal point, with an exponent, in hexadecimal, and with
    // blanks that do not count.
    for (const char* ten : {"10.0", "1E1", "&HA", " 1 0 "}) cases.push_back({ten, "kvz10", false});
    // Not above 10, yet no test's number: these lead to the exit prompt without a message, and 2.5
    // is not rounded to a neighbouring test.
    for (const char* none : {"", "0", "-1", "2.5", "0.5"}) cases.push_back({none, "", false});
    // Only values above 10 bring the message. 10.5 is not cut down to 10, and 1E30 is far outside
    // the range of an int.
    for (const char* above : {"11", "10.5", "1E30"}) cases.push_back({above, "", true});

    for (const auto& c : cases) {
        // All cases share one fixture, so screen, commands and keys are reset for each. Old text
        // could otherwise satisfy Shows, and an unread Enter would become the next case's first
        // entry: after "0" the second Enter already ends the launcher and the third stays queued.
        display.ClearRows(0, 24, 0x07);
        host.commands.clear();
        keyboard.keys = platform::ScriptedKeyboard{};
        Enter(c.entry);
        Enter("");  // at the test prompt again, or at the exit prompt
        Enter("");
        Run();
        if (c.command.empty()) {
            EXPECT_TRUE(host.commands.empty()) << '"' << c.entry << '"';
        } else {
            EXPECT_EQ(host.commands, std::vector<std::string>{c.command}) << '"' << c.entry << '"';
        }
        EXPECT_EQ(Shows("Теста с таким номером нет."_cp866), c.noSuchTest) << '"' << c.entry << '"';
        EXPECT_TRUE(Shows("Для выхода из программы нажмите Enter."_cp866)) << '"' << c.entry << '"';
    }
}

TEST_F(Menu, AfterAProgramOnlyThePromptIsShownAtTheTopLeftInWhiteOnBlue)
{
    Enter("7");
    keyboard.keys.Press(Key::Special(platform::KeyCode::F1));  // changes nothing
    Run();
    EXPECT_EQ(host.commands, std::vector<std::string>{"kvz7"});
    EXPECT_EQ(display.Row(0), "Для вызова теста введите его номер N="_cp866);
    EXPECT_EQ(display.Row(1), "");
    EXPECT_EQ(platform::TextColourOf(display.At(0, 0).attribute), 15);
    // One for the title, one for the first prompt and one for the prompt after the program.
    EXPECT_EQ(host.backgrounds, (std::vector<int>{1, 1, 1}));
}

TEST_F(Menu, AtTheExitPromptAnInvalidEntryAsksAgainAndAnyNumberEnds)
{
    Enter("0");
    Enter("abc");
    // At the first prompt 5 would start a test; here it only ends the launcher.
    Enter("5");
    keyboard.keys.Press(Key::Character('9'));  // would show if the launcher had not ended
    Run();
    EXPECT_TRUE(host.commands.empty());
    const std::string exitPrompt(kExitPrompt);
    // This prompt was printed on row 22; the lines that followed scrolled the screen by five rows.
    EXPECT_EQ(display.Row(17), std::string(kTestPrompt) + "0");
    EXPECT_EQ(display.Row(18), exitPrompt + "ab");  // 38 characters: the third wraps
    EXPECT_EQ(display.Row(19), "c");
    EXPECT_EQ(display.Row(20), "");
    EXPECT_EQ(display.Row(21), "Redo from start");
    EXPECT_EQ(display.Row(22), exitPrompt + "5");
    EXPECT_EQ(display.Row(23), "");
    EXPECT_FALSE(keyboard.keys.Empty());
    EXPECT_EQ(host.out, "");
}

TEST(ProgramTable, NumbersCompareAsExactSingleValues)
{
    EXPECT_EQ(CommandFor(10.0f), "kvz10");
    EXPECT_EQ(CommandFor(1.0f), "kvz1");
    // The next float above 10 is about 10.000001 and the next below 1 about 0.99999994. Neither
    // may be rounded to a test's number.
    EXPECT_FALSE(CommandFor(std::nextafter(10.0f, 11.0f)));
    EXPECT_FALSE(CommandFor(std::nextafter(1.0f, 0.0f)));
    EXPECT_FALSE(CommandFor(-0.0f));
}

}  // namespace
}  // namespace kvizor::launcher

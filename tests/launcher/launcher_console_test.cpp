// The launcher console on an in-memory display: the output rules, colours, the number
// entry's screen, starting programs, and the ways out.
#include "fake_host.hpp"

#include "launcher/launcher_console.hpp"
#include "terminal/cp866.hpp"
#include "terminal/memory_display.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kvizor::launcher {
namespace {

using namespace cp866_literals;
using platform::Key;
using platform::KeyCode;
using platform::MemoryDisplay;
using testing::CountingKeyboard;
using testing::Ended;
using testing::FakeHost;

// Fixture around one launcher console with an in-memory display and a fake keyboard and host. A
// test queues its keys first and then calls the console, which reads them in that order; the
// results are read back from the display's cells, the host's records and the keyboard's counters.
// A way out surfaces as an Ended exception, so a test can go on after the launcher has ended and
// look at what it left behind.
class Console : public ::testing::Test {
protected:
    // The display's 80 columns are twice the menu screen's 40, so a text that ran past column 40
    // would show.
    explicit Console(int rows = 25) : display(rows, 80), console(display, keyboard, host) {}

    // Calling it again within a test gives a blank menu screen with the cursor back on row 1,
    // which the tests with a loop or a second part rely on.
    void Open()
    {
        console.OpenMenuScreen();
        console.SetMenuColours(15, 1);
    }
    // Row r (1-based) of the 40-column menu screen.
    std::string Row(int r) const { return display.Row(r - 1); }
    // Row and column count from 1, as in Row, while the display counts from 0; hence the two
    // subtractions.
    platform::ColourCode TextColourAt(int r, int c) const
    {
        return platform::TextColourOf(display.At(r - 1, c - 1).attribute);
    }
    platform::ColourCode BackgroundAt(int r, int c) const
    {
        return platform::BackgroundOf(display.At(r - 1, c - 1).attribute);
    }
    // The keys wait in the script until an entry or a key wait reads them, so Type, Press and
    // Enter come before the call under test.
    void Type(std::string_view text) { keyboard.keys.Type(text); }
    void Press(Key key) { keyboard.keys.Press(key); }
    void Enter() { keyboard.keys.Press(Key::Character(13)); }
    float Input(std::string_view prompt = "N=") { return console.InputNumber(prompt); }
    // Runs what must end the launcher, which every way out does with exit status 0.
    template <typename F>
    void ExpectEnd(F&& f)
    {
        // Returning normally is the failure here. ADD_FAILURE does not leave the test, so the
        // checks after the call still run; an exception of another type is not caught and fails
        // the test by itself.
        try {
            f();
            ADD_FAILURE() << "the launcher did not end";
        } catch (const Ended& stop) {
            EXPECT_EQ(stop.status, 0);
        }
    }
    // Moves down only: with the cursor on or below the wanted row the loop does nothing. From row
    // 1 to row 24 it prints 23 empty lines, none of which scrolls on a 25-row display.
    void MoveTo(int row)
    {
        for (int r = console.CursorRow(); r < row; ++r) console.PrintLine("");
    }

    MemoryDisplay display;
    CountingKeyboard keyboard;
    FakeHost host;
    // Declared last, so that it is constructed after the display, keyboard and host handed to it
    // and destroyed before them.
    LauncherConsole console;
};

// With one row fewer the text window shrinks to rows 1 to 23, and the function-key line moves up
// to row 24.
class Console24 : public Console {
protected:
    Console24() : Console(24) {}
};

// Exactly one full row of the menu screen, so one character more is the shortest text that needs a
// second row.
const std::string kForty = "0123456789012345678901234567890123456789";
const std::string kKeyWait = "Hit any key to return to system";

// --- the menu screen and its output rules

TEST_F(Console, OpenMenuScreenClearsToColour0WithTheCursorTopLeft)
{
    // Put counts from 0, so the junk stands on the fourth and the last row. Its background is 4,
    // which lets the test see that clearing replaces the attribute as well as the characters.
    display.Put(3, 10, "junk", 0x4E);
    display.Put(24, 79, "x", 0x4E);
    console.OpenMenuScreen();
    EXPECT_EQ(host.menuModeSets, 1);
    EXPECT_EQ(display.Row(3), "");
    EXPECT_EQ(display.Row(24), "");
    EXPECT_EQ(platform::BackgroundOf(display.At(3, 10).attribute), 0);
    EXPECT_EQ(display.paletteEntry0, 0);
    // The console counts the cursor from 1 and the display from 0: the same place is 1,1 here and
    // 0,0 in the last two checks.
    EXPECT_EQ(console.CursorRow(), 1);
    EXPECT_EQ(console.CursorColumn(), 1);
    EXPECT_EQ(console.TextColour(), 15);
    EXPECT_EQ(display.cursorRow, 0);
    EXPECT_EQ(display.cursorCol, 0);
}

TEST_F(Console, OpenMenuScreenInTheMenuModeAlreadyChangesNothing)
{
    // With the menu mode on beforehand the console keeps the screen as it is and takes over the
    // cursor the host reports.
    host.menuModeWasOff = false;
    host.cursor = CursorPlace{7, 12};
    display.Put(3, 10, "kept", 0x1E);
    console.OpenMenuScreen();
    EXPECT_EQ(display.Row(3), "          kept");
    // Still the value from before any load of palette entry 0.
    EXPECT_EQ(display.paletteEntry0, -1);
    EXPECT_EQ(console.CursorRow(), 7);
    EXPECT_EQ(console.CursorColumn(), 12);
}

TEST(ConsoleWithoutMenuMode, StopsWithIllegalFunctionCallBeforeAnythingIsShown)
{
    // 23 rows are one short of the 24 needed, and 39 columns one short of 40. The 0 by 0 case runs
    // with redirected streams, so its report comes without the key wait.
    for (const auto& [rows, columns] : {std::pair{23, 80}, std::pair{25, 39}, std::pair{0, 0}}) {
        MemoryDisplay display(rows, columns);
        CountingKeyboard keyboard;
        FakeHost host;
        host.redirected = rows == 0;
        host.outputOnDisplay = rows != 0;
        LauncherConsole console(display, keyboard, host);
        EXPECT_THROW(console.OpenMenuScreen(), Ended) << rows << "x" << columns;
        EXPECT_EQ(host.menuModeSets, 0);
        EXPECT_EQ(display.paletteEntry0, -1);
        // The report goes out as it is, at the user's cursor: the display is not touched.
        EXPECT_EQ(display.flushes, 0);
        std::string expected = "\r\nIllegal function call in module KVIZOR   at address 0B7E:0014\r\n";
        if (!host.redirected) expected += "\r\nHit any key to return to system\r\n";
        EXPECT_EQ(host.out, expected);
    }
}

// One text for PrintLine, the rows it must fill from row 1 down, and the 1-based row of the cursor
// after its line end.
struct OutputCase {
    std::string text;
    std::vector<std::string> rows;
    int cursorRow;
};

// The break waits for a 41st character. Forty characters and their line end take one row and leave
// the cursor on row 2; forty-one take two rows and leave it on row 3. In the Russian text the 40th
// character is a blank, which Row drops at the end, so the first expected row has 39 characters
// and the last word starts row 2.
TEST_F(Console, PrintLineBreaksAfterThe40thCharacter)
{
    const std::vector<OutputCase> cases = {
        {"", {""}, 2},
        {"abc", {"abc"}, 2},
        {kForty, {kForty}, 2},  // one row, no blank row after it
        {kForty + "X", {kForty, "X"}, 3},
        {kForty + kForty, {kForty, kForty}, 3},
        {std::string("Оценка за 1 тест равна набранному числу баллов."_cp866),
         {std::string("Оценка за 1 тест равна набранному числу"_cp866), std::string("баллов."_cp866)},
         3},
    };
    for (const auto& c : cases) {
        console.OpenMenuScreen();
        console.PrintLine(c.text);
        for (std::size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(Row(static_cast<int>(r) + 1), c.rows[r]) << c.text;
        EXPECT_EQ(Row(static_cast<int>(c.rows.size()) + 1), "") << c.text;
        EXPECT_EQ(console.CursorRow(), c.cursorRow) << c.text;
        EXPECT_EQ(console.CursorColumn(), 1) << c.text;
    }
}

TEST_F(Console, ALineEndOnRow24ScrollsRows1To24AndRow25StaysPut)
{
    Open();
    display.Put(24, 0, "row 25", 0x0E);
    // From row 1, 23 line ends bring the cursor to row 24 without a scroll; the 24th is the first
    // that scrolls.
    for (int i = 1; i <= 23; ++i) console.PrintLine("line " + std::to_string(i));
    EXPECT_EQ(display.scrolls, 0);
    EXPECT_EQ(console.CursorRow(), 24);
    console.SetMenuColours(10);
    console.PrintLine("line 24");
    EXPECT_EQ(display.scrolls, 1);
    EXPECT_EQ(Row(1), "line 2");
    EXPECT_EQ(Row(23), "line 24");
    EXPECT_EQ(Row(24), "");
    EXPECT_EQ(BackgroundAt(24, 1), 0);  // the new row in colour 0
    EXPECT_EQ(Row(25), "row 25");
    EXPECT_EQ(console.CursorRow(), 24);
    // A text running over the bottom row scrolls once for its break and once for its end.
    console.PrintLine(kForty + "X");
    // The 41 characters start on row 24. The break before the "X" makes the second scroll and the
    // line end the third, which lifts the forty digits to row 22 and the "X" to row 23.
    EXPECT_EQ(display.scrolls, 3);
    EXPECT_EQ(Row(22), kForty);
    EXPECT_EQ(Row(23), "X");
    EXPECT_EQ(Row(25), "row 25");
}

TEST_F(Console24, OnA24RowTerminalTheWindowIsRows1To23)
{
    Open();
    // 22 line ends lead from row 1 to row 23, the bottom of this window, so the 23rd scrolls.
    for (int i = 1; i <= 22; ++i) console.PrintLine("line " + std::to_string(i));
    EXPECT_EQ(console.CursorRow(), 23);
    EXPECT_EQ(display.scrolls, 0);
    console.PrintLine("line 23");
    EXPECT_EQ(display.scrolls, 1);
    EXPECT_EQ(Row(22), "line 23");
    EXPECT_EQ(console.CursorRow(), 23);
    // The line is switched on while the entry is open. Enter then ends the entry on row 23 and
    // scrolls the window, and the key line below must stay. Its labels begin 8 columns apart, so
    // nine characters reach from the "1" to the "2".
    Press(Key::Character(20));  // Ctrl+T: the function-key line on row 24
    Enter();
    Input();
    EXPECT_EQ(Row(24).substr(0, 9), "1       2");
}

TEST_F(Console, TextIsDrawnInTheTextColourOnColour0AndTheBackgroundIsPaletteEntry0)
{
    console.OpenMenuScreen();
    console.SetMenuColours(14, 1);
    EXPECT_EQ(display.paletteEntry0, 1);
    console.PrintLine("a");
    // Without a background argument palette entry 0 stays as it was, so the three calls leave two
    // values in host.backgrounds.
    console.SetMenuColours(11);
    console.PrintLine("b");
    console.SetMenuColours(15, 12);
    EXPECT_EQ(TextColourAt(1, 1), 14);
    EXPECT_EQ(TextColourAt(2, 1), 11);
    // The cell holds colour number 0 whatever background was asked for; loading entry 0 anew
    // recolours what is on the screen without redrawing it.
    EXPECT_EQ(BackgroundAt(1, 1), 0);
    EXPECT_EQ(display.paletteEntry0, 12);
    EXPECT_EQ(host.backgrounds, (std::vector<int>{1, 12}));
}

TEST_F(Console, AColourOutside0To15IsIllegalFunctionCall)
{
    Open();
    // Two pairs have a bad text colour and no background, two a good text colour with a bad
    // background. Nothing may be applied from a refused call: after {3, 16} the text colour is
    // still 15 and not 3.
    for (const auto& [text, background] : {std::pair<int, std::optional<int>>{16, {}}, {-1, {}}, {3, 16}, {3, -1}}) {
        host.out.clear();
        // Redirected streams leave out the key wait, so host.out holds the report alone.
        host.redirected = true;
        ExpectEnd([&] { console.SetMenuColours(text, background); });
        EXPECT_EQ(host.out, "\r\nIllegal function call in module KVIZOR   at address 0B7E:0052\r\n");
        EXPECT_EQ(console.TextColour(), 15);
        EXPECT_EQ(host.backgrounds, (std::vector<int>{1}));
    }
}

// --- the ways out

TEST_F(Console, FatalStopThrowsAwayTypedKeysAndWaitsForOneKey)
{
    Open();
    // Typed before the stop, these must not pass for the key it waits for.
    Type("abc");
    ExpectEnd([&] { console.FatalStop(RunTimeError::OutOfMemory, ErrorSite::RunProgram); });
    EXPECT_EQ(host.out, "\r\nOut of memory in module KVIZOR   at address 0B7E:00B6\r\n"
                        "\r\nHit any key to return to system\r\n");
    EXPECT_EQ(host.pauses, 1);
    EXPECT_EQ(keyboard.discards, 1);
    EXPECT_EQ(keyboard.keys.discarded, 3);
    // The script is empty after the discard, so the one read gets the hang-up, which ends the wait
    // as a key would.
    EXPECT_EQ(keyboard.reads, 1);
}

TEST_F(Console, FatalStopWithRedirectedStreamsEndsWithoutKeyWait)
{
    Open();
    Type("abc");
    host.redirected = true;
    ExpectEnd([&] { console.FatalStop(RunTimeError::IllegalFunctionCall, ErrorSite::RunProgram); });
    EXPECT_EQ(host.out, "\r\nIllegal function call in module KVIZOR   at address 0B7E:00B6\r\n");
    EXPECT_EQ(host.pauses, 0);
    // Nothing is read although three keys stand ready.
    EXPECT_EQ(keyboard.reads, 0);
}

// Standard output on the terminal of the menu screen: what the stops write there takes
// the output rules, breaking after the 40th character and scrolling rows 1 to 24 only.
struct ReportCase {
    std::string name;
    int startRow;                   // where the cursor stands before the stop
    std::string before;             // typed at the prompt "N=" before a break; empty: a fatal stop
    std::vector<std::string> rows;  // from startRow down, after the key wait
    int scrolls;
};

TEST_F(Console, OnTheMenuScreenTheStopsWriteByTheOutputRules)
{
    // 53 characters, so the output rules break it into 40 and 13.
    const std::string report = "Out of memory in module KVIZOR   at address 0B7E:00B6";
    // After "N=" the 35 digits end in column 37, which leaves three columns of the row for the
    // start of "*Break*".
    const std::string entry(35, '7');
    // On row 24 the fatal stop scrolls 5 times: for the line end before the report, the break
    // inside it, the two line ends after it and the one after the key wait. With "N=" the 38
    // digits fill their row exactly, so "*Break*" scrolls once to get a row, once at its end, and
    // the key wait's line end makes 3.
    const std::vector<ReportCase> cases = {
        {"fatal stop on row 3", 3, "", {"", report.substr(0, 40), report.substr(40), "", kKeyWait}, 0},
        {"fatal stop on row 24", 24, "", {"", report.substr(0, 40), report.substr(40), "", kKeyWait}, 5},
        {"break in column 38", 3, entry, {"N=" + entry + "*Br", "eak*", kKeyWait}, 0},
        {"break on a full row 24", 24, std::string(38, '1'), {"N=" + std::string(38, '1'), "*Break*", kKeyWait}, 3},
    };
    for (const ReportCase& c : cases) {
        // New objects for each case, so the counts of scrolls and reads start afresh.
        MemoryDisplay screen(25, 80);
        CountingKeyboard keys;
        FakeHost system;
        system.outputOnDisplay = true;
        LauncherConsole menu(screen, keys, system);
        menu.OpenMenuScreen();
        screen.Put(24, 0, "row 25", 0x0F);
        for (int r = 1; r < c.startRow; ++r) menu.PrintLine("");
        keys.keys.Type(c.before);
        if (!c.before.empty()) keys.keys.Press(Key::Special(KeyCode::Break));
        if (c.before.empty()) EXPECT_THROW(menu.FatalStop(RunTimeError::OutOfMemory, ErrorSite::RunProgram), Ended);
        else EXPECT_THROW(menu.InputNumber("N="), Ended);
        // Scrolling carried the starting row up: a stop on row 24 with 5 scrolls is looked for
        // from row 19 down.
        const int first = c.startRow - c.scrolls;
        for (std::size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(screen.Row(first - 1 + static_cast<int>(i)), c.rows[i]) << c.name << ", row " << first + i;
        EXPECT_EQ(screen.scrolls, c.scrolls) << c.name;
        EXPECT_EQ(screen.Row(24), "row 25") << c.name;
        // The text went onto the screen through the console, so none of it may reach the host's
        // plain output as well.
        EXPECT_EQ(system.out, "") << c.name;
        // After the key wait's line end the cursor stands at the start of the next row.
        EXPECT_EQ(menu.CursorColumn(), 1) << c.name;
        // Five rows from row 3 leave the cursor on row 8. After scrolling, 19 + 5 gives row 24,
        // the bottom of the window.
        EXPECT_EQ(menu.CursorRow(), std::min(first + static_cast<int>(c.rows.size()), 24)) << c.name;
        // A break reads each typed key, the break key and the key wait; a fatal stop reads for the
        // key wait alone.
        EXPECT_EQ(keys.reads, static_cast<int>(c.before.size()) + (c.before.empty() ? 1 : 2)) << c.name;
    }
}

// The ordinary way out also arrives as Ended with status 0, but shows no text and waits for no
// key.
TEST_F(Console, EndProgramEndsQuietly)
{
    Open();
    ExpectEnd([&] { console.EndProgram(); });
    EXPECT_EQ(host.out, "");
    EXPECT_EQ(keyboard.reads, 0);
}

// --- starting a program

TEST_F(Console, RunProgramStartsTheCommandAndTakesTheCursorItLeft)
{
    // Here left is the cursor the host reports after the program, empty when there is no answer;
    // row and column say where the console must then stand.
    struct Case {
        std::optional<CursorPlace> left;
        int row;
        int column;
    };
    const std::vector<Case> cases = {
        {CursorPlace{1, 1}, 1, 1},                                   // a test's ordinary end
        {CursorPlace{12, 30}, 12, 30}, {CursorPlace{25, 1}, 24, 1},  // row 25: a new line
        {CursorPlace{40, 70}, 24, 1},                                // below the menu screen counts as row 25
        {CursorPlace{10, 70}, 10, 41},                               // beyond column 40: the row is full
        {std::nullopt, 11, 1},  // no answer: a new line from where the launcher was
    };
    for (const auto& c : cases) {
        Open();
        MoveTo(10);
        host.cursor = c.left;
        // Draws on row 25 while the program runs, so the last check of the loop sees whether a
        // scroll moved that row.
        host.program = [this] { display.Put(24, 0, "program", 0x07); };
        // One display serves all the cases and its count runs on, so each case is measured from
        // here.
        const int scrolls = display.scrolls;
        console.RunProgram("kvz10");
        EXPECT_EQ(host.commands.back(), "kvz10");
        EXPECT_EQ(console.CursorRow(), c.row);
        EXPECT_EQ(console.CursorColumn(), c.column);
        // Only a new line from row 25 scrolls, and row 25 never moves.
        EXPECT_EQ(display.scrolls - scrolls, c.left && c.left->row >= 25 ? 1 : 0);
        EXPECT_EQ(Row(25), "program");
    }
}

TEST_F(Console, AfterAProgramTheLineWidthIsStill40)
{
    Open();
    // The program leaves the cursor at the top left, so the text below starts on row 1; its 41st
    // character must still go to row 2 although the display is wider.
    host.cursor = CursorPlace{1, 1};
    console.RunProgram("kvz1");
    console.PrintLine(kForty + "X");
    EXPECT_EQ(Row(1), kForty);
    EXPECT_EQ(Row(2), "X");
}

TEST_F(Console, ACommandOfMoreThan124CharactersIsIllegalFunctionCall)
{
    Open();
    host.redirected = true;
    // 124 characters is the longest command passed on. At 125 the stop comes before the host is
    // asked to run anything, so its list stays at one command.
    console.RunProgram(std::string(124, 'x'));
    EXPECT_EQ(host.commands.size(), 1u);
    ExpectEnd([&] { console.RunProgram(std::string(125, 'x')); });
    EXPECT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.out, "\r\nIllegal function call in module KVIZOR   at address 0B7E:00B6\r\n");
}

TEST_F(Console, ACommandInterpreterThatCannotStartStopsTheLauncher)
{
    // Lack of memory has a message of its own; another failure to start is reported as an illegal
    // function call. Both name the address that goes with ErrorSite::RunProgram.
    for (const auto& [failure, message] : {std::pair{platform::StartFailure::OutOfMemory, "Out of memory"},
                                           std::pair{platform::StartFailure::Other, "Illegal function call"}}) {
        Open();
        host.out.clear();
        host.failure = failure;
        ExpectEnd([&] { console.RunProgram("kvz3"); });
        EXPECT_EQ(host.out, "\r\n" + std::string(message) +
                                " in module KVIZOR   at address 0B7E:00B6\r\n\r\nHit any key to return to system\r\n");
    }
}

// --- the number entry on the screen

TEST_F(Console, AValidEntryReturnsItsValueOnTheNextRow)
{
    Open();
    // A blank inside the number does not count, so this is 10, yet the screen keeps the entry as
    // it was typed.
    Type("1 0");
    Enter();
    EXPECT_EQ(Input("N="), 10.0f);
    EXPECT_EQ(Row(1), "N=1 0");
    EXPECT_EQ(console.CursorRow(), 2);
    EXPECT_EQ(console.CursorColumn(), 1);
}

TEST_F(Console, AFailedEntryShowsBlankRowMessageRedoAndThePromptAgain)
{
    Open();
    // One call of Input goes through all four entries. Letters give "Redo from start" alone; 1E39
    // is above the largest float, about 3.4E38, and adds "Overflow"; "10.0%" adds "Type mismatch";
    // 7 is accepted and returned.
    Type("abc");
    Enter();
    Type("1E39");
    Enter();
    Type("10.0%");
    Enter();
    Type("7");
    Enter();
    EXPECT_EQ(Input("N="), 7.0f);
    const std::vector<std::string> rows = {
        "N=abc",   "", "Redo from start", "N=1E39",          "",    "Overflow", "Redo from start",
        "N=10.0%", "", "Type mismatch",   "Redo from start", "N=7", "",
    };
    for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(Row(static_cast<int>(r) + 1), rows[r]) << r + 1;
    EXPECT_EQ(TextColourAt(6, 1), 15);
}

// With the script used up the keyboard reports a hang-up, which ends the launcher at
// once: the screen can be looked at as the keys left it.
TEST_F(Console, AfterA37CharacterPromptTheFourthCharacterGoesToTheNextRow)
{
    // 37 characters leave three free columns, so the third digit fills the row and the fourth
    // needs a new one.
    const std::string prompt(37, 'p');
    Open();
    Type("123");
    ExpectEnd([&] { Input(prompt); });
    EXPECT_EQ(Row(1), prompt + "123");
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(display.cursorRow, 0);  // column 41 of the full row
    EXPECT_EQ(display.cursorCol, 40);
    EXPECT_EQ(host.out, "");

    // The same with a fourth digit: it starts row 2, and Enter then takes the cursor to row 3.
    Open();
    Type("1234");
    Enter();
    EXPECT_EQ(Input(prompt), 1234.0f);
    EXPECT_EQ(Row(1), prompt + "123");
    EXPECT_EQ(Row(2), "4");
    EXPECT_EQ(console.CursorRow(), 3);
}

TEST_F(Console, AnEntryFillingItsRowExactlyLeavesNoExtraRow)
{
    const std::string prompt(37, 'p');
    Open();
    // Three letters fill the row. Enter's line end leads to row 2, which is the blank row before
    // the message; had the full row already wrapped, the message would stand one row lower.
    Type("abc");
    Enter();
    ExpectEnd([&] { Input(prompt); });
    EXPECT_EQ(Row(1), prompt + "abc");
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(Row(3), "Redo from start");
    EXPECT_EQ(Row(4), prompt);
}

TEST_F(Console, EditingInTheMiddleOfAWrappedEntryRedrawsItsRows)
{
    const std::string prompt(37, 'p');
    Open();
    Type("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ");  // 46 characters: three rows
    // "<>" inserted at the start makes 48 characters. Ten steps right from the "a" lead to the
    // "k", and the two deletes take "k" and "l".
    Press(Key::Special(KeyCode::Home));
    Press(Key::Special(KeyCode::Insert));
    Type("<>");
    for (int i = 0; i < 10; ++i) Press(Key::Special(KeyCode::Right));
    Press(Key::Special(KeyCode::Delete));
    Press(Key::Special(KeyCode::Delete));
    ExpectEnd([&] { Input(prompt); });
    // 46 characters remain, 83 with the prompt, so row 3 shrinks from five characters to three.
    // The two cells given up must be blanked, or old letters would stay there.
    const std::string all = prompt + "<>abcdefghijmnopqrstuvwxyz0123456789ABCDEFGHIJ";
    EXPECT_EQ(Row(1), all.substr(0, 40));
    EXPECT_EQ(Row(2), all.substr(40, 40));
    EXPECT_EQ(Row(3), all.substr(80));
    EXPECT_EQ(display.cursorRow, 1);  // on the "m", column 10 of row 2
    EXPECT_EQ(display.cursorCol, 9);

    // Erasing to the end blanks what was drawn beyond the cursor, on every row.
    Open();
    Type(std::string(50, 'a'));
    // 47 steps back from the end of 50 letters stop after the third, where the first row is full;
    // the letters to be erased reach into row 3.
    for (int i = 0; i < 47; ++i) Press(Key::Special(KeyCode::Left));
    Press(Key::Character(5));  // Ctrl+E
    ExpectEnd([&] { Input(prompt); });
    EXPECT_EQ(Row(1), prompt + "aaa");
    EXPECT_EQ(Row(2), "");
    EXPECT_EQ(Row(3), "");
}

TEST_F(Console, AnEntryGrowingPastRow24ScrollsTheWindowWithIt)
{
    const std::string prompt(37, 'p');
    Open();
    MoveTo(24);
    display.Put(24, 0, "row 25", 0x0E);
    const int scrolls = display.scrolls;
    // "123" fills row 24 and the "4" needs a new row, which is the one scroll. Two steps left
    // stand on the "4", and after the inserted "x" the cursor is in column 2.
    Type("12345");
    Press(Key::Special(KeyCode::Left));
    Press(Key::Special(KeyCode::Left));
    Press(Key::Special(KeyCode::Insert));
    Type("x");
    ExpectEnd([&] { Input(prompt); });
    EXPECT_EQ(display.scrolls - scrolls, 1);
    EXPECT_EQ(Row(23), prompt + "123");
    EXPECT_EQ(Row(24), "x45");
    EXPECT_EQ(Row(25), "row 25");
    EXPECT_EQ(display.cursorRow, 23);
    EXPECT_EQ(display.cursorCol, 1);
}

TEST_F(Console, ACharacterBeyond255IsRefusedWithABeepAndEnterStillEnds)
{
    Open();
    // The entry holds 255 characters at most; the next one is dropped. With "N=" that makes 257,
    // six full rows and 17 characters on the seventh. A number of 255 ones is beyond a float, so
    // the call asks again and returns the 5.
    Type(std::string(255, '1'));
    Type("2");
    Enter();
    Type("5");
    Enter();
    EXPECT_EQ(Input("N="), 5.0f);
    EXPECT_EQ(display.bells, 1);
    // "N=" and 255 digits take rows 1 to 7; a blank row, the message, Redo, the prompt.
    EXPECT_EQ(Row(7), std::string(17, '1'));
    EXPECT_EQ(Row(8), "");
    EXPECT_EQ(Row(9), "Overflow");
    EXPECT_EQ(Row(10), "Redo from start");
    EXPECT_EQ(Row(11), "N=5");
}

TEST_F(Console, ControlCharactersShowAsTheirGlyphsAndRefusedKeysBeep)
{
    Open();
    // The first two keys go into the entry as characters; Up and Ctrl+G do not, and beep once
    // each.
    Press(Key::Character(1));   // Ctrl+A
    Press(Key::Character(26));  // Ctrl+Z
    Press(Key::Special(KeyCode::Up));
    Press(Key::Character(7));  // Ctrl+G
    ExpectEnd([&] { Input("N="); });
    EXPECT_EQ(Row(1), "N=\x01\x1A");
    EXPECT_EQ(display.bells, 2);
}

TEST_F(Console, CtrlTShowsAndHidesTheFunctionKeyLineOnRow25)
{
    Open();
    // Stands from column 41 on, outside the menu screen, and must outlast both showing and hiding
    // the line.
    display.Put(24, 40, "beyond", 0x07);
    Press(Key::Character(20));
    Type("1");
    ExpectEnd([&] { Input("N="); });
    EXPECT_TRUE(console.KeyLineShown());
    EXPECT_EQ(Row(25).substr(0, 40), "1       2       3       4       5       ");
    EXPECT_EQ(BackgroundAt(25, 2), 7);  // the labels in reverse
    // The number in column 1 keeps background 0; the reverse part starts in column 2.
    EXPECT_EQ(BackgroundAt(25, 1), 0);
    EXPECT_EQ(Row(1), "N=1");

    // The console keeps the state from one entry to the next, so Ctrl+T in a new Input hides the
    // line that the earlier one showed.
    Press(Key::Character(20));
    ExpectEnd([&] { Input("N="); });
    EXPECT_FALSE(console.KeyLineShown());
    EXPECT_EQ(Row(25), std::string(40, ' ') + "beyond");  // only the menu screen's columns
    EXPECT_EQ(BackgroundAt(25, 2), 0);
}

TEST_F(Console, BreakWritesBreakAtTheEndOfTheEntryAndWaitsForAKey)
{
    // Characters 3 and 28 are Ctrl+C and Ctrl+\; both must act like the Break key.
    for (const Key breakKey : {Key::Character(3), Key::Character(28), Key::Special(KeyCode::Break)}) {
        Open();
        host.out.clear();
        // The counters run on through the loop, so each round starts them at 0.
        host.pauses = keyboard.discards = keyboard.reads = 0;
        console.PrintLine("");
        Type("12");
        // Puts the cursor on the "1", to show that the break first goes to the end of the entry.
        Press(Key::Special(KeyCode::Home));
        Press(breakKey);
        Type("xyz");  // typed after the break: thrown away
        ExpectEnd([&] { Input("N="); });
        EXPECT_EQ(host.out, "*Break*\r\nHit any key to return to system\r\n") << platform::Describe(breakKey);
        EXPECT_EQ(display.cursorRow, 1);  // after "N=12" on row 2
        EXPECT_EQ(display.cursorCol, 4);
        EXPECT_EQ(Row(2), "N=12");
        EXPECT_TRUE(keyboard.keys.Empty());
        EXPECT_EQ(keyboard.reads, 5);  // 1, 2, Home, the break, the key wait
        EXPECT_FALSE(keyboard.BreakPending());
        EXPECT_EQ(keyboard.discards, 2);  // at the break, and before the key wait
        EXPECT_EQ(host.pauses, 1);
    }
}

TEST_F(Console, BreakAtAnEmptyPromptWithRedirectedStreamsEndsAtOnce)
{
    Open();
    host.redirected = true;
    Press(Key::Character(3));
    ExpectEnd([&] { Input("N="); });
    // Without a key wait there is no line end after the word either.
    EXPECT_EQ(host.out, "*Break*");
    EXPECT_EQ(host.pauses, 0);
    // Right behind "N=", where the empty entry ends.
    EXPECT_EQ(display.cursorCol, 2);
}

TEST_F(Console, AHangUpEndsTheEntryWithoutAWord)
{
    Open();
    Type("12");
    ExpectEnd([&] { Input("N="); });
    EXPECT_EQ(host.out, "");
    // The 1, the 2 and the hang-up itself; no key wait follows.
    EXPECT_EQ(keyboard.reads, 3);
}

}  // namespace
}  // namespace kvizor::launcher

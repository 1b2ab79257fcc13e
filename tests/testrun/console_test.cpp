/*
 * Checks writing, line editing, number parsing and ways of stopping by queueing keys, calling the
 * console and then looking at the display, the numbers returned and the host's output. The console
 * suites share one fixture under several names, so each test starts with its own console and a 25
 * by 80 screen. Keys have to be queued before a read, because a read that runs out of them ends
 * the program. Such an end arrives as an exception, which StatusOf turns into an exit status.
 */
#include "console_fixture.hpp"

#include <algorithm>
#include <string>

namespace kvizor::testrun {
namespace {

using platform::Key;
using platform::KeyCode;
using platform::MakeAttribute;

using Writing = ConsoleFixture;

TEST_F(Writing, A79CharacterLineLeavesNoEmptyRowAndAn80CharacterOneDoes)
{
    console.WriteLine(std::string(79, 'a'));
    EXPECT_EQ(console.CursorRow(), 1);
    console.WriteLine(std::string(80, 'b'));
    EXPECT_EQ(console.CursorRow(), 3);  // the wrap after column 80, then the line end
    EXPECT_EQ(display.Row(1), std::string(80, 'b'));
    EXPECT_EQ(display.Row(2), "");
    EXPECT_EQ(console.CursorColumn(), 0);
}

TEST_F(Writing, TheBottomRowScrollsInTheCurrentAttribute)
{
    console.SetBackground(1);
    console.SetTextColour(14);
    console.ClearScreen();
    // The 25th line end scrolls once and the one after "last" scrolls again. Row 22 then holds
    // "row 24" in the old background, while the blank row brought in takes background 4.
    for (int i = 0; i < 25; ++i) console.WriteLine("row " + std::to_string(i));
    console.SetBackground(4);
    console.WriteText("last");
    console.WriteLine("");
    EXPECT_EQ(display.Row(0), "row 2");
    EXPECT_EQ(display.Row(23), "last");
    EXPECT_EQ(display.Row(24), "");
    EXPECT_EQ(display.At(24, 0).attribute, MakeAttribute(14, 4));
    EXPECT_EQ(display.At(22, 79).attribute, MakeAttribute(14, 1));
    EXPECT_EQ(console.CursorRow(), 24);
}

TEST_F(Writing, ControlCodes)
{
    console.WriteText("ab\acd");
    EXPECT_EQ(display.bells, 1);
    EXPECT_EQ(display.Row(0), "abcd");
    // From column 4 two backspaces move to column 2 without erasing, X replaces the c, and the
    // carriage return lets Y replace the a.
    console.WriteText("\b\bX\rY");
    EXPECT_EQ(display.Row(0), "YbXd");
    console.WriteText("\r\b\bZ");  // backspace stops at column 0
    EXPECT_EQ(display.Row(0), "ZbXd");
    console.WriteText(std::string("\x01\x1b\t\x00", 4));  // other control codes are characters
    EXPECT_EQ(display.Row(0), std::string("Z\x01\x1b\t\x00", 5));
    EXPECT_EQ(console.CursorColumn(), 5);
}

TEST_F(Writing, ColoursAndBlink)
{
    console.SetBackground(9);  // only the low three bits count
    console.SetTextColour(11);
    EXPECT_EQ(console.TextAttribute(), MakeAttribute(11, 1));
    // Adding 16 to a colour turns blinking on. It outlasts a change of background and goes with
    // the next colour set without the 16.
    console.SetTextColour(11 + 16);
    EXPECT_EQ(console.TextAttribute(), MakeAttribute(11, 1, true));
    console.SetBackground(4);
    EXPECT_EQ(console.TextAttribute(), MakeAttribute(11, 4, true));
    console.SetTextColour(7);
    EXPECT_EQ(console.TextAttribute(), MakeAttribute(7, 4));
    console.ClearScreen();
    EXPECT_EQ(display.At(24, 79).attribute, MakeAttribute(7, 4));
    EXPECT_EQ(display.cursorRow, 0);
}

// A blank line gives no number, so a case may have fewer numbers than lines.
struct EditCase {
    const char* name;
    std::vector<std::string> lines;     // each line's keys; \x04 Ctrl-D, \x06 Ctrl-F and so on
    std::vector<std::int32_t> numbers;  // what ReadNumberLine gives for each
};

using LineEditor = ConsoleFixture;

TEST_F(LineEditor, KeySequencesAndTheNumbersTheyGive)
{
    // Some literals are split after a hex escape, which would otherwise take a following hex digit
    // as its own. Ctrl-F goes on from the current position: with 123 before it, typing 9 and then
    // Ctrl-F adds 23 and gives 923. In the case that ends in 77745, the 45 of 12345 is still in
    // the buffer beyond the shortened line.
    const std::vector<EditCase> cases = {
        {"backspace", {"12\b3\r"}, {13}},
        {"ctrl-s is backspace",
         {"12\x13"
          "3\r"},
         {13}},
        {"esc clears",
         {"12\x1b"
          "5\r"},
         {5}},
        {"ctrl-a clears",
         {"12\x01"
          "5\r"},
         {5}},
        {"backspace on empty",
         {"\b\x1b"
          "7\r"},
         {7}},
        {"ignored keys",
         {"\x1a\t\x03"
          "4\x02\x05\x07\r"},
         {4}},
        {"ctrl-f brings back the previous line", {"123\r", "\x06\r"}, {123, 123}},
        {"ctrl-d one at a time", {"123\r", "\x04\x04\r"}, {123, 12}},
        {"ctrl-f after a typed character", {"123\r", "9\x06\r"}, {123, 923}},
        {"backspaced characters come back", {"45\b\b\x06\r"}, {45}},
        {"stops at the previous carriage return", {"12345\r", "9\r", "\x06\r"}, {12345, 9, 9}},
        {"first line has nothing to bring back",
         {"\x06\x04"
          "8\r"},
         {8}},
        // "10009" cut back to "1": the buffer keeps "09" beyond the line end, and once the
        // next line has typed over the line end they come back, as far as "10009" reached.
        {"beyond the line end as far as the previous line reached", {"10009\b\b\b\b\r", "777\x06\r"}, {1, 77709}},
        {"ctrl-d beyond the line end", {"10009\b\b\b\b\r", "777\x04\r"}, {1, 7770}},
        {"what the previous line brought back counts", {"12345\r", "\x06\b\b\b\b\r", "777\x06\r"}, {12345, 1, 77745}},
        {"no farther than the previous line reached", {"123456789\r", "1\r", "777\x06\r"}, {123456789, 1, 777}},
        {"empty lines only move down", {"\r", "   \r", "6\r"}, {6}},
    };
    for (const auto& c : cases) {
        // A new console per case, since Ctrl-F would otherwise bring back the line of the case
        // before.
        FreshConsole editor;
        std::vector<std::int32_t> got;
        for (const auto& line : c.lines) editor.keys.Type(line);
        try {
            while (!editor.keys.Empty()) got.push_back(editor.console.ReadNumberLine());
        } catch (const ProgramEnded& ended) {
            ADD_FAILURE() << c.name << ": ended with " << ended.status;
        }
        EXPECT_EQ(got, c.numbers) << c.name;
    }
}

TEST_F(LineEditor, CtrlFBringsBackWhatBackspaceCutFromThePreviousLine)
{
    // Five backspaces leave "1", but the two blanks and the 9 at positions 3 to 5 stay in the
    // buffer. 777 covers positions 0 to 2 and Ctrl-F adds the rest, so one line gives both 777 and
    // 9.
    keyboard.Type("1    9\b\b\b\b\b\r"
                  "777\x06\r");
    EXPECT_EQ(console.ReadNumberLine(), 1);
    EXPECT_EQ(console.ReadNumber(), 777);
    EXPECT_EQ(Row(1), "777  9");
    EXPECT_EQ(console.ReadNumber(), 9);
}

TEST_F(LineEditor, EchoesAtTheCursorAndEnterMovesToTheNextRow)
{
    console.WriteText("N=");
    keyboard.Type("12\b3\r");
    EXPECT_EQ(console.ReadNumber(), 13);
    EXPECT_EQ(display.Row(0), "N=13");
    EXPECT_EQ(console.CursorRow(), 1);
    EXPECT_EQ(console.CursorColumn(), 0);
}

TEST_F(LineEditor, TakesAtMost126CharactersAndEnterStillEndsTheLine)
{
    // The 5 and 125 spaces make 126 characters, so both sevens are refused.
    keyboard.Type(std::string("5").append(125, ' ').append("77\r"));
    EXPECT_EQ(console.ReadNumberLine(), 5);
    EXPECT_EQ(display.Row(0), "5");
    EXPECT_EQ(console.CursorRow(), 2);  // 126 characters took row 0 and 46 columns of row 1
    // The characters refused at the limit were never stored: nothing is left to read.
    keyboard.Type("3\r");
    EXPECT_EQ(console.ReadNumber(), 3);
}

TEST_F(LineEditor, BackspaceDoesNotClimbBackAcrossAWrappedRow)
{
    // The 1 fills column 79 and the 2 goes to row 1. Three backspaces take the 2, the 1 and one
    // space out of the line, though the cursor stops at column 0, so the number is 4 and not 14.
    keyboard.Type(std::string(79, ' ') + "12\b\b\b4\r");
    EXPECT_EQ(console.ReadNumber(), 4);
    // "1" stood in the last column of row 0 and stays on the screen; column 0 of row 1
    // was blanked, and the 4 was echoed there.
    EXPECT_EQ(display.At(0, 79).ch, '1');
    EXPECT_EQ(display.Row(1), "4");
}

struct NumberCase {
    std::string_view token;
    std::optional<std::int32_t> value;
};

TEST(ParseNumber, TheNumberSyntax)
{
    // Hexadecimal digits give a 32-bit pattern, so $FFFFFFFF is -1, and leading zeros do not count
    // against its width. Decimal numbers must fit the signed range. A sign goes before the $, not
    // after it.
    const std::vector<NumberCase> cases = {
        {"+5", 5},
        {"-0", 0},
        {"007", 7},
        {"$1F", 31},
        {"$1f", 31},
        {"-$10", -16},
        {"+$A", 10},
        {"$FFFFFFFF", -1},
        {"$0000000080000000", INT32_MIN},
        {"$100000000", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"5x", std::nullopt},
        {"$", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"1.5", std::nullopt},
        {"$G", std::nullopt},
        {"--1", std::nullopt},
        {"1-", std::nullopt},
        {"$-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.token), c.value) << c.token;
}

using NumberReader = ConsoleFixture;

TEST_F(NumberReader, Takes32CharactersAtMostAndLeavesTheRestForTheNextRead)
{
    // The first read stops after the 32 zeros, and the 2 is left as a number of its own.
    keyboard.Type(std::string(32, '0') + "2\r");
    EXPECT_EQ(console.ReadNumber(), 0);
    EXPECT_EQ(console.ReadNumber(), 2);
}

TEST_F(NumberReader, WhatFollowsANumberWaitsForTheNextRead)
{
    keyboard.Type("7 abc\r");
    EXPECT_EQ(console.ReadNumber(), 7);
    EXPECT_EQ(StatusOf([&] { console.ReadNumber(); }), kExitMalformedNumber);
}

TEST_F(NumberReader, ReadNumberLineThrowsAwayTheRestOfTheLine)
{
    keyboard.Type("7 abc\r8\r");
    EXPECT_EQ(console.ReadNumberLine(), 7);
    EXPECT_EQ(console.ReadNumberLine(), 8);
}

TEST_F(NumberReader, AMalformedNumberStopsWithTheRuntimeErrorBelowTheLine)
{
    console.SetBackground(4);
    console.SetTextColour(11);
    console.WriteText("N=");
    keyboard.Type("1.5\r");
    EXPECT_EQ(StatusOf([&] { console.ReadNumber(); }), 106);
    EXPECT_TRUE(host.standardOutput.starts_with("Runtime error 106 at ")) << host.standardOutput;
    EXPECT_TRUE(host.standardOutput.ends_with(".\r\n"));
    // The address is not fixed here, so only its width is compared, by way of a sample message of
    // the same length.
    EXPECT_EQ(host.standardOutput.size(), std::string("Runtime error 106 at 0000:0000.\r\n").size());
    EXPECT_EQ(display.cursorRow, 1);
    EXPECT_EQ(display.cursorCol, 0);
}

TEST_F(NumberReader, EachReadOfARunHasItsOwnLocation)
{
    std::vector<std::string> locations;
    // Run n types n - 1 good lines and then an x, so the nth call is the one that fails and leaves
    // its message in stops.
    for (int failingRead = 1; failingRead <= 10; ++failingRead) {
        platform::MemoryDisplay screen(25, 80);
        platform::ScriptedKeyboard keys;
        NotingSpeaker quiet;
        FakeHost stops;
        TestConsole reader(screen, keys, quiet, stops);
        for (int i = 1; i < failingRead; ++i) keys.Type("1\r");
        keys.Type("x\r");
        try {
            for (int i = 0; i < 10; ++i) reader.ReadNumberLine();
        } catch (const ProgramEnded&) {}
        locations.push_back(stops.standardOutput);
    }
    // unique drops only equal neighbours, hence the sort; it returns the end when no two messages
    // are the same.
    std::sort(locations.begin(), locations.end());
    EXPECT_EQ(std::unique(locations.begin(), locations.end()), locations.end());
}

using Break = ConsoleFixture;

TEST_F(Break, AtAReadWritesCaretCAndEndsWith255)
{
    console.WriteText("N=");
    keyboard.Type("12");
    // Break ends the read without waiting for Enter, and unlike a malformed number it leaves
    // standard output empty.
    keyboard.Press(Key::Special(KeyCode::Break));
    keyboard.Type("3\r");
    EXPECT_EQ(StatusOf([&] { console.ReadNumber(); }), kExitBreak);
    EXPECT_EQ(display.Row(0), "N=12^C");
    EXPECT_EQ(display.cursorRow, 1);
    EXPECT_EQ(keyboard.discarded, 2);  // the keys typed after it are thrown away
    EXPECT_TRUE(host.standardOutput.empty());
}

TEST_F(Break, WhileWritingTakesEffectAfterTheText)
{
    // The break is already pending when the text is written, so ^C lands on the row after the
    // finished line.
    keyboard.BreakNow();
    EXPECT_EQ(StatusOf([&] { console.WriteLine("prompt"); }), kExitBreak);
    EXPECT_EQ(display.Row(0), "prompt");
    EXPECT_EQ(display.Row(1), "^C");
}

TEST_F(Break, CtrlCIsAnOrdinaryIgnoredKey)
{
    keyboard.Type("\x03"
                  "5\r");
    EXPECT_EQ(console.ReadNumber(), 5);
}

TEST_F(Break, ALostTerminalEndsTheProgramAsABreakWould)
{
    // No Enter follows, so the read takes both digits and then finds the keyboard at its end.
    keyboard.Type("12");  // then the keyboard is gone
    EXPECT_EQ(StatusOf([&] { console.ReadNumber(); }), kExitBreak);
}

}  // namespace
}  // namespace kvizor::testrun

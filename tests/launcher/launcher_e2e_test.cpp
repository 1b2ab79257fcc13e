// kvizor run for real under a pseudo-terminal, its screen read through libvterm: the
// title screen, starting the tests, the breaks, the stops and every way out.
#include "kvizor_e2e.hpp"
#include "terminal/terminal_display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kvizor {
namespace {

using namespace launcher_e2e;

// Compares the finished title screen with a table, row by row, and then looks at the raw palette
// sequences, because the cells give colour numbers and not the colours those numbers were loaded
// with.
TEST(Kvizor, TheTitleScreenInItsColoursWithThePromptOnRow23AndColour0Blue)
{
    PtySession s(Kvizor());
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    // Text and PC colour number of each of the 25 rows. A row without text has no first character
    // to look at, so its 0 is not compared.
    const std::vector<std::pair<std::string, int>> rows = {
        {"Программа Kvizor, 1997 г.", 15},
        {"Сборник тестов по информатике. Шк.№2790.", 10},
        {"", 0},
        {"Тесты имеют номера от 1 до 10.", 13},
        {"", 0},
        {"В каждом тесте по 5 вопросов.", 14},
        {"Каждый правильный ответ - 1 балл.", 14},
        {"Оценка за 1 тест равна набранному числу", 14},
        {"баллов.", 14},
        {"", 0},
        {"Прерывание программы - Ctrl-Break.", 7},
        {"Выход из программы - Enter.", 7},
        {"", 0},
        {"Темы тестов:", 12},
        {"ТЕСТ1, ТЕСТ2 - Общие понятия и устройст-", 11},
        {"во IBM PC.", 11},
        {"ТЕСТ3 - понятие файла и каталога.", 11},
        {"ТЕСТ4 - Norton Commander. ТЕСТ5 - DOS.", 11},
        {"ТЕСТ6 - Norton Utilities.", 11},
        {"ТЕСТ7 - Борьба с компьютерными вирусами.", 11},
        {"ТЕСТ8 - Turbo Pascal. ТЕСТ9 - Лексикон.", 11},
        {"ТЕСТ10 - Алгоритмы.", 11},
        {kTestPrompt, 15},
        {"", 0},
        {"", 0},
    };
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(s.RowText(r), rows[r].first) << "row " << r + 1 << s.Dump();
        if (!rows[r].first.empty()) {
            // PC and terminal number the colours in a different order, so the table's number is
            // converted before it is compared.
            EXPECT_EQ(s.CellAt(r, 0).fg, platform::TerminalColourOf(static_cast<platform::ColourCode>(rows[r].second)))
                << "row " << r + 1;
        }
    }
    // Counted from 0: row 23, column 38. The prompt leaves three of the menu screen's 40 columns
    // free, which decides where longer entries and "*Break*" are broken in the tests below.
    EXPECT_EQ(s.Cursor(), (Position{22, 37}));
    EXPECT_TRUE(s.AltScreen());
    EXPECT_TRUE(s.CursorVisible());
    // Every cell of the terminal in explicit colour 0, which the palette shows blue.
    for (const auto& [row, col] : {std::pair{0, 0}, std::pair{2, 5}, std::pair{12, 60}, std::pair{24, 79}}) {
        // Colour 0 has to be set explicitly. A cell in the terminal's default background would
        // keep the user's own colour when palette entry 0 is loaded with blue. Columns 60 and 79
        // lie to the right of the menu screen and are held to the same rule.
        const auto cell = s.CellAt(row, col);
        EXPECT_EQ(cell.bg, 0) << row << "," << col << " " << cell;
        EXPECT_FALSE(cell.bg_default) << cell;
    }
    const auto osc = s.OscSequences();
    // The PC's palette, each entry in a sequence of its own (questions about the user's
    // colours aside).
    std::vector<std::string> loads;
    // A sequence beginning with "4;" concerns a palette entry; one that ends in ";?" asks for its
    // colour and loads nothing.
    for (const auto& o : osc)
        if (o.starts_with("4;") && !o.ends_with(";?")) loads.push_back(o);
    ASSERT_GE(loads.size(), 16u);
    for (int c = 0; c < 16; ++c) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "4;%d;#%06X",
                      platform::TerminalColourOf(static_cast<platform::ColourCode>(c)),
                      static_cast<unsigned>(platform::kStandardRgb[static_cast<std::size_t>(c)]));
        // The first sixteen loads must hold each standard colour, in whatever order. The search
        // stops there because entry 0 is loaded once more afterwards, for the background.
        EXPECT_NE(std::find(loads.begin(), loads.begin() + 16, expected), loads.begin() + 16) << expected;
    }
    // Blue has to come last: the standard palette, loaded after it, would turn entry 0 back to its
    // standard colour.
    EXPECT_EQ(osc.back(), kBlueEntry0);
}

TEST(Kvizor, TenStartsKvz10AndAfterItsEndTheLauncherAsksAgainAtTheTopLeft)
{
    PtySession s(Kvizor());
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    // Marks the end of the output so far, so that the title screen's own palette loads are left
    // out of the later check.
    const std::size_t before = s.RawOutput().size();
    s.Send("10\r");
    ASSERT_TRUE(s.WaitForText(kKvz10Prompt)) << s.Dump();
    EXPECT_EQ(s.RowText(0), "Тест по информатике. Алгоритмы.");
    // Sent one after another without waiting for the questions; the terminal holds the keys until
    // the test program reads them.
    for (const char* answer : {"2 1\r", "3 1\r", "5 1\r", "1 1\r"}) s.Send(answer);
    ASSERT_TRUE(s.WaitForText("Вопрос №5.", 10s)) << s.Dump();
    s.Send("4\r");
    ASSERT_TRUE(s.WaitForText("Ваша оценка ОТЛИЧНО.")) << s.Dump();
    s.Send("1\r");
    ASSERT_TRUE(s.WaitFor(AtTestPrompt, 20s)) << s.Dump();
    // The test program ended with a cleared screen and the cursor at the top left, so the
    // launcher's prompt takes the first row and the other 24 stay blank.
    EXPECT_EQ(s.Cursor(), (Position{0, 37}));
    for (int r = 1; r < 25; ++r) EXPECT_EQ(s.RowText(r), "") << s.Dump();
    EXPECT_EQ(s.CellAt(0, 0).fg, 15);
    // The test switched the display to text mode (entry 0 black); the prompt's colours
    // make colour 0 blue again, under the test's cleared screen too.
    const auto osc = s.OscSequences(before);
    ASSERT_GE(osc.size(), 2u);
    EXPECT_EQ(osc[osc.size() - 2], kBlackEntry0);
    EXPECT_EQ(osc.back(), kBlueEntry0);
    EXPECT_EQ(s.CellAt(12, 60).bg, 0);

    // 0 starts no test but leads to the exit prompt on the next row, where Enter ends the
    // launcher.
    s.Send("0\r");
    ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
    EXPECT_EQ(s.RowText(1), kExitPrompt);
    s.Send("\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    ExpectTerminalGivenBack(s);
}

TEST(Kvizor, ALaterTestFindsTextModeAndKeepsTheLaunchersColour0)
{
    PtySession s(Kvizor());
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    s.Send("10\r");
    ASSERT_TRUE(s.WaitForText(kKvz10Prompt)) << s.Dump();
    s.Send("\x1c");  // Ctrl-Break in the test: "^C", status 255, its screen kept
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    // The broken-off test did not clear its screen, so its title is still on row 1 and the
    // launcher asks on the row below the "^C".
    EXPECT_EQ(s.RowText(10), kKvz10Prompt + "^C");
    EXPECT_EQ(s.Cursor(), (Position{11, 37}));
    EXPECT_EQ(s.RowText(0), "Тест по информатике. Алгоритмы.");

    const std::size_t second = s.RawOutput().size();
    s.Send("10\r");
    // The first run's prompt is still on this row with "^C" behind it. Waiting for the prompt's
    // text would succeed at once on that remnant; the exact match holds only when the second run
    // has drawn the row anew.
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return p.RowText(10) == kKvz10Prompt; })) << s.Dump();
    // The first test switched the display to text mode and loaded entry 0 with black. The second
    // finds text mode already on, so no load of entry 0 may appear and the blue stays.
    for (const auto& osc : s.OscSequences(second)) EXPECT_FALSE(osc.starts_with("4;0;")) << osc;
    s.Send("\x1c");
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    // The first Enter is an empty entry and leads to the exit prompt; the second ends the launcher
    // there.
    s.Send("\r\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    ExpectTerminalGivenBack(s);
}

TEST(Kvizor, EveryEntryOfATestsNumberReachesItsProgramThroughTheCommandInterpreter)
{
    TempDir dir;
    const fs::path log = dir.Path() / "log";
    // Records "-c", the command and the first folder of PATH instead of running anything.
    const fs::path shell =
        dir.Script("comspec", "printf '%s|%s|%s\\n' \"$1\" \"$2\" \"${PATH%%:*}\" >> '" + log.string() + "'\n");
    // The launcher takes its command interpreter from COMSPEC, so the script receives the commands
    // and no test program starts.
    PtySession s(Kvizor({{"COMSPEC", shell.string()}}));
    // Different spellings of one number must start the same program: 10.0, 1E1, hexadecimal &HA
    // and a 1 0 with blanks around and inside it are all 10, and octal &o7 is 7.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"1", "kvz1"},    {"2", "kvz2"},      {"3", "kvz3"},  {"4", "kvz4"},   {"5", "kvz5"},     {"6", "kvz6"},
        {"7", "kvz7"},    {"8", "kvz8"},      {"9", "kvz9"},  {"10", "kvz10"}, {"10.0", "kvz10"}, {"1E1", "kvz10"},
        {"&HA", "kvz10"}, {" 1 0 ", "kvz10"}, {"+3", "kvz3"}, {"&o7", "kvz7"},
    };
    const std::string bin = harness::BuiltProgram("kvizor").parent_path().string();
    // Grows by one line with each entry, so comparing the whole log also notices a command that
    // ran twice or out of order.
    std::string expected;
    for (const auto& [entry, command] : entries) {
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        s.Send(entry + "\r");
        // The last field must be the launcher's own folder: standing first in PATH, it lets the
        // interpreter find the kvz programs by their bare names.
        expected += "-c|" + command + "|" + bin + "\n";
        // The script runs in a process of its own and writes some time after the Enter, so the log
        // is polled until it matches.
        ASSERT_TRUE(s.WaitFor([&](const PtySession&) { return ReadFile(log) == expected; })) << ReadFile(log);
    }
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    // A number without a test brings the message and the exit prompt. The last look at the log
    // shows that no command was run for it.
    s.Send("11\r");
    ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
    EXPECT_EQ(s.RowText(s.Cursor().row - 1), "Теста с таким номером нет.");
    s.Send("\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    EXPECT_EQ(ReadFile(log), expected);
}

TEST(Kvizor, AMissingTestProgramIsReportedByTheShellAndTheLauncherAsksAgain)
{
    TempDir dir;
    const fs::path alone = dir.Path() / "kvizor";
    // The copy has a folder to itself, so no kvz3 lies beside it, and the PATH set below adds
    // nothing but the system's folders. The shell itself starts normally here, and it is the shell
    // that reports the missing program.
    fs::copy_file(harness::BuiltProgram("kvizor"), alone);
    SessionOptions options = Kvizor();
    options.argv = {alone.string()};
    options.env.emplace_back("PATH", "/usr/bin:/bin");
    PtySession s(options);
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    s.Send("3\r");
    ASSERT_TRUE(s.WaitForText("kvz3: not found")) << s.Dump();
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtTestPrompt(p) && p.Cursor().row == 23; })) << s.Dump();
    // The entry was on index 22 and the shell's message on 23, with the cursor left on row 25. One
    // scroll moves them to 21 and 22, and the new prompt stands on 23.
    EXPECT_EQ(s.RowText(21), kTestPrompt + "3");  // scrolled up once by the line end on row 25
    EXPECT_NE(s.RowText(22).find("kvz3: not found"), std::string::npos) << s.Dump();
    EXPECT_EQ(s.RowText(24), "");
    s.Send("\r\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
}

TEST(Kvizor, ACommandInterpreterThatCannotStartIsIllegalFunctionCall)
{
    TempDir dir;
    const fs::path plain = dir.Path() / "plain";
    // Created without permission to execute, so starting it fails although the file exists. The
    // other two cases are a path with nothing there and a folder.
    std::ofstream(plain) << "#!/bin/sh\n";
    for (const fs::path& comspec : {dir.Path() / "missing", dir.Path(), plain}) {
        PtySession s(Kvizor({{"COMSPEC", comspec.string()}}));
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        s.Send("5\r");
        ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << comspec << s.Dump();
        // Below the entry's line end on row 24, by the output rules: broken after the
        // 40th character, rows 1 to 24 scrolled, row 25 left alone.
        EXPECT_EQ(s.RowText(18), kTestPrompt + "5") << s.Dump();
        // Four scrolls have lifted the entry from index 22 to 18: the line end before the report,
        // the break inside it and the two line ends after it. The one that follows the key wait
        // comes after the key.
        EXPECT_EQ(s.RowText(19), "");
        EXPECT_EQ(s.RowText(20), "Illegal function call in module KVIZOR");
        // 41 characters come before "at". The blanks in columns 39 and 40 vanish at the end of the
        // row, and the third one opens the next row, hence the single space in front of "at
        // address".
        EXPECT_EQ(s.RowText(21), " at address 0B7E:00B6");
        EXPECT_EQ(s.RowText(22), "");
        EXPECT_EQ(s.RowText(23), "Hit any key to return to system");
        EXPECT_EQ(s.RowText(24), "");
        ASSERT_EQ(PressAKey(s), ExitStatus::Exited(0)) << s.Dump();
        ExpectTerminalGivenBack(s);
    }
}

// "*Break*" and the key wait keep to the menu screen's 40 columns on a terminal of
// exactly 40 and on a wide one alike.
TEST(Kvizor, CtrlCAndCtrlBackslashBreakAtThePromptAndAKeyEndsWithStatus0)
{
    for (const int cols : {80, 40}) {
        // The bytes a terminal sends for Ctrl+C and Ctrl+\.
        for (const char* breakKey : {"\x03", "\x1c"}) {
            SessionOptions options = Kvizor();
            options.cols = cols;
            PtySession s(options);
            ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
            s.Send(breakKey);
            ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << s.Dump();
            // The 37 columns of the prompt leave room for "*Br"; "eak*" goes to row 24, and its
            // line end scrolls once, so the entry is found on index 21 instead of 22.
            EXPECT_EQ(s.RowText(21), kTestPrompt + "*Br") << cols << s.Dump();
            EXPECT_EQ(s.RowText(22), "eak*");
            EXPECT_EQ(s.RowText(23), "Hit any key to return to system");
            EXPECT_EQ(s.RowText(24), "");
            ASSERT_EQ(PressAKey(s), ExitStatus::Exited(0)) << s.Dump();
            ExpectTerminalGivenBack(s);
        }
    }
}

// A signal sent to the launcher, with no key pressed, must take the same way out as the break
// keys, with the entry kept and the wait for a key.
TEST(Kvizor, AnInterruptFromOutsideIsABreakToo)
{
    PtySession s(Kvizor());
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    s.Send("12");
    // Waits for the echo, so that the signal finds both digits in the entry and not still on their
    // way.
    ASSERT_TRUE(s.WaitForText(kTestPrompt + "12")) << s.Dump();
    s.Signal(SIGINT);
    ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << s.Dump();
    // 37 and 2 characters leave a single column, which takes the "*".
    EXPECT_EQ(s.RowText(21), kTestPrompt + "12*") << s.Dump();
    EXPECT_EQ(s.RowText(22), "Break*");
    ASSERT_EQ(PressAKey(s), ExitStatus::Exited(0)) << s.Dump();
    ExpectTerminalGivenBack(s);
}

TEST(Kvizor, WithStandardOutputRedirectedTheReportGoesThereAndNoKeyIsAwaited)
{
    TempDir dir;
    const fs::path out = dir.Path() / "stdout";
    // The missing interpreter is there to bring about a fatal stop in the first session; the
    // second ends by Ctrl+C before a program is asked for.
    SessionOptions options = Kvizor({{"COMSPEC", (dir.Path() / "missing").string()}});
    // Standard output goes to the file while the menu screen still shows on the terminal, which is
    // why the prompt can be awaited below.
    options.stdout_path = out;
    {
        // The block closes the first session before the second one uses the same file.
        PtySession s(options);
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        s.Send("1\r");
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
        // In the file the report is one unbroken line: the break after the 40th character belongs
        // to the screen.
        EXPECT_EQ(ReadFile(out), "\r\nIllegal function call in module KVIZOR   at address 0B7E:00B6\r\n");
        ExpectTerminalGivenBack(s);
    }
    PtySession s(options);
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    s.Send("\x03");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    // The file holds this session's output alone, and the word has no line end because no key wait
    // follows it.
    EXPECT_EQ(ReadFile(out), "*Break*");
}

// Too small for the menu screen: the report goes out as plain characters at the cursor,
// below what the user's screen already shows, which stays as it was.
TEST(Kvizor, ATerminalWithoutRoomForTheMenuScreenStopsBeforeTheTitle)
{
    // With exec the launcher takes the place of the shell that printed the three lines, so the
    // exit status seen below is the launcher's own.
    const std::string userLines = "printf 'one\\r\\ntwo\\r\\nthree\\r\\n'; exec ";
    // One column short of the menu screen, then one row short of it.
    for (const auto& [rows, cols] : {std::pair{25, 39}, std::pair{23, 80}}) {
        SessionOptions options = Kvizor();
        options.argv = {"/bin/sh", "-c", userLines + harness::BuiltProgram("kvizor").string()};
        options.rows = rows;
        options.cols = cols;
        PtySession s(options);
        ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << s.Dump();
        EXPECT_EQ(s.RowText(0), "one") << s.Dump();
        EXPECT_EQ(s.RowText(1), "two");
        EXPECT_EQ(s.RowText(2), "three");
        // The report opens with a line end, which leaves the row under "three" blank and puts the
        // text on the fifth.
        EXPECT_EQ(s.RowText(3), "");
        EXPECT_TRUE(s.RowText(4).starts_with("Illegal function call in module KVIZOR")) << s.Dump();
        EXPECT_TRUE(s.ScreenContains("at address 0B7E:0014")) << s.Dump();
        // Screen modes, colours and the palette are all set by escape sequences, so output without
        // a single escape character has changed none of them.
        EXPECT_EQ(s.RawOutput().find('\x1b'), std::string::npos) << harness::VisibleEscapes(s.RawOutput());
        EXPECT_FALSE(s.AltScreen());
        EXPECT_FALSE(s.ScreenContains("Kvizor"));
        ASSERT_EQ(PressAKey(s), ExitStatus::Exited(0)) << s.Dump();
        // The line settings of the terminal must also be those from before the start.
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios()));
    }
}

// TERM=linux on a terminal that is not the Linux console: the console's palette
// sequences, each ended by a string terminator, which the console ignores and which
// ends the string where an xterm-like terminal takes it for one. The title shows, and
// so does what the shell writes after the launcher.
TEST(Kvizor, WithTermLinuxElsewhereThePaletteSequencesSwallowNoText)
{
    SessionOptions options = Kvizor();
    options.term = "linux";
    // The shell outlives the launcher and writes once more, which shows whether the last sequence
    // sent was properly ended.
    options.argv = {"/bin/sh", "-c", harness::BuiltProgram("kvizor").string() + "; printf 'after the launcher'"};
    PtySession s(options);
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    EXPECT_EQ(s.RowText(0), "Программа Kvizor, 1997 г.") << s.Dump();
    EXPECT_EQ(s.RowText(1), "Сборник тестов по информатике. Шк.№2790.");
    EXPECT_EQ(s.CellAt(0, 0).fg, 15);

    // Kept as a reference, because the checks after the exit search it for the reset, which is
    // sent later than this point.
    const std::string& raw = s.RawOutput();
    std::vector<std::string> loads;
    // Takes the ten characters after each introducer: the "P", one hexadecimal digit for the
    // entry, six for the colour and the two of the string terminator.
    for (std::size_t at = raw.find("\x1b]"); at != std::string::npos; at = raw.find("\x1b]", at + 2))
        loads.push_back(raw.substr(at + 2, 10));
    // Sixteen for the standard palette and at least one more for the blue background.
    ASSERT_GE(loads.size(), 17u) << harness::VisibleEscapes(raw);
    for (int c = 0; c < 16; ++c) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "P%X%06X\x1b\\",
                      platform::TerminalColourOf(static_cast<platform::ColourCode>(c)),
                      static_cast<unsigned>(platform::kStandardRgb[static_cast<std::size_t>(c)]));
        EXPECT_NE(std::find(loads.begin(), loads.end(), expected), loads.end()) << harness::VisibleEscapes(expected);
    }
    // Up to this point each of these sequences has to be a complete palette load; a question about
    // a colour, for instance, would fail here.
    for (const auto& load : loads) EXPECT_TRUE(load.starts_with("P") && load.ends_with("\x1b\\")) << load;
    EXPECT_EQ(loads.back(), "P00000AA\x1b\\") << "colour 0 blue, last";
    // The Linux console rings a BEL even inside an escape sequence, and is asked nothing.
    EXPECT_EQ(raw.find('\a'), std::string::npos) << harness::VisibleEscapes(raw);
    EXPECT_EQ(s.BellCount(), 0);

    s.Send("0\r");
    ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
    s.Send("\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    EXPECT_NE(raw.find("\x1b]R\x1b\\"), std::string::npos) << Tail(raw);
    // The first reset is also the last sequence of its kind in the output, so it was sent once and
    // no palette load came after it to undo it.
    EXPECT_EQ(raw.find("\x1b]R\x1b\\"), raw.rfind("\x1b]")) << "the reset, once and last";
    EXPECT_TRUE(s.ScreenContains("after the launcher")) << s.Dump();
    EXPECT_FALSE(s.AltScreen());
}

TEST(Kvizor, OnA24RowTerminalTheFunctionKeyLineIsRow24)
{
    SessionOptions options = Kvizor();
    options.rows = 24;
    PtySession s(options);
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    // The same place as on 25 rows, but here row 23 is the bottom of the text window, so the next
    // line end scrolls.
    EXPECT_EQ(s.Cursor(), (Position{22, 37}));
    s.Send("\x14");  // Ctrl+T
    // Awaited before the next entry, so that the line is already on row 24 when the window above
    // it scrolls.
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return p.RowText(23).starts_with("1       2"); })) << s.Dump();
    s.Send("0\r");  // the line end on row 23 scrolls, row 24 stays
    ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
    // One scroll has moved the entry up from index 22, and the exit prompt takes the row it left,
    // directly above the key line.
    EXPECT_EQ(s.RowText(21), kTestPrompt + "0");
    EXPECT_EQ(s.RowText(22), kExitPrompt);
    EXPECT_TRUE(s.RowText(23).starts_with("1       2")) << s.Dump();
    s.Send("\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
}

}  // namespace
}  // namespace kvizor

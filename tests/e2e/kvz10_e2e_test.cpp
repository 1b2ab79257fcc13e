// kvz10 run for real under a pseudo-terminal, its screen read through libvterm.
#include "harness/pty_session.hpp"
#include "terminal/terminal_display.hpp"
#include "testrun/kvz10_first_screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace kvizor {
namespace {

using harness::ExitStatus;
using harness::PtySession;
using harness::SessionOptions;

// Runs kvz10 in a pseudo-terminal and checks what a user would see and what the program leaves
// behind: cell text and colours, cursor, line modes, palette, exit status and the raw bytes. A
// test builds its session from the options of Kvz10(), waits for the first prompt, may type keys
// or send a signal, and then inspects the screen. The program runs concurrently, so a check must
// follow a wait for the text or the exit it depends on. The last test differs: there the program
// must refuse to start.
constexpr std::string_view kPrompt = "Введите номер правильного ответа: N=";
// PC and terminal colour numbers have the red and blue bits swapped: PC 4 is terminal 1, PC 11 is
// terminal 14. These are the two entries the first test sees loaded.
const int kRed = platform::TerminalColourOf(4);
const int kLightCyan = platform::TerminalColourOf(11);

// Returned by value, so a test can add variables, another TERM or a redirection to its own copy
// without touching the other tests.
SessionOptions Kvz10()
{
    SessionOptions options;
    options.argv = {harness::BuiltProgram("kvz10").string()};
    options.env = {{"KVIZOR_SPEAKER", "off"}};
    options.unset_env = {"KVIZOR_DISPLAY"};
    return options;
}

// The last 80 bytes, where the closing sequences stand: 200 bytes are cut from offset 120. Shorter
// output is taken whole, since an unsigned size minus 80 would wrap and make substr throw.
std::string EndsOfTheRun(const std::string& raw)
{
    return harness::VisibleEscapes(raw.substr(raw.size() > 80 ? raw.size() - 80 : 0));
}

TEST(Kvz10, TheFirstScreenShowsTitleAndQuestionOneInRedAndLightCyan)
{
    PtySession s(Kvz10());
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    std::vector<std::string> rows = test_screens::kKvz10FirstQuestion;
    rows.emplace_back(kPrompt);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) EXPECT_EQ(s.RowText(r), rows[r]) << s.Dump();
    // The ten rows of the question fill rows 0 to 9, so the prompt is on row 10; it is 36
    // characters long, which puts the cursor at column 36.
    EXPECT_EQ(s.Cursor(), (harness::Position{10, 36})) << s.Dump();
    EXPECT_TRUE(s.CursorVisible());
    // Every cell of the screen, written or blank, in the test's explicit colours.
    for (const auto& [row, col] : {std::pair{0, 0}, std::pair{5, 1}, std::pair{12, 40}, std::pair{24, 79}}) {
        const auto cell = s.CellAt(row, col);
        EXPECT_EQ(cell.fg, kLightCyan) << row << "," << col << " " << cell;
        EXPECT_EQ(cell.bg, kRed) << row << "," << col << " " << cell;
        EXPECT_FALSE(cell.fg_default || cell.bg_default) << cell;
    }
    // Alone, the program asks the user's colours first and only then loads the PC's
    // colours that it shows, light cyan and red. This terminal draws no direct colour,
    // so nothing is asked again.
    std::vector<std::string> asked;
    std::vector<std::string> loaded;
    // An OSC 4 sequence that ends in "?" asks for a palette entry; one with a colour sets it.
    for (const auto& osc : s.OscSequences()) (osc.ends_with(";?") ? asked : loaded).push_back(osc);
    // ASSERT rather than EXPECT: the loop below indexes 16 entries and must not run past a shorter
    // list.
    ASSERT_EQ(asked.size(), 16u);
    for (int entry = 0; entry < 16; ++entry)
        EXPECT_EQ(asked[static_cast<std::size_t>(entry)], "4;" + std::to_string(entry) + ";?");
    EXPECT_EQ(loaded, (std::vector<std::string>{"4;14;#55FFFF", "4;1;#AA0000"}));
    EXPECT_EQ(s.PaletteEntry(14), 0x55FFFFu);
}

TEST(Kvz10, WhereThePaletteIsNotDrawnEveryCellIsInDirectColourAndThePaletteIsGivenBack)
{
    // konsole answers palette changes without drawing them, and says it draws direct colour.
    SessionOptions options = Kvz10();
    options.env.push_back({"KONSOLE_VERSION", "221203"});
    options.env.push_back({"COLORTERM", "truecolor"});
    // tmux and GNU screen set these variables. Inherited from the shell that runs the tests, they
    // would tell kvz10 that it is inside a multiplexer instead of plain konsole.
    options.unset_env.push_back("TMUX");
    options.unset_env.push_back("STY");
    PtySession s(options);
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    for (const auto& [row, col] : {std::pair{0, 0}, std::pair{5, 1}, std::pair{24, 79}}) {
        const auto cell = s.CellAt(row, col);
        // An index of -1 with the default flags clear means that a colour was set, but as direct
        // RGB and not through the palette.
        EXPECT_EQ(cell.fg, -1) << row << "," << col << " " << cell;
        EXPECT_EQ(cell.bg, -1) << row << "," << col << " " << cell;
        EXPECT_FALSE(cell.fg_default || cell.bg_default) << cell;
    }
    // The same two colours as in the first test, in decimal: #55FFFF is 85;255;255 and #AA0000 is
    // 170;0;0.
    EXPECT_NE(s.RawOutput().find("\x1b[0;38;2;85;255;255;48;2;170;0;0m"), std::string::npos) << "light cyan on red";
    // The query "4;14;?" may still appear; the "#" narrows the check to sequences that set the
    // entry.
    for (const auto& osc : s.OscSequences())
        EXPECT_FALSE(osc.starts_with("4;14;#")) << "no load of what it shows: " << osc;
    s.Send("\x1c");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(255)) << s.Dump();
    EXPECT_TRUE(s.PaletteAsFound()) << EndsOfTheRun(s.RawOutput());
}

TEST(Kvz10, AFullRunEndsOnAnEmptyGreyScreenWithStatus0AndTheTerminalGivenBack)
{
    PtySession s(Kvz10());
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    const auto before = s.InitialTermios();
    // Each answer with its 1 on one line: the next question follows without waiting.
    const char* answers[] = {"2 1\r", "3 1\r", "5 1\r", "1 1\r"};
    const char* next[] = {"Вопрос №2.", "Вопрос №3.", "Вопрос №4.", "Вопрос №5."};
    // Step q answers question q+1 and waits for the heading of question q+2, so four steps lead to
    // question 5.
    for (int q = 0; q < 4; ++q) {
        s.Send(answers[q]);
        ASSERT_TRUE(s.WaitForText(next[q])) << s.Dump();
    }
    // The fifth answer goes without its 1, so that the result can be read before the program is
    // told to leave. All five answers are right, hence S=5.
    s.Send("4\r");
    ASSERT_TRUE(s.WaitForText("Ваша оценка ОТЛИЧНО.")) << s.Dump();
    EXPECT_TRUE(s.ScreenContains("Набранное Вами общее количество баллов равно: S=5"));
    s.Send("1\r");
    // The prompt to leave comes after the tune, whose pauses take real time even with the speaker
    // off, so this wait is given ten seconds.
    const auto status = s.WaitForExit(std::chrono::seconds(10));
    ASSERT_EQ(status, ExitStatus::Exited(0)) << s.Dump();
    for (int r = 0; r < s.Rows(); ++r) EXPECT_EQ(s.RowText(r), "") << s.Dump();
    for (const auto& [row, col] : {std::pair{0, 0}, std::pair{24, 79}}) {
        const auto cell = s.CellAt(row, col);
        EXPECT_EQ(cell.fg, 7) << cell;
        EXPECT_EQ(cell.bg, 0) << cell;
    }
    EXPECT_EQ(s.Cursor(), (harness::Position{0, 0}));
    EXPECT_TRUE(harness::TermiosEqual(s.Termios(), before)) << harness::DescribeTermios(s.Termios());
    const std::string& raw = s.RawOutput();
    // In order: full scroll region, cursor home, plain attributes, cursor shown, autowrap on.
    // ends_with also proves that nothing is written after them.
    EXPECT_TRUE(raw.ends_with("\x1b[r\x1b[1;1H\x1b[0m\x1b[?25h\x1b[?7h")) << EndsOfTheRun(raw);
    EXPECT_TRUE(s.PaletteAsFound()) << EndsOfTheRun(raw);
}

TEST(Kvz10, EmptyLinesOnlyMoveDownAndTheScreenScrollsInTheTestsColours)
{
    PtySession s(Kvz10());
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    s.Send(std::string(20, '\r'));
    // The prompt is on the screen already, so waiting for it would return at once. The wait is for
    // what scrolling changes: the old row 6 arriving at row 0.
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return p.RowText(0).starts_with("3. Набор"); })) << s.Dump();
    EXPECT_EQ(s.RowText(4), std::string(kPrompt));  // 14 line ends reach the bottom, 6 scroll
    EXPECT_EQ(s.Cursor(), (harness::Position{24, 0}));
    for (int row = 5; row < 25; ++row) {
        EXPECT_EQ(s.RowText(row), "");
        // A blank row reads as "" whatever its colour, so the background is checked separately, in
        // the last column, to show that rows scrolled in are filled to the edge.
        EXPECT_EQ(s.CellAt(row, 79).bg, kRed) << "row " << row << s.Dump();
    }
    s.Send("2\r");  // the answer still counts
    ASSERT_TRUE(s.WaitForText("Вы совершенно правы!")) << s.Dump();
}

TEST(Kvz10, AMalformedNumberStopsWith106AndTheMessageOnTheRowBelow)
{
    PtySession s(Kvz10());
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    s.Send("2 1\r");
    ASSERT_TRUE(s.WaitForText("Вопрос №2.")) << s.Dump();
    s.Send("1.5\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(106)) << s.Dump();
    const auto message = s.Find("Runtime error 106 at ");
    ASSERT_TRUE(message) << s.Dump();
    // Question 2 is shorter and has its prompt on row 8; Enter ends that row, so the message
    // starts on row 9.
    EXPECT_EQ(*message, (harness::Position{9, 0}));
    EXPECT_EQ(s.RowText(8), std::string(kPrompt) + "1.5");
    // The screen keeps the test's colours and contents.
    EXPECT_EQ(s.RowText(0), "Вопрос №2. Линейным называется алгоритм:");
    EXPECT_EQ(s.CellAt(9, 0).bg, kRed);
    const std::string row = s.RowText(9);
    // The zeros only give the length, as the address digits are not compared. The text before them
    // takes 21 characters, so the colon is at 21 + 4 = 25. The size is asserted first to keep that
    // index in range.
    ASSERT_EQ(row.size(), std::string("Runtime error 106 at 0000:0000.").size()) << row;
    EXPECT_EQ(row[25], ':');
    EXPECT_EQ(row.back(), '.');
    EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios()));
}

TEST(Kvz10, TheMessageOfAMalformedNumberGoesToStandardOutput)
{
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto out = std::filesystem::temp_directory_path() / ("kvz10-stdout-" + std::to_string(getpid()));
    auto options = Kvz10();
    options.stdout_path = out;
    PtySession s(options);
    // The prompt still reaches the terminal although standard output is a file: the screen is not
    // drawn through standard output, while the error message is.
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    s.Send("abc\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(106)) << s.Dump();
    EXPECT_FALSE(s.ScreenContains("Runtime error"));
    std::ifstream file(out, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.starts_with("Runtime error 106 at ") && text.ends_with(".\r\n")) << text;
    std::filesystem::remove(out);
}

TEST(Kvz10, CtrlBackslashBreaksWith255WhileCtrlCIsIgnored)
{
    PtySession s(Kvz10());
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    s.Send("3\x03");
    ASSERT_TRUE(s.WaitForText(std::string(kPrompt) + "3")) << s.Dump();
    s.Send("\x1c");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(255)) << s.Dump();
    // The single ^C comes from Ctrl-Backslash. The Ctrl-C typed after the 3 left no mark and did
    // not end the program.
    EXPECT_EQ(s.RowText(10), std::string(kPrompt) + "3^C") << s.Dump();
    EXPECT_EQ(s.Cursor(), (harness::Position{11, 0}));
    EXPECT_EQ(s.CellAt(10, 37).bg, kRed);  // the screen is not restored
    EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios()));
}

TEST(Kvz10, KeysTypedRightAfterCtrlBackslashAreThrownAwayNotEchoed)
{
    // Ctrl-Break and the keys behind it in one write: the break is seen before the next
    // key is taken, and those keys go with the rest of the queue.
    for (int run = 0; run < 8; ++run) {
        // The outcome depends on timing between the typed keys and the program's reads, so the
        // case is repeated, each time in a fresh session.
        PtySession s(Kvz10());
        ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
        // The literal is split because a hex escape takes as many hex digits as follow: "\x1c0"
        // would be read as one escape with the value 1C0.
        s.Send("\x1c"
               "0\r");
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(255)) << s.Dump();
        EXPECT_EQ(s.RowText(10), std::string(kPrompt) + "^C") << "run " << run << s.Dump();
        EXPECT_EQ(s.Cursor(), (harness::Position{11, 0})) << "run " << run;
    }
}

TEST(Kvz10, AnInterruptSentFromOutsideIsABreakToo)
{
    PtySession s(Kvz10());
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    // Unlike the typed Ctrl-C, which is ignored, the signal itself ends the program as
    // Ctrl-Backslash does: status 255 and ^C after the prompt.
    s.Signal(SIGINT);
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(255)) << s.Dump();
    EXPECT_TRUE(s.ScreenContains("N=^C"));
}

TEST(Kvz10, TerminatingSignalsAndALostTerminalGiveTheTerminalBack)
{
    for (const int sig : {SIGTERM, SIGHUP, SIGSEGV, SIGABRT}) {
        PtySession s(Kvz10());
        ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
        // Two digits without Enter leave the line editor in the middle of a line when the signal
        // arrives.
        s.Send("12");
        ASSERT_TRUE(s.WaitForText(std::string(kPrompt) + "12")) << s.Dump();
        s.Signal(sig);
        // The program must die by the signal itself, not exit with a code of its own, so that its
        // parent sees the real cause.
        ASSERT_EQ(s.WaitForExit(), ExitStatus::KilledBy(sig)) << s.Dump();
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios())) << "signal " << sig;
        EXPECT_TRUE(s.RawOutput().ends_with("\x1b[0m\x1b[?25h\x1b[?7h")) << EndsOfTheRun(s.RawOutput());
    }
    PtySession s(Kvz10());
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    // Closing the master side hangs up the terminal. No screen is left to read, so any kind of end
    // within two seconds passes.
    s.CloseMaster();
    EXPECT_TRUE(s.WaitForExit(std::chrono::seconds(2))) << "still running after its terminal went away";
}

TEST(Kvz10, ABurstOfRandomBytesLeavesTheLineEditorAliveAndCorrect)
{
    PtySession s(Kvz10());
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Dump();
    // With a fixed seed the standard generator gives the same bytes on each run, so a failure can
    // be repeated.
    std::mt19937 random(20261222);
    std::string burst;
    while (burst.size() < 4000) {
        const auto byte = static_cast<char>(random() & 0xFF);
        if (byte != '\r' && byte != '\x1c') burst += byte;  // no Enter, no Ctrl-Break
    }
    s.Send(burst);
    s.Send("\x01");  // Ctrl-A removes every typed character
    // A character left over from the burst would spoil this number, and the verdict for a right
    // answer would not appear.
    s.Send("2\r");
    ASSERT_TRUE(s.WaitForText("Вы совершенно правы!")) << s.Dump();
    EXPECT_TRUE(s.Running());
    const auto answer = s.Find("Вы совершенно правы!");
    ASSERT_TRUE(answer);
    // The verdict is printed directly below the answer, so the row above it must end with the 2
    // just typed.
    EXPECT_TRUE(s.RowText(answer->row - 1).ends_with("2")) << s.Dump();
}

TEST(Kvz10, WithoutAUsableTerminalItSaysSoInOneLineAndFails)
{
    const auto err = std::filesystem::temp_directory_path() / ("kvz10-stderr-" + std::to_string(getpid()));
    auto options = Kvz10();
    options.term = "dumb";
    options.stderr_path = err;
    PtySession dumb(options);
    const auto status = dumb.WaitForExit();
    ASSERT_TRUE(status);
    EXPECT_NE(status->code, 0);
    EXPECT_EQ(dumb.RawOutput(), "");
    std::ifstream file(err);
    std::string line, more;
    std::getline(file, line);
    EXPECT_TRUE(line.starts_with("kvz10: ")) << line;
    // A second getline that fails proves that the first line was the only one.
    EXPECT_FALSE(std::getline(file, more));
    std::filesystem::remove(err);

    // No controlling terminal at all: a new session with no terminal.
    const std::string command = "setsid -w " + harness::BuiltProgram("kvz10").string() + " </dev/null 2>&1";
    // setsid -w waits for the program and passes on its status; 2>&1 brings its error text into
    // the pipe.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256] = {};
    const std::size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    // pclose gives a wait status, not an exit code, hence the WIFEXITED and WEXITSTATUS macros
    // below.
    const int rc = pclose(pipe);
    const std::string output(buffer, n);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0) << rc;
    EXPECT_TRUE(output.starts_with("kvz10: ") && output.ends_with("\n")) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

}  // namespace
}  // namespace kvizor

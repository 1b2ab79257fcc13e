/*
 * Checks the terminal harness against programs whose output is known in advance: shell one-liners,
 * printf, seq and a probe that reports what it meets on its terminal. A PtySession starts its
 * program when constructed, and the tests then wait for a text, a state or the exit before they
 * look, because output arrives in its own time. They cover the parsed screen, the replies and keys
 * that reach the program, the way the process starts and ends, and the raw bytes. Screen positions
 * count from 0, while the escape sequences that set them count from 1.
 */
#include "pty_session.hpp"

#include <csignal>
#include <fstream>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

namespace kvizor::harness {
namespace {

using namespace std::chrono_literals;

std::string Probe() { return BuiltProgram("harness_probe").string(); }

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an error of its own.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one SGR sequence must make of a cell. An index of -1 goes with a default colour, which the
// two flags state separately.
struct ColourCase {
    const char* sgr;
    int fg, bg;
    bool fg_default, bg_default, bold, blink;
};

TEST(PtySessionScreen, ReadsUtf8TextAndIndexedColours)
{
    // 30 to 37 and 40 to 47 give entries 0 to 7, 90 to 97 and 100 to 107 give 8 to 15: 31;104 is 1
    // on 12. Bold does not brighten the colour, so 1;5;33 stays 3 and does not become 11.
    const ColourCase cases[] = {
        {"31;104", 1, 12, false, false, false, false}, {"97;40", 15, 0, false, false, false, false},
        {"1;5;33", 3, -1, false, true, true, true},    {"0;44", -1, 4, true, false, false, false},
        {"0", -1, -1, true, true, false, false},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.sgr);
        // The doubled backslashes leave the escapes for printf to decode. Row 3, column 5 is cell
        // (2, 4), so the word takes columns 4 to 9, the plain space 10, and the text after the
        // reset starts at 11.
        PtySession session({"printf", std::string("\\033[3;5H\\033[") + c.sgr + "mПривет\\033[0m мир"});
        ASSERT_TRUE(session.WaitForText("Привет мир")) << session.Dump();
        EXPECT_EQ(session.RowText(2), "    Привет мир");
        EXPECT_EQ(session.Find("мир"), (Position{2, 11}));
        const Cell cell = session.CellAt(2, 5);
        EXPECT_EQ(cell.text, "р");
        EXPECT_EQ(cell.fg, c.fg) << cell;
        EXPECT_EQ(cell.bg, c.bg) << cell;
        EXPECT_EQ(cell.fg_default, c.fg_default) << cell;
        EXPECT_EQ(cell.bg_default, c.bg_default) << cell;
        EXPECT_EQ(cell.bold, c.bold) << cell;
        EXPECT_EQ(cell.blink, c.blink) << cell;
        const Cell after_reset = session.CellAt(2, 11);
        EXPECT_TRUE(after_reset.fg_default && after_reset.bg_default) << after_reset;
    }
}

TEST(PtySessionScreen, TracksCursorVisibilityAltScreenAndBells)
{
    PtySession session({"sh", "-c",
                        "printf 'primary'; printf '\\033[?1049h\\033[?25l\\033[4;7HX\\a\\a'; read _; "
                        "printf '\\033[?25h\\033[?1049l'; read _"});
    // The bells are the last thing written before the first read, so once both are counted
    // everything ahead of them has been parsed and the child stands still.
    ASSERT_TRUE(session.WaitFor([](const PtySession& s) { return s.BellCount() == 2; })) << session.Dump();
    EXPECT_TRUE(session.AltScreen());
    EXPECT_FALSE(session.CursorVisible());
    EXPECT_EQ(session.Cursor(), (Position{3, 7}));
    EXPECT_EQ(session.RowText(3), "      X");
    EXPECT_FALSE(session.ScreenContains("primary")) << session.Dump();

    // The terminal is in cooked mode, where the carriage return becomes the line end that lets the
    // shell's read finish.
    session.Send("\r");
    ASSERT_TRUE(session.WaitFor([](const PtySession& s) { return !s.AltScreen(); })) << session.Dump();
    EXPECT_TRUE(session.CursorVisible());
    EXPECT_TRUE(session.ScreenContains("primary")) << session.Dump();
    EXPECT_FALSE(session.ScreenContains("X")) << session.Dump();
}

TEST(PtySessionScreen, ResizeReachesTheChildAndTheScreen)
{
    PtySession session({Probe(), "size"});
    ASSERT_TRUE(session.WaitForText("size 25x80")) << session.Dump();
    EXPECT_EQ(session.RowText(24), "size 25x80");

    // The harness's own size changes at once, but the child hears of it by SIGWINCH and redraws
    // later, so only its text is waited for. It writes on its last row, which is index 29 of 30.
    session.Resize(30, 100);
    EXPECT_EQ(session.Rows(), 30);
    EXPECT_EQ(session.Cols(), 100);
    ASSERT_TRUE(session.WaitForText("size 30x100")) << session.Dump();
    EXPECT_EQ(session.RowText(29), "size 30x100");
}

TEST(PtySessionTerminal, AnswersTheCursorPositionQuery)
{
    PtySession session({Probe(), "dsr", "7", "12"});
    ASSERT_TRUE(session.WaitForExit().has_value()) << session.Dump();
    EXPECT_EQ(session.Exit(), ExitStatus::Exited(0)) << session.Dump();
    EXPECT_TRUE(session.ScreenContains("reply=^[[7;12R")) << session.Dump();
}

// As xterm does: the colours of its palette, changed by OSC 4 and given back by OSC 104,
// answered in the 16-bit form; the device attributes answered by libvterm itself.
TEST(PtySessionTerminal, AnswersColourQueriesAndTheDeviceAttributes)
{
    struct AskCase {
        std::string query;
        std::string reply;
    };
    // The probe turns \e into ESC and shows ESC in the replies as ^[. Each query ends with a
    // device attributes request, whose final c tells the probe to stop even where a colour query
    // gets no reply, as with entries 300 and x. Eight-bit values are answered doubled, aa as aaaa,
    // and replies end with ESC and a backslash even when the query ended with BEL.
    const std::vector<AskCase> cases = {
        {"\\e[c", "^[[?1;2c"},
        {"\\e]4;1;?\\e\\\\\\e]4;12;?\a\\e[c", "^[]4;1;rgb:cdcd/0000/0000^[\\^[]4;12;rgb:5c5c/5c5c/ffff^[\\^[[?1;2c"},
        {"\\e]4;1;rgb:aa/00/00;2;#00AA00\a\\e]4;1;?;2;?;3;?\a\\e[c",
         "^[]4;1;rgb:aaaa/0000/0000^[\\^[]4;2;rgb:0000/aaaa/0000^[\\^[]4;3;rgb:cdcd/cdcd/0000^[\\^[[?1;2c"},
        {"\\e]4;1;rgb:aa/00/00\a\\e]104;1\a\\e]4;1;?\a\\e[c", "^[]4;1;rgb:cdcd/0000/0000^[\\^[[?1;2c"},
        {"\\e]4;0;rgb:ff/ff/ff\a\\e]104\a\\e]4;0;?\a\\e[c", "^[]4;0;rgb:0000/0000/0000^[\\^[[?1;2c"},
        {"\\e]4;300;?\a\\e]4;x;?\a\\e[c", "^[[?1;2c"},
    };
    for (const auto& c : cases) {
        PtySession session({Probe(), "ask", c.query});
        ASSERT_TRUE(session.WaitForExit().has_value()) << session.Dump();
        EXPECT_EQ(session.Exit(), ExitStatus::Exited(0)) << c.query << "\n" << session.Dump();
        // Searched in the raw bytes because a reply with three colours is wider than the 80
        // columns and would wrap on the screen. The carriage return makes sure that nothing
        // follows the expected reply.
        EXPECT_NE(session.RawOutput().find("reply=" + c.reply + "\r"), std::string::npos) << c.query << "\n"
                                                                                          << session.Dump();
    }
    PtySession session({Probe(), "ask", "\\e]4;1;rgb:12/34/56\\e\\\\\\e[c"});
    ASSERT_TRUE(session.WaitForExit().has_value()) << session.Dump();
    EXPECT_EQ(session.PaletteEntry(1), 0x123456u);
    EXPECT_EQ(session.PaletteEntry(0), 0x000000u);
    // The last step of the grey ramp, which starts at entry 232 with 8 and rises by 10: 8 + 23 *
    // 10 is 238, or EE.
    EXPECT_EQ(session.PaletteEntry(255), 0xEEEEEEu);
}

// Keys typed before the program starts meet the driver's cooked modes: CR becomes LF.
TEST(PtySessionTerminal, KeysTypedBeforeTheStartAreQueuedUnderCookedModes)
{
    SessionOptions options{.argv = {Probe(), "keys"}};
    // The driver translates bytes as they arrive, so the first carriage return is already 0A when
    // the probe switches to raw mode; typed after the switch it would read 0D. The q ends the
    // probe's loop.
    options.typed_before_start = "ab\rq\r";
    PtySession session(options);
    ASSERT_TRUE(session.WaitForExit().has_value()) << session.Dump();
    EXPECT_TRUE(session.ScreenContains("keys: 61 62 0A")) << session.Dump();
}

TEST(PtySessionTerminal, EncodesKeysAsATerminalDoes)
{
    struct KeyCase {
        bool application_cursor;
        Key key;
        unsigned modifiers;
        const char* hex;
    };
    // Application cursor mode changes the arrow prefix from ESC [ to ESC O. A modifier adds a
    // parameter of 1 plus its value, so Ctrl, with 4, gives 1;5.
    const KeyCase cases[] = {
        {false, Key::Up, kNoModifier, "1B 5B 41"},       {true, Key::Up, kNoModifier, "1B 4F 41"},
        {false, Key::Right, kCtrl, "1B 5B 31 3B 35 43"}, {false, Key::Enter, kNoModifier, "0D"},
        {false, Key::Backspace, kNoModifier, "7F"},      {false, Key::F1, kNoModifier, "1B 4F 50"},
        {false, Key::F5, kNoModifier, "1B 5B 31 35 7E"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.hex);
        PtySession session(c.application_cursor ? std::vector<std::string>{Probe(), "keys", "app"}
                                                : std::vector<std::string>{Probe(), "keys"});
        // The probe says this after it has set raw mode and asked for application cursor keys, so
        // a key pressed earlier could be encoded or translated in the wrong mode.
        ASSERT_TRUE(session.WaitForText("ready")) << session.Dump();
        session.PressKey(c.key, c.modifiers);
        session.Send(u8"Жq");
        ASSERT_TRUE(session.WaitForExit().has_value()) << session.Dump();
        EXPECT_TRUE(session.ScreenContains(std::string("keys: ") + c.hex + " D0 96")) << session.Dump();
    }
}

TEST(PtySessionTerminal, TermiosSnapshotShowsAModeLeftBehind)
{
    struct TermiosCase {
        std::vector<std::string> argv;
        bool restored;
    };
    const TermiosCase cases[] = {
        {{Probe(), "leave-raw"}, false},
        {{"sh", "-c", "saved=$(stty -g); stty raw -echo; stty \"$saved\""}, true},
    };
    for (const TermiosCase& c : cases) {
        SCOPED_TRACE(c.argv.back());
        PtySession session(c.argv);
        const termios before = session.InitialTermios();
        ASSERT_TRUE(session.WaitForExit().has_value()) << session.Dump();
        ASSERT_EQ(session.Exit(), ExitStatus::Exited(0)) << session.Dump();
        const termios after = session.Termios();
        EXPECT_EQ(TermiosEqual(before, after), c.restored)
            << "before: " << DescribeTermios(before) << "\nafter:  " << DescribeTermios(after);
        // Confirms that the snapshot was taken in cooked mode; otherwise a probe that leaves raw
        // mode behind might show no difference.
        EXPECT_TRUE(before.c_lflag & ICANON);
    }
}

TEST(PtySessionProcess, ReportsHowTheChildEnded)
{
    struct EndCase {
        const char* name;
        std::vector<std::string> argv;
        std::function<void(PtySession&)> act;
        ExitStatus expected;
    };
    // An empty act means that the child ends by itself. The others print "up" first, so that the
    // test knows they run, and exec makes sleep replace the shell, so that the status is that of
    // the signalled process itself.
    const EndCase cases[] = {
        {"exit code", {"sh", "-c", "exit 7"}, nullptr, ExitStatus::Exited(7)},
        {"own signal", {"sh", "-c", "kill -TERM $$"}, nullptr, ExitStatus::KilledBy(SIGTERM)},
        {"Signal()",
         {"sh", "-c", "printf up; exec sleep 30"},
         [](PtySession& s) { s.Signal(SIGUSR1); },
         ExitStatus::KilledBy(SIGUSR1)},
        {"CloseMaster()",
         {"sh", "-c", "printf up; exec sleep 30"},
         [](PtySession& s) { s.CloseMaster(); },
         ExitStatus::KilledBy(SIGHUP)},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session(c.argv);
        if (c.act) {
            ASSERT_TRUE(session.WaitForText("up")) << session.Dump();
            c.act(session);
        }
        const std::optional<ExitStatus> status = session.WaitForExit();
        ASSERT_TRUE(status.has_value()) << session.Dump();
        EXPECT_EQ(*status, c.expected) << session.Dump();
        EXPECT_FALSE(session.Running());
    }
}

TEST(PtySessionProcess, WaitForExitReadsOutputToTheEnd)
{
    // Far more than the terminal buffers, so the tail is still unread when the child exits.
    PtySession session({"seq", "1", "50000"});
    ASSERT_TRUE(session.WaitForExit().has_value()) << session.Dump();
    // seq's 288894 bytes, and the carriage return the terminal adds to each of the 50000 lines
    EXPECT_EQ(session.RawOutput().size(), 288'894u + 50'000u) << session.Dump();
    // The line end after the last number moves the cursor on to row 24, which leaves the number on
    // 23.
    EXPECT_EQ(session.RowText(23), "50000") << session.Dump();
}

// The times of the reads, for the benchmark: after the fork, in the order the bytes
// came, and a byte written only after a key came after the key was sent.
TEST(PtySessionProcess, TimesEachReadFromTheFork)
{
    PtySession session({"sh", "-c", "printf first; read line; printf second"});
    ASSERT_TRUE(session.WaitForText("first")) << session.Dump();
    const auto first = session.ReadTime(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(*first, session.Forked());
    EXPECT_FALSE(session.ReadTime(session.RawOutput().size()).has_value());
    // Taken before the key is sent, because the reply could be read before a later clock reading.
    const auto sent = std::chrono::steady_clock::now();
    session.Send("\r");
    ASSERT_TRUE(session.WaitForExit().has_value()) << session.Dump();
    const auto last = session.ReadTime(session.RawOutput().size() - 1);
    ASSERT_TRUE(last.has_value());
    EXPECT_GT(*last, sent);
    EXPECT_EQ(session.ReadTime(4), first);  // "first" came in one read
}

TEST(PtySessionProcess, KeepsStandardStreamsApartWhenRedirected)
{
    const auto dir = std::filesystem::temp_directory_path() / ("harness_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    PtySession session({.argv = {Probe(), "streams"}, .stdout_path = dir / "out", .stderr_path = dir / "err"});
    const std::optional<ExitStatus> status = session.WaitForExit();
    ASSERT_TRUE(status.has_value()) << session.Dump();
    EXPECT_EQ(*status, ExitStatus::Exited(3)) << session.Dump();
    // Only the terminal adds a carriage return; the redirected streams keep their bare line ends
    // in the files.
    EXPECT_EQ(session.RawOutput(), "to-tty\r\n") << session.Dump();
    EXPECT_EQ(ReadFile(dir / "out"), "to-stdout\n");
    EXPECT_EQ(ReadFile(dir / "err"), "to-stderr\n");
    std::filesystem::remove_all(dir);
}

TEST(PtySessionProcess, SetsEnvironmentAndWorkingDirectory)
{
    // Set in the test's own process, from which the child would inherit it. The shell's
    // ${NAME-unset} prints "unset" only for a variable that does not exist, so an empty value
    // would not pass.
    setenv("KVIZOR_HARNESS_DROPPED", "still here", 1);
    PtySession session(
        {.argv = {"sh", "-c", "printf '%s|%s|%s|' \"$TERM\" \"$KVIZOR_X\" \"${KVIZOR_HARNESS_DROPPED-unset}\"; pwd"},
         .env = {{"KVIZOR_X", "Икс"}},
         .unset_env = {"KVIZOR_HARNESS_DROPPED"},
         .working_dir = "/usr"});
    ASSERT_TRUE(session.WaitForExit().has_value()) << session.Dump();
    EXPECT_EQ(session.RowText(0), "xterm-256color|Икс|unset|/usr") << session.Dump();
}

TEST(PtySessionProcess, ThrowsWhenTheProgramCannotStart)
{
    EXPECT_THROW(PtySession({"/nonexistent/kvizor-program"}), std::system_error);
    // The program exists here, so the failure can only come from the directory; either kind must
    // reach the caller from the constructor.
    EXPECT_THROW(PtySession(SessionOptions{.argv = {"true"}, .working_dir = "/nonexistent-dir"}), std::system_error);
}

TEST(PtySessionRawOutput, FindsOscSequencesWhateverTheTerminator)
{
    // Two complete sequences, one ended by BEL and one by ESC and a backslash, then one cut short
    // by another escape and one that the output's end leaves open. The last two must not be
    // listed.
    PtySession session(
        {"printf", "a\\033]4;1;rgb:ff/00/00\\007b\\033]104\\033\\\\c\\033]4;2;cut\\033[0md\\033]10;open"});
    ASSERT_TRUE(session.WaitForExit().has_value()) << session.Dump();
    EXPECT_EQ(session.OscSequences(), (std::vector<std::string>{"4;1;rgb:ff/00/00", "104"})) << session.Dump();
    // The first b in the output is the one in "rgb", inside the first sequence. Its opening lies
    // before that offset, so only 104 is found.
    EXPECT_EQ(session.OscSequences(session.RawOutput().find('b')), (std::vector<std::string>{"104"}));
}

TEST(PtySessionRawOutput, DumpShowsScreenCursorAndVisibleEscapes)
{
    // Row 2, column 3 puts the letter at cell (1, 2), behind two blanks, and the last move leaves
    // the cursor at (2, 4). The bytes 001 and 377 test the two notations for what cannot be
    // printed, ^A and \xFF.
    PtySession session({"printf", "top\\033[2;3Hя\\033[1m\\001\\377\\033[3;5H"});
    ASSERT_TRUE(session.WaitForExit().has_value());
    const std::string dump = session.Dump();
    EXPECT_NE(dump.find(" 0|top\n 1|  я"), std::string::npos) << dump;
    EXPECT_NE(dump.find("cursor (row 2, col 4)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("top\\e[2;3Hя\\e[1m^A\\xFF\\e[3;5H"), std::string::npos) << dump;
    EXPECT_NE(dump.find("exit code 0"), std::string::npos) << dump;
}

}  // namespace
}  // namespace kvizor::harness

// The hand-off from the launcher to a test and back, pressed hard: signal keys in the
// first milliseconds of a start, keys typed ahead of them, and what each case leaves:
// the screen, the terminal's modes, the processes of the session.
#include "kvizor_e2e.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

namespace kvizor {
namespace {

using namespace launcher_e2e;

// Processes of the terminal's session other than its leader.
std::vector<pid_t> OthersInSession(pid_t leader)
{
    std::vector<pid_t> found;
    for (const ProcessStat& p : Processes())
        if (p.session == leader && p.pid != leader) found.push_back(p.pid);
    return found;
}

void SignalProgramInSession(pid_t leader, const std::string& name, int sig)
{
    for (const pid_t pid : OthersInSession(leader))
        if (Named(pid, name)) kill(pid, sig);
}

// Waits (polling) until nothing but the leader is left in the session.
::testing::AssertionResult NothingLeftInSession(pid_t leader)
{
    const auto deadline = std::chrono::steady_clock::now() + harness::kDefaultTimeout;
    for (;;) {
        const auto left = OthersInSession(leader);
        if (left.empty()) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() > deadline) {
            auto failure = ::testing::AssertionFailure() << "left in the session:";
            for (const pid_t pid : left)
                failure << " " << pid << " " << ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
            return failure;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// After a failed case: the programs in their own groups, which the session's end does
// not reach, are killed before the session is.
class SessionCleared {
public:
    explicit SessionCleared(pid_t leader) : leader_(leader) {}
    ~SessionCleared()
    {
        for (const pid_t pid : OthersInSession(leader_)) kill(pid, SIGKILL);
    }
    SessionCleared(const SessionCleared&) = delete;
    SessionCleared& operator=(const SessionCleared&) = delete;

private:
    pid_t leader_;
};

std::size_t CountOf(const std::string& haystack, const std::string& needle)
{
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
    return n;
}

// The launcher's prompt on the cursor's row, with entry typed after it.
bool AtTestPromptWith(const PtySession& s, const std::string& entry)
{
    const Position at = s.Cursor();
    return s.RowText(at.row) == kTestPrompt + entry && at.col == 37 + static_cast<int>(entry.size());
}

// --- signal keys in the hand-off

struct SignalKey {
    std::string name;
    std::string key;
    friend void PrintTo(const SignalKey& k, std::ostream* out) { *out << k.name; }
};

// Enter on "10", two answer keys typed at once behind it, then after a delay the
// signal key. Whatever the key does to the starting test (a byte that the test ignores,
// its break, or the end of the shell or of the test before it has the terminal), the
// two keys typed before it are read exactly once, by the test or by the launcher, and
// the launcher is back at its prompt in its own modes with nothing left running. The
// only keys that may go are those the test's own break throws away.
class HandOffSignalKey : public ::testing::TestWithParam<SignalKey> {};

TEST_P(HandOffSignalKey, KeepsTheKeysTypedBeforeIt)
{
    const std::string& key = GetParam().key;
    const std::string ahead = "37";
    const std::string sentinel = "8";
    const std::vector<int> delaysUs = {0,    200,  400,  600,  800,  1000, 1300, 1600,  2000,  2500,
                                       3000, 3500, 4000, 5000, 6000, 7000, 8000, 10000, 15000, 20000};
    std::map<std::string, int> outcomes;
    for (const int delay : delaysUs) {
        SCOPED_TRACE("signal key " + std::to_string(delay) + " us after Enter");
        PtySession s(Kvizor());
        const SessionCleared cleared(s.Pid());
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        const termios own = s.Termios();
        s.Send("10\r" + ahead);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));  // the stimulus, not a wait for an outcome
        s.Send(key);

        // The launcher's second prompt, or the test still running and showing the keys
        // at its own prompt: typed before the signal characters were on, the signal key
        // reached it as a byte, which a test ignores.
        const auto secondPrompt = [](const PtySession& p) { return CountOf(p.RawOutput(), kTestPrompt) >= 2; };
        const auto testHasKeys = [&](const PtySession& p) { return p.RowText(p.Cursor().row) == kKvz10Prompt + ahead; };
        ASSERT_TRUE(s.WaitFor([&](const PtySession& p) { return secondPrompt(p) || testHasKeys(p); }, 10s)) << s.Dump();
        std::string outcome;
        if (!secondPrompt(s)) {
            outcome = "a byte to the test";
            SignalProgramInSession(s.Pid(), "kvz10", SIGQUIT);  // its break, unless it has ended already
            ASSERT_TRUE(s.WaitFor(secondPrompt)) << s.Dump();
        }
        s.Send(sentinel);
        ASSERT_TRUE(s.WaitFor([&](const PtySession& p) {
            return AtTestPromptWith(p, sentinel) || AtTestPromptWith(p, ahead + sentinel);
        })) << s.Dump();
        const bool toLauncher = AtTestPromptWith(s, ahead + sentinel);
        const std::string screen = s.ScreenText();
        if (outcome.empty()) {
            if (toLauncher) outcome = "the test gone before it read them";
            else if (screen.find(kKvz10Prompt + ahead) != std::string::npos)
                outcome = "the test read them, then its break";
            else outcome = "the test's break before it read them";
        }
        ++outcomes[outcome];
        if (toLauncher) {
            EXPECT_EQ(CountOf(screen, kKvz10Prompt + ahead), 0u) << s.Dump();
        }
        if (outcome == "the test's break before it read them") {
            EXPECT_NE(screen.find("^C"), std::string::npos) << s.Dump();
        }
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), own)) << harness::DescribeTermios(s.Termios());
        EXPECT_TRUE(NothingLeftInSession(s.Pid()));
        s.Send(std::string(toLauncher ? 3 : 1, '\b') + "0\r");
        ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
        s.Send("\r");
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
        ExpectTerminalGivenBack(s);
    }
    for (const auto& [outcome, count] : outcomes) std::cout << "  " << outcome << ": " << count << "\n";
}

INSTANTIATE_TEST_SUITE_P(Keys, HandOffSignalKey,
                         ::testing::Values(SignalKey{"CtrlC", "\x03"}, SignalKey{"CtrlBackslash", "\x1c"},
                                           SignalKey{"CtrlZ", "\x1a"}),
                         [](const auto& info) { return info.param.name; });

// A key typed with the Enter that starts a test waits in the terminal's queue, a byte
// typed while the launcher had the signal characters off, until the test has set its
// modes. A Ctrl+\ among such bytes is the test's Ctrl-Break all the same: it shows ^C
// at its first read and ends with 255. A Ctrl+C stays a key that the test ignores; its
// Ctrl-Break then is the signal key typed at its prompt.
TEST(KvizorHandOff, ACtrlBackslashTypedBeforeTheTestSetItsModesIsItsBreak)
{
    struct Case {
        const char* name;
        std::string ahead;
        bool breaks;
    };
    const Case cases[] = {
        {"Ctrl+\\ behind the Enter", "\x1c", true},
        {"an answer, then Ctrl+\\", "2\x1c", true},
        {"Ctrl+C behind the Enter", "\x03", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path status = dir.Path() / "status";
        // The test's exit status, kept by an interpreter that the signal key leaves alone.
        const fs::path comspec = dir.Script("comspec", "trap '' QUIT\n\"$2\"\necho $? > " + status.string() + "\n");
        PtySession s(Kvizor({{"COMSPEC", comspec.string()}}));
        const SessionCleared cleared(s.Pid());
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        const termios own = s.Termios();
        s.Send("10\r" + c.ahead);
        if (!c.breaks) {
            ASSERT_TRUE(s.WaitFor([](const PtySession& p) {
                return p.RowText(p.Cursor().row) == kKvz10Prompt && p.Cursor().col == 36;
            })) << s.Dump();
            EXPECT_FALSE(s.ScreenContains("^C")) << s.Dump();
            s.Send("\x1c");
        }
        ASSERT_TRUE(s.WaitFor(
            [](const PtySession& p) { return CountOf(p.RawOutput(), kTestPrompt) >= 2 && AtTestPrompt(p); }, 10s))
            << s.Dump();
        const std::string answered = c.ahead.size() > 1 ? c.ahead.substr(0, c.ahead.size() - 1) : "";
        EXPECT_TRUE(s.ScreenContains(kKvz10Prompt + answered + "^C")) << s.Dump();
        ASSERT_TRUE(s.WaitFor([&](const PtySession&) { return ReadFile(status) == "255\n"; })) << ReadFile(status);
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), own)) << harness::DescribeTermios(s.Termios());
        EXPECT_TRUE(NothingLeftInSession(s.Pid()));
        LeaveByTheExitPrompt(s);
    }
}

// --- what a command interpreter leaves behind

char StateOf(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

pid_t ParentOf(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

struct LeftBehind {
    std::string name;
    std::string script;
    std::string program;  // the command line of what it leaves behind
    char state;           // that program's state once the launcher asks again
    bool endsWithTheLauncher;
};

// The launcher waits for what the interpreter leaves running only a short while, then
// takes the terminal back and asks again; a program left reading the terminal is
// stopped by the terminal driver and eats no key; one left in a session of its own is
// not waited for at all. The keys typed next reach the launcher, once.
TEST(KvizorCommandInterpreter, WhatItLeavesRunningHoldsNeitherTheLauncherNorTheKeys)
{
    const std::vector<LeftBehind> cases = {
        {"a sleep in the background", "sleep 29 &\n", "sleep 29", 'S', false},
        {"a cat of the terminal in the background", "cat /dev/tty &\n", "cat /dev/tty", 'T', true},
        {"a cat of the terminal, waiting in its read", "cat /dev/tty &\nsleep 0.2\n", "cat /dev/tty", 'T', true},
        {"a sleep in a session of its own", "setsid sleep 31 &\nsleep 0.2\n", "sleep 31", 'S', false},
    };
    for (const LeftBehind& left : cases) {
        SCOPED_TRACE(left.name);
        TempDir dir;
        const fs::path comspec = dir.Script("comspec", left.script);
        PtySession s(Kvizor({{"COMSPEC", comspec.string()}}));
        const SessionCleared cleared(s.Pid());
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        const termios own = s.Termios();
        s.Send("3\r");
        ASSERT_TRUE(s.WaitFor(
            [](const PtySession& p) { return CountOf(p.RawOutput(), kTestPrompt) >= 2 && AtTestPrompt(p); }, 10s))
            << s.Dump();
        // In the session, or come to the launcher when its parent ended.
        pid_t program = -1;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmdline = ReadFile(entry.path() / "cmdline");
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            const pid_t pid = std::stoi(name);
            if (cmdline == left.program + " " && (getsid(pid) == s.Pid() || ParentOf(pid) == s.Pid())) program = pid;
        }
        ASSERT_GT(program, 0) << "nothing left running";
        ASSERT_TRUE(s.WaitFor([&](const PtySession&) { return StateOf(program) == left.state; })) << StateOf(program);
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), own)) << harness::DescribeTermios(s.Termios());
        s.Send("12");
        ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtTestPromptWith(p, "12"); })) << s.Dump();
        s.Send("\b\b0\r");
        ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
        s.Send("\r");
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
        ExpectTerminalGivenBack(s);
        if (!left.endsWithTheLauncher) kill(program, SIGKILL);  // it would outlive the session otherwise
        EXPECT_TRUE(NothingLeftInSession(s.Pid()));
        EXPECT_TRUE(s.WaitFor([&](const PtySession&) { return kill(program, 0) != 0 || StateOf(program) == 'Z'; }))
            << "still there: " << program;
    }
}

// --- modes a command interpreter leaves on

// Whether the output up to `end` leaves a mode on, by the last of its set and reset
// sequences, as a terminal would end up.
bool LeftOn(const std::string& raw, std::size_t end, const std::string& set, const std::string& reset)
{
    const std::string upTo = raw.substr(0, end);
    const auto on = upTo.rfind(set);
    const auto off = upTo.rfind(reset);
    return on != std::string::npos && (off == std::string::npos || off < on);
}

struct InputMode {
    std::string name;
    std::string set;
    std::string reset;
};

const std::vector<InputMode> kInputModes = {
    {"application cursor keys", "\x1b[?1h", "\x1b[?1l"},
    {"application keypad", "\x1b=", "\x1b>"},
    {"X10 mouse reports", "\x1b[?9h", "\x1b[?9l"},
    {"mouse reports", "\x1b[?1000h", "\x1b[?1000l"},
    {"mouse drag reports", "\x1b[?1002h", "\x1b[?1002l"},
    {"mouse motion reports", "\x1b[?1003h", "\x1b[?1003l"},
    {"UTF-8 mouse encoding", "\x1b[?1005h", "\x1b[?1005l"},
    {"SGR mouse encoding", "\x1b[?1006h", "\x1b[?1006l"},
    {"urxvt mouse encoding", "\x1b[?1015h", "\x1b[?1015l"},
    {"bracketed paste", "\x1b[?2004h", "\x1b[?2004l"},
    {"insert mode", "\x1b[4h", "\x1b[4l"},
    {"origin mode", "\x1b[?6h", "\x1b[?6l"},
};

// A launcher's prompt with entry at the cursor, drawn over whatever the row held.
bool AtAPrompt(const PtySession& p, const std::string& entry)
{
    const Position at = p.Cursor();
    return p.RowText(at.row).starts_with(kTestPrompt + entry) && at.col == 37 + static_cast<int>(entry.size());
}

struct ModesLeft {
    std::string name;
    std::string spoiling;  // printf format of a command interpreter that leaves modes on
    std::string harmless;  // one that leaves the cursor in the same place and nothing on
};

// After a command interpreter that leaves modes on, the launcher's screen comes out as
// after one that leaves nothing: failed entries, their "Redo from start" and the entry's
// editing draw where they would; keys, mouse and paste reports are back to plain, and
// they are so when the launcher has ended too.
TEST(KvizorCommandInterpreter, ModesItLeavesOnAreOffBeforeTheLauncherDrawsAgain)
{
    const std::vector<ModesLeft> cases = {
        {"a scroll region", "\\0337\\033[1;5r\\0338", "\\0337\\0338"},
        {"origin mode in a scroll region", "\\033[5;20r\\033[?6h", "\\033[5;1H"},
        {"insert mode", "\\033[4h", ""},
        {"mouse reports in every encoding",
         "\\033[?9h\\033[?1000h\\033[?1002h\\033[?1003h\\033[?1005h\\033[?1006h\\033[?1015h", ""},
        {"bracketed paste, application keypad and cursor keys", "\\033[?2004h\\033=\\033[?1h", ""},
    };
    const auto run = [](const std::string& format, std::string& screen, Position& cursor, std::string& raw,
                        std::size_t& back) {
        TempDir dir;
        const fs::path comspec = dir.Script("comspec", "printf '" + format + "'\n");
        PtySession s(Kvizor({{"COMSPEC", comspec.string()}}));
        const SessionCleared cleared(s.Pid());
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        s.Send("3\r");
        ASSERT_TRUE(s.WaitFor([](const PtySession& p) {
            return CountOf(p.RawOutput(), kTestPrompt) >= 2 && AtAPrompt(p, "");
        })) << s.Dump();
        back = s.RawOutput().size();
        for (int i = 0; i < 3; ++i) {
            s.Send("x\r");
            ASSERT_TRUE(s.WaitFor([i](const PtySession& p) {
                return CountOf(p.RawOutput(), "Redo from start") == static_cast<std::size_t>(i + 1) && AtAPrompt(p, "");
            })) << s.Dump();
        }
        s.Send("12\b3");
        ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtAPrompt(p, "13"); })) << s.Dump();
        screen = s.ScreenText();
        cursor = s.Cursor();
        s.Send("\b\b0\r");
        ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
        s.Send("\r");
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
        ExpectTerminalGivenBack(s);
        raw = s.RawOutput();
    };
    for (const ModesLeft& left : cases) {
        SCOPED_TRACE(left.name);
        std::string screen, expectedScreen, raw, unused;
        Position cursor, expectedCursor;
        std::size_t back = 0, unusedBack = 0;
        run(left.harmless, expectedScreen, expectedCursor, unused, unusedBack);
        if (testing::Test::HasFatalFailure()) return;
        run(left.spoiling, screen, cursor, raw, back);
        if (testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(screen, expectedScreen);
        EXPECT_EQ(cursor, expectedCursor);
        for (const InputMode& mode : kInputModes) {
            EXPECT_FALSE(LeftOn(raw, back, mode.set, mode.reset)) << mode.name << " at the prompt again";
            EXPECT_FALSE(LeftOn(raw, raw.size(), mode.set, mode.reset)) << mode.name << " at the end";
        }
    }
}

// --- under a job-control shell

// kvizor as the one job of a shell with job control (tests/harness/job_shell.cpp) that
// gives a job its modes again on fg, as bash does.
SessionOptions UnderAJobControlShell(std::vector<std::pair<std::string, std::string>> env = {})
{
    SessionOptions options = Kvizor(std::move(env));
    options.argv.insert(options.argv.begin(), {harness::BuiltProgram("job_shell").string(), "--fg-sets-job-modes"});
    return options;
}

pid_t ProgramInSession(pid_t leader, const std::string& name)
{
    for (const pid_t pid : OthersInSession(leader))
        if (Named(pid, name)) return pid;
    return -1;
}

constexpr int kFg = SIGUSR1;
constexpr int kBg = SIGUSR2;
const std::string kStopped = "[stopped: ";
const std::string kRightAnswer = "Вы совершенно правы!";

struct JobStop {
    std::string name;
    std::function<void(PtySession&)> stop;  // after "10" Enter and the answer typed ahead
    bool stops;                             // or the test goes on as if nothing had come
    bool backgroundFirst = false;           // bg, and only then fg
    bool caught = true;                     // or the shell finds the terminal as the job had it
};

// A stop of the launcher's job gives the shell the terminal in the modes it had and its
// own screen; fg gives the job the terminal again and the test goes on with the key
// typed ahead, read once. So too after a stop of the launcher that it cannot catch,
// which leaves its job in the background: continued in the foreground, the launcher
// hands the job the terminal and continues it. The suspend key is no stop anywhere in the collection: typed
// as a test starts, in the first microseconds included, it reaches the test as a byte
// that the test ignores, and never holds the start.
TEST(KvizorJobControl, AStopOfTheJobGivesTheShellTheTerminalAndFgGoesOn)
{
    std::vector<JobStop> stops;
    for (const int delay : {0,    100,  200,  300,  400,  500,  700,  900,  1100,  1400,
                            1700, 2000, 2500, 3000, 4000, 5000, 6000, 8000, 12000, 20000}) {
        stops.push_back({"Ctrl+Z " + std::to_string(delay) + " us after Enter",
                         [delay](PtySession& s) {
                             std::this_thread::sleep_for(std::chrono::microseconds(delay));  // the stimulus
                             s.Send("\x1a");
                         },
                         false});
    }
    const auto signal = [](const char* program, int sig) {
        return [=](PtySession& s) { ASSERT_EQ(kill(ProgramInSession(s.Pid(), program), sig), 0); };
    };
    stops.push_back({"SIGTSTP to the launcher while the test waits", signal("kvizor", SIGTSTP), true});
    stops.push_back({"SIGTSTP to the command interpreter while the test waits", signal("sh", SIGTSTP), true});
    stops.push_back({"SIGSTOP to the command interpreter while the test waits", signal("sh", SIGSTOP), true});
    stops.push_back({"SIGTSTP to the launcher, bg, then fg", signal("kvizor", SIGTSTP), true, true});
    stops.push_back({"SIGSTOP to the launcher while the test waits", signal("kvizor", SIGSTOP), true, false, false});

    int stopped = 0;
    for (const JobStop& stop : stops) {
        SCOPED_TRACE(stop.name);
        PtySession s(UnderAJobControlShell());
        const SessionCleared cleared(s.Pid());
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        const termios own = s.Termios();
        s.Send("10\r2");
        const auto testHasKey = [](const PtySession& p) { return p.RowText(p.Cursor().row) == kKvz10Prompt + "2"; };
        termios testModes{};
        if (stop.stops) {  // from outside, once the test waits at its prompt
            ASSERT_TRUE(s.WaitFor(testHasKey)) << s.Dump();
            testModes = s.Termios();
        }
        stop.stop(s);
        if (testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(s.WaitFor([&](const PtySession& p) {
            return stop.stops ? p.ScreenContains(kStopped) : testHasKey(p);
        })) << s.Dump();
        EXPECT_EQ(s.ScreenContains(kStopped), stop.stops) << s.Dump();
        if (s.ScreenContains(kStopped)) {
            ++stopped;
            if (stop.caught) {
                EXPECT_FALSE(s.AltScreen()) << s.Dump();
                EXPECT_TRUE(s.CursorVisible());
                EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios()))
                    << harness::DescribeTermios(s.Termios());
            } else {
                EXPECT_TRUE(s.ScreenContains(kStopped + "not given back]")) << s.Dump();
            }
            if (stop.backgroundFirst) {
                kill(s.Pid(), kBg);  // continued without the terminal, the launcher stops again
                ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return CountOf(p.ScreenText(), kStopped) == 2; }))
                    << s.Dump();
                EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios()));
            }
            // Continued, the test has the terminal again in its own modes; typed before
            // that, a key would meet the shell's.
            kill(s.Pid(), kFg);
            ASSERT_TRUE(s.WaitFor([&](const PtySession& p) { return harness::TermiosEqual(p.Termios(), testModes); }))
                << harness::DescribeTermios(s.Termios());
        }
        s.Send("\r");
        ASSERT_TRUE(s.WaitForText(kRightAnswer)) << s.Dump();
        s.Send("\x1c");
        // A test that had drawn before the stop finds its screen cleared by the terminal
        // and its cursor elsewhere; the prompt comes where the test says it left off.
        ASSERT_TRUE(s.WaitFor([](const PtySession& p) {
            return p.Cursor().col == 37 && p.RowText(p.Cursor().row).starts_with(kTestPrompt) &&
                   CountOf(p.RawOutput(), kTestPrompt) >= 2;
        })) << s.Dump();
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), own)) << harness::DescribeTermios(s.Termios());
        ASSERT_TRUE(AnswerTheExitPrompt(s)) << s.Dump();
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
        EXPECT_TRUE(s.ScreenContains("[exit 0]")) << s.Dump();
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios())) << harness::DescribeTermios(s.Termios());
        EXPECT_TRUE(NothingLeftInSession(s.Pid()));
    }
    EXPECT_EQ(stopped, 5);
}

// The shell's lines before kvizor, and its cursor after them. The launcher's end gives
// the main screen's cursor back as it was when the launcher last took the terminal, at
// its start or at the fg after a stop, so that the shell goes on below what it wrote
// meanwhile and not over it, nor where the launcher's own cursor was.
TEST(KvizorJobControl, TheShellGoesOnWhereItsCursorWasAtTheLastFg)
{
    struct Case {
        const char* name;
        const char* stopped;  // the program sent SIGTSTP, or none
        bool duringATest;
        int shellRow;  // where the shell's next line comes
    };
    const Case cases[] = {
        {"no stop", nullptr, false, 2},
        {"the launcher stopped at its menu", "kvizor", false, 4},
        {"the launcher stopped while a test waits", "kvizor", true, 4},
        {"the interpreter stopped while a test waits", "sh", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionOptions options = UnderAJobControlShell();
        options.argv.insert(options.argv.begin() + 2, {"/bin/sh", "-c", "printf 'one\\r\\ntwo\\r\\n'; exec \"$0\""});
        PtySession s(options);
        const SessionCleared cleared(s.Pid());
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        const termios own = s.Termios();
        const auto testHasKey = [](const PtySession& p) { return p.RowText(p.Cursor().row) == kKvz10Prompt + "2"; };
        if (c.duringATest) {
            s.Send("10\r2");
            ASSERT_TRUE(s.WaitFor(testHasKey)) << s.Dump();
        }
        const termios before = s.Termios();
        if (c.stopped != nullptr) {
            ASSERT_EQ(kill(ProgramInSession(s.Pid(), c.stopped), SIGTSTP), 0);
            ASSERT_TRUE(s.WaitForText(kStopped)) << s.Dump();
            EXPECT_FALSE(s.AltScreen()) << s.Dump();
            kill(s.Pid(), kFg);
            ASSERT_TRUE(s.WaitFor([&](const PtySession& p) {
                return p.AltScreen() && harness::TermiosEqual(p.Termios(), before) &&
                       (c.duringATest ? testHasKey(p) : AtTestPrompt(p));
            })) << s.Dump();
        }
        if (c.duringATest) {
            s.Send("\r");
            ASSERT_TRUE(s.WaitForText(kRightAnswer)) << s.Dump();
            s.Send("\x1c");
            ASSERT_TRUE(s.WaitFor([](const PtySession& p) {
                return AtTestPrompt(p) && CountOf(p.RawOutput(), kTestPrompt) >= 2;
            })) << s.Dump();
            EXPECT_EQ(CountOf(s.RawOutput(), kRightAnswer), 1u) << "the answer taken once";
            EXPECT_TRUE(harness::TermiosEqual(s.Termios(), own)) << harness::DescribeTermios(s.Termios());
        }
        ASSERT_TRUE(AnswerTheExitPrompt(s)) << s.Dump();
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
        EXPECT_FALSE(s.AltScreen());
        EXPECT_TRUE(s.CursorVisible());
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios())) << harness::DescribeTermios(s.Termios());
        EXPECT_TRUE(s.PaletteAsFound());
        EXPECT_EQ(s.RawOutput().find("\x1b"
                                     "7"),
                  std::string::npos)
            << "a saved cursor, which the alternate screen may share with the main one";
        EXPECT_EQ(s.Find("[exit 0]"), (Position{c.shellRow, 0})) << s.Dump();
        EXPECT_EQ(s.Cursor(), (Position{c.shellRow + 1, 0})) << s.Dump();
        EXPECT_EQ(s.RowText(0), "one");
        EXPECT_EQ(s.RowText(1), "two");
        EXPECT_EQ(s.ScreenContains(kStopped), c.stopped != nullptr) << s.Dump();
        EXPECT_TRUE(NothingLeftInSession(s.Pid()));
    }
}

// A stop of the test itself, sent from outside while it waits for its answer, whether
// the command interpreter became the test or started it as a child of its own, which
// only the interpreter is told of, however many other processes the job has, and when
// the watcher that looks at them is gone. Either way the launcher stops the job, gives
// the shell the terminal and stops; one fg gives the test the terminal again, and it
// takes the key typed ahead, once.
TEST(KvizorJobControl, AStopOfTheTestFromOutsideStopsTheJobAndOneFgGoesOn)
{
    struct Interpreter {
        const char* name;
        const char* script;          // none: /bin/sh
        bool watcherKilled = false;  // the launcher looks itself then
    };
    const Interpreter interpreters[] = {
        {"an interpreter that becomes the test", "exec \"$2\"\n"},
        {"an interpreter that starts the test as its child", "\"$2\"\n"},
        {"/bin/sh", nullptr},
        // Seventy more processes of the job, started before the test and so looked at
        // first, ended once the test has ended by its break, which they ignore.
        {"an interpreter that starts 70 processes before the test",
         "trap '' QUIT\ni=0\nwhile [ $i -lt 70 ]; do sleep 600 & pids=\"$pids $!\"; i=$((i + 1)); done\n\"$2\"\nkill $pids\n"},
        {"/bin/sh, the watcher killed", nullptr, true},
    };
    for (const Interpreter& interpreter : interpreters) {
        for (const int sig : {SIGTSTP, SIGSTOP}) {
            SCOPED_TRACE(std::string(interpreter.name) + ", " + strsignal(sig));
            TempDir dir;
            std::vector<std::pair<std::string, std::string>> env;
            if (interpreter.script != nullptr) env.emplace_back("COMSPEC", dir.Script("comspec", interpreter.script));
            PtySession s(UnderAJobControlShell(env));
            const SessionCleared cleared(s.Pid());
            ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
            const termios own = s.Termios();
            s.Send("10\r2");
            const auto testHasKey = [](const PtySession& p) { return p.RowText(p.Cursor().row) == kKvz10Prompt + "2"; };
            ASSERT_TRUE(s.WaitFor(testHasKey)) << s.Dump();
            const termios testModes = s.Termios();
            const pid_t test = ProgramInSession(s.Pid(), "kvz10");
            if (interpreter.watcherKilled) {
                const pid_t watcher = ProgramInSession(s.Pid(), "kvizor-watch");
                ASSERT_GT(watcher, 0);
                ASSERT_EQ(kill(watcher, SIGKILL), 0);
                ASSERT_TRUE(s.WaitFor([](const PtySession& p) {
                    return ProgramInSession(p.Pid(), "kvizor-watch") < 0;
                })) << "the launcher reaps it";
            }
            ASSERT_EQ(kill(test, sig), 0);

            ASSERT_TRUE(s.WaitForText(kStopped + "given back]")) << s.Dump();
            EXPECT_FALSE(s.AltScreen()) << s.Dump();
            EXPECT_TRUE(s.CursorVisible());
            EXPECT_TRUE(s.PaletteAsFound());
            EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios()))
                << harness::DescribeTermios(s.Termios());
            EXPECT_EQ(StateOf(test), 'T');
            EXPECT_EQ(StateOf(ProgramInSession(s.Pid(), "kvizor")), 'T');

            kill(s.Pid(), kFg);
            ASSERT_TRUE(s.WaitFor([&](const PtySession& p) {
                return p.AltScreen() && harness::TermiosEqual(p.Termios(), testModes) && testHasKey(p);
            })) << s.Dump();
            s.Send("\r");
            ASSERT_TRUE(s.WaitForText(kRightAnswer)) << s.Dump();
            EXPECT_EQ(CountOf(s.ScreenText(), kKvz10Prompt + "2"), 1u) << s.Dump();
            s.Send("\x1c");
            ASSERT_TRUE(s.WaitFor([](const PtySession& p) {
                return AtTestPrompt(p) && CountOf(p.RawOutput(), kTestPrompt) >= 2;
            })) << s.Dump();
            EXPECT_TRUE(harness::TermiosEqual(s.Termios(), own)) << harness::DescribeTermios(s.Termios());
            ASSERT_TRUE(AnswerTheExitPrompt(s)) << s.Dump();
            ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
            EXPECT_TRUE(s.ScreenContains("[exit 0]")) << s.Dump();
            EXPECT_EQ(CountOf(s.ScreenText(), kStopped), 1u) << s.Dump();
            EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios()))
                << harness::DescribeTermios(s.Termios());
            EXPECT_TRUE(NothingLeftInSession(s.Pid()));
        }
    }
}

// The same under bash and dash with job control: the launcher, or the test that the
// interpreter started, stopped from outside while the test waits gives the shell the
// terminal in its modes, also when the launcher's stop is one it cannot catch and dash,
// which sets no modes of its own, would find the test's; one fg gives the test its own
// again, and the test takes its answer, which never reaches the shell. bash reads no
// start-up file here.
TEST(KvizorJobControl, UnderBashAndDashAStopFromOutsideAndOneFgGoOn)
{
    struct Shell {
        const char* name;
        std::vector<std::string> argv;
    };
    const Shell shells[] = {
        {"bash", {"bash", "--norc", "--noprofile", "-i"}},
        {"dash", {"dash", "-i"}},
    };
    const std::vector<std::pair<const char*, int>> stops = {
        {"kvizor", SIGTSTP}, {"kvz10", SIGTSTP}, {"kvz10", SIGSTOP}, {"kvizor", SIGSTOP}};
    for (const Shell& shell : shells) {
        for (const auto& [stopped, sig] : stops) {
            SCOPED_TRACE(std::string(shell.name) + ", " + strsignal(sig) + " to " + stopped);
            const bool caught = !(sig == SIGSTOP && std::string(stopped) == "kvizor");
            SessionOptions options = Kvizor({{"PS1", "shell$ "}, {"HISTFILE", "/dev/null"}});
            options.argv = shell.argv;
            PtySession s(options);
            const SessionCleared cleared(s.Pid());
            ASSERT_TRUE(s.WaitForText("shell$")) << s.Dump();
            const termios own = s.Termios();
            s.Send(harness::BuiltProgram("kvizor").string() + "\r");
            ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
            s.Send("10\r");
            ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return p.RowText(p.Cursor().row) == kKvz10Prompt; }))
                << s.Dump();
            const termios test = s.Termios();
            ASSERT_EQ(kill(ProgramInSession(s.Pid(), stopped), sig), 0);
            // A stop that the launcher cannot catch leaves the screen as the job had it.
            ASSERT_TRUE(s.WaitFor([&](const PtySession& p) {
                return p.AltScreen() != caught && CountOf(p.RawOutput(), "Stopped") == 1 &&
                       p.RawOutput().ends_with("shell$ ");
            })) << s.Dump();
            ASSERT_TRUE(s.WaitFor([&](const PtySession& p) { return harness::TermiosEqual(p.Termios(), own); }))
                << harness::DescribeTermios(s.Termios());
            s.Send("fg\r");
            ASSERT_TRUE(s.WaitFor([&](const PtySession& p) {
                return harness::TermiosEqual(p.Termios(), test) && p.AltScreen() &&
                       p.RowText(p.Cursor().row) == kKvz10Prompt;
            })) << harness::DescribeTermios(s.Termios())
                << s.Dump();
            s.Send("2\r");
            ASSERT_TRUE(s.WaitForText(kRightAnswer)) << s.Dump();
            s.Send("\x1c");
            ASSERT_TRUE(s.WaitFor([](const PtySession& p) {
                return p.Cursor().col == 37 && CountOf(p.RawOutput(), kTestPrompt) >= 2;
            })) << s.Dump();
            ASSERT_TRUE(AnswerTheExitPrompt(s)) << s.Dump();
            ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return !p.AltScreen(); })) << s.Dump();
            ASSERT_TRUE(s.WaitFor([&](const PtySession& p) { return harness::TermiosEqual(p.Termios(), own); }))
                << harness::DescribeTermios(s.Termios());
            EXPECT_EQ(CountOf(s.RawOutput(), "Stopped"), 1u) << s.Dump();
            EXPECT_EQ(s.RawOutput().find("not found"), std::string::npos) << s.Dump();
            s.Send("exit\r");
            ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
            EXPECT_TRUE(NothingLeftInSession(s.Pid()));
        }
    }
}

// Test 7, the first test started, set a text mode and so made colour 0 black; stopped
// and continued in the foreground, it goes on in black, as the display state has it,
// and not in the menu's blue from before it started.
TEST(KvizorJobControl, FgDuringATestKeepsColour0AsTheTestLeftIt)
{
    for (const char* stopped : {"kvizor", "sh"}) {
        SCOPED_TRACE(std::string("SIGTSTP to ") + stopped);
        PtySession s(UnderAJobControlShell());
        const SessionCleared cleared(s.Pid());
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        s.Send("7\r");
        ASSERT_TRUE(s.WaitForText("Вопрос №1.")) << s.Dump();
        ASSERT_EQ(s.PaletteEntry(0), 0x000000u);
        const termios test = s.Termios();
        ASSERT_EQ(kill(ProgramInSession(s.Pid(), stopped), SIGTSTP), 0);
        ASSERT_TRUE(s.WaitForText(kStopped)) << s.Dump();
        const std::size_t before = s.RawOutput().size();
        kill(s.Pid(), kFg);
        ASSERT_TRUE(s.WaitFor([&](const PtySession& p) { return harness::TermiosEqual(p.Termios(), test); }))
            << harness::DescribeTermios(s.Termios());
        // The answer is taken after the terminal was: all that came with it has been read.
        s.Send("2 1\r");
        ASSERT_TRUE(s.WaitForText("Вопрос №2.")) << s.Dump();
        const auto osc = s.OscSequences(before);
        EXPECT_NE(std::find(osc.begin(), osc.end(), kBlackEntry0), osc.end()) << s.Dump();
        EXPECT_EQ(std::find(osc.begin(), osc.end(), kBlueEntry0), osc.end()) << s.Dump();
        EXPECT_EQ(s.PaletteEntry(0), 0x000000u);
    }
}

}  // namespace
}  // namespace kvizor

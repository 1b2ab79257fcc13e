// The hand-off from the launcher to a test and back, pressed hard: signal keys in the
// first milliseconds of a start, keys typed ahead of them, and what each case leaves:
// the screen, the terminal's modes, the processes of the session.
#include "tests/launcher/kvizor_e2e.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        int parent = 0, group = 0, session = 0;
        const pid_t pid = std::stoi(name);
        if (rest >> state >> parent >> group >> session && session == leader && pid != leader) found.push_back(pid);
    }
    return found;
}

void SignalProgramInSession(pid_t leader, const std::string& name, int sig)
{
    for (const pid_t pid : OthersInSession(leader))
        if (ReadFile("/proc/" + std::to_string(pid) + "/comm") == name + "\n") kill(pid, sig);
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
            for (const pid_t pid : left) failure << " " << pid << " " << ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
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
            else if (screen.find(kKvz10Prompt + ahead) != std::string::npos) outcome = "the test read them, then its break";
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

// --- under a job-control shell

// kvizor as the one job of a shell with job control (tests/launcher/job_control_shell.cpp).
SessionOptions UnderAJobControlShell()
{
    SessionOptions options = Kvizor();
    options.argv.insert(options.argv.begin(), harness::BuiltProgram("job_control_shell").string());
    return options;
}

pid_t ProgramInSession(pid_t leader, const std::string& name)
{
    for (const pid_t pid : OthersInSession(leader))
        if (ReadFile("/proc/" + std::to_string(pid) + "/comm") == name + "\n") return pid;
    return -1;
}

constexpr int kFg = SIGUSR1;
constexpr int kBg = SIGUSR2;
const std::string kStopped = "[stopped]";
const std::string kRightAnswer = "Вы совершенно правы!";

struct JobStop {
    std::string name;
    std::function<void(PtySession&)> stop;  // after "10" Enter and the answer typed ahead
    bool stops;                             // or the test goes on as if nothing had come
    bool backgroundFirst = false;           // bg, and only then fg
};

// A stop of the launcher's job gives the shell the terminal in the modes it had and its
// own screen; fg gives the job the terminal again and the test goes on with the key
// typed ahead, read once. The suspend key is no stop anywhere in the collection: typed
// as a test starts, in the first microseconds included, it reaches the test as a byte
// that the test ignores, and never holds the start.
TEST(KvizorJobControl, AStopOfTheJobGivesTheShellTheTerminalAndFgGoesOn)
{
    std::vector<JobStop> stops;
    for (const int delay : {0, 100, 200, 300, 400, 500, 700, 900, 1100, 1400, 1700, 2000, 2500, 3000, 4000, 5000, 6000,
                            8000, 12000, 20000}) {
        stops.push_back({"Ctrl+Z " + std::to_string(delay) + " us after Enter",
                         [delay](PtySession& s) {
                             std::this_thread::sleep_for(std::chrono::microseconds(delay));  // the stimulus
                             s.Send("\x1a");
                         },
                         false});
    }
    const auto atPrompt = [](PtySession& s) {
        ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return p.RowText(p.Cursor().row) == kKvz10Prompt + "2"; }))
            << s.Dump();
    };
    const auto signal = [atPrompt](const char* program, int sig) {
        return [=](PtySession& s) {
            atPrompt(s);
            ASSERT_EQ(kill(ProgramInSession(s.Pid(), program), sig), 0);
        };
    };
    stops.push_back({"SIGTSTP to the launcher while the test waits", signal("kvizor", SIGTSTP), true});
    stops.push_back({"SIGTSTP to the command interpreter while the test waits", signal("sh", SIGTSTP), true});
    stops.push_back({"SIGSTOP to the command interpreter while the test waits", signal("sh", SIGSTOP), true});
    stops.push_back({"SIGTSTP to the launcher, bg, then fg", signal("kvizor", SIGTSTP), true, true});

    int stopped = 0;
    for (const JobStop& stop : stops) {
        SCOPED_TRACE(stop.name);
        PtySession s(UnderAJobControlShell());
        const SessionCleared cleared(s.Pid());
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        const termios own = s.Termios();
        s.Send("10\r2");
        stop.stop(s);
        if (testing::Test::HasFatalFailure()) return;
        const auto testHasKey = [](const PtySession& p) { return p.RowText(p.Cursor().row) == kKvz10Prompt + "2"; };
        ASSERT_TRUE(s.WaitFor([&](const PtySession& p) { return stop.stops ? p.ScreenContains(kStopped) : testHasKey(p); }))
            << s.Dump();
        EXPECT_EQ(s.ScreenContains(kStopped), stop.stops) << s.Dump();
        if (s.ScreenContains(kStopped)) {
            ++stopped;
            EXPECT_FALSE(s.AltScreen()) << s.Dump();
            EXPECT_TRUE(s.CursorVisible());
            EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios())) << harness::DescribeTermios(s.Termios());
            if (stop.backgroundFirst) {
                kill(s.Pid(), kBg);  // continued without the terminal, the launcher stops again
                ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return CountOf(p.ScreenText(), kStopped) == 2; })) << s.Dump();
                EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios()));
            }
            const std::size_t before = s.RawOutput().size();
            kill(s.Pid(), kFg);
            ASSERT_TRUE(s.WaitFor([&](const PtySession& p) { return p.RawOutput().size() > before; })) << s.Dump();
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
        s.Send("0\r");
        ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
        s.Send("\r");
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
        EXPECT_TRUE(s.ScreenContains("[exit 0]")) << s.Dump();
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios())) << harness::DescribeTermios(s.Termios());
        EXPECT_TRUE(NothingLeftInSession(s.Pid()));
    }
    EXPECT_EQ(stopped, 4);
}

}  // namespace
}  // namespace kvizor

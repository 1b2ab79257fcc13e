// kvizor under everything a terminal, a user and the system can do to it: every way
// out gives the terminal back, keys typed ahead cross the hand-off to a test in both
// directions, a command interpreter that dies, upsets the terminal or cannot start,
// terminals that do not fit or go away, and resizes.
#include "kvizor_e2e.hpp"
#include "terminal/terminal_display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace kvizor {
namespace {

using namespace launcher_e2e;

const std::string kKeyWait = "Hit any key to return to system";
const std::string kNoSuchTest = "Теста с таким номером нет.";

// A crash signal sent from outside must not leave a core file behind.
void NoCoreFiles()
{
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// Children of pid that have ended and were never waited for.
std::vector<int> ZombieChildrenOf(pid_t pid)
{
    std::vector<int> zombies;
    for (const ProcessStat& p : Processes())
        if (p.parent == pid && p.state == 'Z') zombies.push_back(p.pid);
    return zombies;
}

// kvz10 at the prompt of its first question.
bool AtKvz10Prompt(const PtySession& s) { return s.RowText(10) == kKvz10Prompt && s.Cursor() == Position{10, 36}; }

void StartKvz10(PtySession& s)
{
    s.Send("10\r");
    ASSERT_TRUE(s.WaitFor(AtKvz10Prompt)) << s.Dump();
}

void PressKeyAtTheKeyWait(PtySession& s)
{
    ASSERT_TRUE(s.WaitForText(kKeyWait)) << s.Dump();
    PressAKey(s);
}

// --- every way out

struct WayOut {
    std::string name;
    std::function<void(PtySession&)> take;  // from the first test prompt
    ExitStatus status;
    bool noCommandInterpreter = false;
};

TEST(KvizorWaysOut, EveryWayOutGivesTheTerminalBack)
{
    NoCoreFiles();
    TempDir dir;
    const auto send = [](int sig) { return [sig](PtySession& s) { s.Signal(sig); }; };
    const auto breakBy = [](std::function<void(PtySession&)> cause) {
        return [cause](PtySession& s) {
            cause(s);
            ASSERT_TRUE(s.WaitForText(kKeyWait)) << s.Dump();
            EXPECT_TRUE(s.ScreenContains(kTestPrompt + "*Br")) << s.Dump();  // "eak*" on the next row
            PressKeyAtTheKeyWait(s);
        };
    };
    // While the launcher waits for a test, the test goes on; the launcher follows the
    // signal once the test has ended.
    const auto whileATestRuns = [](int sig) {
        return [sig](PtySession& s) {
            StartKvz10(s);
            s.Signal(sig);
            s.Send("2\r");
            ASSERT_TRUE(s.WaitForText("Вы совершенно правы!")) << s.Dump();
            ASSERT_TRUE(s.Running());
            s.Send("\x1c");  // Ctrl-Break ends the test
        };
    };
    const std::vector<WayOut> ways = {
        {"the exit prompt",
         [](PtySession& s) {
             s.Send("0\r");
             ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
             s.Send("\r");
         },
         ExitStatus::Exited(0)},
        {"FatalStop, no command interpreter",
         [](PtySession& s) {
             s.Send("5\r");
             ASSERT_TRUE(s.WaitForText("Illegal function call in module KVIZOR")) << s.Dump();
             PressKeyAtTheKeyWait(s);
         },
         ExitStatus::Exited(0), true},
        {"Ctrl+C", breakBy([](PtySession& s) { s.Send("\x03"); }), ExitStatus::Exited(0)},
        {"Ctrl+\\", breakBy([](PtySession& s) { s.Send("\x1c"); }), ExitStatus::Exited(0)},
        {"SIGINT from outside", breakBy(send(SIGINT)), ExitStatus::Exited(0)},
        {"SIGQUIT from outside", breakBy(send(SIGQUIT)), ExitStatus::Exited(0)},
        {"SIGTERM", send(SIGTERM), ExitStatus::KilledBy(SIGTERM)},
        {"SIGHUP", send(SIGHUP), ExitStatus::KilledBy(SIGHUP)},
        {"SIGSEGV", send(SIGSEGV), ExitStatus::KilledBy(SIGSEGV)},
        {"SIGABRT", send(SIGABRT), ExitStatus::KilledBy(SIGABRT)},
        {"SIGTERM during the key wait",
         [](PtySession& s) {
             s.Send("\x03");
             ASSERT_TRUE(s.WaitForText(kKeyWait)) << s.Dump();
             s.Signal(SIGTERM);
         },
         ExitStatus::KilledBy(SIGTERM)},
        {"SIGTERM while a test runs", whileATestRuns(SIGTERM), ExitStatus::KilledBy(SIGTERM)},
        {"SIGHUP while a test runs", whileATestRuns(SIGHUP), ExitStatus::KilledBy(SIGHUP)},
        // As system() does, the launcher ignores an interrupt while it waits.
        {"SIGINT while a test runs, then the exit prompt",
         [&](PtySession& s) {
             whileATestRuns(SIGINT)(s);
             ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
             s.Send("0\r");
             ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
             s.Send("\r");
         },
         ExitStatus::Exited(0)},
    };
    for (const WayOut& way : ways) {
        SCOPED_TRACE(way.name);
        PtySession s(way.noCommandInterpreter ? Kvizor({{"COMSPEC", (dir.Path() / "missing").string()}}) : Kvizor());
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        way.take(s);
        if (testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(s.WaitForExit(), way.status) << s.Dump();
        ExpectTerminalGivenBack(s);
    }
}

// --- a terminal that goes away

struct LostTerminal {
    std::string name;
    std::function<void(PtySession&)> before;  // from the first test prompt
};

// The master side closed: the launcher is gone within a second, with no key wait. As
// the session leader it is hung up (SIGHUP); under a shell that leads the session and
// ignores the hang-up, its reads give end of input and it ends as its break would.
TEST(KvizorWaysOut, ALostTerminalEndsTheLauncherWithinASecond)
{
    const std::vector<LostTerminal> cases = {
        {"at the test prompt", [](PtySession&) {}},
        {"with an entry begun",
         [](PtySession& s) {
             s.Send("1");
             ASSERT_TRUE(s.WaitForText(kTestPrompt + "1")) << s.Dump();
         }},
        {"at the key wait",
         [](PtySession& s) {
             s.Send("\x03");
             ASSERT_TRUE(s.WaitForText(kKeyWait)) << s.Dump();
         }},
        {"while a test runs", StartKvz10},
    };
    for (const bool leader : {true, false}) {
        for (const LostTerminal& lost : cases) {
            SCOPED_TRACE(lost.name + (leader ? ", session leader" : ", under a shell"));
            TempDir dir;
            const fs::path status = dir.Path() / "status";
            SessionOptions options = Kvizor();
            if (!leader) {
                options.argv = {"/bin/sh", "-c", "trap '' HUP; \"$0\"; echo $? > '" + status.string() + "'",
                                options.argv[0]};
            }
            PtySession s(options);
            ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
            lost.before(s);
            if (testing::Test::HasFatalFailure()) return;
            s.CloseMaster();
            const auto exit = s.WaitForExit(1s);
            ASSERT_TRUE(exit) << "still running a second after its terminal went away";
            if (leader) {
                // The hang-up signal, or the end of input when the read sees it first.
                EXPECT_TRUE(*exit == ExitStatus::KilledBy(SIGHUP) || *exit == ExitStatus::Exited(0)) << *exit;
            } else {
                EXPECT_EQ(*exit, ExitStatus::Exited(0));
                EXPECT_EQ(ReadFile(status), "0\n");
            }
        }
    }
}

// --- type-ahead across the hand-off

bool AtQuestion(const PtySession& s, int n) { return s.RowText(0).starts_with("Вопрос №" + std::to_string(n) + "."); }

// Each Send is one write: every key of it is in the terminal's queue before the program
// that is to read it has started.
TEST(KvizorTypeAhead, KeysTypedAheadPassFromTheLauncherToATestAndBack)
{
    PtySession s(Kvizor());
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    s.Send("10\r2 1\r3 1\r5 1\r1 1\r");
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtQuestion(p, 5); }, 10s)) << s.Dump();
    s.Send("4\r");
    ASSERT_TRUE(s.WaitForText("Ваша оценка ОТЛИЧНО.")) << s.Dump();
    // The test's last Enter, the launcher's entry, and the next test's first answer.
    s.Send("1\r10\r2 1\r");
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtQuestion(p, 2); }, 20s)) << s.Dump();
    s.Send("\x1c");
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    s.Send("0\r\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    ExpectTerminalGivenBack(s);
}

// The test says where it left the cursor, so keys waiting in the queue, which keep the
// launcher from asking the terminal, do not move its prompt.
TEST(KvizorTypeAhead, WithKeysWaitingTheLauncherStillAsksAtTheTopLeftTheTestLeft)
{
    PtySession s(Kvizor());
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    s.Send("10\r");
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtQuestion(p, 1) || p.RowText(0).starts_with("Тест"); }))
        << s.Dump();
    s.Send("1 1\r1 1\r1 1\r1 1\r1\r");
    ASSERT_TRUE(s.WaitForText("Для выхода из программы введите число 1.", 15s)) << s.Dump();
    s.Send("1\r7");
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return p.RowText(0) == "Для вызова теста введите его номер N=7"; }))
        << s.Dump();
    EXPECT_EQ(s.Cursor(), (harness::Position{0, 38})) << s.Dump();
    s.Send("\b\r\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
}

// --- the command interpreter's side

// After a command interpreter that dies or leaves the terminal upset, the launcher is
// back in its own modes: no echo by the driver, its colours, a visible cursor, and the
// child reaped.
TEST(KvizorCommandInterpreter, AfterAChildThatDiesOrUpsetsTheTerminalTheLauncherCarriesOn)
{
    const std::vector<std::pair<std::string, std::string>> children = {
        {"killed by SIGKILL", "kill -KILL $$\n"},
        {"killed by SIGSEGV", "ulimit -c 0; kill -SEGV $$\n"},
        {"raw mode, no echo", "stty raw -echo\n"},
        {"cooked mode with echo", "stty sane\n"},
        // Job control hands the terminal to a group of its own, which is then left
        // holding it when the shell is killed.
        {"killed while a job of its own has the terminal", "set -m\nsh -c 'kill -KILL $PPID; sleep 1'\n"},
        {"odd colours, hidden cursor, a scroll region, autowrap",
         "printf '\\033[31;1;5;7m\\033[?25l\\0337\\033[3;5r\\0338\\033[?7h'\n"},
    };
    for (const auto& [what, body] : children) {
        SCOPED_TRACE(what);
        TempDir dir;
        const fs::path comspec = dir.Script("comspec", body);
        PtySession s(Kvizor({{"COMSPEC", comspec.string()}}));
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        const termios own = s.Termios();
        s.Send("3\r");
        ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtTestPrompt(p) && p.Cursor().row == 23; })) << s.Dump();
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), own)) << harness::DescribeTermios(s.Termios());
        EXPECT_TRUE(s.CursorVisible());
        EXPECT_EQ(ZombieChildrenOf(s.Pid()), std::vector<int>{});
        s.Send("12");
        ASSERT_TRUE(s.WaitForText(kTestPrompt + "12")) << s.Dump();
        for (const int col : {37, 38}) {
            const auto cell = s.CellAt(23, col);
            EXPECT_EQ(cell.fg, platform::TerminalColourOf(15)) << cell;
            EXPECT_EQ(cell.bg, 0) << cell;
            EXPECT_FALSE(cell.bold || cell.blink || cell.reverse) << cell;
        }
        s.Send("\r");
        ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
        EXPECT_TRUE(s.ScreenContains(kNoSuchTest));
        s.Send("\r");
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
        ExpectTerminalGivenBack(s);
    }
}

// A program the command interpreter started may outlive it: Ctrl+\ reaches the whole
// foreground group, where a test takes it as its break while the shell dies of it at
// once. The launcher goes on only when that program has ended too, so that nothing
// else writes to the terminal once it has taken it back.
TEST(KvizorCommandInterpreter, AProgramThatOutlivesTheCommandInterpreterEndsBeforeTheLauncherGoesOn)
{
    TempDir dir;
    const fs::path comspec =
        dir.Script("comspec", "sh -c 'sleep 0.5; printf \"\\033[2;1Hlate\\033[24;1H\"' &\nkill -KILL $$\n");
    PtySession s(Kvizor({{"COMSPEC", comspec.string()}}));
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    s.Send("3\r");
    ASSERT_TRUE(s.WaitFor([](const PtySession& p) { return AtTestPrompt(p) && p.Cursor().row == 23; }, 10s))
        << s.Dump();
    EXPECT_EQ(s.RowText(1).substr(0, 4), "late") << s.Dump();
    EXPECT_EQ(ZombieChildrenOf(s.Pid()), std::vector<int>{});
    s.Send("0\r\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
}

// The bytes exec takes for a start: the file name, the arguments and the environment
// strings with their ends, and a pointer for each argument and environment string.
std::size_t ExecBytes(const std::string& file, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env)
{
    std::size_t bytes = file.size() + 1 + sizeof(char*) * (argv.size() + env.size());
    for (const auto& s : argv) bytes += s.size() + 1;
    for (const auto& s : env) bytes += s.size() + 1;
    return bytes;
}

// The environment the harness gives the launcher.
std::vector<std::string> SessionEnvironment(const SessionOptions& options)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars["TERM"] = options.term;
    for (const auto& [name, value] : options.env) vars[name] = value;
    for (const auto& name : options.unset_env) vars.erase(name);
    std::vector<std::string> env;
    for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
    return env;
}

// The launcher starts with an environment just within what exec takes; the command
// interpreter, whose long name comes twice more (file and argv[0]), does not: E2BIG.
TEST(KvizorCommandInterpreter, AnEnvironmentTooLargeToStartItIsOutOfMemory)
{
    rlimit stack{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    constexpr std::size_t kAtMost = 6u << 20, kAtLeast = 128u << 10;  // 3/4 of 8 MiB; 32 pages
    const std::size_t limit = std::max(
        kAtLeast, stack.rlim_cur == RLIM_INFINITY ? kAtMost : std::min<std::size_t>(kAtMost, stack.rlim_cur / 4));

    TempDir dir;
    std::string comspec = dir.Path().string() + "/";
    while (comspec.size() < 4000) comspec += "./";
    comspec += "comspec";
    dir.Script("comspec", "exit 0\n");
    SessionOptions options = Kvizor({{"COMSPEC", comspec}});
    const std::string kvizor = options.argv[0];
    const std::string bin = fs::path(kvizor).parent_path().string();

    const std::size_t base = ExecBytes(kvizor, {kvizor}, SessionEnvironment(options));
    const std::size_t extra = 2 * (comspec.size() + 1) + std::string("-c kvz5 ").size() + 2 * sizeof(char*) +
                              bin.size() + 1 - 2 * (kvizor.size() + 1);  // PATH gains the launcher's folder
    ASSERT_GT(limit, base + extra);
    std::size_t fill = limit - base - extra / 2;  // the launcher half the extra below the limit
    for (int i = 0; fill > 0; ++i) {
        const std::string name = "KVIZOR_FILL" + std::to_string(i) + "=";
        const std::size_t cost = name.size() + 1 + sizeof(char*);
        if (fill <= cost) break;
        const std::size_t value = std::min<std::size_t>(fill - cost, 100000);
        options.env.emplace_back(name.substr(0, name.size() - 1), std::string(value, 'x'));
        fill -= cost + value;
    }
    ASSERT_LT(ExecBytes(kvizor, {kvizor}, SessionEnvironment(options)), limit);

    PtySession s(options);
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    s.Send("5\r");
    ASSERT_TRUE(s.WaitForText(kKeyWait)) << s.Dump();
    // The report breaks after its 40th character, as everything on the menu screen.
    EXPECT_EQ(s.RowText(20), "Out of memory in module KVIZOR   at addr") << s.Dump();
    EXPECT_EQ(s.RowText(21), "ess 0B7E:00B6");
    ASSERT_EQ(PressAKey(s), ExitStatus::Exited(0)) << s.Dump();
    ExpectTerminalGivenBack(s);
}

// --- terminals that do not fit

const std::string kNoMenuMode = "\r\nIllegal function call in module KVIZOR   at address 0B7E:0014\r\n";

// A dumb terminal is no display with the menu mode: the report on standard output, no
// escape sequence, status 0, the terminal's modes given back. It is a terminal all the
// same: the key wait comes unless standard output is redirected.
TEST(KvizorTerminal, ADumbTerminalStopsWithTheReportAndTheKeyWait)
{
    SessionOptions options = Kvizor();
    options.term = "dumb";
    const std::string why =
        "kvizor: needs a terminal that can place the cursor and show colours, which TERM=dumb cannot\r\n";
    {
        PtySession s(options);
        ASSERT_TRUE(s.WaitForText("Hit any key to return to system")) << s.Dump();
        EXPECT_TRUE(s.Running());
        ASSERT_EQ(PressAKey(s), ExitStatus::Exited(0)) << s.Dump();
        // Written in the launcher's raw modes: no carriage return added by the driver.
        // The line that says why comes after the modes are given back, and gets one.
        EXPECT_EQ(s.RawOutput(), kNoMenuMode + "\r\nHit any key to return to system\r\n" + why)
            << harness::VisibleEscapes(s.RawOutput());
        EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios())) << harness::DescribeTermios(s.Termios());
    }
    TempDir dir;
    options.stdout_path = dir.Path() / "stdout";
    PtySession s(options);
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    EXPECT_EQ(s.RawOutput(), why) << harness::VisibleEscapes(s.RawOutput());
    EXPECT_EQ(ReadFile(*options.stdout_path), kNoMenuMode);
    EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios())) << harness::DescribeTermios(s.Termios());
}

TEST(KvizorTerminal, NoControllingTerminalStopsAtOnceWithTheReportAndSaysWhyOnStandardError)
{
    TempDir dir;
    const fs::path errors = dir.Path() / "stderr";
    const std::string command =
        "setsid -w " + harness::BuiltProgram("kvizor").string() + " </dev/null 2>" + errors.string();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(output, kNoMenuMode) << harness::VisibleEscapes(output);
    EXPECT_EQ(ReadFile(errors), "kvizor: needs a terminal to show its menu on (/dev/tty: No such device or address)\n");
}

// Too small for the menu screen: after the report, the key and the terminal given back,
// one line says what the launcher needs, on standard error wherever that goes.
struct SmallTerminal {
    int rows;
    int cols;
};

void PrintTo(const SmallTerminal& size, std::ostream* out) { *out << size.cols << " x " << size.rows; }

class KvizorSmallTerminal : public testing::TestWithParam<std::tuple<SmallTerminal, bool>> {};

TEST_P(KvizorSmallTerminal, SaysWhatItNeedsOnceTheTerminalIsGivenBack)
{
    const auto& [size, stderrToAFile] = GetParam();
    TempDir dir;
    SessionOptions options = Kvizor();
    options.rows = size.rows;
    options.cols = size.cols;
    if (stderrToAFile) options.stderr_path = dir.Path() / "stderr";
    const std::string why = "kvizor: needs a terminal of at least 40 columns and 24 rows (this one has " +
                            std::to_string(size.cols) + " x " + std::to_string(size.rows) + ")";
    PtySession s(options);
    ASSERT_TRUE(s.WaitForText("return to sys")) << s.Dump();
    EXPECT_FALSE(s.ScreenContains("needs")) << s.Dump();
    ASSERT_EQ(PressAKey(s), ExitStatus::Exited(0)) << s.Dump();
    const std::string report = kNoMenuMode + "\r\nHit any key to return to system\r\n";
    if (stderrToAFile) {
        EXPECT_EQ(s.RawOutput(), report) << harness::VisibleEscapes(s.RawOutput());
        EXPECT_EQ(ReadFile(*options.stderr_path), why + "\n");
    } else {
        // The report byte for byte, then the line, its line end made CR LF by the
        // driver's output processing, which is back by then.
        EXPECT_EQ(s.RawOutput(), report + why + "\r\n") << harness::VisibleEscapes(s.RawOutput());
    }
    EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios())) << harness::DescribeTermios(s.Termios());
}

INSTANTIATE_TEST_SUITE_P(Sizes, KvizorSmallTerminal,
                         testing::Combine(testing::Values(SmallTerminal{10, 30}, SmallTerminal{25, 39},
                                                          SmallTerminal{23, 80}),
                                          testing::Bool()),
                         [](const auto& info) {
                             const SmallTerminal size = std::get<0>(info.param);
                             return std::to_string(size.cols) + "x" + std::to_string(size.rows) +
                                    (std::get<1>(info.param) ? "_stderr_to_a_file" : "_stderr_on_the_terminal");
                         });

// A test started from the menu whose standard error is the launcher's screen hands what
// went wrong with its setting to the launcher, which says it at its end, the same line
// of two runs once. Where standard error goes elsewhere, each run says it at its own end.
TEST(KvizorTerminal, WhatTheTestsHadToSayOnItsScreenIsSaidOnceAtTheLaunchersEnd)
{
    for (const bool stderrToAFile : {false, true}) {
        SCOPED_TRACE(stderrToAFile ? "standard error to a file" : "standard error on the terminal");
        TempDir dir;
        SessionOptions options = Kvizor();
        for (auto& [name, value] : options.env)
            if (name == "KVIZOR_SPEAKER") value = "beep";
        if (stderrToAFile) options.stderr_path = dir.Path() / "stderr";
        const std::string line = "kvz10: KVIZOR_SPEAKER=beep: silent: no such speaker; the speakers are auto, off, "
                                 "pulse, alsa, alsa:PCM, wav:PATH and osc";
        PtySession s(options);
        ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        for (int run = 0; run < 2; ++run) {
            StartKvz10(s);
            s.Send("\x1c");
            ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
        }
        EXPECT_FALSE(s.ScreenContains("KVIZOR_SPEAKER")) << s.Dump();
        ASSERT_TRUE(AnswerTheExitPrompt(s)) << s.Dump();
        ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
        const std::string& raw = s.RawOutput();
        if (stderrToAFile) {
            EXPECT_EQ(ReadFile(*options.stderr_path), line + "\n" + line + "\n");
            EXPECT_EQ(raw.find("KVIZOR_SPEAKER"), std::string::npos) << harness::VisibleEscapes(raw);
            ExpectTerminalGivenBack(s);
        } else {
            // After the user's own screen is back.
            EXPECT_TRUE(raw.ends_with("\x1b[?1049l\x1b[?25h" + line + "\r\n")) << Tail(raw);
            EXPECT_EQ(raw.find("KVIZOR_SPEAKER"), raw.size() - line.size() - 2 + line.find("KVIZOR_SPEAKER"))
                << "said once";
            EXPECT_TRUE(s.PaletteAsFound());
            EXPECT_TRUE(harness::TermiosEqual(s.Termios(), s.InitialTermios()));
        }
    }
}

// Smaller than the menu screen and larger again while at the prompt: the entry goes on
// where it was and the launcher answers it. A resize may move the terminal's cursor
// (what was drawn while the terminal was small is the terminal's to keep or lose): the
// next thing drawn still lands in its place.
TEST(KvizorTerminal, AResizeAtThePromptLeavesTheLauncherWorking)
{
    PtySession s(Kvizor());
    ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
    s.Send("1");
    ASSERT_TRUE(s.WaitForText(kTestPrompt + "1")) << s.Dump();
    const termios own = s.Termios();
    const auto drawnAt = [&s](int col, const char* text) {
        return s.WaitFor([=](const PtySession& p) {
            return p.Text(22, col, 1) == text && p.Cursor() == Position{22, col + 1};
        });
    };
    s.Resize(10, 20);
    s.Resize(40, 132);
    s.Send("0");
    ASSERT_TRUE(drawnAt(38, "0")) << s.Dump();
    s.Resize(10, 20);
    s.Send("\x7f\x7f");  // typed while small: the entry is empty again
    s.Resize(30, 100);
    s.Send("0");
    ASSERT_TRUE(drawnAt(37, "0")) << s.Dump();
    EXPECT_EQ(s.CellAt(22, 37).fg, platform::TerminalColourOf(15));
    EXPECT_TRUE(harness::TermiosEqual(s.Termios(), own));
    s.Send("\r");
    ASSERT_TRUE(s.WaitForText(kExitPrompt)) << s.Dump();
    EXPECT_EQ(s.RowText(23), kExitPrompt);
    EXPECT_FALSE(s.ScreenContains(kNoSuchTest)) << s.Dump();  // the entry was 0, not 100
    s.Send("\r");
    ASSERT_EQ(s.WaitForExit(), ExitStatus::Exited(0)) << s.Dump();
    ExpectTerminalGivenBack(s);
}

}  // namespace
}  // namespace kvizor

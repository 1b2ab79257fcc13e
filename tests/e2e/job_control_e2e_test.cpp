// Stopped and continued at a prompt, as a job-control shell does it: a test program and
// the launcher give the terminal back before they stop, take it again when continued
// in the foreground, and then take the next answer. The shell between them and the
// test is tests/harness/job_shell.
#include "launcher/kvizor_e2e.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>

namespace kvizor {
namespace {

using namespace launcher_e2e;

const std::string kGivenBack = "[stopped: given back]";
const std::string kNotGivenBack = "[stopped: not given back]";
const std::string kRight = "Вы совершенно правы!";

std::string ProcStat(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    return stat;
}

// The field after the command name: R, S, T, Z, ...
char StateOf(pid_t pid)
{
    const std::string stat = ProcStat(pid);
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Waits for what the screen alone does not show (modes, process states), looking
// again every few milliseconds while taking in the output.
bool PollFor(PtySession& s, const std::function<bool(const PtySession&)>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + harness::kDefaultTimeout;
    while (!s.WaitFor(done, std::chrono::milliseconds(10)))
        if (std::chrono::steady_clock::now() >= deadline) return false;
    return true;
}

// The job that the shell started: its one child.
pid_t JobOf(PtySession& s)
{
    pid_t job = -1;
    PollFor(s, [&](const PtySession&) {
        for (const harness::ProcessStat& p : harness::Processes())
            if (p.parent == s.Pid()) job = p.pid;
        return job > 0;
    });
    return job;
}

bool Raw(const PtySession& s)
{
    const termios t = s.Termios();
    return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_iflag & ICRNL) == 0;
}

bool Cooked(const PtySession& s) { return harness::TermiosEqual(s.Termios(), s.InitialTermios()); }

struct Program {
    const char* name;
    SessionOptions options;
    std::function<bool(const PtySession&)> atPrompt;
    bool alternateScreen;
    std::string answer;  // typed at the prompt after the continue
    std::string taken;   // what shows that it was taken
};

std::vector<Program> Programs()
{
    SessionOptions kvz10;
    kvz10.argv = {harness::BuiltProgram("job_shell").string(), harness::BuiltProgram("kvz10").string()};
    kvz10.env = {{"KVIZOR_SPEAKER", "off"}};
    kvz10.unset_env = {"KVIZOR_DISPLAY"};
    SessionOptions kvizor = Kvizor();
    kvizor.argv.insert(kvizor.argv.begin(), harness::BuiltProgram("job_shell").string());
    return {
        {"kvz10", kvz10,
         [](const PtySession& s) {
             return s.RowText(10) == kKvz10Prompt && s.Cursor() == Position{10, 36};
         },
         false, "2\r", kRight},
        {"kvizor", kvizor, AtTestPrompt, true, "\r", kExitPrompt},
    };
}

struct Stop {
    const char* name;
    int signal;
    bool caught;  // SIGSTOP cannot be: the shell finds the terminal as the program had it
};

const Stop kStops[] = {
    {"SIGTSTP", SIGTSTP, true},
    {"SIGTTIN", SIGTTIN, true},
    {"SIGTTOU", SIGTTOU, true},
    {"SIGSTOP", SIGSTOP, false},
};

TEST(JobControl, AProgramStoppedAtAPromptGivesTheTerminalBackAndTakesTheAnswerWhenContinued)
{
    for (const Program& program : Programs()) {
        for (const Stop& stop : kStops) {
            SCOPED_TRACE(std::string(program.name) + " stopped by " + stop.name);
            PtySession s(program.options);
            ASSERT_TRUE(s.WaitFor(program.atPrompt)) << s.Dump();
            const pid_t job = JobOf(s);
            ASSERT_GT(job, 0);
            const harness::Position prompt = s.Cursor();
            const std::size_t before = s.RawOutput().size();

            ASSERT_EQ(kill(job, stop.signal), 0);
            ASSERT_TRUE(s.WaitForText(stop.caught ? kGivenBack : kNotGivenBack)) << s.Dump();
            if (stop.caught) {
                EXPECT_FALSE(s.AltScreen()) << s.Dump();
                EXPECT_TRUE(s.CursorVisible());
                EXPECT_FALSE(s.OscSequences(before).empty()) << "the palette is given back";
            }
            ASSERT_TRUE(PollFor(s, Cooked)) << harness::DescribeTermios(s.Termios());  // the shell's own modes

            const std::size_t stopped = s.RawOutput().size();
            s.Signal(SIGUSR1);  // fg
            ASSERT_TRUE(
                PollFor(s, [&](const PtySession& p) { return Raw(p) && p.AltScreen() == program.alternateScreen; }))
                << harness::DescribeTermios(s.Termios()) << s.Dump();
            if (stop.caught) {
                ASSERT_TRUE(s.WaitFor([&](const PtySession& p) { return !p.OscSequences(stopped).empty(); }))
                    << "the palette is loaded again\n"
                    << s.Dump();
                ASSERT_TRUE(s.WaitFor([&](const PtySession& p) { return p.Cursor() == prompt; })) << s.Dump();
                // libvterm, like tmux, clears the alternate screen as it is taken again.
                if (!program.alternateScreen) {
                    EXPECT_TRUE(program.atPrompt(s)) << "the screen as it was\n" << s.Dump();
                }
            }
            s.Send(program.answer);
            ASSERT_TRUE(s.WaitForText(program.taken)) << s.Dump();

            EXPECT_EQ(kill(job, SIGTERM), 0);
            EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(128 + SIGTERM)) << s.Dump();
            EXPECT_TRUE(Cooked(s)) << harness::DescribeTermios(s.Termios());
            EXPECT_FALSE(s.AltScreen()) << s.Dump();
        }
    }
}

// Continued in the background (as "bg" does), a program leaves the terminal to the
// shell; put in the foreground later, it takes it again.
TEST(JobControl, AProgramContinuedInTheBackgroundLeavesTheTerminalAlone)
{
    for (const Program& program : Programs()) {
        SCOPED_TRACE(program.name);
        PtySession s(program.options);
        ASSERT_TRUE(s.WaitFor(program.atPrompt)) << s.Dump();
        const pid_t job = JobOf(s);
        ASSERT_GT(job, 0);
        ASSERT_EQ(kill(job, SIGTSTP), 0);
        ASSERT_TRUE(s.WaitForText(kGivenBack)) << s.Dump();
        ASSERT_TRUE(PollFor(s, Cooked));
        ASSERT_TRUE(PollFor(s, [&](const PtySession&) { return StateOf(job) == 'T'; }));

        const std::size_t stopped = s.RawOutput().size();
        ASSERT_EQ(kill(job, SIGCONT), 0);
        // Asleep again in its wait for a key: its continue is over.
        ASSERT_TRUE(PollFor(s, [&](const PtySession&) { return StateOf(job) == 'S'; })) << ProcStat(job);
        s.ReadPending();
        EXPECT_TRUE(Cooked(s)) << harness::DescribeTermios(s.Termios());
        EXPECT_FALSE(s.AltScreen());
        EXPECT_EQ(harness::VisibleEscapes(s.RawOutput().substr(stopped)), "");

        s.Signal(SIGUSR1);
        ASSERT_TRUE(PollFor(s, [&](const PtySession& p) { return Raw(p) && p.AltScreen() == program.alternateScreen; }))
            << s.Dump();
        s.Send(program.answer);
        ASSERT_TRUE(s.WaitForText(program.taken)) << s.Dump();
        EXPECT_EQ(kill(job, SIGTERM), 0);
        EXPECT_EQ(s.WaitForExit(), ExitStatus::Exited(128 + SIGTERM)) << s.Dump();
    }
}

// Stopped while its tune plays, a test program stops at once, not after the tune; once
// continued it goes on, and a key typed during the rest of the tune is not lost.
TEST(JobControl, ATestProgramStoppedDuringItsTuneGoesOnAndKeepsTheKeysTypedAhead)
{
    SessionOptions options = Programs().front().options;
    PtySession s(options);
    ASSERT_TRUE(s.WaitForText(kKvz10Prompt)) << s.Dump();
    for (const char* answer : {"2 1\r", "3 1\r", "5 1\r", "1 1\r", "4\r"}) s.Send(answer);
    ASSERT_TRUE(s.WaitForText("Ваша оценка ОТЛИЧНО.")) << s.Dump();
    const pid_t job = JobOf(s);
    ASSERT_GT(job, 0);
    ASSERT_EQ(kill(job, SIGTSTP), 0);
    ASSERT_TRUE(s.WaitForText(kGivenBack)) << s.Dump();
    EXPECT_FALSE(s.ScreenContains("Для выхода из программы введите число 1.")) << s.Dump();
    s.Signal(SIGUSR1);
    ASSERT_TRUE(PollFor(s, Raw)) << harness::DescribeTermios(s.Termios());
    s.Send("1\r");
    EXPECT_EQ(s.WaitForExit(std::chrono::seconds(10)), ExitStatus::Exited(0)) << s.Dump();
    EXPECT_TRUE(Cooked(s)) << harness::DescribeTermios(s.Termios());
}

}  // namespace
}  // namespace kvizor

namespace kvizor {
namespace {

using namespace launcher_e2e;

// Every cell's character and colours, to tell a screen drawn again from the one before.
std::vector<std::string> CellsOf(const PtySession& s)
{
    std::vector<std::string> cells;
    for (int r = 0; r < s.Rows(); ++r)
        for (int c = 0; c < s.Cols(); ++c) {
            const harness::Cell cell = s.CellAt(r, c);
            cells.push_back(cell.text + '/' + std::to_string(cell.fg) + '/' + std::to_string(cell.bg));
        }
    return cells;
}

// The process of the session running `name`.
pid_t ProgramNamed(PtySession& s, const std::string& name)
{
    pid_t found = -1;
    PollFor(s, [&](const PtySession&) {
        for (const harness::ProcessStat& p : harness::Processes())
            if (p.session == getsid(s.Pid()) && harness::Named(p.pid, name)) found = p.pid;
        return found > 0;
    });
    return found;
}

struct Drawn {
    const char* name;
    SessionOptions options;
    std::function<void(PtySession&)> toPrompt;  // until it waits at a prompt with its screen drawn
    const char* stopped;                        // the program that is stopped and continued
    std::vector<int> stops;
    std::string answer;
    std::string taken;
};

std::vector<Drawn> DrawnScreens()
{
    const auto kvz10 = Programs().front().options;
    const auto kvizor = Programs().back().options;
    return {
        {"kvz10 at its prompt",
         kvz10,
         [](PtySession& s) { ASSERT_TRUE(s.WaitForText(kKvz10Prompt)) << s.Dump(); },
         "kvz10",
         {SIGTSTP, SIGSTOP},
         "2\r",
         kRight},
        {"the launcher at its prompt",
         kvizor,
         [](PtySession& s) { ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump(); },
         "kvizor",
         {SIGTSTP, SIGSTOP},
         "\r",
         kExitPrompt},
        {"kvz10 started from the launcher",
         kvizor,
         [](PtySession& s) {
             ASSERT_TRUE(s.WaitFor(AtTestPrompt)) << s.Dump();
             s.Send("10\r");
             ASSERT_TRUE(s.WaitForText(kKvz10Prompt)) << s.Dump();
         },
         // The launcher's stop stops its job, the test with it; the test is continued after
         // the launcher has taken the terminal, and so its screen, again.
         "kvizor",
         {SIGTSTP},
         "2\r",
         kRight},
    };
}

// The terminal may lose what it showed while the program was stopped: libvterm, like
// tmux, clears the alternate screen as it is taken again, and the shell writes on it.
// Continued, the program shows its screen again, cell for cell, with the cursor where
// it was, and then takes the answer.
TEST(JobControl, AContinuedProgramShowsItsScreenAgainWithTheCursorWhereItWas)
{
    for (const Drawn& drawn : DrawnScreens()) {
        for (const int stop : drawn.stops) {
            SCOPED_TRACE(std::string(drawn.name) + (stop == SIGTSTP ? ", SIGTSTP" : ", SIGSTOP"));
            PtySession s(drawn.options);
            drawn.toPrompt(s);
            if (testing::Test::HasFatalFailure()) return;
            const pid_t program = ProgramNamed(s, drawn.stopped);
            ASSERT_GT(program, 0);
            const auto before = CellsOf(s);
            const Position cursor = s.Cursor();

            ASSERT_EQ(kill(program, stop), 0);
            ASSERT_TRUE(s.WaitForText(stop == SIGTSTP ? kGivenBack : kNotGivenBack)) << s.Dump();
            ASSERT_TRUE(PollFor(s, Cooked)) << harness::DescribeTermios(s.Termios());
            s.Signal(SIGUSR1);
            ASSERT_TRUE(s.WaitFor([&](const PtySession& p) {
                return Raw(p) && CellsOf(p) == before && p.Cursor() == cursor;
            })) << s.Dump();
            s.Send(drawn.answer);
            ASSERT_TRUE(s.WaitForText(drawn.taken)) << s.Dump();
        }
    }
}

}  // namespace
}  // namespace kvizor

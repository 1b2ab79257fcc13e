// The launcher in a tmux pane, under the job-control shell: tmux keeps the cursor that
// the alternate screen saves apart from the one of ESC 7, so it shows which of them the
// launcher's end puts back on the main screen. The pane is read with capture-pane.
#include "kvizor_e2e.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kvizor {
namespace {

using namespace launcher_e2e;

// A tmux server of the test's own, on a socket in a folder of its own.
class Tmux {
public:
    explicit Tmux(const fs::path& dir) : socket_(dir / "socket"), config_(dir / "tmux.conf")
    {
        std::ofstream(config_) << "set -g status off\nset -g default-terminal tmux-256color\n";
    }
    ~Tmux() { Run({"kill-server"}); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Runs a tmux command and returns what it printed.
    std::string Run(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"tmux", "-u", "-S", socket_.string(), "-f", config_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return {};
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            setenv("KVIZOR_SPEAKER", "off", 1);
            setenv("LANG", "C.UTF-8", 1);
            for (const char* name : {"TMUX", "COMSPEC", "KVIZOR_DISPLAY", "LC_ALL"}) unsetenv(name);
            std::vector<char*> pointers;
            for (auto& a : argv) pointers.push_back(a.data());
            pointers.push_back(nullptr);
            execvp("tmux", pointers.data());
            _exit(127);
        }
        close(out[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        return text;
    }

    std::vector<std::string> Rows()
    {
        std::vector<std::string> rows;
        std::istringstream text(Run({"capture-pane", "-p", "-t", "t"}));
        for (std::string row; std::getline(text, row);) rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
        return rows;
    }
    bool Shows(const std::string& text)
    {
        for (const auto& row : Rows())
            if (row.find(text) != std::string::npos) return true;
        return false;
    }
    // "x y alternate-screen"
    std::string Cursor() { return Run({"display", "-p", "-t", "t", "#{cursor_x} #{cursor_y} #{alternate_on}"}); }
    pid_t PanePid() { return std::atoi(Run({"display", "-p", "-t", "t", "#{pane_pid}"}).c_str()); }
    // The termios modes of a pane's terminal.
    termios Modes(const std::string& target)
    {
        std::string tty = Run({"display", "-p", "-t", target, "#{pane_tty}"});
        if (!tty.empty() && tty.back() == '\n') tty.pop_back();
        termios modes{};
        const int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            tcgetattr(fd, &modes);
            close(fd);
        }
        return modes;
    }

private:
    fs::path socket_;
    fs::path config_;
};

// Looks again every few milliseconds until done, for a few seconds at most.
bool PollFor(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + harness::kDefaultTimeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The process of the pane's session named so, or -1.
pid_t InSession(pid_t member, const std::string& name)
{
    const pid_t session = getsid(member);
    for (const ProcessStat& p : Processes())
        if (p.session == session && Named(p.pid, name)) return p.pid;
    return -1;
}

std::string Dump(Tmux& tmux)
{
    std::string dump = "cursor " + tmux.Cursor();
    int r = 0;
    for (const auto& row : tmux.Rows()) dump += std::to_string(r++) + ": " + row + "\n";
    return dump;
}

// The shell's two lines, then kvizor. After a stop and fg, the shell's next line comes
// where its cursor was at the fg, below what it wrote meanwhile; without a stop, where
// it was at the start. A stop that the launcher cannot catch takes nothing from the
// pane: the shell writes on the test's screen, and one fg gives the test the terminal
// again.
TEST(KvizorUnderTmux, TheShellGoesOnWhereItsCursorWasAtTheLastFg)
{
    struct Case {
        const char* name;
        int stop;  // the signal sent to the launcher, or 0
        bool duringATest;
        int shellRow;
    };
    const Case cases[] = {
        {"no stop", 0, false, 2},
        {"the launcher stopped at its menu", SIGTSTP, false, 4},
        {"the launcher stopped while a test waits", SIGTSTP, true, 4},
        {"the launcher stopped by SIGSTOP while a test waits", SIGSTOP, true, 2},
    };
    const std::string kvz10Prompt = "Введите номер правильного ответа: N=";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Tmux tmux(dir.Path());
        // The pane's shell waits for a line at the end, so that the pane stays as it is.
        tmux.Run({"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "/bin/sh", "-c",
                  "printf 'one\\r\\ntwo\\r\\n'; \"$0\" --fg-sets-job-modes \"$1\"; read line",
                  harness::BuiltProgram("job_shell").string(), harness::BuiltProgram("kvizor").string()});
        // A pane that nothing has changed the modes of, to compare with at the end.
        tmux.Run({"new-window", "-d", "-t", "t", "-n", "untouched", "/bin/sh", "-c", "read line"});
        ASSERT_TRUE(PollFor([&] { return tmux.Shows(kTestPrompt); })) << Dump(tmux);
        const pid_t pane = tmux.PanePid();
        if (c.duringATest) {
            tmux.Run({"send-keys", "-t", "t", "10", "Enter"});
            ASSERT_TRUE(PollFor([&] { return tmux.Shows(kvz10Prompt); })) << Dump(tmux);
        }
        if (c.stop != 0) {
            const bool caught = c.stop != SIGSTOP;
            ASSERT_EQ(kill(InSession(pane, "kvizor"), c.stop), 0);
            ASSERT_TRUE(PollFor([&] {
                return tmux.Shows(caught ? "[stopped: given back]" : "[stopped: not given back]") &&
                       tmux.Cursor().ends_with(caught ? " 0\n" : " 1\n");
            })) << Dump(tmux);
            ASSERT_EQ(kill(InSession(pane, "job_shell"), SIGUSR1), 0);
            ASSERT_TRUE(PollFor([&] {
                return tmux.Cursor().ends_with(" 1\n") && tmux.Shows(c.duringATest ? kvz10Prompt : kTestPrompt);
            })) << Dump(tmux);
        }
        if (c.duringATest) {
            tmux.Run({"send-keys", "-t", "t", "2", "Enter"});
            ASSERT_TRUE(PollFor([&] { return tmux.Shows("Вы совершенно правы!"); })) << Dump(tmux);
            int answered = 0;
            for (const auto& row : tmux.Rows()) answered += row == kvz10Prompt + "2";
            EXPECT_EQ(answered, 1) << Dump(tmux);
            tmux.Run({"send-keys", "-t", "t", "C-\\"});
            ASSERT_TRUE(PollFor([&] { return tmux.Shows(kTestPrompt); })) << Dump(tmux);
        }
        tmux.Run({"send-keys", "-t", "t", "0", "Enter"});
        ASSERT_TRUE(PollFor([&] { return tmux.Shows(kExitPrompt); })) << Dump(tmux);
        tmux.Run({"send-keys", "-t", "t", "Enter"});
        ASSERT_TRUE(PollFor([&] { return tmux.Shows("[exit 0]"); })) << Dump(tmux);
        const auto rows = tmux.Rows();
        ASSERT_GT(rows.size(), static_cast<std::size_t>(c.shellRow)) << Dump(tmux);
        EXPECT_EQ(rows[0], "one") << Dump(tmux);
        EXPECT_EQ(rows[1], "two") << Dump(tmux);
        EXPECT_EQ(rows[static_cast<std::size_t>(c.shellRow)], "[exit 0]") << Dump(tmux);
        if (c.stop == SIGTSTP) {
            EXPECT_EQ(rows[3], "[stopped: given back]") << Dump(tmux);
        }
        EXPECT_EQ(tmux.Cursor(), "0 " + std::to_string(c.shellRow + 1) + " 0\n");
        ASSERT_NE(tmux.Modes("t:untouched").c_lflag & ICANON, 0u) << "the untouched pane's modes unread";
        EXPECT_TRUE(harness::TermiosEqual(tmux.Modes("t:0"), tmux.Modes("t:untouched")))
            << harness::DescribeTermios(tmux.Modes("t:0"));
        // Only the pane's own shell is left, waiting for its line.
        EXPECT_TRUE(PollFor([&] {
            return InSession(pane, "kvizor") < 0 && InSession(pane, "kvz10") < 0 && InSession(pane, "job_shell") < 0;
        }));
    }
}

}  // namespace
}  // namespace kvizor

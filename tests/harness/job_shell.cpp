// job_shell [--fg-sets-job-modes] PROGRAM [ARG...]: a job-control shell in miniature, for
// the end-to-end tests of stops and continues. It runs the program as a job of its own (a
// process group in the terminal's foreground); when the job stops, it takes the terminal
// back as a shell does for its prompt, says on the terminal whether the job gave the
// terminal back ("[stopped: given back]" or "[stopped: not given back]"), and puts its own
// modes (the ones it found) on the terminal. SIGUSR1 is its "fg": the job is put in the
// foreground again and continued, with the modes it had at the stop first where
// --fg-sets-job-modes asks for that, as bash does. SIGUSR2 is its "bg": the job is
// continued without the terminal. When the job ends it says how ("[exit N]",
// "[signal N]") and ends with the job's exit status, or 128 and the signal.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

void Say(std::string_view text) { [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, text.data(), text.size()); }

bool SameModes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

constexpr int kFg = SIGUSR1;
constexpr int kBg = SIGUSR2;

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    const bool fgSetsJobModes = argc > 1 && std::strcmp(argv[1], "--fg-sets-job-modes") == 0;
    if (fgSetsJobModes) ++first;
    if (argc <= first) {
        std::fprintf(stderr, "usage: job_shell [--fg-sets-job-modes] PROGRAM [ARG...]\n");
        return 2;
    }
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    termios found{};
    if (tty < 0 || tcgetattr(tty, &found) != 0) {
        std::perror("job_shell: /dev/tty");
        return 2;
    }
    // As a shell: the keys that stop or interrupt a job, and taking the foreground back
    // from the background, leave the shell alone.
    for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGQUIT}) signal(sig, SIG_IGN);
    sigset_t commands;
    sigemptyset(&commands);
    sigaddset(&commands, kFg);
    sigaddset(&commands, kBg);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &commands, &before);

    const pid_t job = fork();
    if (job < 0) return 2;
    if (job == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // no job is left behind by a test that fails
        setpgid(0, 0);
        tcsetpgrp(tty, getpgrp());
        for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGQUIT}) signal(sig, SIG_DFL);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        execvp(argv[first], argv + first);
        _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(tty, job);

    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) < 0) return 2;
        tcsetpgrp(tty, getpgrp());
        if (!WIFSTOPPED(status)) {
            const bool exited = WIFEXITED(status);
            const int code = exited ? WEXITSTATUS(status) : WTERMSIG(status);
            Say((exited ? "[exit " : "[signal ") + std::to_string(code) + "]\r\n");
            return exited ? code : 128 + code;
        }
        termios jobModes{};
        tcgetattr(tty, &jobModes);
        tcsetattr(tty, TCSADRAIN, &found);  // before it says so, so that its modes are there once it has
        Say(SameModes(jobModes, found) ? "\r\n[stopped: given back]\r\n" : "\r\n[stopped: not given back]\r\n");
        int command = 0;
        sigwait(&commands, &command);
        if (command == kFg) {
            if (fgSetsJobModes) tcsetattr(tty, TCSADRAIN, &jobModes);
            tcsetpgrp(tty, job);
        }
        kill(-job, SIGCONT);
    }
}

// job_shell PROGRAM [ARG...]: a job-control shell in miniature, for the end-to-end tests
// of stops and continues. It runs the program as a job of its own (a process group in
// the terminal's foreground); when the job stops, it takes the terminal back as a shell
// does for its prompt, says on the terminal whether the job gave the terminal back
// ("[stopped: given back]" or "[stopped: not given back]"), and puts its own modes (the
// ones it found) on the terminal. SIGUSR1 is its "fg": the job is put in the foreground
// again and continued. It ends with the job's exit status, or 128 and the signal.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: job_shell PROGRAM [ARG...]\n");
        return 2;
    }
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    termios found{};
    if (tty < 0 || tcgetattr(tty, &found) != 0) {
        std::perror("job_shell: /dev/tty");
        return 2;
    }
    // As a shell: taking the foreground back from the background must not stop it.
    signal(SIGTTOU, SIG_IGN);
    sigset_t fg;
    sigemptyset(&fg);
    sigaddset(&fg, SIGUSR1);
    sigprocmask(SIG_BLOCK, &fg, nullptr);

    const pid_t job = fork();
    if (job < 0) return 2;
    if (job == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // no job is left behind by a test that fails
        setpgid(0, 0);
        tcsetpgrp(tty, getpgrp());
        signal(SIGTTOU, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &fg, nullptr);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(tty, job);

    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) < 0) return 2;
        if (WIFSTOPPED(status)) {
            tcsetpgrp(tty, getpgrp());
            termios now{};
            tcgetattr(tty, &now);
            Say(SameModes(now, found) ? "\r\n[stopped: given back]\r\n" : "\r\n[stopped: not given back]\r\n");
            tcsetattr(tty, TCSADRAIN, &found);
            int sig = 0;
            sigwait(&fg, &sig);
            tcsetpgrp(tty, job);
            kill(-job, SIGCONT);
            continue;
        }
        tcsetpgrp(tty, getpgrp());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

// A job-control shell reduced to one job, for the end-to-end tests: runs its arguments
// as a job in a process group of its own with the terminal, and when the job stops it
// takes the terminal back, with the modes it found, and says "[stopped]". SIGUSR1 then
// continues the job in the foreground (fg), SIGUSR2 in the background (bg). When the job
// ends it says how ("[exit N]", "[signal N]") and ends with the job's exit status.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_command = 0;

extern "C" void OnCommand(int sig) { g_command = sig; }

void Say(const char* text) { [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, text, std::strlen(text)); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    termios own{};
    tcgetattr(STDIN_FILENO, &own);
    for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGQUIT}) std::signal(sig, SIG_IGN);
    struct sigaction command{};
    command.sa_handler = OnCommand;
    sigemptyset(&command.sa_mask);
    sigaction(SIGUSR1, &command, nullptr);
    sigaction(SIGUSR2, &command, nullptr);
    sigset_t commands;
    sigemptyset(&commands);
    sigaddset(&commands, SIGUSR1);
    sigaddset(&commands, SIGUSR2);
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &commands, &waiting);

    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        for (const int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2}) std::signal(sig, SIG_DFL);
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) < 0) return 3;
        tcsetpgrp(STDIN_FILENO, getpgrp());
        if (!WIFSTOPPED(status)) {
            char end[32];
            std::snprintf(end, sizeof end, WIFEXITED(status) ? "[exit %d]\r\n" : "[signal %d]\r\n",
                          WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            Say(end);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        termios jobModes{};
        tcgetattr(STDIN_FILENO, &jobModes);
        tcsetattr(STDIN_FILENO, TCSANOW, &own);
        Say("[stopped]\r\n");
        g_command = 0;
        while (g_command == 0) sigsuspend(&waiting);
        if (g_command == SIGUSR1) {
            tcsetattr(STDIN_FILENO, TCSANOW, &jobModes);
            tcsetpgrp(STDIN_FILENO, job);
        }
        kill(-job, SIGCONT);
    }
}

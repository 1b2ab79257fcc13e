#include "job_watcher.hpp"

#include "jobs/job_group.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

namespace kvizor::platform {
namespace {

constexpr int kLookIntervalMs = 200;
#if defined(__linux__) && defined(VSWTC)
constexpr cc_t kJobMark = 0xFF;
#endif

// One write of less than PIPE_BUF goes whole or not at all, and a launcher that reads
// none is not waited for.
void Report(int fd, const WatcherReport& report)
{
    [[maybe_unused]] const ssize_t n = ::write(fd, &report, sizeof report);
}

// The launcher is stopped. Once the shell that started it has taken the terminal, the
// shell gets the modes the launcher found if the job's are still there. True when this
// stop has been dealt with.
bool GiveTheShellItsModes(pid_t launcher, pid_t shell, int fd, const termios& found, int reports)
{
    const pid_t shellGroup = shell > 0 ? getpgid(shell) : -1;
    if (shellGroup <= 0 || shellGroup == getpgid(launcher)) return true;  // no shell with job control
    if (tcgetpgrp(fd) != shellGroup) return false;                        // not yet
    termios now{};
    if (tcgetattr(fd, &now) != 0 || !HasJobMark(now) || HasJobMark(found)) return true;
    tcsetattr(fd, TCSANOW, &found);  // SIGTTOU is ignored here
    Report(reports, {WatcherReport::Kind::ModesTaken, 0, now});
    return true;
}

[[noreturn]] void Watch(pid_t launcher, pid_t group, int fd, const termios& found, int stay, int reports)
{
    JobGroup job(group, launcher);
    pid_t told = 0;          // the stopped member last told of
    bool stopDealt = false;  // with the launcher's present stop
    for (;;) {
        pollfd wait{stay, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kLookIntervalMs);
        if (ready > 0) _exit(0);  // the launcher is done with the job, or gone
        if (ready < 0 && errno != EINTR) _exit(1);
        const JobGroup::Look look = job.LookAgain();
        if (look.rootState == 0) _exit(0);
        if (look.rootState == 'T') {
            if (!stopDealt) stopDealt = GiveTheShellItsModes(launcher, look.rootParent, fd, found, reports);
            continue;  // a stop of the job is told once the launcher runs again
        }
        stopDealt = false;
        if (look.stopped != 0 && look.stopped != told)
            Report(reports, {WatcherReport::Kind::MemberStopped, look.stopped, {}});
        told = look.stopped;
    }
}

}  // namespace

termios WithJobMark(termios modes)
{
#if defined(__linux__) && defined(VSWTC)
    modes.c_cc[VSWTC] = kJobMark;
#endif
    return modes;
}

bool HasJobMark(const termios& modes)
{
#if defined(__linux__) && defined(VSWTC)
    return modes.c_cc[VSWTC] == kJobMark;
#else
    (void)modes;
    return false;
#endif
}

std::unique_ptr<JobWatcher> JobWatcher::Start(pid_t group, int fd, const termios& found)
{
    if (!CanLookAtOtherProcesses()) return nullptr;
    int stay[2];
    int reports[2];
    if (pipe2(stay, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(reports, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(stay[0]);
        ::close(stay[1]);
        return nullptr;
    }
    const pid_t launcher = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(stay[1]);
        ::close(reports[0]);
        // None of the launcher's handlers: the terminal is the launcher's to give back.
        for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
        for (const int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGPIPE}) std::signal(sig, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
#if defined(__linux__)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        prctl(PR_SET_NAME, "kvizor-watch");
#endif
        if (getppid() != launcher) _exit(0);
        setpgid(0, 0);  // out of the launcher's group, which its shell may stop as a whole
        Watch(launcher, group, fd, found, stay[0], reports[1]);
    }
    ::close(stay[0]);
    ::close(reports[1]);
    if (pid < 0) {
        ::close(stay[1]);
        ::close(reports[0]);
        return nullptr;
    }
    return std::unique_ptr<JobWatcher>(new JobWatcher(pid, reports[0], stay[1]));
}

JobWatcher::~JobWatcher()
{
    ::close(stay_);
    ::close(reports_);
    if (reaped_) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
}

std::optional<WatcherReport> JobWatcher::Read()
{
    WatcherReport report{};
    if (::read(reports_, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) return std::nullopt;
    return report;
}

}  // namespace kvizor::platform

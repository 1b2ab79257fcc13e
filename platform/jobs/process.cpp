#include "jobs/process.hpp"

#include "job_watcher.hpp"
#include "jobs/job_group.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <sys/select.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace kvizor::platform {
namespace {

std::vector<char*> Pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

StartFailure StartFailureOf(int error)
{
    if (error == 0) return StartFailure::None;
    if (error == ENOMEM || error == E2BIG || error == EAGAIN) return StartFailure::OutOfMemory;
    return StartFailure::Other;
}

std::string OwnDirectory()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    const std::string exe(path, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::vector<std::string> EnvironmentWithPathFirst(const std::string& folder)
{
    std::vector<std::string> env;
    std::string rest;
    bool havePath = false;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("PATH=")) {
            havePath = true;
            rest = entry.substr(5);
        } else {
            env.push_back(entry);
        }
    }
    if (!havePath) {
        // Without PATH a shell searches its default one; keep searching it behind ours.
        const std::size_t size = confstr(_CS_PATH, nullptr, 0);
        if (size > 0) {
            std::string defaultPath(size, '\0');
            confstr(_CS_PATH, defaultPath.data(), size);
            defaultPath.resize(size - 1);
            rest = defaultPath;
        }
    }
    if (folder.empty()) {
        if (havePath) env.push_back("PATH=" + rest);
    } else {
        env.push_back("PATH=" + folder + (rest.empty() ? "" : ":" + rest));
    }
    return env;
}

namespace {

// How long what the program leaves behind in its group is waited for once it has
// ended, and how long the rest of its job takes to stop with it.
constexpr auto kLeftBehindWait = std::chrono::seconds(2);
constexpr auto kJobStopWait = std::chrono::seconds(1);
// How often the job's processes are looked at for a stop where no watcher does it.
constexpr auto kStopLookInterval = std::chrono::milliseconds(200);

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stopAsked = 0;
volatile std::sig_atomic_t g_continued = 0;

// SIGCHLD only has to end the wait; the stop signals and the continue are acted on by
// the waiting loop.
extern "C" void OnChild(int) {}
extern "C" void OnStopAsked(int) { g_stopAsked = 1; }
extern "C" void OnContinued(int) { g_continued = 1; }

sigset_t SetOf(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : signals) sigaddset(&set, sig);
    return set;
}

struct sigaction Action(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return action;
}

struct Job {
    pid_t pid;
    pid_t group;  // its own group, or this process's when it is no job of its own
    bool own;     // in a group of its own, with the terminal
    const JobTerminal* terminal;
};

// Stops this process as the suspend key would have stopped its group: in an orphaned
// group, where nobody could continue it, the kernel discards the stop.
void StopOwnGroup()
{
    const struct sigaction byDefault = Action(SIG_DFL);
    struct sigaction saved {};
    sigaction(SIGTSTP, &byDefault, &saved);
    kill(0, SIGTSTP);
    const sigset_t tstp = SetOf({SIGTSTP});
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // the stop happens here, and the continue
    sigprocmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &saved, nullptr);
}

// Whether a process is stopped by a signal, in the group; false when it is gone.
bool StoppedIn(pid_t pid, pid_t group)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    char stat[512];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return false;
    stat[n] = '\0';
    // pid (name) state parent group ...; the name may hold blanks and parentheses.
    const char* close = std::strrchr(stat, ')');
    char state = 0;
    int itsGroup = 0;
    return close != nullptr && std::sscanf(close + 1, " %c %*d %d", &state, &itsGroup) == 2 && state == 'T' &&
           itsGroup == group;
}

// Waits, a short while at most, until every process of the group has stopped: a test
// gives the terminal back before it stops, and that must be done before this process
// takes the terminal; a read that is to start again must have been left. Only Linux
// tells the states of processes that are no children of this one.
void WaitUntilStopped(pid_t group)
{
    if (!CanLookAtOtherProcesses()) return;
    JobGroup members(group, getpid());
    const auto until = Clock::now() + kJobStopWait;
    while (members.LookAgain().running > 0 && Clock::now() < until) {
        timespec pause{0, 5000000};
        nanosleep(&pause, nullptr);
    }
}

// The job has stopped, or this process was asked to stop: the whole job is stopped, the
// terminal is taken from it and given back, this process stops, and once continued it
// hands the job the terminal with the modes it had and continues it.
void StopWithJob(const Job& job, const std::optional<termios>& modesTaken)
{
    kill(-job.group, SIGTSTP);
    WaitUntilStopped(job.group);
    const int fd = job.terminal->fd;
    const pid_t foreground = tcgetpgrp(fd);  // the job's group, or one it gave the terminal to
    tcsetpgrp(fd, getpgrp());
    termios jobModes{};
    const bool haveModes = tcgetattr(fd, &jobModes) == 0;
    if (job.terminal->giveBack) job.terminal->giveBack();
    StopOwnGroup();
    g_stopAsked = 0;

    // Continued in the background, this process waits until it is brought to the
    // foreground: the terminal driver stops it at this change of the modes.
    const struct sigaction byDefault = Action(SIG_DFL);
    struct sigaction saved {};
    sigaction(SIGTTOU, &byDefault, &saved);
    const sigset_t ttou = SetOf({SIGTTOU});
    sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    // The modes of the job: as the watcher took them for the shell, where it did, else as
    // they were at this stop.
    const termios& modes = modesTaken ? *modesTaken : haveModes ? jobModes : job.terminal->modes;
    while (tcsetattr(fd, TCSANOW, &modes) != 0 && errno == EINTR) {}
    sigprocmask(SIG_BLOCK, &ttou, nullptr);
    sigaction(SIGTTOU, &saved, nullptr);

    if (job.terminal->takeAgain) job.terminal->takeAgain();
    tcsetattr(fd, TCSANOW, &modes);
    const bool toOther = foreground > 0 && foreground != getpgrp() && foreground != job.group;
    if (!(toOther && tcsetpgrp(fd, foreground) == 0)) tcsetpgrp(fd, job.group);
    if (toOther) kill(-foreground, SIGCONT);
    kill(-job.group, SIGCONT);
    kill(job.pid, SIGCONT);
}

// This process was stopped from outside by a stop it cannot catch and has been
// continued in the foreground, where its job, left in the background, would wait for
// ever: the job gets the terminal back, with its modes where the watcher took them for
// the shell, and is continued; whatever of it stopped meanwhile, at a read of the
// terminal in the background, goes on too.
void ContinueInTheForeground(const Job& job, const std::optional<termios>& modesTaken)
{
    const int fd = job.terminal->fd;
    if (modesTaken) tcsetattr(fd, TCSANOW, &*modesTaken);
    tcsetpgrp(fd, job.group);
    kill(-job.group, SIGCONT);
    kill(job.pid, SIGCONT);
}

// Waits for the job's first process, then a short while for the rest of its group.
// True when some of that is left.
bool WaitForJob(const Job& job, JobWatcher* watcher)
{
    sigset_t waiting;
    sigprocmask(SIG_SETMASK, nullptr, &waiting);
    for (const int sig : {SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU}) sigdelset(&waiting, sig);
    const int fd = job.own ? job.terminal->fd : -1;
    // Where no watcher looks at the job's processes, this process does, now and then.
    std::optional<JobGroup> looks;
    const auto lookHere = [&] {
        if (!looks && job.own && (watcher == nullptr || !watcher->Running()) && CanLookAtOtherProcesses())
            looks.emplace(job.group, getpid());
        return looks.has_value();
    };
    std::optional<Clock::time_point> restUntil;
    std::optional<termios> modesTaken;  // the job's, taken off the terminal by the watcher
    for (;;) {
        std::optional<int> stoppedBy;  // the signal that stopped the first process
        bool memberStopped = false;    // another process of the group
        int status = 0;
        for (pid_t got; (got = waitpid(-1, &status, WNOHANG | (job.own ? WUNTRACED : 0))) > 0;) {
            if (watcher != nullptr && got == watcher->Pid()) {
                if (!WIFSTOPPED(status)) watcher->Reaped();
            } else if (got == job.pid) {
                if (WIFSTOPPED(status)) stoppedBy = WSTOPSIG(status);
                else restUntil = Clock::now() + kLeftBehindWait;
            } else if (WIFSTOPPED(status) && getpgid(got) == job.group) {
                memberStopped = true;  // come to this process as the subreaper when its parent ended
            }
        }
        const auto now = Clock::now();
        if (restUntil) {
            const pid_t rest = waitpid(job.own ? -job.group : 0, &status, WNOHANG);
            if (rest < 0 && errno == ECHILD) return false;
            if (now >= *restUntil) return true;
            if (rest > 0) continue;
        }
        while (const auto report = watcher != nullptr ? watcher->Read() : std::nullopt) {
            if (report->kind == WatcherReport::Kind::MemberStopped) {
                memberStopped = memberStopped || StoppedIn(report->member, job.group);
            } else if (tcgetpgrp(fd) == job.group) {
                tcsetattr(fd, TCSANOW, &report->modes);  // the job had the terminal again already
            } else {
                modesTaken = report->modes;
            }
        }
        if (job.own) {
            const bool continued = g_continued != 0;
            g_continued = 0;
            const pid_t foreground = tcgetpgrp(fd);
            if (continued && foreground == getpgrp()) {
                ContinueInTheForeground(job, modesTaken);
                modesTaken.reset();
                continue;
            }
            // Stopped by the terminal driver, at a read or a change of the modes while the
            // job was in the background, and given the terminal since: it goes on.
            if (stoppedBy && (*stoppedBy == SIGTTIN || *stoppedBy == SIGTTOU) && foreground > 0 &&
                foreground == getpgid(job.pid)) {
                kill(-foreground, SIGCONT);
                continue;
            }
            const bool memberSeen = !restUntil && (memberStopped || (lookHere() && looks->LookAgain().stopped != 0));
            if (stoppedBy || g_stopAsked || memberSeen) {
                StopWithJob(job, modesTaken);
                modesTaken.reset();
                continue;
            }
        }
        const std::optional<Clock::time_point> until = restUntil    ? restUntil
                                                       : lookHere() ? std::optional(now + kStopLookInterval)
                                                                    : std::nullopt;
        timespec timeout{};
        if (until) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*until - now).count();
            timeout.tv_sec = static_cast<time_t>(left / 1000000000);
            timeout.tv_nsec = static_cast<long>(left % 1000000000);
        }
        fd_set reports;
        FD_ZERO(&reports);
        const bool watched = watcher != nullptr && watcher->Running();
        if (watched) FD_SET(watcher->Fd(), &reports);
        // Every signal that matters here ends this wait; none is lost, being blocked outside it.
        pselect(watched ? watcher->Fd() + 1 : 0, watched ? &reports : nullptr, nullptr, nullptr,
                until ? &timeout : nullptr, &waiting);
    }
}

}  // namespace

StartFailure RunAndWait(const std::string& program, const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment, const JobTerminal* terminal)
{
    const int fd = terminal != nullptr ? terminal->fd : -1;
    const bool own = fd >= 0 && tcgetpgrp(fd) == getpgrp();
    auto args = Pointers(argv);
    auto env = Pointers(environment);
    const termios jobModes = own ? WithJobMark(terminal->modes) : fd >= 0 ? terminal->modes : termios{};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return StartFailureOf(errno);

#if defined(__linux__)
    // While it runs, the programs the started one starts come to this process, not to
    // init, when it ends before them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    const struct sigaction ignore = Action(SIG_IGN);
    const struct sigaction onChild = Action(OnChild);
    const struct sigaction onStop = Action(OnStopAsked);
    const struct sigaction onContinued = Action(OnContinued);
    const int kept[] = {SIGINT, SIGQUIT, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
    struct sigaction saved[std::size(kept)];
    sigset_t mask;
    const sigset_t blocked = SetOf({SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT});
    sigprocmask(SIG_BLOCK, &blocked, &mask);
    g_stopAsked = 0;
    g_continued = 0;
    for (std::size_t i = 0; i < std::size(kept); ++i) {
        const int sig = kept[i];
        const struct sigaction* action = sig == SIGINT || sig == SIGQUIT ? &ignore
                                         : sig == SIGCHLD                ? &onChild
                                         : sig == SIGCONT                ? &onContinued
                                                                         : &onStop;
        sigaction(sig, own || sig == SIGINT || sig == SIGQUIT || sig == SIGCHLD ? action : nullptr, &saved[i]);
    }

    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The child gets default
        // dispositions, its group and the terminal, and only then may a stop or a signal
        // key reach it: a stop typed meanwhile takes effect at the unblocking, before exec.
        const struct sigaction byDefault = Action(SIG_DFL);
        for (const int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
            sigaction(sig, &byDefault, nullptr);
        if (own) {
            setpgid(0, 0);
            tcsetpgrp(fd, getpid());
        }
        if (fd >= 0) tcsetattr(fd, TCSANOW, &jobModes);
        const sigset_t none = SetOf({});
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(program.c_str(), args.data(), env.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        _exit(127);
    }
    int error = pid < 0 ? errno : 0;
    ::close(report[1]);
    if (pid > 0) {
        if (own) setpgid(pid, pid);  // whichever of the two runs first
        auto watcher = own ? JobWatcher::Start(pid, fd, terminal->found) : nullptr;
        const bool leftBehind = WaitForJob({pid, own ? pid : getpgrp(), own, terminal}, watcher.get());
        watcher.reset();
        if (::read(report[0], &error, sizeof error) != static_cast<ssize_t>(sizeof error)) error = 0;
        if (own) {
            tcsetpgrp(fd, getpgrp());  // SIGTTOU is still blocked: no stop from the background
            // What is left goes on in the background, as a shell puts a job there, with a
            // stop and a continue: a read of the terminal that it was waiting in starts
            // again, and the terminal driver stops it.
            if (leftBehind) {
                kill(-pid, SIGSTOP);
                WaitUntilStopped(pid);
                kill(-pid, SIGCONT);
            }
        }
    }
    ::close(report[0]);
    // What ended meanwhile of what was left behind is reaped; what still runs is left.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {}

    for (std::size_t i = 0; i < std::size(kept); ++i) sigaction(kept[i], &saved[i], nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
#if defined(__linux__)
    prctl(PR_SET_CHILD_SUBREAPER, 0);
#endif
    return StartFailureOf(error);
}

}  // namespace kvizor::platform

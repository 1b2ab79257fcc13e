#include "platform/process.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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
// How often the job's processes that are no children of this one are looked at for a
// stop, and how many of them at most.
constexpr auto kStopLookInterval = std::chrono::milliseconds(200);
constexpr int kStopLookBudget = 64;
#if defined(__linux__)
constexpr bool kCanLookBelow = true;
#else
constexpr bool kCanLookBelow = false;
#endif

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stopAsked = 0;

// SIGCHLD only has to end the wait; the stop signals are acted on by the waiting loop.
extern "C" void OnChild(int) {}
extern "C" void OnStopAsked(int) { g_stopAsked = 1; }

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

#if defined(__linux__)
// A process's state (R, S, T, ...) and group from /proc/PID/stat; false when it is gone.
bool ReadStat(const char* pid, char& state, pid_t& group)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    char stat[512];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return false;
    stat[n] = '\0';
    // pid (name) state parent group ...; the name may hold blanks and parentheses.
    const char* close = std::strrchr(stat, ')');
    int itsGroup = 0;
    if (close == nullptr || std::sscanf(close + 1, " %c %*d %d", &state, &itsGroup) != 2) return false;
    group = itsGroup;
    return true;
}

// Whether a process of the group below pid (itself not included) has stopped: only its
// parent is told, and a test that the interpreter started as a child of its own is no
// child of this process. The children of each of its threads are listed by the kernel;
// budget bounds the walk.
bool StoppedBelow(pid_t pid, pid_t group, int& budget)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR* tasks = opendir(path);
    if (tasks == nullptr) return false;
    bool stopped = false;
    while (const dirent* task = readdir(tasks)) {
        if (stopped || task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        char children[sizeof path + sizeof task->d_name + 16];
        std::snprintf(children, sizeof children, "%s/%s/children", path, task->d_name);
        const int fd = ::open(children, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char list[1024];
        const ssize_t n = ::read(fd, list, sizeof list - 1);
        ::close(fd);
        if (n <= 0) continue;
        list[n] = '\0';
        char* rest = nullptr;
        for (char* child = strtok_r(list, " \n", &rest); child != nullptr && !stopped && budget > 0;
             child = strtok_r(nullptr, " \n", &rest)) {
            --budget;
            char state = 0;
            pid_t itsGroup = 0;
            if (!ReadStat(child, state, itsGroup)) continue;
            stopped = (itsGroup == group && state == 'T') || StoppedBelow(std::atoi(child), group, budget);
        }
    }
    closedir(tasks);
    return stopped;
}
#endif

// Whether a process of the job's group has stopped that is no child of this process.
bool StoppedBelowTheJob(pid_t pid, pid_t group)
{
#if defined(__linux__)
    int budget = kStopLookBudget;
    return StoppedBelow(pid, group, budget);
#else
    (void)pid;
    (void)group;
    return false;
#endif
}

// Waits, a short while at most, until every process of the group has stopped: a test
// gives the terminal back before it stops, and that must be done before this process
// takes the terminal; a read that is to start again must have been left. Only Linux
// tells the states of processes that are no children of this one.
void WaitUntilStopped(pid_t group)
{
#if defined(__linux__)
    const auto until = Clock::now() + kJobStopWait;
    for (;;) {
        bool running = false;
        if (DIR* proc = opendir("/proc")) {
            while (const dirent* entry = readdir(proc)) {
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
                char state = 0;
                pid_t itsGroup = 0;
                if (ReadStat(entry->d_name, state, itsGroup) && itsGroup == group && state != 'T' && state != 't' &&
                    state != 'Z' && state != 'X') {
                    running = true;
                }
            }
            closedir(proc);
        }
        if (!running || Clock::now() >= until) return;
        timespec pause{0, 5000000};
        nanosleep(&pause, nullptr);
    }
#else
    (void)group;
#endif
}

// The job has stopped, or this process was asked to stop: the whole job is stopped, the
// terminal is taken from it and given back, this process stops, and once continued it
// hands the job the terminal with the modes it had and continues it.
void StopWithJob(const Job& job)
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
    const termios& modes = haveModes ? jobModes : job.terminal->modes;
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

// Waits for the job's first process, then a short while for the rest of its group.
// True when some of that is left.
bool WaitForJob(const Job& job)
{
    sigset_t waiting;
    sigprocmask(SIG_SETMASK, nullptr, &waiting);
    for (const int sig : {SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) sigdelset(&waiting, sig);
    std::optional<Clock::time_point> restUntil;
    for (;;) {
        bool stopped = false;
        int status = 0;
        for (pid_t got; (got = waitpid(-1, &status, WNOHANG | (job.own ? WUNTRACED : 0))) > 0;) {
            if (got != job.pid) continue;
            if (WIFSTOPPED(status)) stopped = true;
            else restUntil = Clock::now() + kLeftBehindWait;
        }
        const auto now = Clock::now();
        if (restUntil) {
            const pid_t rest = waitpid(job.own ? -job.group : 0, &status, WNOHANG);
            if (rest < 0 && errno == ECHILD) return false;
            if (now >= *restUntil) return true;
            if (rest > 0) continue;
        }
        if (job.own && (stopped || g_stopAsked || (!restUntil && StoppedBelowTheJob(job.pid, job.group)))) {
            StopWithJob(job);
            continue;
        }
        // While the job runs, its processes below the first are looked at now and then.
        const std::optional<Clock::time_point> until = restUntil ? restUntil
                                                       : job.own && kCanLookBelow
                                                           ? std::optional(now + kStopLookInterval)
                                                           : std::nullopt;
        timespec timeout{};
        if (until) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*until - now).count();
            timeout.tv_sec = static_cast<time_t>(left / 1000000000);
            timeout.tv_nsec = static_cast<long>(left % 1000000000);
        }
        // Every signal that matters here ends this wait; none is lost, being blocked outside it.
        pselect(0, nullptr, nullptr, nullptr, until ? &timeout : nullptr, &waiting);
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
    const int kept[] = {SIGINT, SIGQUIT, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU};
    struct sigaction saved[std::size(kept)];
    sigset_t mask;
    const sigset_t blocked = SetOf({SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU});
    sigprocmask(SIG_BLOCK, &blocked, &mask);
    g_stopAsked = 0;
    for (std::size_t i = 0; i < std::size(kept); ++i) {
        const int sig = kept[i];
        const struct sigaction* action = sig == SIGINT || sig == SIGQUIT ? &ignore
                                         : sig == SIGCHLD                ? &onChild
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
        if (fd >= 0) tcsetattr(fd, TCSANOW, &terminal->modes);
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
        const bool leftBehind = WaitForJob({pid, own ? pid : getpgrp(), own, terminal});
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

#include "process.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <spawn.h>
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

StartFailure RunAndWait(const std::string& program, const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment)
{
#if defined(__linux__)
    // While it runs, the programs the started one starts come to this process, not to
    // init, when it ends before them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldInt{};
    struct sigaction oldQuit{};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);

    // What this process ignores, the child must not inherit.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGINT, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    auto args = Pointers(argv);
    auto env = Pointers(environment);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), nullptr, &attr, args.data(), env.data());
    posix_spawnattr_destroy(&attr);
    if (error == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // What it started and left behind in this process group came to this process
        // when it ended: wait for that as well. Anything that went off into a group of
        // its own is reaped once it has ended, never waited for.
        for (pid_t got = 0; (got = waitpid(0, &status, 0)) > 0 || (got < 0 && errno == EINTR);) {
        }
        while (waitpid(-1, &status, WNOHANG) > 0) {
        }
    }
#if defined(__linux__)
    prctl(PR_SET_CHILD_SUBREAPER, 0);
#endif

    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return StartFailureOf(error);
}

bool InForeground(int terminalFd) { return tcgetpgrp(terminalFd) == getpgrp(); }

void TakeForeground(int terminalFd)
{
    if (InForeground(terminalFd)) return;
    // From the background, tcsetpgrp raises SIGTTOU unless it is blocked.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t old;
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(terminalFd, getpgrp());
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace kvizor::platform

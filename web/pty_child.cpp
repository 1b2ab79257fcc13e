/*
 * Runs a program on its own pseudo-terminal, in a session, working folder and environment made for
 * it. The constructor prepares what needs memory, forks, and then waits on a pipe that tells
 * whether exec came about, so the pid and any error are settled when it returns. The owner takes
 * the master end with ReleaseMaster, stops the programs with KillGroup and calls Reaped once the
 * child has been waited for, which removes the folder. SessionMembers and KillSessions look
 * through /proc and so also find processes that have left the child's group.
 */
#include "web/pty_child.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace kvizor::web {
namespace {

// The pointers lead into strings, which must neither change nor go away before exec; the closing
// null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls from here to exec: the server may have threads.
[[noreturn]] void StartInChild(const char* slaveName, const char* folder, const ChildSettings& settings,
                               char* const* argv, char* const* env, int errorPipe)
{
    // A blocked or ignored signal stays so across exec, so both are reset here. The calls for
    // SIGKILL and SIGSTOP fail, which does no harm.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);

    // Two ints are far below PIPE_BUF, so they arrive whole. _exit is used because exit would run
    // the server's own exit handlers and flush its buffers in the child.
    auto fail = [errorPipe](int step) {
        const int codes[2] = {step, errno};
        [[maybe_unused]] const auto n = write(errorPipe, codes, sizeof codes);
        _exit(127);
    };
    // Makes the child's pid its session and process group as well, which KillGroup and
    // SessionMembers count on.
    if (setsid() < 0) fail(1);
    // The first terminal a session leader opens becomes its controlling terminal.
    const int slave = open(slaveName, O_RDWR);
    if (slave < 0) fail(2);
    if (ioctl(slave, TIOCSCTTY, 0) < 0) fail(3);
    for (int fd = 0; fd < 3; ++fd)
        if (dup2(slave, fd) < 0) fail(4);
    // If the server itself runs without one of the standard descriptors, the terminal may have
    // opened as 0 to 2, and closing it would take that stream away.
    if (slave > 2) close(slave);
    // Nothing of the server's, its sockets least of all, passes to the programs.
    // (The pipe that reports a failure closes itself at exec.)
    const auto keep = static_cast<unsigned>(errorPipe);
    if (keep > 3) close_range(3, keep - 1, 0);
    close_range(keep + 1, ~0U, 0);
    if (chdir(folder) < 0) fail(5);

    // The hard limit equals the soft one, so a program without privileges cannot raise it again.
    // It holds for each process by itself, not for the session as a whole.
    const rlimit cpu{static_cast<rlim_t>(settings.cpu_seconds), static_cast<rlim_t>(settings.cpu_seconds)};
    if (setrlimit(RLIMIT_CPU, &cpu) < 0) fail(6);
    if (settings.memory_mib > 0) {
        const rlim_t bytes = static_cast<rlim_t>(settings.memory_mib) << 20;
        const rlimit memory{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &memory) < 0) fail(6);
    }
    if (settings.open_files > 0) {
        rlimit files{};
        // The soft limit is only lowered: with 1024 in force, a setting of 64 becomes the limit
        // and one of 4096 changes nothing.
        if (getrlimit(RLIMIT_NOFILE, &files) == 0 && settings.open_files < files.rlim_cur) {
            files.rlim_cur = settings.open_files;
            if (setrlimit(RLIMIT_NOFILE, &files) < 0) fail(6);
        }
    }
    const rlimit none_at_all{0, 0};
    setrlimit(RLIMIT_CORE, &none_at_all);

    execve(argv[0], argv, env);
    fail(7);
    _exit(127);
}

// The numbers are those passed to fail in StartInChild; 7, the exec itself, falls to the default.
const char* StepName(int step)
{
    switch (step) {
    case 1: return "setsid";
    case 2: return "opening the terminal";
    case 3: return "taking the terminal";
    case 4: return "dup2";
    case 5: return "chdir";
    case 6: return "setrlimit";
    default: return "exec";
    }
}

}  // namespace

std::vector<std::string> ChildEnvironment(const ChildSettings& settings, const std::string& home)
{
    std::vector<std::string> environment = {
        "PATH=" + settings.bin_dir + ":/usr/bin:/bin",
        "TERM=xterm-256color",
        "LANG=C.UTF-8",
        "LC_ALL=C.UTF-8",
        "HOME=" + home,
        // The launcher's interpreter is named here, so that nothing else can be.
        "COMSPEC=/bin/sh",
        "KVIZOR_SPEAKER=osc",
    };
    if (!settings.report_secret.empty()) environment.push_back("KVIZOR_REPORT=" + settings.report_secret);
    return environment;
}

// Can end in three ways: an error and no pid, with folder and terminal already undone; an error
// and a pid, when the child was forked but could not reach the program, so it still has to be
// reaped; or a pid and no error.
PtyChild::PtyChild(const ChildSettings& settings)
{
    const auto fail = [this](const std::string& what, int error) {
        error_ = what + ": " + std::strerror(error);
        if (master_ >= 0) close(master_);
        master_ = -1;
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
            folder_.clear();
        }
    };

    std::string folder = settings.folder + "/session-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        fail("cannot make a working folder", errno);
        return;
    }
    folder_ = folder;

    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        fail("posix_openpt", errno);
        return;
    }
    if (grantpt(master_) < 0 || unlockpt(master_) < 0) {
        fail("unlockpt", errno);
        return;
    }
    char slaveName[128];
    if (ptsname_r(master_, slaveName, sizeof slaveName) != 0) {
        fail("ptsname", errno);
        return;
    }
    ResizeTerminal(master_, settings.cols, settings.rows);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) < 0) {
        fail("pipe", errno);
        return;
    }
    std::vector<std::string> argvStrings{settings.program};
    std::vector<std::string> envStrings = ChildEnvironment(settings, folder_);
    const auto argv = Pointers(argvStrings);
    const auto env = Pointers(envStrings);

    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(errorPipe[0]);
        close(errorPipe[1]);
        fail("fork", error);
        return;
    }
    if (pid == 0) {
        close(errorPipe[0]);
        StartInChild(slaveName, folder_.c_str(), settings, argv.data(), env.data(), errorPipe[1]);
    }
    pid_ = pid;
    // The parent's copy must go before the read, or the read would never see the pipe end.
    close(errorPipe[1]);
    // The pipe closes at exec; anything read is the step that failed.
    int codes[2] = {0, 0};
    ssize_t n = 0;
    while ((n = read(errorPipe[0], codes, sizeof codes)) < 0 && errno == EINTR) {}
    close(errorPipe[0]);
    if (n == sizeof codes) {
        error_ = std::string("cannot start ") + settings.program + ": " + StepName(codes[0]) + ": " +
                 std::strerror(codes[1]);
        // The child has already ended; the server's reaper collects it.
    }
}

PtyChild::~PtyChild()
{
    if (!reaped_ && pid_ > 0) KillGroup();
    if (master_ >= 0) close(master_);
    if (reaped_ && !folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// The caller must close the descriptor from now on; the destructor sees -1 and leaves it alone.
int PtyChild::ReleaseMaster()
{
    const int fd = master_;
    master_ = -1;
    return fd;
}

// winsize holds rows before columns, both in 16 bits. A changed size makes the kernel send
// SIGWINCH to the terminal's foreground group.
bool ResizeTerminal(int master, int cols, int rows)
{
    const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    return ioctl(master, TIOCSWINSZ, &size) == 0;
}

namespace {

// Every living process as (pid, session), from /proc.
template <typename Visit>
void ForEachProcess(Visit visit)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // pid (comm) state ppid pgrp session ...: the name may hold blanks and brackets.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // For "42 (a) b) S 1 42 42" the last bracket is the one after b, which leaves " S 1 42 42"
        // to read.
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0, pgrp = 0, sid = 0;
        if (fields >> state >> ppid >> pgrp >> sid && state != "Z")
            visit(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(sid));
    }
}

}  // namespace

std::vector<pid_t> SessionMembers(pid_t session)
{
    std::vector<pid_t> members;
    ForEachProcess([&](pid_t pid, pid_t sid) {
        if (sid == session) members.push_back(pid);
    });
    return members;
}

void KillSessions(const std::vector<pid_t>& sessions)
{
    if (sessions.empty()) return;
    ForEachProcess([&](pid_t pid, pid_t sid) {
        if (std::find(sessions.begin(), sessions.end(), sid) != sessions.end()) kill(pid, SIGKILL);
    });
}

// A negative pid addresses the whole group. After the child is reaped its number can be given to
// another process, so no signal is sent then.
void PtyChild::KillGroup() const
{
    if (pid_ > 0 && !reaped_) kill(-pid_, SIGKILL);
}

void PtyChild::Reaped(int)
{
    reaped_ = true;
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
}

}  // namespace kvizor::web

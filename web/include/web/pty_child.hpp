// One pupil's programs: the launcher started on a new pseudo-terminal in a session and
// process group of its own, in an empty private folder, with a clean environment and
// resource limits (the limit of open files that the server was started with, not the
// one it raised for itself). The server holds the terminal's master side.
#pragma once

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace kvizor::web {

struct ChildSettings {
    std::string program;  // the launcher, a full path
    std::string bin_dir;  // put first in PATH, so that the launcher and the tests are found
    std::string folder;   // where each session's own folder is made: the server's folder
    int cols = 80;
    int rows = 25;
    int cpu_seconds = 600;
    int memory_mib = 512;       // 0: no limit
    rlim_t open_files = 0;      // RLIMIT_NOFILE's soft limit for the programs; 0: the server's
    std::string report_secret;  // KVIZOR_REPORT: the programs report to the server with it
};

// Sets the size of the terminal whose master side is fd; the kernel tells the programs.
bool ResizeTerminal(int master, int cols, int rows);

// The environment the programs get, and nothing else of the server's.
std::vector<std::string> ChildEnvironment(const ChildSettings& settings, const std::string& home);

// The living processes (not zombies) whose session is session, from /proc.
std::vector<pid_t> SessionMembers(pid_t session);

// Kills every process of these sessions, in whatever process group: one pass over
// /proc for all of them. Safe while their leaders are not reaped.
void KillSessions(const std::vector<pid_t>& sessions);

class PtyChild {
public:
    // Starts the program; on failure master() is -1 and error() says why.
    explicit PtyChild(const ChildSettings& settings);
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    int master() const { return master_; }
    // Hands the master over to whoever reads it (an asio descriptor), which closes it.
    int ReleaseMaster();
    pid_t pid() const { return pid_; }
    const std::string& folder() const { return folder_; }
    const std::string& error() const { return error_; }

    // Kills the launcher's own process group at once, cheaply. Safe until Reaped():
    // the launcher is not reaped before, so its number cannot have been reused. The
    // jobs it started, in groups of their own, go when it is reaped (KillSessions).
    void KillGroup() const;
    // The launcher has been reaped, its session killed before: its folder goes.
    void Reaped(int status);
    bool reaped() const { return reaped_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string folder_;
    std::string error_;
    bool reaped_ = false;
};

}  // namespace kvizor::web

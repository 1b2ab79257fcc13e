// The watcher of a started job: a small process of the launcher's own, in a group of its
// own, that looks every 200 ms at what the kernel tells the launcher nothing of, so that
// the launcher itself waits without a timer:
// - a stop of a process of the job's group that is no child of the launcher (the test
//   that the interpreter started), told to the launcher, which stops the whole job;
// - a stop of the launcher itself from outside (SIGSTOP, which it cannot catch): a
//   shell that sets no modes of its own at its prompt (dash) finds the job's raw modes
//   there; the watcher gives the shell the modes the launcher found instead, and tells
//   the launcher the job's, for when it is continued.
#pragma once

#include <memory>
#include <optional>
#include <sys/types.h>
#include <termios.h>

namespace kvizor::platform {

// The modes a job is given carry a mark that no shell sets: VSWTC, a control character
// that Linux does not use, set to a byte that UTF-8 input never holds. Modes with it on
// the terminal at the shell's prompt are still the job's.
termios WithJobMark(termios modes);
bool HasJobMark(const termios& modes);

struct WatcherReport {
    enum class Kind { MemberStopped, ModesTaken } kind;
    pid_t member;   // MemberStopped
    termios modes;  // ModesTaken: the job's, as the watcher took them off the terminal
};

class JobWatcher {
public:
    // The watcher of the job in `group` on the terminal fd, where `found` are the modes the
    // launcher found; null where processes cannot be looked at or it cannot be started.
    static std::unique_ptr<JobWatcher> Start(pid_t group, int fd, const termios& found);
    ~JobWatcher();  // ends it and reaps it
    JobWatcher(const JobWatcher&) = delete;
    JobWatcher& operator=(const JobWatcher&) = delete;

    pid_t Pid() const { return pid_; }
    int Fd() const { return reports_; }  // readable when a report has come
    std::optional<WatcherReport> Read();
    // It has ended and the caller's wait for any child has reaped it.
    void Reaped() { reaped_ = true; }
    bool Running() const { return !reaped_; }

private:
    JobWatcher(pid_t pid, int reports, int stay) : pid_(pid), reports_(reports), stay_(stay) {}
    pid_t pid_;
    int reports_;  // read end of the watcher's reports
    int stay_;     // write end the watcher waits on: closed, it ends
    bool reaped_ = false;
};

}  // namespace kvizor::platform

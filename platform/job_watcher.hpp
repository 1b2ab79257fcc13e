// The watcher of a started job: a small process of the launcher's own, in a group of its
// own, that looks every 200 ms at what the kernel tells the launcher nothing of, so that
// the launcher itself waits without a timer: a stop of a process of the job's group that
// is no child of the launcher (the test that the interpreter started), told to the
// launcher, which stops the whole job.
#pragma once

#include <memory>
#include <optional>
#include <sys/types.h>

namespace kvizor::platform {

class JobWatcher {
public:
    // The watcher of the job in `group`; null where processes cannot be looked at or it
    // cannot be started.
    static std::unique_ptr<JobWatcher> Start(pid_t group);
    ~JobWatcher();  // ends it and reaps it
    JobWatcher(const JobWatcher&) = delete;
    JobWatcher& operator=(const JobWatcher&) = delete;

    pid_t Pid() const { return pid_; }
    int Fd() const { return reports_; }  // readable when a report has come
    // A member told of as stopped, which may have been continued since.
    std::optional<pid_t> Read();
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

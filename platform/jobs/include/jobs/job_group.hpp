// The processes of a started job's process group, as Linux's /proc shows them. The
// kernel tells only a process's parent of its stop, and the command interpreter starts
// the test as a child of its own: to see the test stop, its state is looked at.
#pragma once

#include <map>
#include <sys/types.h>
#include <vector>

namespace kvizor::platform {

// Whether processes that are no children of this one can be looked at (Linux's /proc).
bool CanLookAtOtherProcesses();

// The members of one process group below a process (the one that started the job):
// found from its children down, through the children of each member, as a process comes
// into the group by being forked by a member (an interpreter without job control moves
// none into it by setpgid). Each look reads every member's state and list of children,
// through files kept open from one look to the next, and leaves out none, however many.
class JobGroup {
public:
    JobGroup(pid_t group, pid_t root);
    ~JobGroup();
    JobGroup(const JobGroup&) = delete;
    JobGroup& operator=(const JobGroup&) = delete;

    struct Look {
        char rootState = 0;  // R, S, T, ...; 0 when the root is gone
        pid_t rootParent = 0;
        pid_t stopped = 0;  // a member stopped by a signal that is no child of the root, or 0
        int running = 0;    // members neither stopped nor ended
    };
    Look LookAgain();

private:
    struct Files {
        int stat = -1;
        int children = -1;  // of its one thread
        bool seen = false;
    };
    struct Stat {
        char state = 0;
        pid_t parent = 0;
        pid_t group = 0;
        long threads = 0;
    };
    bool ReadStat(pid_t pid, Files& files, Stat& stat);
    void AddChildren(pid_t pid, const Stat& stat, Files& files, std::vector<pid_t>& queue);
    Look ScanAll();
    bool MayKeepMore() const;
    void Forget(Files& files);

    pid_t group_;
    pid_t root_;
    pid_t self_;
    bool childrenListed_;  // the kernel lists each task's children (CONFIG_PROC_CHILDREN)
    std::map<pid_t, Files> known_;
    int filesKept_ = 0;
    std::vector<char> buffer_;
};

}  // namespace kvizor::platform

// The processes of a job's process group as /proc shows them: a stopped member that is
// no child of the one looking is found however many members come before it, and only
// the group's living members count.
#include "jobs/job_group.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvizor::platform {
namespace {

// A job of its own: a leader with a hundred children that wait, then one of another group
// that stops, then one of its group that stops. The leader tells the last two's pids.
struct Job {
    pid_t leader = -1;
    pid_t stoppedMember = -1;
    pid_t stoppedOutsider = -1;
};

Job StartJob()
{
    int told[2];
    if (pipe(told) != 0) return {};
    Job job;
    job.leader = fork();
    if (job.leader == 0) {
        setpgid(0, 0);
        for (int i = 0; i < 100; ++i)
            if (fork() == 0) {
                pause();
                _exit(0);
            }
        pid_t pids[2];
        if ((pids[0] = fork()) == 0) {
            raise(SIGSTOP);
            _exit(0);
        }
        if ((pids[1] = fork()) == 0) {
            setpgid(0, 0);
            raise(SIGSTOP);
            _exit(0);
        }
        [[maybe_unused]] const ssize_t n = write(told[1], pids, sizeof pids);
        pause();
        _exit(0);
    }
    setpgid(job.leader, job.leader);
    pid_t pids[2] = {-1, -1};
    if (job.leader > 0 && read(told[0], pids, sizeof pids) == static_cast<ssize_t>(sizeof pids)) {
        job.stoppedMember = pids[0];
        job.stoppedOutsider = pids[1];
    }
    close(told[0]);
    close(told[1]);
    return job;
}

// Looks again every few milliseconds until done, for a few seconds at most.
template <typename Done>
bool LookUntil(JobGroup& group, JobGroup::Look& look, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done(look = group.LookAgain())) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(JobGroup, FindsAStoppedMemberBehindAHundredOthersAndCountsOnlyTheLivingMembers)
{
    if (!CanLookAtOtherProcesses()) GTEST_SKIP() << "no /proc to look at";
    const Job job = StartJob();
    ASSERT_GT(job.leader, 0);
    ASSERT_GT(job.stoppedMember, 0);
    JobGroup group(job.leader, getpid());
    JobGroup::Look look;
    const bool found = LookUntil(
        group, look, [&](const JobGroup::Look& l) { return l.stopped == job.stoppedMember && l.running == 101; });
    EXPECT_TRUE(found) << "stopped " << look.stopped << ", running " << look.running;
    EXPECT_EQ(look.rootState, 'R');
    EXPECT_EQ(look.rootParent, getppid());

    kill(-job.leader, SIGKILL);
    kill(job.stoppedOutsider, SIGKILL);
    // The leader, a child of this process, stays a zombie until reaped; the others go.
    EXPECT_TRUE(LookUntil(group, look, [](const JobGroup::Look& l) { return l.running == 0 && l.stopped == 0; }))
        << "stopped " << look.stopped << ", running " << look.running;
    waitpid(job.leader, nullptr, 0);
}

}  // namespace
}  // namespace kvizor::platform

// Starting the command interpreter: how start failures are told apart, the child's
// arguments, PATH and signal dispositions, and that nothing is left unreaped.
#include "jobs/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvizor::platform {
namespace {

namespace fs = std::filesystem;

class Process : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("kvizor-process-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path Script(const std::string& name, const std::string& body, bool executable = true)
    {
        const fs::path path = dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), executable ? 0755 : 0644);
        return path;
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<std::string> Env() { return {"PATH=/usr/bin:/bin"}; }

    fs::path dir;
};

TEST(StartFailureOf, LackOfMemoryIsApartFromEveryOtherFailure)
{
    EXPECT_EQ(StartFailureOf(0), StartFailure::None);
    for (const int e : {ENOMEM, E2BIG, EAGAIN}) EXPECT_EQ(StartFailureOf(e), StartFailure::OutOfMemory) << e;
    for (const int e : {ENOENT, EACCES, ENOEXEC, ENOTDIR, ELOOP})
        EXPECT_EQ(StartFailureOf(e), StartFailure::Other) << e;
}

TEST_F(Process, AProgramThatCannotBeStartedIsAnOtherFailure)
{
    const fs::path notExecutable = Script("plain", "exit 0\n", false);
    const fs::path noShebang = dir / "garbage";
    std::ofstream(noShebang) << "\x7f"
                                "ELF garbage";
    chmod(noShebang.c_str(), 0755);
    for (const fs::path& program : {dir / "missing", dir, notExecutable, noShebang}) {
        EXPECT_EQ(RunAndWait(program, {program, "-c", "true"}, Env()), StartFailure::Other) << program;
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
    EXPECT_EQ(errno, ECHILD);
}

// More than exec takes for arguments and environment (a quarter of the stack limit, at
// most 6 MiB), each string within its own limit of 128 KiB: E2BIG, lack of memory.
TEST_F(Process, AnEnvironmentTooLargeToStartWithIsLackOfMemory)
{
    const fs::path ran = dir / "ran";
    const fs::path shell = Script("shell", "touch '" + ran.string() + "'\n");
    std::vector<std::string> env = Env();
    for (int i = 0; i < 64; ++i) env.push_back("KVIZOR_FILL" + std::to_string(i) + "=" + std::string(120000, 'x'));
    EXPECT_EQ(RunAndWait(shell, {shell, "-c", "kvz10"}, env), StartFailure::OutOfMemory);
    EXPECT_FALSE(fs::exists(ran));
    env.resize(1);
    EXPECT_EQ(RunAndWait(shell, {shell, "-c", "kvz10"}, env), StartFailure::None);
    EXPECT_TRUE(fs::exists(ran));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// A program that the started one left behind in this process group is waited for.
TEST_F(Process, WhatTheProgramLeavesBehindIsWaitedForAndReaped)
{
    const fs::path late = dir / "late";
    const fs::path shell = Script("shell", "(sleep 0.3; touch '" + late.string() + "') &\nkill -KILL $$\n");
    EXPECT_EQ(RunAndWait(shell, {shell, "-c", "kvz10"}, Env()), StartFailure::None);
    EXPECT_TRUE(fs::exists(late));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// What it leaves running longer is waited for only a short while: it still runs when
// the wait has ended, and comes here to be reaped once it ends.
TEST_F(Process, WhatTheProgramLeavesRunningIsNotWaitedForToTheEnd)
{
    const fs::path pidFile = dir / "pid";
    const fs::path shell = Script("shell", "sleep 60 &\necho $! > '" + pidFile.string() + "'\n");
    EXPECT_EQ(RunAndWait(shell, {shell, "-c", "kvz10"}, Env()), StartFailure::None);
    const pid_t left = std::stoi(Read(pidFile));
    EXPECT_EQ(waitpid(left, nullptr, WNOHANG), 0);  // still running, and a child of this process
    kill(left, SIGKILL);
    EXPECT_EQ(waitpid(left, nullptr, 0), left);
}

TEST_F(Process, TheProgramGetsItsArgumentsAndEnvironmentAndDefaultSignals)
{
    const fs::path log = dir / "log";
    const fs::path shell =
        Script("shell", "printf '%s\\n' \"$0\" \"$@\" \"$PATH\" \"$KVIZOR_PROBE\" > '" + log.string() +
                            "'\ngrep SigIgn /proc/$$/status >> '" + log.string() + "'\nexit 3\n");
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    const auto failure = RunAndWait(shell, {shell, "-c", "kvz10"}, {"PATH=/x:/usr/bin:/bin", "KVIZOR_PROBE=yes"});
    EXPECT_EQ(failure, StartFailure::None);
    // SIGINT, SIGQUIT and SIGPIPE are ignored here while waiting, never in the child.
    const std::string logged = Read(log);
    const std::string expected = shell.string() + "\n-c\nkvz10\n/x:/usr/bin:/bin\nyes\nSigIgn:\t";
    ASSERT_TRUE(logged.starts_with(expected)) << logged;
    const unsigned long long ignored = std::stoull(logged.substr(expected.size()), nullptr, 16);
    for (const int sig : {SIGINT, SIGQUIT, SIGPIPE}) EXPECT_EQ(ignored & (1ULL << (sig - 1)), 0u) << sig;
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(EnvironmentWithPathFirst, PutsTheFolderFirstAndKeepsTheRest)
{
    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved ? saved : "";
    setenv("KVIZOR_PROBE", "kept", 1);

    const auto paths = [](const std::vector<std::string>& env) {
        std::vector<std::string> found;
        for (const auto& e : env)
            if (e.starts_with("PATH=")) found.push_back(e);
        return found;
    };
    setenv("PATH", "/usr/bin:/bin", 1);
    auto env = EnvironmentWithPathFirst("/opt/kvizor/bin");
    EXPECT_EQ(paths(env), std::vector<std::string>{"PATH=/opt/kvizor/bin:/usr/bin:/bin"});
    EXPECT_NE(std::find(env.begin(), env.end(), "KVIZOR_PROBE=kept"), env.end());

    unsetenv("PATH");
    env = EnvironmentWithPathFirst("/opt/kvizor/bin");
    ASSERT_EQ(paths(env).size(), 1u);
    EXPECT_TRUE(paths(env)[0].starts_with("PATH=/opt/kvizor/bin:/")) << paths(env)[0];

    setenv("PATH", savedPath.c_str(), 1);
    unsetenv("KVIZOR_PROBE");
}

}  // namespace
}  // namespace kvizor::platform

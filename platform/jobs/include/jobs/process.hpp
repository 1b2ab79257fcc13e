// Starting another program and waiting for it, as the launcher starts the command
// interpreter: the running program's own folder first in PATH, SIGINT and SIGQUIT
// ignored while waiting (as system() does), the child with default dispositions and,
// on a terminal, in a process group of its own with the terminal, as a shell runs a job.
#pragma once

#include <functional>
#include <string>
#include <termios.h>
#include <vector>

namespace kvizor::platform {

enum class StartFailure {
    None,
    OutOfMemory,  // ENOMEM, E2BIG, EAGAIN
    Other,        // no such file, a folder, not executable, ...
};

StartFailure StartFailureOf(int error);

// The folder of the running executable, from /proc/self/exe; empty when unknown.
std::string OwnDirectory();

// This process's environment with folder put first in PATH.
std::vector<std::string> EnvironmentWithPathFirst(const std::string& folder);

// The terminal that a started program gets as its own, the way a job-control shell
// hands a job the terminal: in a process group of its own made the terminal's
// foreground before it runs, so that the signal keys reach it alone, with the modes
// given here.
struct JobTerminal {
    int fd = -1;
    termios modes{};
    termios found{};  // the modes this process found the terminal in: whoever started it has them
    // Around a stop of the job: the terminal given back before this process stops as
    // well, so that whoever started it gets the terminal, and taken again when it is
    // continued.
    std::function<void()> giveBack;
    std::function<void()> takeAgain;
};

// Starts program (no PATH search) with argv (argv[0] included) and environment, waits
// until it has ended and reaps it. Its exit status is not looked at. A program that it
// started and that outlives it in its process group (the terminal's QUIT signal reaches
// the whole group, where a test takes it as its break while a shell dies of it at once)
// is waited for a short time more, and whatever is left after that is left to run;
// on Linux this process is the subreaper of the started program's descendants meanwhile,
// so that they are reaped here.
//
// With a terminal, when this process is in the terminal's foreground, the program runs
// as a job of its own; a stop of it (the suspend key, or a stop sent to any process of
// its group, one that the program started too, which a watcher looks at now and then
// on Linux) stops the whole job and this process too after the terminal is given back,
// and when this process is continued the job is continued with the terminal and the
// modes it had. So too after a stop of this process that it cannot catch: continued in
// the foreground, it gives the job the terminal and continues it. Afterwards the
// terminal's foreground is this process's again, so that anything left behind that
// reads it is stopped by the terminal driver.
StartFailure RunAndWait(const std::string& program, const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment, const JobTerminal* terminal = nullptr);

}  // namespace kvizor::platform

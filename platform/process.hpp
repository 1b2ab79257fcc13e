// Starting another program and waiting for it, as the launcher starts the command
// interpreter: the running program's own folder first in PATH, SIGINT and SIGQUIT
// ignored while waiting (as system() does), the child with default dispositions, and
// what the child leaves behind in this process group waited for.
#pragma once

#include <string>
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

// Starts program (no PATH search) with argv (argv[0] included) and environment, waits
// until it has ended and reaps it. Its exit status is not looked at. A program that it
// started and that outlives it in this process group is waited for too (on Linux, where
// this process becomes the subreaper of its descendants): the terminal's QUIT signal
// reaches the whole foreground group, where a test takes it as its break while a shell
// dies of it at once, and the test must be done with the terminal before it is taken
// back.
StartFailure RunAndWait(const std::string& program, const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment);

// Whether this process's group is the terminal's foreground group.
bool InForeground(int terminalFd);

// Makes this process's group the terminal's foreground group again, as a shell does
// after a job: a program started may have handed the terminal to a group of its own
// and ended without giving it back (a shell with job control that was killed), which
// would leave this process stopped or cut off at its next use of the terminal.
void TakeForeground(int terminalFd);

}  // namespace kvizor::platform

// Starting another program and waiting for it, as the launcher starts the command
// interpreter: the running program's own folder first in PATH, SIGINT and SIGQUIT
// ignored while waiting (as system() does), the child with default dispositions.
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
// until it has ended and reaps it. Its exit status is not looked at.
StartFailure RunAndWait(const std::string& program, const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment);

}  // namespace kvizor::platform

// The machine's processes as /proc shows them, for tests that check what a program
// started, stopped or left behind.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace kvizor::harness {

// A process as /proc/PID/stat shows it.
struct ProcessStat {
    pid_t pid = 0;
    char state = 0;  // R, S, T, Z, ...
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
};

// Every process of the machine that could be read.
std::vector<ProcessStat> Processes();

// Whether the process runs the program `name` (its /proc/PID/comm).
bool Named(pid_t pid, const std::string& name);

}  // namespace kvizor::harness

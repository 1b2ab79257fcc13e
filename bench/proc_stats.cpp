/*
 * Samples a running process from its files under /proc: CPU ticks from stat, resident memory from
 * status, and context switches and run time summed over the task folder. The counters are running
 * totals, so the cost of a stretch of work is the difference of two samples, its ticks divided by
 * TicksPerSecond to give seconds.
 */
#include "proc_stats.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kvizor::bench {

std::optional<ProcessSample> SampleProcess(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream stat(dir + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The name in parentheses may hold spaces: the fields that follow start after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> f;
    for (std::string word; fields >> word;) f.push_back(word);
    // f[0] is field 3, the state, so field 14 is f[11] and field 15 is f[12]: thirteen words are
    // the least that hold both.
    if (f.size() < 13) return std::nullopt;
    ProcessSample sample;
    sample.cpuTicks = std::stoll(f[11]) + std::stoll(f[12]);  // fields 14 and 15: utime, stime

    std::ifstream status(dir + "/status");
    while (std::getline(status, line)) {
        const auto value = [&line] { return std::stoll(line.substr(line.find(':') + 1)); };
        if (line.starts_with("VmHWM:")) sample.peakResidentKiB = value();
        else if (line.starts_with("VmRSS:")) sample.residentKiB = value();
    }
    // Context switches are counted per thread: the sum over the process's threads.
    std::error_code error;
    // A thread that has ended has no folder here, so its switches and run time are not in the
    // sums. The error code makes a folder that cannot be opened give zero threads, not an
    // exception.
    for (const auto& task : std::filesystem::directory_iterator(dir + "/task", error)) {
        std::ifstream taskStatus(task.path() / "status");
        ++sample.threads;
        long long runNs = 0;
        if (std::ifstream(task.path() / "schedstat") >> runNs) sample.runNs += runNs;
        while (std::getline(taskStatus, line)) {
            const auto value = [&line] { return std::stoll(line.substr(line.find(':') + 1)); };
            if (line.starts_with("voluntary_ctxt_switches:")) sample.voluntarySwitches += value();
            else if (line.starts_with("nonvoluntary_ctxt_switches:")) sample.involuntarySwitches += value();
        }
    }
    return sample;
}

long TicksPerSecond() { return sysconf(_SC_CLK_TCK); }

}  // namespace kvizor::bench

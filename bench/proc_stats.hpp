// What /proc tells of a running process: CPU ticks, context switches, resident memory.
#pragma once

#include <optional>
#include <sys/types.h>

namespace kvizor::bench {

struct ProcessSample {
    long long cpuTicks = 0;           // utime + stime of all its threads, in clock ticks
    long long voluntarySwitches = 0;  // a thread went to sleep (a wake-up follows each), all threads
    long long involuntarySwitches = 0;
    long long runNs = 0;  // time on a CPU, all threads, from schedstat
    int threads = 0;
    long long peakResidentKiB = 0;  // VmHWM
    long long residentKiB = 0;      // VmRSS
};

// nullopt when the process is gone.
std::optional<ProcessSample> SampleProcess(pid_t pid);

long TicksPerSecond();

}  // namespace kvizor::bench

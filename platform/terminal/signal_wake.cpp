/*
 * A signal leaves a flag and a byte in a non-blocking pipe, so a poll begun just after it still
 * returns at once.
 */
#include "terminal/signal_wake.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kvizor::platform {
namespace {

int g_wake[2] = {-1, -1};
volatile std::sig_atomic_t g_woken = 0;

}  // namespace

void OpenSignalWake()
{
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
}

void WakeFromSignal()
{
    g_woken = 1;
    if (g_wake[1] < 0) return;
    // The interrupted code may yet read its own errno.
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
    errno = saved;
}

int SignalWakeFd() { return g_wake[0]; }

void DrainSignalWake()
{
    // Cleared before the reads: a signal landing during them sets it again, even if its byte is
    // swallowed.
    g_woken = 0;
    char buffer[64];
    while (g_wake[0] >= 0 && ::read(g_wake[0], buffer, sizeof buffer) > 0) {}
}

bool TakeSignalWake()
{
    if (g_woken == 0) return false;
    DrainSignalWake();
    return true;
}

}  // namespace kvizor::platform

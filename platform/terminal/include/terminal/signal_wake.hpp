// The pipe through which a signal handler wakes a wait on the terminal: every handled
// signal writes a byte into it, and a wait polls its read end beside the terminal.
#pragma once

namespace kvizor::platform {

// Makes the pipe once; a handler that finds none wakes nothing.
void OpenSignalWake();
// Async-signal-safe.
void WakeFromSignal();

// The read end, -1 when there is none. Reading it empty is the caller's part.
int SignalWakeFd();
void DrainSignalWake();
// Whether a handler has woken since the last call, the pipe read empty if so. A signal
// that came during a wait is seen before any byte that came with it is taken.
bool TakeSignalWake();

}  // namespace kvizor::platform

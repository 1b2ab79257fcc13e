// Signals as the programs see them: flags set by handlers that do nothing else, and
// one way out of the program that gives the terminal back.
//
// Ctrl-Break is the QUIT signal (Ctrl+\) or an INT signal sent from outside; it only
// sets the break flag. SIGTERM and SIGHUP end the program with their usual status once
// the terminal is given back; a crash restores the terminal and re-raises at once.
#pragma once

#include <functional>

namespace kvizor::platform {

// SIGQUIT and SIGINT set the break flag; the terminating signals and crashes are
// handled as above.
void InstallSignalHandlers();

// The read end of the pipe that every handled signal writes a byte into, so that a wait
// on the terminal wakes up for it. Reading it empty is the caller's part.
int SignalWakeFd();
void DrainSignalWake();

bool BreakPending();
void ClearBreak();

// True once after each change of the terminal's size (SIGWINCH).
bool TakeResize();

// If a terminating signal arrived: restore the terminal and end by that signal.
void CheckTermination();

// Runs before the terminal is restored at a normal way out (for example closing a
// recording). Not run on the signal paths.
void AtProgramExit(std::function<void()> hook);

// The one way out: exit hooks, terminal restore, exit with the status.
[[noreturn]] void ExitProgram(int status);

}  // namespace kvizor::platform

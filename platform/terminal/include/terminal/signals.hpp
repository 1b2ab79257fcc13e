// Signals as the programs see them: flags set by handlers that do nothing else, and
// the ways out by a signal, which give the terminal back from where the program is.
// Every other way out returns from main (program_stop.hpp).
//
// Ctrl-Break is the QUIT signal (Ctrl+\) or an INT signal sent from outside; it only
// sets the break flag. SIGTERM and SIGHUP end the program with their usual status once
// the terminal is given back; a crash restores the terminal and re-raises at once. A
// stop (SIGTSTP, SIGTTIN, SIGTTOU) gives the terminal back and stops; the continue
// takes it again, modes, alternate screen, palette and cursor, from the undo list.
#pragma once

#include "terminal/signal_wake.hpp"

namespace kvizor::platform {

// SIGQUIT and SIGINT set the break flag; the terminating signals and crashes are
// handled as above.
void InstallSignalHandlers();

bool BreakPending();
void ClearBreak();
// Ctrl-Break met otherwise than as the signal: as a byte typed before the modes were set.
void RaiseBreak();

// True once after each change of the terminal's size (SIGWINCH).
bool TakeResize();

// True once after each continue (SIGCONT). The terminal has been taken again by then;
// what it shows may have been changed by whoever had it meanwhile.
bool TakeContinued();

// If a terminating signal arrived: restore the terminal and end by that signal.
void CheckTermination();

}  // namespace kvizor::platform

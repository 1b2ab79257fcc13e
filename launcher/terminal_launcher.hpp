// The launcher on a POSIX terminal: /dev/tty as the menu screen in its alternate screen,
// the display-state block for the programs it starts, the command interpreter of COMSPEC.
#pragma once

namespace kvizor::launcher {

// The launcher's whole life; gives the exit status once the terminal is given back.
int RunLauncher();

}  // namespace kvizor::launcher

// The launcher on a POSIX terminal: /dev/tty as the menu screen in its alternate screen,
// the display-state block for the programs it starts, the command interpreter of COMSPEC.
#pragma once

namespace kvizor::launcher {

[[noreturn]] void RunLauncher();

}  // namespace kvizor::launcher

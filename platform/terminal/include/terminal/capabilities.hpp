// What the terminal can do, as far as the screens depend on it: read from the terminfo
// database (the terminal's own description, not a guess from its name) and from the
// environment the terminal sets.
#pragma once

#include "terminal/terminfo.hpp"

namespace kvizor::platform {

struct Capabilities {
    bool linuxConsole = false;    // TERM=linux: palette through ESC ] P and ESC ] R
    bool backgroundErase = true;  // terminfo bce: erasing fills in the current background
    bool directColour = false;    // COLORTERM truecolor or 24bit, or terminfo RGB or Tc
    bool insideScreen = false;    // GNU screen: TERM screen* with STY set
    // konsole, directly (KONSOLE_VERSION set, no tmux or screen between): it answers a
    // palette entry with the colour last set but draws its theme's colours all the same.
    bool paletteNotDrawn = false;
    bool dumb = false;  // TERM=dumb: text and line ends only, nothing placed or coloured
};

// Reads the terminfo entry of term where TERMINFO, HOME and TERMINFO_DIRS say, as
// ncurses would find it; writes nothing to any terminal.
TerminfoFlags ReadTerminfo(const char* term);

// The capabilities from TERM, COLORTERM, STY and the terminfo flags (any may be null).
// A terminal with no terminfo entry is taken as xterm-like, which draws as before.
Capabilities CapabilitiesOf(const char* term, const char* colorterm, const char* sty, const TerminfoFlags& flags);

// Whether the palette is known not to be drawn, from KONSOLE_VERSION and TMUX.
bool PaletteNotDrawn(const char* konsoleVersion, const char* tmux, const char* sty);

// The capabilities of the terminal named in the environment.
Capabilities ReadCapabilities();

}  // namespace kvizor::platform

// Taking the terminal's palette: one round trip before the first change that learns
// what the user's colours are, whether the terminal takes a palette at all, and, for
// the launcher, whether it draws double-width lines.
//
// It asks every entry ("ESC ] 4 ; n ; ?"), loads the entries to be loaded now, asks two
// of them again, optionally moves the cursor 50 columns right on a double-width line
// and asks where it is, and ends with the device attributes ("ESC [ c"), which every
// terminal answers after the others: a terminal that answers no colour query costs
// that one round trip. An entry that comes back from a change with its old colour (as
// in konsole) is a terminal that cannot take a palette; where it draws direct colour,
// the cells get that instead, as they do in konsole, which answers with the colour set
// but does not draw it (Capabilities::paletteNotDrawn). Double-width lines are taken where the cursor stopped at
// column 40 and the terminal says it is of the VT200's class or later (VT100-class
// emulators such as libvterm keep plain rows). Keys typed meanwhile stay queued.
#pragma once

#include "capabilities.hpp"
#include "keys.hpp"
#include "palette.hpp"

#include <array>
#include <span>
#include <string>

namespace kvizor::platform {

class TerminalKeyboard;

struct PaletteTaking {
    bool loadAll = false;           // load the sixteen standard colours now (else as used)
    bool probeDoubleWidth = false;  // ask whether double-width lines are drawn
};

struct TakenPalette {
    bool answered = false;    // the device attributes came back
    std::uint16_t loaded = 0;  // entries loaded in the round trip, by terminal colour index
    PaletteRecord record;     // the user's colours as reported, the loaded ones as changed
    ColourForm form = ColourForm::Palette;
    bool doubleWidth = false;
};

// Entries loaded and asked again to tell whether a change takes: red, which hardly any
// theme has as the PC's AA0000, and light grey; both are the PC's, shown or not.
inline constexpr std::array<int, 2> kProbeEntries = {1, 7};
inline constexpr int kPaletteTakingWaitMs = 500;

// The bytes of the round trip.
std::string TakingQuery(const Capabilities& caps, const PaletteTaking& taking);

// What the answers tell, in the order they came.
TakenPalette ReadTaking(const Capabilities& caps, const PaletteTaking& taking, std::span<const InputEvent> answers,
                        bool answered);

// The round trip itself. On the Linux console, which answers no colour query and
// would show one as text, nothing is asked.
TakenPalette TakePalette(TerminalKeyboard& keyboard, const Capabilities& caps, const PaletteTaking& taking,
                         int timeoutMs = kPaletteTakingWaitMs);

}  // namespace kvizor::platform

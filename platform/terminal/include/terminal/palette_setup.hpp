// Taking the terminal's palette before the first change: what the user's colours are,
// whether the terminal takes a palette at all, and, for the launcher, whether it draws
// double-width lines. Keys typed meanwhile stay queued.
//
// The first round trip asks every entry ("ESC ] 4 ; n ; ?"), optionally moves the cursor
// right across a double-width line and asks where it is, and ends with the device
// attributes ("ESC [ c"), which every terminal answers after the others: a terminal that
// answers no colour query costs that one round trip. Nothing is changed in it, since a
// terminal may answer with the colour as it is after the rest of the same write.
//
// Only where the answer can change what is drawn (the terminal draws direct colour and
// the user's red or grey is not the PC's) a second round trip loads the entries, asks
// two of them again and ends with the device attributes: an entry that comes back with
// its old colour is a terminal that cannot take a palette, and the cells get direct
// colour instead. konsole, which answers with the colour set but does not draw it, is
// known from its environment (Capabilities::paletteNotDrawn) and gets direct colour
// with no change to its palette at all. Double-width lines are taken where the cursor
// stopped halfway, at column N/2 of an N-column terminal (konsole rounds an odd N/2
// down, xterm up), and the terminal says it is of the VT200's class or later
// (VT100-class emulators such as libvterm keep plain rows).
#pragma once

#include "terminal/capabilities.hpp"
#include "terminal/keys.hpp"
#include "terminal/palette.hpp"

#include <array>
#include <span>
#include <string>

namespace kvizor::platform {

class TerminalKeyboard;

struct PaletteTaking {
    bool loadAll = false;           // load the sixteen standard colours now (else as used)
    bool probeDoubleWidth = false;  // ask whether double-width lines are drawn
    int columns = 0;                // the terminal's width, for that question
};

struct TakenPalette {
    bool answered = false;     // the device attributes came back
    std::uint16_t loaded = 0;  // entries loaded in the round trips, by terminal colour index
    PaletteRecord record;      // the user's colours as reported, the loaded ones as changed
    ColourForm form = ColourForm::Palette;
    bool doubleWidth = false;
};

// Entries loaded and asked again to tell whether a change takes: red, which hardly any
// theme has as the PC's AA0000, and light grey; both are the PC's, shown or not.
inline constexpr std::array<int, 2> kProbeEntries = {1, 7};
inline constexpr int kPaletteTakingWaitMs = 500;

// The bytes of the first round trip, and of the second.
std::string TakingQuery(const Capabilities& caps, const PaletteTaking& taking);
std::string ProbingQuery(const Capabilities& caps, const PaletteTaking& taking);

// Whether the second round trip can tell anything, after the user's colours came.
bool ProbeTells(const Capabilities& caps, const PaletteRecord& reported);

// What the answers tell, in the order they came; `probed` once the second round trip
// has loaded the entries.
TakenPalette ReadTaking(const Capabilities& caps, const PaletteTaking& taking, std::span<const InputEvent> answers,
                        bool answered, bool probed);

// The round trips themselves. On the Linux console, which answers no colour query and
// would show one as text, nothing is asked.
TakenPalette TakePalette(TerminalKeyboard& keyboard, const Capabilities& caps, const PaletteTaking& taking,
                         int timeoutMs = kPaletteTakingWaitMs);

}  // namespace kvizor::platform

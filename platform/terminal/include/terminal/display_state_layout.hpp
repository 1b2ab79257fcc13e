// The display-state block as it lies in shared memory, for the block's own code and its
// tests. Every program of one build reads and writes it; a block of another layout is
// refused by its magic, so a change of the layout changes kMagic.
//
// Each section is a struct of its own at a fixed place. A section added later goes
// after the last one, with its own fields zero in a new block (Create zeroes the whole
// file), and its values are checked where they are read, as Adapter's are: any program
// holding the descriptor may have written anything into it.
#pragma once

#include <cstdint>

namespace kvizor::platform::display_block {

inline constexpr std::uint32_t kMagic = 0x4B565A34;  // "KVZ4"

// The adapter: the display mode set last, palette entry 0 and the cursor handed on.
struct Adapter {
    std::uint8_t mode;           // a DisplayMode; any other value reads as Startup
    std::uint8_t paletteEntry0;  // the PC colour shown for colour 0; read modulo 16
    std::uint16_t rows;          // of the mode set last; 0 before one was
    std::uint16_t columns;
    // Where the last program to end left the cursor (0-based), -1 when it did not say.
    std::int16_t cursorRow;
    std::int16_t cursorColumn;
};

// How the terminal shows the PC's colours, found out by the program that took the
// palette (and that alone gives it back): 0 while none has.
struct Colours {
    std::uint8_t form;         // a ColourForm; any other value reads as none
    std::uint8_t doubleWidth;  // 1: the menu screen's rows are double-width lines
};

// The screen's cells as the PC's video memory held them, for whichever program draws.
inline constexpr int kCopyRows = 25;
inline constexpr int kCopyColumns = 80;
struct Screen {
    std::uint8_t cells[kCopyRows * kCopyColumns][2];  // code, attribute
};

// Lines the programs started have for the user, each ending in '\n', which the
// launcher says at its own end: a program's standard error is the launcher's screen.
inline constexpr std::uint32_t kMessageBytes = 2048;
struct Messages {
    std::uint32_t used;  // bytes of text taken; more than kMessageBytes reads as kMessageBytes
    char text[kMessageBytes];
};

struct Layout {
    std::uint32_t magic;
    Adapter adapter;
    Colours colours;
    Screen screen;
    Messages messages;
};

}  // namespace kvizor::platform::display_block

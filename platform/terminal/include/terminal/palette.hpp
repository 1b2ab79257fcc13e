// The terminal's palette: the PC's sixteen colours, the sequences that load an entry,
// and what it takes to give the user's colours back.
//
// Every entry goes in a sequence of its own: several terminals take only the first
// colour of an OSC 4 that sets many, or drop a long one. Inside GNU screen each
// sequence is wrapped in screen's passthrough so that it reaches the outer terminal.
#pragma once

#include "terminal/capabilities.hpp"
#include "terminal/display.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvizor::platform {

// The PC's standard colours, as RGB.
inline constexpr std::array<std::uint32_t, 16> kStandardRgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The terminal colour index that shows PC colour c. The PC's order and the terminal's
// swap blue and red, so the map is its own inverse.
constexpr int TerminalColourOf(ColourCode c)
{
    constexpr std::array<int, 8> kOrder = {0, 4, 2, 6, 1, 5, 3, 7};
    return kOrder[c & 7] + (c & 8);
}

// The PC colour shown by terminal colour index i, as RGB.
constexpr std::uint32_t StandardRgbOfEntry(int i)
{
    return kStandardRgb[static_cast<std::size_t>(TerminalColourOf(static_cast<ColourCode>(i)))];
}

// A colour as a terminal reports it, 16 bits a channel.
struct ReportedColour {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    friend bool operator==(const ReportedColour&, const ReportedColour&) = default;
};
constexpr ReportedColour ReportedFromRgb(std::uint32_t rgb)
{
    return {static_cast<std::uint16_t>(((rgb >> 16) & 0xFF) * 0x101),
            static_cast<std::uint16_t>(((rgb >> 8) & 0xFF) * 0x101), static_cast<std::uint16_t>((rgb & 0xFF) * 0x101)};
}

// How the cells show the PC's colours: through the palette's sixteen entries, or, where
// the terminal cannot take a palette, each cell in direct colour with the PC's RGB.
enum class ColourForm : std::uint8_t {
    Palette = 1,
    Direct = 2,
};

// What it takes to give the user's palette back: the entries changed, by terminal
// colour index, and the colours the terminal reported for them before.
struct PaletteRecord {
    std::uint16_t changed = 0;
    std::uint16_t reported = 0;
    std::array<ReportedColour, 16> colour{};
};

// A sequence for the terminal's own emulator, wrapped for the outer one inside screen.
std::string ForPalette(const Capabilities& caps, std::string_view sequence);

// Loads terminal colour index entry with rgb.
std::string EntrySequence(const Capabilities& caps, int entry, std::uint32_t rgb);
// Loads entry with a colour as reported.
std::string EntrySequence(const Capabilities& caps, int entry, const ReportedColour& colour);

// Sets every changed entry back to its reported colour; entries not reported go back
// to the terminal's default with OSC 104;n each and then a plain OSC 104, which some
// terminals need and others ignore. The Linux console has only its one reset.
std::string GiveBackSequence(const Capabilities& caps, const PaletteRecord& record);

}  // namespace kvizor::platform

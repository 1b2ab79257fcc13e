#include "terminal/palette.hpp"

#include <cstdio>

namespace kvizor::platform {

std::string ForPalette(const Capabilities& caps, std::string_view sequence)
{
    if (!caps.insideScreen || caps.linuxConsole) return std::string(sequence);
    // Screen hands the body of a device control string to the outer terminal as it is.
    std::string out = "\x1bP";
    out += sequence;
    out += "\x1b\\";
    return out;
}

std::string EntrySequence(const Capabilities& caps, int entry, std::uint32_t rgb)
{
    char buffer[32];
    // The Linux console's sequence ends with its seventh digit; an xterm-like terminal
    // (TERM=linux set elsewhere) takes it for a string that runs on until ST. The ST is
    // an escape sequence the console does not know and drops; a BEL would ring there.
    if (caps.linuxConsole)
        std::snprintf(buffer, sizeof buffer, "\x1b]P%X%06X\x1b\\", entry, static_cast<unsigned>(rgb));
    else std::snprintf(buffer, sizeof buffer, "\x1b]4;%d;#%06X\x07", entry, static_cast<unsigned>(rgb));
    return ForPalette(caps, buffer);
}

std::string EntrySequence(const Capabilities& caps, int entry, const ReportedColour& colour)
{
    // The short form where it says the same, as every terminal reads it.
    const bool eightBit = colour.red % 0x101 == 0 && colour.green % 0x101 == 0 && colour.blue % 0x101 == 0;
    if (eightBit || caps.linuxConsole)
        return EntrySequence(
            caps, entry,
            static_cast<std::uint32_t>((colour.red >> 8) << 16 | (colour.green >> 8) << 8 | (colour.blue >> 8)));
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "\x1b]4;%d;rgb:%04x/%04x/%04x\x07", entry, colour.red, colour.green,
                  colour.blue);
    return ForPalette(caps, buffer);
}

std::string GiveBackSequence(const Capabilities& caps, const PaletteRecord& record)
{
    if (record.changed == 0) return {};
    if (caps.linuxConsole) return "\x1b]R\x1b\\";  // ended as the entries are
    std::string out;
    bool unreported = false;
    for (int entry = 0; entry < 16; ++entry) {
        const auto bit = static_cast<std::uint16_t>(1u << entry);
        if (!(record.changed & bit)) continue;
        if (record.reported & bit) {
            out += EntrySequence(caps, entry, record.colour[static_cast<std::size_t>(entry)]);
        } else {
            out += ForPalette(caps, "\x1b]104;" + std::to_string(entry) + '\x07');
            unreported = true;
        }
    }
    if (unreported) out += ForPalette(caps, "\x1b]104\x07");
    return out;
}

}  // namespace kvizor::platform

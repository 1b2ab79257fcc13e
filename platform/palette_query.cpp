/*
 * Asks the terminal for the colours of chosen palette entries in one string and gathers the
 * replies into a report. A device attributes request comes last, so its reply ends the collecting
 * even when no colour came back.
 */
#include "platform/palette_query.hpp"

#include "platform/keyboard.hpp"

#include <algorithm>

namespace kvizor::platform {

std::string PaletteQuery(std::span<const int> entries, const QueryWrapper& wrap)
{
    // Each sequence is wrapped on its own, not the joined string.
    const auto put = [&wrap](std::string& out, const std::string& sequence) {
        out += wrap ? wrap(sequence) : sequence;
    };
    std::string out;
    for (const int entry : entries) put(out, "\x1b]4;" + std::to_string(entry) + ";?\x07");
    put(out, "\x1b[c");
    return out;
}

PaletteReport QueryPalette(TerminalKeyboard& keyboard, std::span<const int> entries, int timeoutMs,
                           const QueryWrapper& wrap)
{
    PaletteReport report;
    report.answered = keyboard.Ask(PaletteQuery(entries, wrap), timeoutMs, [&](const InputEvent& event) {
        if (const auto* colour = std::get_if<PaletteColour>(&event)) {
            // A colour for an entry that was not asked about is dropped; a repeated one replaces
            // the earlier.
            if (std::find(entries.begin(), entries.end(), colour->entry) != entries.end())
                report.colours[colour->entry] = colour->colour;
            return false;
        }
        if (const auto* attributes = std::get_if<DeviceAttributes>(&event)) {
            report.deviceAttributes = attributes->parameters;
            return true;
        }
        return false;
    });
    return report;
}

}  // namespace kvizor::platform

#include "terminal/palette_setup.hpp"

#include "terminal/keyboard.hpp"

#include <algorithm>
#include <vector>

namespace kvizor::platform {
namespace {

std::uint16_t LoadedBy(const PaletteTaking& taking)
{
    if (taking.loadAll) return 0xFFFF;
    std::uint16_t loaded = 0;
    for (const int entry : kProbeEntries) loaded |= static_cast<std::uint16_t>(1u << entry);
    return loaded;
}

std::string Question(const Capabilities& caps, int entry)
{
    return ForPalette(caps, "\x1b]4;" + std::to_string(entry) + ";?\x07");  // BEL: ST would end screen's passthrough
}

// The final byte of the device attributes, which end every round trip.
constexpr std::uint8_t kDeviceAttributesEnd = 'c';

ReportedColour FromRgb16(const Rgb16& c) { return {c.red, c.green, c.blue}; }

bool AsksDoubleWidth(const PaletteTaking& taking) { return taking.probeDoubleWidth && taking.columns >= 2; }

// The last column of a double-width line of the terminal's width, 1-based, as the
// terminal reports it: N/2 of N columns, an odd N/2 rounded down (konsole) or up (xterm).
bool StoppedHalfway(const PaletteTaking& taking, const CursorPosition& cursor)
{
    const int n = taking.columns;
    return AsksDoubleWidth(taking) && cursor.row == 1 && (cursor.column == n / 2 || cursor.column == (n + 1) / 2);
}

}  // namespace

std::string TakingQuery(const Capabilities& caps, const PaletteTaking& taking)
{
    std::string out;
    for (int entry = 0; entry < 16; ++entry) out += Question(caps, entry);
    // A move to the right across the whole width stops at the last column of the line:
    // halfway on a double-width line (xterm reports a column placed directly as given,
    // so the cursor is moved).
    if (AsksDoubleWidth(taking)) out += "\x1b[H\x1b#6\x1b[" + std::to_string(taking.columns) + "C\x1b[6n\x1b#5\x1b[H";
    out += ForPalette(caps, "\x1b[c");
    return out;
}

std::string ProbingQuery(const Capabilities& caps, const PaletteTaking& taking)
{
    std::string out;
    const std::uint16_t loaded = LoadedBy(taking);
    for (int entry = 0; entry < 16; ++entry)
        if (loaded & (1u << entry)) out += EntrySequence(caps, entry, StandardRgbOfEntry(entry));
    for (const int entry : kProbeEntries) out += Question(caps, entry);
    out += ForPalette(caps, "\x1b[c");
    return out;
}

bool ProbeTells(const Capabilities& caps, const PaletteRecord& reported)
{
    if (!caps.directColour || caps.paletteNotDrawn) return false;
    for (const int entry : kProbeEntries) {
        const auto e = static_cast<std::size_t>(entry);
        if ((reported.reported & (1u << entry)) && reported.colour[e] != ReportedFromRgb(StandardRgbOfEntry(entry)))
            return true;
    }
    return false;
}

TakenPalette ReadTaking(const Capabilities& caps, const PaletteTaking& taking, std::span<const InputEvent> answers,
                        bool answered, bool probed)
{
    TakenPalette taken;
    taken.answered = answered;
    taken.loaded = probed ? LoadedBy(taking) : 0;
    taken.record.changed = taken.loaded;
    std::array<int, 16> seen{};
    bool stoppedHalfway = false;
    bool vt200Class = false;
    std::array<ReportedColour, 16> again{};
    for (const InputEvent& event : answers) {
        if (const auto* colour = std::get_if<PaletteColour>(&event)) {
            if (colour->entry < 0 || colour->entry > 15) continue;
            const auto e = static_cast<std::size_t>(colour->entry);
            // The first answer for an entry is the user's colour, a second one the probe's.
            if (seen[e]++ == 0) {
                taken.record.reported |= static_cast<std::uint16_t>(1u << e);
                taken.record.colour[e] = FromRgb16(colour->colour);
            } else {
                again[e] = FromRgb16(colour->colour);
            }
        } else if (const auto* cursor = std::get_if<CursorPosition>(&event)) {
            stoppedHalfway = StoppedHalfway(taking, *cursor);
        } else if (const auto* attributes = std::get_if<DeviceAttributes>(&event)) {
            // A terminal that says it is of the VT100's class (libvterm, rxvt, st) keeps
            // plain rows: the cursor of a full row, past the middle, cannot be shown on a
            // double-width line.
            vt200Class = !attributes->parameters.empty() && attributes->parameters.front() >= 61;
        }
    }
    taken.doubleWidth = stoppedHalfway && vt200Class;
    bool unchanged = false;
    for (const int entry : kProbeEntries) {
        const auto e = static_cast<std::size_t>(entry);
        const ReportedColour standard = ReportedFromRgb(StandardRgbOfEntry(entry));
        // Only an entry whose colour differed from the PC's tells anything.
        if (seen[e] >= 2 && taken.record.colour[e] != standard && again[e] == taken.record.colour[e]) unchanged = true;
    }
    if ((unchanged || caps.paletteNotDrawn) && caps.directColour) taken.form = ColourForm::Direct;
    return taken;
}

TakenPalette TakePalette(TerminalKeyboard& keyboard, const Capabilities& caps, const PaletteTaking& taking,
                         int timeoutMs)
{
    if (caps.linuxConsole) return {};
    std::vector<InputEvent> answers;
    const auto collect = [&answers](const InputEvent& event) {
        answers.push_back(event);
        return std::holds_alternative<DeviceAttributes>(event);
    };
    if (AsksDoubleWidth(taking)) keyboard.ExpectCursorReport();
    const bool answered = keyboard.Ask(TakingQuery(caps, taking), kDeviceAttributesEnd, timeoutMs, collect);
    TakenPalette taken = ReadTaking(caps, taking, answers, answered, false);
    // The change is made only once the user's colours are in: a terminal may answer a
    // question with the colour as it is after the rest of the same write (alacritty).
    if (!answered || !ProbeTells(caps, taken.record)) return taken;
    keyboard.Ask(ProbingQuery(caps, taking), kDeviceAttributesEnd, timeoutMs, collect);
    return ReadTaking(caps, taking, answers, answered, true);
}

}  // namespace kvizor::platform

/*
 * Works out what the terminal can do from its terminfo entry and the environment. ReadCapabilities
 * gathers the inputs; CapabilitiesOf and PaletteNotDrawn decide from their arguments alone, so
 * they can be run with made-up values.
 */
#include "platform/capabilities.hpp"

#include <cstdlib>
#include <string_view>

#include <term.h>

namespace kvizor::platform {

TerminfoFlags ReadTerminfo(const char* term)
{
    TerminfoFlags flags;
    if (term == nullptr || *term == '\0') return flags;
    int status = 0;
    // With a status to fill, setupterm prints nothing; -1 as the descriptor: no size is read.
    if (setupterm(term, -1, &status) != 0) return flags;  // 0 is OK
    flags.found = true;
    flags.bce = tigetflag("bce");
    flags.rgb = tigetflag("RGB");
    // Negative means RGB is not a boolean in this entry; an absent one gives 0 and skips the other
    // lookups.
    if (flags.rgb < 0) {
        // Some entries give RGB as a number (bits per colour) or a string.
        const int bits = tigetnum("RGB");
        const char* string = tigetstr("RGB");
        flags.rgb = bits > 0 || (string != nullptr && string != reinterpret_cast<char*>(-1)) ? 1 : -1;
    }
    flags.tc = tigetflag("Tc");
    // Frees what setupterm allocated, so it must follow the last lookup.
    del_curterm(cur_term);
    return flags;
}

Capabilities CapabilitiesOf(const char* term, const char* colorterm, const char* sty, const TerminfoFlags& flags)
{
    const std::string_view name = term != nullptr ? term : "";
    const std::string_view colour = colorterm != nullptr ? colorterm : "";
    Capabilities caps;
    caps.linuxConsole = name == "linux";
    caps.dumb = name == "dumb";
    // With no entry found, background erase is assumed.
    caps.backgroundErase = !flags.found || flags.bce == 1;
    caps.directColour = colour == "truecolor" || colour == "24bit" || flags.rgb == 1 || flags.tc == 1;
    // The name alone is not enough, since tmux may use a "screen" name too; STY must also be
    // non-empty.
    caps.insideScreen = name.starts_with("screen") && sty != nullptr && *sty != '\0';
    return caps;
}

bool PaletteNotDrawn(const char* konsoleVersion, const char* tmux, const char* sty)
{
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    // Inside tmux or screen an inherited KONSOLE_VERSION does not count.
    return set(konsoleVersion) && !set(tmux) && !set(sty);
}

Capabilities ReadCapabilities()
{
    const char* term = std::getenv("TERM");
    Capabilities caps = CapabilitiesOf(term, std::getenv("COLORTERM"), std::getenv("STY"), ReadTerminfo(term));
    caps.paletteNotDrawn = PaletteNotDrawn(std::getenv("KONSOLE_VERSION"), std::getenv("TMUX"), std::getenv("STY"));
    return caps;
}

}  // namespace kvizor::platform

/*
 * Works out what the terminal can do from the environment and its terminfo entry. ReadCapabilities
 * fetches the variables and flags; CapabilitiesOf and PaletteNotDrawn judge only what they are
 * passed.
 */
#include "terminal/capabilities.hpp"

#include <cstdlib>
#include <string_view>

namespace kvizor::platform {

TerminfoFlags ReadTerminfo(const char* term)
{
    if (term == nullptr || *term == '\0') return {};
    const auto folders = TerminfoFolders(std::getenv("TERMINFO"), std::getenv("HOME"), std::getenv("TERMINFO_DIRS"));
    // A missing entry and one that does not parse both end in default flags.
    const auto entry = FindTerminfoEntry(term, folders);
    if (!entry) return {};
    return ParseTerminfoEntry(*entry).value_or(TerminfoFlags{});
}

Capabilities CapabilitiesOf(const char* term, const char* colorterm, const char* sty, const TerminfoFlags& flags)
{
    const std::string_view name = term != nullptr ? term : "";
    const std::string_view colour = colorterm != nullptr ? colorterm : "";
    Capabilities caps;
    caps.linuxConsole = name == "linux";
    caps.dumb = name == "dumb";
    // Without an entry background erase is assumed; an entry that is found must state it.
    caps.backgroundErase = !flags.found || flags.bce == 1;
    caps.directColour = colour == "truecolor" || colour == "24bit" || flags.rgb == 1 || flags.tc == 1;
    // The name alone is not enough: STY, which screen sets for its sessions, must be there too.
    caps.insideScreen = name.starts_with("screen") && sty != nullptr && *sty != '\0';
    return caps;
}

bool PaletteNotDrawn(const char* konsoleVersion, const char* tmux, const char* sty)
{
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    // Programs inside tmux or screen can inherit KONSOLE_VERSION, so there it does not count.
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

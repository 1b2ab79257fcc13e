// The terminal's terminfo entry, read from the compiled database as ncurses' tic writes
// it (term(5)): the legacy format and the one with 32-bit numbers, each with its
// extended capabilities. One file is opened and read; nothing is written anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvizor::platform {

// The capabilities of one entry that the screens depend on, each 1, 0, or -1 where
// the entry lacks it, as ncurses' tigetflag gives them.
struct TerminfoFlags {
    bool found = false;  // an entry for TERM was found
    int bce = -1;        // back-colour erase, a standard boolean
    int rgb = -1;        // RGB, extended: a boolean, or direct colour given as a number or a string
    int tc = -1;         // Tc, tmux's extended boolean for direct colour
};

// The flags of one compiled entry; nothing for bytes that are not one, and for an entry
// that describes no screen (a generic or a hardcopy terminal), which ncurses refuses too.
std::optional<TerminfoFlags> ParseTerminfoEntry(std::span<const std::uint8_t> entry);

// Where the entry of `term` is looked for, in order, from TERMINFO, HOME and
// TERMINFO_DIRS (any may be null) and the system's folders; ncurses looks in the same.
std::vector<std::string> TerminfoFolders(const char* terminfo, const char* home, const char* terminfoDirs);

// The entry's bytes: the first file for `term` in `folders`, under the folder of its
// first letter, or of that letter's hexadecimal code. Nothing for a name that could
// leave the folder (a slash, a leading dot) or that no folder has.
std::optional<std::vector<std::uint8_t>> FindTerminfoEntry(std::string_view term, std::span<const std::string> folders);

}  // namespace kvizor::platform

// Asking the terminal for the colours of palette entries, so that they can be given
// back as the user had them: "ESC ] 4 ; n ; ?" for each entry, then the primary device
// attributes "ESC [ c". Every terminal answers the latter, and after the colour
// answers, so its answer ends the wait: a terminal that answers no colour query costs
// one round trip, not a time-out. Keys typed before, between and after the answers
// stay queued in the keyboard, in order.
#pragma once

#include "platform/keys.hpp"

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvizor::platform {

class TerminalKeyboard;

inline constexpr int kPaletteQueryWaitMs = 500;

struct PaletteReport {
    // The device attributes came back, so every colour answer that will come is in.
    bool answered = false;
    std::vector<int> deviceAttributes;  // their parameters ("ESC [ ? 62 ; 22 c": 62, 22)
    // The entries asked for that the terminal reported, 16 bits a channel (see Rgb16).
    std::map<int, Rgb16> colours;
};

// Turns one query sequence into the bytes written for it (GNU screen's passthrough
// wraps each one); empty: the sequence as it is.
using QueryWrapper = std::function<std::string(std::string_view sequence)>;

// The bytes written for the entries: each colour query, then the attribute request.
// The queries end with BEL, which every terminal answers in kind (rxvt-unicode ends its
// answers to queries ended by ST with a lone ESC).
std::string PaletteQuery(std::span<const int> entries, const QueryWrapper& wrap = {});

// Writes PaletteQuery(entries, wrap) and reads the answers until the device attributes
// come or timeoutMs has passed.
PaletteReport QueryPalette(TerminalKeyboard& keyboard, std::span<const int> entries,
                           int timeoutMs = kPaletteQueryWaitMs, const QueryWrapper& wrap = {});

}  // namespace kvizor::platform

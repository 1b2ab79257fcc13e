// What the bytes a program wrote to the terminal are spent on.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvizor::bench {

struct ByteKinds {
    std::size_t text = 0;         // printable characters, UTF-8
    std::size_t controls = 0;     // CR, LF, BS, BEL
    std::size_t colours = 0;      // SGR: ESC [ ... m
    std::size_t cursorMoves = 0;  // ESC [ ... H and the other cursor movements
    std::size_t erases = 0;       // ESC [ ... J, K, X
    std::size_t modes = 0;        // ESC [ ? ... h/l (cursor shown or hidden, autowrap), scroll regions, ESC 7/8
    std::size_t palette = 0;      // OSC: ESC ] ... BEL or ESC \  (palette loads and resets)
};

ByteKinds KindsOf(std::string_view bytes);

}  // namespace kvizor::bench

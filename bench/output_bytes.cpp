/*
 * Walks once through terminal output and adds each byte to one count, so that a screen's size can
 * be split by purpose. An escape sequence is counted whole, with its introducer and its end.
 */
#include "output_bytes.hpp"

namespace kvizor::bench {

ByteKinds KindsOf(std::string_view b)
{
    ByteKinds k;
    std::size_t i = 0;
    while (i < b.size()) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c == 0x1b && i + 1 < b.size() && b[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < b.size() &&
                   (static_cast<unsigned char>(b[end]) < 0x40 || static_cast<unsigned char>(b[end]) > 0x7e))
                ++end;
            // A sequence cut off by the end of the data counts up to there.
            const std::size_t length = (end < b.size() ? end + 1 : end) - i;
            const char final = end < b.size() ? b[end] : '\0';
            const bool isPrivate = i + 2 < b.size() && b[i + 2] == '?';
            // The order decides: ESC[31m adds 5 to colours, ESC[?25h adds 6 to modes.
            if (final == 'm') k.colours += length;
            else if (isPrivate || final == 'r') k.modes += length;
            else if (final == 'J' || final == 'K' || final == 'X') k.erases += length;
            else k.cursorMoves += length;
            i += length;
        } else if (c == 0x1b && i + 1 < b.size() && b[i + 1] == ']') {
            std::size_t end = i + 2;
            while (end < b.size() && b[end] != '\a' && !(b[end] == 0x1b && end + 1 < b.size() && b[end + 1] == '\\'))
                ++end;
            // The end mark is one byte for BEL, two for ESC \.
            end = end < b.size() ? end + (b[end] == '\a' ? 1 : 2) : end;
            k.palette += end - i;
            i = end;
        } else if (c == 0x1b) {
            k.modes += i + 1 < b.size() ? 2 : 1;
            i += 2;
        } else if (c < 0x20 || c == 0x7f) {
            ++k.controls;
            ++i;
        } else {
            // Bytes, not characters: a Cyrillic letter in UTF-8 adds 2.
            ++k.text;
            ++i;
        }
    }
    return k;
}

}  // namespace kvizor::bench

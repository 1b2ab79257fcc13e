// UTF-8, the terminal's encoding: a Unicode scalar value as its one to four bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvizor::utf8 {

struct Encoded {
    std::array<char, 4> bytes;
    std::uint8_t size;
    // The view points into this object's own bytes, so it must not outlive it; size leaves out the
    // unused zero bytes.
    constexpr std::string_view view() const { return {bytes.data(), size}; }
};

constexpr Encoded Encode(char32_t c)
{
    Encoded e{};
    if (c < 0x80) {
        e.bytes[0] = static_cast<char>(c);
        e.size = 1;
    } else if (c < 0x800) {
        // U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits, 0x29, give 0xA9.
        e.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        e.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        e.size = 2;
    } else if (c < 0x10000) {
        e.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        e.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        e.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        e.size = 3;
    } else {
        e.bytes[0] = static_cast<char>(0xF0 | (c >> 18));
        e.bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        e.bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        e.bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        e.size = 4;
    }
    return e;
}

// The temporary Encoded lives until the end of the whole expression, so its view is still valid
// while += copies the bytes.
inline void Append(std::string& out, char32_t c) { out += Encode(c).view(); }

}  // namespace kvizor::utf8

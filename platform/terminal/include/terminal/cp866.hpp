// Code page 866, the PC's Cyrillic character set, and its way to and from UTF-8.
//
// Every text inside the programs is code page 866 bytes; conversion happens only at
// the terminal. Texts written in the source as UTF-8 become code page 866 at compile
// time through the _cp866 literal, so a character outside the code page fails the build.
#pragma once

#include "terminal/utf8.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvizor::cp866 {

inline constexpr std::array<char32_t, 256> kToUnicode = {
#include "cp866.tbl"
};

// The UTF-8 bytes of the glyph the PC shows for each byte.
inline constexpr std::array<utf8::Encoded, 256> kGlyphs = [] {
    std::array<utf8::Encoded, 256> glyphs{};
    for (std::size_t b = 0; b < 256; ++b) glyphs[b] = utf8::Encode(kToUnicode[b]);
    return glyphs;
}();

inline std::string_view GlyphOf(std::uint8_t b) { return kGlyphs[b].view(); }

// Appends the UTF-8 form of code page 866 text.
void AppendUtf8(std::string& out, std::string_view cp866Text);
std::string ToUtf8(std::string_view cp866Text);

// The code page 866 byte of a character typed on the keyboard. Only printable
// characters map: the control glyphs (a typed smiley is no Ctrl+A) have no code.
constexpr std::optional<std::uint8_t> FromTyped(char32_t c)
{
    if (c >= 0x20 && c < 0x7F) return static_cast<std::uint8_t>(c);
    for (std::size_t b = 128; b < 256; ++b)
        if (kToUnicode[b] == c) return static_cast<std::uint8_t>(b);
    return std::nullopt;
}

// Decodes UTF-8 text written in the source into code page 866. Any character of the
// code page is taken, control glyphs excepted; anything else is an error.
template <std::size_t N>
struct SourceText {
    char32_t chars[N]{};
    std::size_t size = 0;

    consteval SourceText(const char (&utf8)[N])
    {
        for (std::size_t i = 0; i + 1 < N;) {
            const auto lead = static_cast<unsigned char>(utf8[i]);
            char32_t c = 0;
            std::size_t extra = 0;
            if (lead < 0x80) c = lead;
            else if ((lead & 0xE0) == 0xC0) {
                c = lead & 0x1F;
                extra = 1;
            } else if ((lead & 0xF0) == 0xE0) {
                c = lead & 0x0F;
                extra = 2;
            } else throw "text outside code page 866";
            if (i + extra + 1 >= N) throw "truncated UTF-8";
            for (std::size_t k = 1; k <= extra; ++k) {
                const auto cont = static_cast<unsigned char>(utf8[i + k]);
                if ((cont & 0xC0) != 0x80) throw "malformed UTF-8";
                c = (c << 6) | (cont & 0x3F);
            }
            chars[size++] = c;
            i += extra + 1;
        }
    }
};

template <SourceText text>
struct Encoded {
    static constexpr auto bytes = [] {
        std::array<char, text.size> out{};
        for (std::size_t i = 0; i < text.size; ++i) {
            const char32_t c = text.chars[i];
            if (c < 0x20 || c == 0x7F) throw "control character in text";
            const auto b = FromTyped(c);
            if (!b) throw "character outside code page 866";
            out[i] = static_cast<char>(*b);
        }
        return out;
    }();
};

}  // namespace kvizor::cp866

namespace kvizor::cp866_literals {

// "Текст"_cp866 is the code page 866 form of the text, made at compile time.
template <kvizor::cp866::SourceText text>
consteval std::string_view operator""_cp866()
{
    const auto& bytes = kvizor::cp866::Encoded<text>::bytes;
    return {bytes.data(), bytes.size()};
}

}  // namespace kvizor::cp866_literals

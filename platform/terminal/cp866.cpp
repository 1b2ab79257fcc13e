/*
 * Turns CP866 text into UTF-8, one glyph for each byte.
 */
#include "terminal/cp866.hpp"

namespace kvizor::cp866 {

void AppendUtf8(std::string& out, std::string_view cp866Text)
{
    // The cast keeps bytes from 0x80 up from going negative where char is signed.
    for (const char c : cp866Text) out += GlyphOf(static_cast<std::uint8_t>(c));
}

std::string ToUtf8(std::string_view cp866Text)
{
    std::string out;
    out.reserve(cp866Text.size() * 2);
    AppendUtf8(out, cp866Text);
    return out;
}

}  // namespace kvizor::cp866

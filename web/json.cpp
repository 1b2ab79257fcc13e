/*
 * Builds a quoted JSON string one UTF-8 sequence at a time, so stray bytes in the input never
 * reach the output.
 */
#include "web/json.hpp"

#include "web/utf8_text.hpp"

#include <cstdio>

namespace kvizor::web {

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        const char c = text[0];
        if (length > 1) {
            out.append(text.substr(0, length));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
        text.remove_prefix(length);
    }
    return out + '"';
}

}  // namespace kvizor::web

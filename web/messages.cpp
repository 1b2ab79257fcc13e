/*
 * Turns text sent by a client into typed values, or refuses it. ParseClientMessage picks the kind
 * of message by its first byte; an 'h' body is cut into name=value pairs whose values go through
 * PercentDecoded and, for the two names, on to CleanName, so length limits on those values apply
 * after decoding. QueryValue uses the same decoding to fetch a single value from a query string.
 * No state is kept between calls.
 */
#include "web/messages.hpp"

#include "web/utf8_text.hpp"

#include <charconv>

namespace kvizor::web {
namespace {

// Needs at least two bytes, which the caller checks. The casts stop bytes from 0x80 up being
// sign-extended into the high half: 01 2C gives 300.
std::uint16_t BigEndian16(std::string_view two)
{
    return static_cast<std::uint16_t>((static_cast<unsigned char>(two[0]) << 8) | static_cast<unsigned char>(two[1]));
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> PercentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else {
            // Both digits must be there: for "%4" the size is 2, so 0 + 2 >= 2 refuses it before
            // text[i + 2] is read.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // "%C3" gives 12 * 16 + 3 = 195, one raw byte. The result may therefore hold controls
            // or broken UTF-8.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

// The length of the UTF-8 sequence at the start of text when it is a valid one and no
// control (C0, DEL or C1), 0 otherwise.
std::size_t PrintableSequence(std::string_view text)
{
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (length == 1 && (lead < 0x20 || lead == 0x7F)) return 0;
    if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) return 0;  // C1
    return length;
}

}  // namespace

std::optional<std::string> QueryValue(std::string_view query, std::string_view name)
{
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        // Names are compared as sent, without decoding, and the first match decides. With no '='
        // equals is npos, so the whole pair is the name and the value is empty. A value that fails
        // to decode gives nullopt, the same as a missing name.
        if (pair.substr(0, equals) == name)
            return PercentDecoded(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Blanks are held back in `blank` until a printable character follows, so runs shrink to one and
// both ends are trimmed. `most` counts UTF-8 sequences, not bytes.
std::string CleanName(std::string_view text, std::size_t most)
{
    std::string out;
    std::size_t characters = 0;
    bool blank = false;
    while (!text.empty() && characters < most) {
        const std::size_t length = PrintableSequence(text);
        if (length == 0) {
            // A control is as good as a blank between words; other bytes go.
            if (static_cast<unsigned char>(text[0]) < 0x20) blank = !out.empty();
            // Dropping one byte at a time finds the next valid sequence again after broken UTF-8.
            text.remove_prefix(1);
            continue;
        }
        if (length == 1 && text[0] == ' ') {
            blank = !out.empty();
        } else {
            // A blank goes in only if the character after it fits too, so the name cannot end in
            // one. With most 3, "ab c" has two characters at this point, 2 + 1 < 3 fails, and the
            // result is "abc".
            if (blank && characters + 1 < most) {
                out += ' ';
                ++characters;
            }
            blank = false;
            out.append(text.substr(0, length));
            ++characters;
        }
        text.remove_prefix(length);
    }
    return out;
}

ClientMessage ParseClientMessage(std::string_view message)
{
    if (message.empty()) return Malformed{};
    const std::string_view body = message.substr(1);
    switch (message[0]) {
    case 'i':
        if (body.empty()) return Malformed{};
        return Keys{body};
    case 'r': {
        // Two numbers of two bytes, columns first, high byte first: 00 50 00 18 is 80 columns by
        // 24 rows.
        if (body.size() != 4) return Malformed{};
        const Resize size{BigEndian16(body.substr(0, 2)), BigEndian16(body.substr(2, 2))};
        if (size.cols < 1 || size.cols > kMaxSide || size.rows < 1 || size.rows > kMaxSide) return Malformed{};
        return size;
    }
    case 'h': {
        if (body.size() > 2048) return Malformed{};
        Hello hello;
        for (std::string_view rest = body; !rest.empty();) {
            const auto amp = rest.find('&');
            const std::string_view pair = rest.substr(0, amp);
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
            const auto equals = pair.find('=');
            const std::string_view name = pair.substr(0, equals);
            const auto value = PercentDecoded(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
            // Checked before the name is looked at, so a bad escape under an unknown name refuses
            // the message as well. Unknown names that decode are skipped, and a repeated one
            // overwrites the earlier value.
            if (!value) return Malformed{};
            if (name == "name") {
                hello.pupil = CleanName(*value, kMaxPupilName);
            } else if (name == "class") {
                hello.className = CleanName(*value, kMaxClassName);
            } else if (name == "resume") {
                if (value->size() > 80) return Malformed{};
                hello.resume = *value;
            } else if (name == "keys") {
                const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), hello.keys);
                // from_chars stops at the first character that is no digit, so "12x" is caught by
                // end, and a number too large by error.
                if (value->empty() || error != std::errc() || end != value->data() + value->size()) return Malformed{};
            }
        }
        return hello;
    }
    default: return Malformed{};
    }
}

}  // namespace kvizor::web

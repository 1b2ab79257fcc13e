// Fuzz target: web::ParseClientMessage, the server's reading of what a page sends,
// against the framing read a second way, byte by byte; a hello by what its names may
// hold, and its resume and keys read a second way when written without escapes. The
// input is one message.
#include "check.hpp"
#include "web/messages.hpp"

#include <cstddef>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

namespace {

using namespace kvizor::web;

// The framing as the page writes it: 'i' and at least one byte, or 'r' and exactly
// four bytes holding two sizes from 1 to kMaxSide.
ClientMessage Reference(const std::string& m)
{
    if (m.size() >= 2 && m[0] == 'i') return Keys{std::string_view(m).substr(1)};
    if (m.size() == 5 && m[0] == 'r') {
        const unsigned cols = static_cast<unsigned char>(m[1]) * 256u + static_cast<unsigned char>(m[2]);
        const unsigned rows = static_cast<unsigned char>(m[3]) * 256u + static_cast<unsigned char>(m[4]);
        if (cols >= 1 && cols <= kMaxSide && rows >= 1 && rows <= kMaxSide)
            return Resize{static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)};
    }
    return Malformed{};
}

// The number of UTF-8 characters in text, when it is valid UTF-8 holding no control
// and no blank at either end or two together; -1 otherwise.
long FitName(std::string_view text)
{
    long characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > text.size()) return -1;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return -1;
            c = c << 6 | (next & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return -1;
        i += length;
    }
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.find("  ") != std::string_view::npos))
        return -1;
    return characters;
}

// The raw value of the last pair of the query named `name` (the one that counts), "" for
// a pair without '='; nothing when there is no such pair.
std::optional<std::string_view> LastRaw(std::string_view query, std::string_view name)
{
    std::optional<std::string_view> found;
    for (std::size_t start = 0; start <= query.size();) {
        const std::size_t amp = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, amp - start);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) == name && !pair.empty())
            found = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        start = amp + 1;
    }
    return found;
}

// The key count a hello's keys value gives, by strtoull: digits only, at least one, and
// within 64 bits; nothing otherwise.
std::optional<std::uint64_t> KeyCount(std::string_view raw)
{
    if (raw.empty() || raw.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const std::string digits(raw);
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string message(reinterpret_cast<const char*>(data), size);
    const ClientMessage got = ParseClientMessage(message);
    const std::string shown = kvizor::fuzz::Visible(message);
    if (!message.empty() && message[0] == 'h') {
        FUZZ_CHECK(std::holds_alternative<Hello>(got) || std::holds_alternative<Malformed>(got),
                   "message \"%s\": a hello read as something else", shown.c_str());
        if (const auto* hello = std::get_if<Hello>(&got)) {
            const long pupil = FitName(hello->pupil);
            const long className = FitName(hello->className);
            FUZZ_CHECK(pupil >= 0 && pupil <= static_cast<long>(kMaxPupilName), "message \"%s\": pupil %s",
                       shown.c_str(), kvizor::fuzz::Visible(hello->pupil).c_str());
            FUZZ_CHECK(className >= 0 && className <= static_cast<long>(kMaxClassName), "message \"%s\": class %s",
                       shown.c_str(), kvizor::fuzz::Visible(hello->className).c_str());
            FUZZ_CHECK(hello->resume.size() <= 80, "message \"%s\": a resume of %zu bytes", shown.c_str(),
                       hello->resume.size());
        }
        const std::string_view query = std::string_view(message).substr(1);
        const auto keys = LastRaw(query, "keys");
        if (keys && keys->find('%') == std::string_view::npos) {
            const auto count = KeyCount(*keys);
            if (!count)
                FUZZ_CHECK(std::holds_alternative<Malformed>(got), "message \"%s\": keys \"%s\" taken",
                           shown.c_str(), kvizor::fuzz::Visible(*keys).c_str());
            else if (const auto* hello = std::get_if<Hello>(&got))
                FUZZ_CHECK(hello->keys == *count, "message \"%s\": keys %llu, strtoull %llu", shown.c_str(),
                           static_cast<unsigned long long>(hello->keys), static_cast<unsigned long long>(*count));
        }
        if (const auto* hello = std::get_if<Hello>(&got)) {
            if (!keys) FUZZ_CHECK(hello->keys == 0, "message \"%s\": keys without a keys pair", shown.c_str());
            const auto resume = LastRaw(query, "resume");
            if (!resume)
                FUZZ_CHECK(hello->resume.empty(), "message \"%s\": a resume without its pair", shown.c_str());
            else if (resume->find_first_of("%+") == std::string_view::npos)
                FUZZ_CHECK(hello->resume == *resume, "message \"%s\": resume \"%s\"", shown.c_str(),
                           kvizor::fuzz::Visible(hello->resume).c_str());
        }
        return 0;
    }
    const ClientMessage expected = Reference(message);
    FUZZ_CHECK(got.index() == expected.index(), "message \"%s\": kind %zu, the reference %zu", shown.c_str(),
               got.index(), expected.index());
    if (const auto* keys = std::get_if<Keys>(&got)) {
        // The keys are the message's own bytes after the type, none lost or added.
        FUZZ_CHECK(keys->bytes == std::get<Keys>(expected).bytes, "message \"%s\": other keys", shown.c_str());
        FUZZ_CHECK(keys->bytes.data() == message.data() + 1, "message \"%s\": keys not in the message", shown.c_str());
    } else if (const auto* resize = std::get_if<Resize>(&got)) {
        FUZZ_CHECK(*resize == std::get<Resize>(expected), "message \"%s\": resize %ux%u", shown.c_str(),
                   unsigned{resize->cols}, unsigned{resize->rows});
    }
    return 0;
}

// Fuzz target: web::ParseClientMessage, the server's reading of what a page sends,
// against the framing read a second way, byte by byte. The input is one message.
#include "check.hpp"
#include "web/messages.hpp"

#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string message(reinterpret_cast<const char*>(data), size);
    const ClientMessage got = ParseClientMessage(message);
    const ClientMessage expected = Reference(message);
    const std::string shown = kvizor::fuzz::Visible(message);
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

/*
 * Turns one message from the page into Keys, Resize or Malformed: the first byte picks the type
 * and the rest is checked as its body.
 */
#include "web/messages.hpp"

namespace kvizor::web {
namespace {

std::uint16_t BigEndian16(std::string_view two)
{
    // Without the casts a byte from 0x80 up could be negative and spoil the sum. The bytes 0x01
    // 0x2C give 256 + 44 = 300.
    return static_cast<std::uint16_t>((static_cast<unsigned char>(two[0]) << 8) | static_cast<unsigned char>(two[1]));
}

}  // namespace

ClientMessage ParseClientMessage(std::string_view message)
{
    if (message.empty()) return Malformed{};
    const std::string_view body = message.substr(1);
    switch (message[0]) {
    case 'i':
        if (body.empty()) return Malformed{};
        return Keys{body};
    case 'r': {
        if (body.size() != 4) return Malformed{};
        const Resize size{BigEndian16(body.substr(0, 2)), BigEndian16(body.substr(2, 2))};
        if (size.cols < 1 || size.cols > kMaxSide || size.rows < 1 || size.rows > kMaxSide) return Malformed{};
        return size;
    }
    default: return Malformed{};
    }
}

}  // namespace kvizor::web

// The messages the page sends the server, one WebSocket binary message each:
//
//   'i' followed by 1 or more bytes    keys: the bytes go to the session's terminal as they are
//   'r' cols(2) rows(2)                a resize, both big-endian, each 1 to kMaxSide
//
// Anything else (an empty message, another type, a resize of another length or out of
// range) is malformed and ends the session. The server sends the page only the
// terminal's bytes, as binary messages, and says why a session ended in the close frame.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace kvizor::web {

inline constexpr int kMaxSide = 500;

struct Keys {
    std::string_view bytes;  // into the message parsed
};
struct Resize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const Resize&, const Resize&) = default;
};
struct Malformed {};

using ClientMessage = std::variant<Keys, Resize, Malformed>;

ClientMessage ParseClientMessage(std::string_view message);

}  // namespace kvizor::web

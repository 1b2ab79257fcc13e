// The messages between the page and the server.
//
// The page sends binary WebSocket messages, each with a type byte:
//
//   'h' and a query string        the hello, first and once: name=..&class=..&resume=..&keys=..
//                                 (percent-encoded UTF-8; each part may be missing)
//   'i' followed by 1 or more bytes    keys: the bytes go to the session's terminal as they are
//   'r' cols(2) rows(2)                a resize, both big-endian, each 1 to kMaxSide
//
// Anything else (an empty message, another type, a resize of another length or out of
// range, a second hello) is malformed and closes the connection. The server sends the
// terminal's bytes as binary messages, and JSON objects as text messages: "session",
// "beat", "mode", "test" and "end" (pupil_session.hpp says what each holds).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kvizor::web {

inline constexpr int kMaxSide = 500;
inline constexpr std::size_t kMaxPupilName = 60;  // characters, not bytes
inline constexpr std::size_t kMaxClassName = 20;

struct Keys {
    std::string_view bytes;  // into the message parsed
};
struct Resize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const Resize&, const Resize&) = default;
};
struct Hello {
    std::string pupil;       // trimmed, at most kMaxPupilName characters of valid UTF-8, no controls
    std::string className;   // the same, at most kMaxClassName
    std::string resume;      // the key of a session to go back to, as the server gave it; may be empty
    std::uint64_t keys = 0;  // the key bytes of that session the page knows the server has
    friend bool operator==(const Hello&, const Hello&) = default;
};
struct Malformed {};

using ClientMessage = std::variant<Keys, Resize, Hello, Malformed>;

ClientMessage ParseClientMessage(std::string_view message);

// The value of name in a query string ("a=1&b=2"), percent- and plus-decoded; nullopt
// when it is missing or badly encoded.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name);

// A name as a person typed it, fit to keep and show: white space at the ends taken
// off, runs of it made one blank, controls and invalid UTF-8 dropped, at most `most`
// characters.
std::string CleanName(std::string_view text, std::size_t most);

}  // namespace kvizor::web

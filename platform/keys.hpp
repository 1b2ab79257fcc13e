// Keys as the programs see them, and the decoder that turns terminal bytes into keys.
//
// The decoder is pure: bytes and "time passed" go in, keys come out. It never touches
// a file descriptor, so every terminal key form can be tested as data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvizor::platform {

enum class KeyCode : int {
    Char = 0,  // a character key; Key::ch holds it (control characters below 32 included)
    Up = 1000,
    Down,
    Left,
    Right,
    Home,
    End,
    Insert,
    Delete,
    PageUp,
    PageDown,
    Centre,  // keypad 5 without NumLock
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Break,   // Ctrl-Break, reported apart from the queue
    Hangup,  // the terminal went away: end of input, EIO or SIGHUP
};

enum Modifier : std::uint8_t { kNoModifier = 0, kShift = 1, kAlt = 2, kCtrl = 4 };

struct Key {
    KeyCode code = KeyCode::Char;
    char32_t ch = 0;  // for KeyCode::Char: the Unicode character or control code
    std::uint8_t modifiers = kNoModifier;

    static constexpr Key Character(char32_t c, std::uint8_t mods = kNoModifier) { return {KeyCode::Char, c, mods}; }
    static constexpr Key Special(KeyCode code, std::uint8_t mods = kNoModifier) { return {code, 0, mods}; }
    bool IsChar(char32_t c) const { return code == KeyCode::Char && ch == c && modifiers == kNoModifier; }
    friend bool operator==(const Key&, const Key&) = default;
};

std::string Describe(const Key& key);  // for test output: "Ctrl+Left", "'a'", "^C"

// One terminal key form: the bytes a terminal sends and the key they mean.
struct KeyForm {
    std::string_view bytes;
    Key key;
};

// Every multi-byte key form the decoder knows, without modifiers. The xterm forms with
// a modifier parameter ("ESC [ 1 ; 5 D", "ESC [ 3 ; 2 ~") are decoded from these rows.
std::span<const KeyForm> KeyForms();

class KeyDecoder {
public:
    // Feeds one byte from the terminal. Gives the key this byte completes, if any.
    std::optional<Key> Feed(std::uint8_t byte);

    // True while the bytes fed so far are the start of a longer form: the caller waits
    // a short while for more before it calls TimeOut.
    bool NeedsMore() const { return !pending_.empty(); }

    // No more bytes came in time: an Esc alone is the Esc key, an Esc and a character
    // is Alt with that character; a torn sequence is dropped.
    std::optional<Key> TimeOut();

    // Forgets every form begun, a UTF-8 character included.
    void Reset()
    {
        pending_.clear();
        discarding_ = false;
        utf8Remaining_ = 0;
    }

private:
    std::optional<Key> Complete();
    std::optional<Key> FeedUtf8(std::uint8_t byte, std::uint8_t modifiers);

    static constexpr std::size_t kMaxSequence = 16;  // no key form is longer

    std::string pending_;     // an escape sequence in progress
    bool discarding_ = false; // a sequence too long to be a key, swallowed to its end
    char32_t utf8Char_ = 0;   // a UTF-8 character in progress
    int utf8Remaining_ = 0;
    char32_t utf8Minimum_ = 0;  // the smallest character of the form begun
    std::uint8_t utf8Modifiers_ = kNoModifier;
};

}  // namespace kvizor::platform

// Keys as the programs see them, and the decoder that turns terminal bytes into keys
// and into the terminal's answers to queries.
//
// The decoder is pure: bytes and "time passed" go in, events come out. It never touches
// a file descriptor, so every terminal key form and every answer can be tested as data.
// A control sequence is parsed once into its parameters, intermediates and final byte;
// the key table and the answers are read from that.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

// The terminal's answers. They arrive in the same stream as the keys.

// "ESC [ row ; column R", the answer to "ESC [ 6 n".
struct CursorPosition {
    int row;     // 1-based, as the terminal reports it
    int column;  // 1-based
    friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// A colour with 16 bits per channel, as X11 colour strings carry it: a
// terminal's "rgb:cd/00/00" and "rgb:cdcd/0000/0000" are the same colour 0xCDCD.
struct Rgb16 {
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    friend bool operator==(const Rgb16&, const Rgb16&) = default;
};

// "ESC ] 4 ; entry ; rgb:R/G/B" ended by BEL or ST, the answer to "ESC ] 4 ; entry ; ?".
struct PaletteColour {
    int entry;
    Rgb16 colour;
    friend bool operator==(const PaletteColour&, const PaletteColour&) = default;
};

// "ESC [ ? parameters c", the primary device attributes, the answer to "ESC [ c".
struct DeviceAttributes {
    std::vector<int> parameters;
    friend bool operator==(const DeviceAttributes&, const DeviceAttributes&) = default;
};

using InputEvent = std::variant<Key, CursorPosition, PaletteColour, DeviceAttributes>;

std::string Describe(const InputEvent& event);  // for test output

// Reads an X11 colour string "rgb:R/G/B" (1 to 4 hex digits a channel) or
// "rgba:R/G/B/A" (the alpha ignored), each channel scaled to 16 bits.
std::optional<Rgb16> ParseX11Colour(std::string_view text);

class KeyDecoder {
public:
    // Feeds one byte from the terminal. Gives the key or the answer it completes, if any.
    // Sequences that are neither (a mouse report, an answer nobody reads, one too long
    // to be either) are swallowed whole, so that none of it turns into typed characters.
    std::optional<InputEvent> Feed(std::uint8_t byte);

    // True while the bytes fed so far are the start of a longer form: the caller waits
    // a short while for more before it calls TimeOut.
    bool NeedsMore() const { return state_ != State::Ground || utf8Remaining_ > 0; }
    // True once the form begun is past its introducer ("ESC [ 1", "ESC ] 4"): no person
    // types that fast, so the rest is worth a longer wait than an Esc alone.
    bool InSequence() const
    {
        return state_ == State::Mouse || state_ == State::LinuxFunction || state_ == State::StringEscape ||
               (state_ != State::Ground && sequence_.size() > 2);
    }

    // No more bytes came in time: an Esc alone is the Esc key, an Esc and a character
    // is Alt with that character; a torn sequence is dropped.
    std::optional<Key> TimeOut();

    // A cursor position query was sent: until its answer comes, "ESC [ 1 ; m R" is that
    // answer (row 1) rather than F3 with the modifiers m (xterm's Shift+F3 and so on).
    void ExpectCursorReport() { ++cursorReportsExpected_; }

    // Forgets every form begun, a UTF-8 character included. A query asked stays asked.
    void Reset()
    {
        state_ = State::Ground;
        sequence_.clear();
        discarding_ = false;
        utf8Remaining_ = 0;
    }

private:
    enum class State {
        Ground,
        Escape,         // ESC
        Csi,            // ESC [
        LinuxFunction,  // ESC [ [, then one letter
        Ss3,            // ESC O
        Mouse,          // ESC [ M, then three raw bytes
        String,         // ESC ] (OSC) or ESC P (DCS), up to BEL or ST
        StringEscape,   // an ESC inside a string: the string terminator if a backslash follows
    };

    std::optional<InputEvent> CompleteCsi();
    std::optional<InputEvent> CompleteSs3();
    std::optional<InputEvent> CompleteString();
    std::optional<InputEvent> Abandon(std::uint8_t byte);
    std::optional<InputEvent> FeedUtf8(std::uint8_t byte, std::uint8_t modifiers);

    static constexpr std::size_t kMaxSequence = 64;  // no key or answer read here is longer
    static constexpr std::size_t kMaxString = 512;

    State state_ = State::Ground;
    std::string sequence_;     // the control sequence in progress, from its ESC
    bool discarding_ = false;  // a sequence too long to read, swallowed to its end
    int mouseBytes_ = 0;
    int cursorReportsExpected_ = 0;
    char32_t utf8Char_ = 0;  // a UTF-8 character in progress
    int utf8Remaining_ = 0;
    char32_t utf8Minimum_ = 0;  // the smallest character of the form begun
    std::uint8_t utf8Modifiers_ = kNoModifier;
};

}  // namespace kvizor::platform

#include "terminal/keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace kvizor::platform {
namespace {

constexpr Key K(KeyCode code) { return Key::Special(code); }

// The terminal key forms, one row each. xterm and VT220 send CSI ("ESC [") and SS3
// ("ESC O") forms, rxvt adds its own shifted forms, the Linux console "ESC [ [".
constexpr std::array kForms{
    // Cursor keys: normal mode (CSI) and application mode (SS3).
    KeyForm{"\x1b[A", K(KeyCode::Up)},
    KeyForm{"\x1b[B", K(KeyCode::Down)},
    KeyForm{"\x1b[C", K(KeyCode::Right)},
    KeyForm{"\x1b[D", K(KeyCode::Left)},
    KeyForm{"\x1bOA", K(KeyCode::Up)},
    KeyForm{"\x1bOB", K(KeyCode::Down)},
    KeyForm{"\x1bOC", K(KeyCode::Right)},
    KeyForm{"\x1bOD", K(KeyCode::Left)},
    // rxvt: Shift+arrows as lowercase CSI, Ctrl+arrows as lowercase SS3.
    KeyForm{"\x1b[a", Key::Special(KeyCode::Up, kShift)},
    KeyForm{"\x1b[b", Key::Special(KeyCode::Down, kShift)},
    KeyForm{"\x1b[c", Key::Special(KeyCode::Right, kShift)},
    KeyForm{"\x1b[d", Key::Special(KeyCode::Left, kShift)},
    KeyForm{"\x1bOa", Key::Special(KeyCode::Up, kCtrl)},
    KeyForm{"\x1bOb", Key::Special(KeyCode::Down, kCtrl)},
    KeyForm{"\x1bOc", Key::Special(KeyCode::Right, kCtrl)},
    KeyForm{"\x1bOd", Key::Special(KeyCode::Left, kCtrl)},
    // Home, End and the keypad centre: xterm.
    KeyForm{"\x1b[H", K(KeyCode::Home)},
    KeyForm{"\x1b[F", K(KeyCode::End)},
    KeyForm{"\x1b[E", K(KeyCode::Centre)},
    KeyForm{"\x1bOH", K(KeyCode::Home)},
    KeyForm{"\x1bOF", K(KeyCode::End)},
    KeyForm{"\x1bOE", K(KeyCode::Centre)},
    KeyForm{"\x1b[G", K(KeyCode::Centre)},  // Linux console
    // The editing keys: VT220 and Linux console (1, 4), rxvt (7, 8).
    KeyForm{"\x1b[1~", K(KeyCode::Home)},
    KeyForm{"\x1b[2~", K(KeyCode::Insert)},
    KeyForm{"\x1b[3~", K(KeyCode::Delete)},
    KeyForm{"\x1b[4~", K(KeyCode::End)},
    KeyForm{"\x1b[5~", K(KeyCode::PageUp)},
    KeyForm{"\x1b[6~", K(KeyCode::PageDown)},
    KeyForm{"\x1b[7~", K(KeyCode::Home)},
    KeyForm{"\x1b[8~", K(KeyCode::End)},
    // Function keys: xterm SS3 for F1-F4 (CSI with a modifier), VT220 and rxvt CSI n ~,
    // the Linux console "ESC [ [" A to E for F1 to F5.
    KeyForm{"\x1bOP", K(KeyCode::F1)},
    KeyForm{"\x1bOQ", K(KeyCode::F2)},
    KeyForm{"\x1bOR", K(KeyCode::F3)},
    KeyForm{"\x1bOS", K(KeyCode::F4)},
    KeyForm{"\x1b[P", K(KeyCode::F1)},
    KeyForm{"\x1b[Q", K(KeyCode::F2)},
    KeyForm{"\x1b[R", K(KeyCode::F3)},
    KeyForm{"\x1b[S", K(KeyCode::F4)},
    KeyForm{"\x1b[11~", K(KeyCode::F1)},
    KeyForm{"\x1b[12~", K(KeyCode::F2)},
    KeyForm{"\x1b[13~", K(KeyCode::F3)},
    KeyForm{"\x1b[14~", K(KeyCode::F4)},
    KeyForm{"\x1b[15~", K(KeyCode::F5)},
    KeyForm{"\x1b[17~", K(KeyCode::F6)},
    KeyForm{"\x1b[18~", K(KeyCode::F7)},
    KeyForm{"\x1b[19~", K(KeyCode::F8)},
    KeyForm{"\x1b[20~", K(KeyCode::F9)},
    KeyForm{"\x1b[21~", K(KeyCode::F10)},
    KeyForm{"\x1b[23~", K(KeyCode::F11)},
    KeyForm{"\x1b[24~", K(KeyCode::F12)},
    KeyForm{"\x1b[[A", K(KeyCode::F1)},
    KeyForm{"\x1b[[B", K(KeyCode::F2)},
    KeyForm{"\x1b[[C", K(KeyCode::F3)},
    KeyForm{"\x1b[[D", K(KeyCode::F4)},
    KeyForm{"\x1b[[E", K(KeyCode::F5)},
};

std::optional<Key> Lookup(std::string_view bytes, std::uint8_t modifiers)
{
    for (const auto& form : kForms) {
        if (form.bytes == bytes) {
            Key key = form.key;
            key.modifiers |= modifiers;
            return key;
        }
    }
    return std::nullopt;
}

// xterm's modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta.
std::uint8_t XtermModifiers(int value)
{
    if (value < 2) return kNoModifier;
    const int bits = value - 1;
    std::uint8_t mods = kNoModifier;
    if (bits & 1) mods |= kShift;
    if (bits & (2 | 8)) mods |= kAlt;
    if (bits & 4) mods |= kCtrl;
    return mods;
}

bool IsModifierParameter(int value) { return value >= 2 && value <= 16; }

constexpr int kMissing = -1;  // a parameter left empty ("ESC [ ; 5 H")
constexpr int kLargestParameter = 99999;

// A control sequence read once: an optional private marker ('<' to '?'), numeric
// parameters separated by ';' (a ':' sub-parameter is skipped), intermediate bytes
// (0x20 to 0x2F) and the final byte. Null when its bytes are in no such order.
struct ControlSequence {
    char marker = 0;
    std::vector<int> parameters;
    std::string intermediates;
    char final = 0;
};

std::optional<ControlSequence> ParseControlSequence(std::string_view body)
{
    ControlSequence out;
    if (body.empty()) return std::nullopt;
    out.final = body.back();
    body.remove_suffix(1);
    std::size_t i = 0;
    if (i < body.size() && body[i] >= '<' && body[i] <= '?') out.marker = body[i++];
    bool inSubParameter = false;
    for (; i < body.size() && body[i] >= '0' && body[i] <= ';'; ++i) {
        const char c = body[i];
        if (out.parameters.empty()) out.parameters.push_back(kMissing);
        if (c == ';') {
            out.parameters.push_back(kMissing);
            inSubParameter = false;
        } else if (c == ':') {
            inSubParameter = true;
        } else if (!inSubParameter) {
            int& value = out.parameters.back();
            value = std::min(kLargestParameter, (value == kMissing ? 0 : value) * 10 + (c - '0'));
        }
    }
    for (; i < body.size() && body[i] >= 0x20 && body[i] <= 0x2F; ++i) out.intermediates += body[i];
    if (i != body.size()) return std::nullopt;
    return out;
}

int Parameter(const ControlSequence& sequence, std::size_t index)
{
    return index < sequence.parameters.size() ? sequence.parameters[index] : kMissing;
}

// CSI keys: reduce xterm's and rxvt's modified forms to the plain row of the table and
// carry the modifiers.
std::optional<Key> CsiKey(const ControlSequence& csi)
{
    if (csi.marker != 0 || !csi.intermediates.empty() || csi.parameters.size() > 2) return std::nullopt;
    const int first = Parameter(csi, 0);
    std::uint8_t mods = XtermModifiers(Parameter(csi, 1));

    char base = csi.final;
    if (csi.final == '$') {
        base = '~';
        mods |= kShift;
    }
    if (csi.final == '^' && first != kMissing) {
        base = '~';
        mods |= kCtrl;
    }
    if (csi.final == '@' && first != kMissing) {
        base = '~';
        mods |= kCtrl | kShift;
    }

    std::string plain = "\x1b[";
    if (first != kMissing && (base == '~' || first != 1)) plain += std::to_string(first);
    plain += base;
    return Lookup(plain, mods);
}

// The payload of "ESC ] 4 ; entry ; colour".
std::optional<PaletteColour> PaletteAnswer(std::string_view payload)
{
    if (!payload.starts_with("4;")) return std::nullopt;
    payload.remove_prefix(2);
    int entry = 0;
    const auto [end, error] = std::from_chars(payload.data(), payload.data() + payload.size(), entry);
    if (error != std::errc{} || end == payload.data() || end == payload.data() + payload.size() || *end != ';' ||
        entry < 0)
        return std::nullopt;
    const auto colour = ParseX11Colour(payload.substr(static_cast<std::size_t>(end - payload.data()) + 1));
    if (!colour) return std::nullopt;
    return PaletteColour{entry, *colour};
}

}  // namespace

std::span<const KeyForm> KeyForms() { return kForms; }

std::optional<Rgb16> ParseX11Colour(std::string_view text)
{
    std::size_t channels = 3;
    if (text.starts_with("rgb:")) text.remove_prefix(4);
    else if (text.starts_with("rgba:")) {
        text.remove_prefix(5);
        channels = 4;
    } else return std::nullopt;
    std::array<std::uint16_t, 4> values{};
    for (std::size_t n = 0; n < channels; ++n) {
        const auto slash = text.find('/');
        const std::string_view field = text.substr(0, slash);
        if ((slash == std::string_view::npos) != (n + 1 == channels)) return std::nullopt;
        if (field.empty() || field.size() > 4) return std::nullopt;
        unsigned value = 0;
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
        if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
        // h hex digits hold 0 to 16^h - 1; scaled so that the largest is 0xFFFF.
        const unsigned largest = (1u << (4 * field.size())) - 1;
        values[n] = static_cast<std::uint16_t>((value * 0xFFFFu + largest / 2) / largest);
        if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
    }
    return Rgb16{values[0], values[1], values[2]};
}

std::optional<InputEvent> KeyDecoder::Feed(std::uint8_t byte)
{
    switch (state_) {
    case State::Ground:
        if (utf8Remaining_ > 0) return FeedUtf8(byte, utf8Modifiers_);
        if (byte == 0x1B) {
            state_ = State::Escape;
            sequence_.assign(1, '\x1b');
            return std::nullopt;
        }
        return FeedUtf8(byte, kNoModifier);

    case State::Escape:
        switch (byte) {
        case '[': state_ = State::Csi; break;
        case 'O': state_ = State::Ss3; break;
        case ']':
        case 'P': state_ = State::String; break;
        case 0x1B: return Key::Character(0x1B);  // Esc, and a new sequence starts
        default: Reset(); return FeedUtf8(byte, kAlt);
        }
        sequence_ += static_cast<char>(byte);
        return std::nullopt;

    case State::LinuxFunction:
        if (byte < 0x40 || byte > 0x7E) return Abandon(byte);
        sequence_ += static_cast<char>(byte);
        {
            const auto key = Lookup(sequence_, kNoModifier);
            Reset();
            if (key) return *key;
        }
        return std::nullopt;

    case State::Mouse:
        // X10 encoding: button, column and row as raw bytes, whatever their values.
        if (++mouseBytes_ == 3) Reset();
        return std::nullopt;

    case State::Csi:
    case State::Ss3:
        if (state_ == State::Csi && sequence_.size() == 2 && byte == '[') {
            state_ = State::LinuxFunction;
            sequence_ += '[';
            return std::nullopt;
        }
        if (state_ == State::Csi && sequence_.size() == 2 && byte == 'M') {
            state_ = State::Mouse;
            mouseBytes_ = 0;
            return std::nullopt;
        }
        if (byte >= 0x20 && byte <= 0x3F && (state_ == State::Csi || byte >= '0')) {
            // rxvt ends its shifted editing keys in '$' ("ESC [ 2 $").
            if (state_ == State::Csi && byte == '$' && sequence_.size() > 2 &&
                sequence_.find_first_not_of("0123456789", 2) == std::string::npos) {
                sequence_ += '$';
                return CompleteCsi();
            }
            if (sequence_.size() >= kMaxSequence) discarding_ = true;
            else sequence_ += static_cast<char>(byte);
            return std::nullopt;
        }
        if (byte >= 0x40 && byte <= 0x7E) {
            if (discarding_) {
                Reset();
                return std::nullopt;
            }
            sequence_ += static_cast<char>(byte);
            return state_ == State::Csi ? CompleteCsi() : CompleteSs3();
        }
        return Abandon(byte);

    case State::String:
        if (byte == 0x07) return CompleteString();
        if (byte == 0x1B) {
            state_ = State::StringEscape;
            return std::nullopt;
        }
        if (byte < 0x20 || byte == 0x7F) return Abandon(byte);
        if (sequence_.size() >= kMaxString) discarding_ = true;
        else sequence_ += static_cast<char>(byte);
        return std::nullopt;

    case State::StringEscape: {
        if (byte == '\\') return CompleteString();
        // rxvt-unicode ends its answer to a query ended by ST with a lone ESC: the next
        // sequence's ESC or introducer after it ends the string as well.
        const bool introducer = byte == 0x1B || byte == '[' || byte == ']' || byte == 'O' || byte == 'P';
        auto event = introducer ? CompleteString() : std::nullopt;
        // Otherwise an Esc that does not end the string begins a new sequence: the
        // string was torn.
        Reset();
        state_ = State::Escape;
        sequence_.assign(1, '\x1b');
        if (byte == 0x1B) return event;
        auto next = Feed(byte);
        return introducer ? event : next;
    }
    }
    return std::nullopt;
}

// A torn sequence: dropped, and the byte starts afresh.
std::optional<InputEvent> KeyDecoder::Abandon(std::uint8_t byte)
{
    Reset();
    return Feed(byte);
}

std::optional<InputEvent> KeyDecoder::CompleteCsi()
{
    const auto csi = ParseControlSequence(std::string_view(sequence_).substr(2));
    Reset();
    if (!csi) return std::nullopt;

    if (csi->marker == 0 && csi->intermediates.empty() && csi->final == 'R' && csi->parameters.size() == 2 &&
        csi->parameters[0] >= 1 && csi->parameters[1] >= 1) {
        // Row 1 with a modifier's value is also F3 with that modifier: it is the answer
        // only while one is awaited. Any other row and column is an answer, late or not.
        const bool couldBeKey = csi->parameters[0] == 1 && IsModifierParameter(csi->parameters[1]);
        if (!couldBeKey || cursorReportsExpected_ > 0) {
            if (cursorReportsExpected_ > 0) --cursorReportsExpected_;
            return CursorPosition{csi->parameters[0], csi->parameters[1]};
        }
    }
    if (csi->marker == '?' && csi->intermediates.empty() && csi->final == 'c') {
        DeviceAttributes attributes;
        for (const int value : csi->parameters) attributes.parameters.push_back(value == kMissing ? 0 : value);
        return attributes;
    }
    if (auto key = CsiKey(*csi)) return *key;
    return std::nullopt;
}

std::optional<InputEvent> KeyDecoder::CompleteSs3()
{
    // SS3 with a modifier before its final byte ("ESC O 5 P" is Ctrl+F1, "ESC O 1 ; 2 Q"
    // Shift+F2).
    const auto ss3 = ParseControlSequence(std::string_view(sequence_).substr(2));
    Reset();
    if (!ss3 || ss3->marker != 0 || !ss3->intermediates.empty() || ss3->parameters.size() > 2) return std::nullopt;
    const int modifier = Parameter(*ss3, ss3->parameters.size() == 2 ? 1 : 0);
    const auto key = Lookup(std::string("\x1bO") + ss3->final, XtermModifiers(modifier));
    if (key) return *key;
    return std::nullopt;
}

std::optional<InputEvent> KeyDecoder::CompleteString()
{
    const bool osc = sequence_.size() > 1 && sequence_[1] == ']';
    const bool whole = !discarding_;
    std::string payload = sequence_.substr(std::min<std::size_t>(2, sequence_.size()));
    Reset();
    if (!osc || !whole) return std::nullopt;
    if (auto colour = PaletteAnswer(payload)) return *colour;
    return std::nullopt;
}

std::optional<InputEvent> KeyDecoder::FeedUtf8(std::uint8_t byte, std::uint8_t modifiers)
{
    if (utf8Remaining_ > 0) {
        if ((byte & 0xC0) != 0x80) {  // malformed: drop the character, keep the byte
            utf8Remaining_ = 0;
            return Feed(byte);
        }
        utf8Char_ = (utf8Char_ << 6) | (byte & 0x3F);
        if (--utf8Remaining_ > 0) return std::nullopt;
        // An overlong form (C0 8D for a carriage return), a surrogate or a code beyond
        // Unicode is no character: it must not sneak a control key past the decoder.
        const bool valid =
            utf8Char_ >= utf8Minimum_ && utf8Char_ <= 0x10FFFF && !(utf8Char_ >= 0xD800 && utf8Char_ <= 0xDFFF);
        if (!valid) return std::nullopt;
        return Key::Character(utf8Char_, modifiers);
    }
    if (byte < 0x80) return Key::Character(byte == 0x7F ? 0x08 : byte, modifiers);  // DEL is Backspace
    int extra = 0;
    if ((byte & 0xE0) == 0xC0) {
        utf8Char_ = byte & 0x1F;
        extra = 1;
        utf8Minimum_ = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
        utf8Char_ = byte & 0x0F;
        extra = 2;
        utf8Minimum_ = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
        utf8Char_ = byte & 0x07;
        extra = 3;
        utf8Minimum_ = 0x10000;
    } else return std::nullopt;  // a stray continuation byte
    utf8Remaining_ = extra;
    utf8Modifiers_ = modifiers;
    return std::nullopt;
}

std::optional<Key> KeyDecoder::TimeOut()
{
    const State state = state_;
    const std::string sequence = sequence_;
    Reset();
    if (state == State::Escape) return Key::Character(0x1B);
    // "ESC [", "ESC O", "ESC ]" and "ESC P" with nothing behind are Alt and that key.
    if (sequence.size() == 2 && (state == State::Csi || state == State::Ss3 || state == State::String))
        return Key::Character(static_cast<unsigned char>(sequence[1]), kAlt);
    return std::nullopt;
}

std::string Describe(const Key& key)
{
    std::string out;
    if (key.modifiers & kCtrl) out += "Ctrl+";
    if (key.modifiers & kAlt) out += "Alt+";
    if (key.modifiers & kShift) out += "Shift+";
    static constexpr std::array<std::string_view, 25> kNames{
        "Up", "Down", "Left", "Right", "Home", "End", "Ins", "Del", "PgUp", "PgDn", "Centre", "F1",    "F2",
        "F3", "F4",   "F5",   "F6",    "F7",   "F8",  "F9",  "F10", "F11",  "F12",  "Break",  "Hangup"};
    if (key.code != KeyCode::Char) {
        out += kNames[static_cast<std::size_t>(static_cast<int>(key.code) - static_cast<int>(KeyCode::Up))];
    } else if (key.ch < 0x20) {
        out += '^';
        out += static_cast<char>(key.ch + 0x40);
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(key.ch));
        out += code;
    }
    return out;
}

std::string Describe(const InputEvent& event)
{
    struct Describer {
        std::string operator()(const Key& key) const { return Describe(key); }
        std::string operator()(const CursorPosition& at) const
        {
            return "Cursor(" + std::to_string(at.row) + ";" + std::to_string(at.column) + ")";
        }
        std::string operator()(const PaletteColour& colour) const
        {
            char text[48];
            std::snprintf(text, sizeof text, "Colour(%d=%04X/%04X/%04X)", colour.entry, colour.colour.red,
                          colour.colour.green, colour.colour.blue);
            return text;
        }
        std::string operator()(const DeviceAttributes& attributes) const
        {
            std::string out = "DA(";
            for (std::size_t i = 0; i < attributes.parameters.size(); ++i) {
                if (i) out += ';';
                out += std::to_string(attributes.parameters[i]);
            }
            return out + ")";
        }
    };
    return std::visit(Describer{}, event);
}

}  // namespace kvizor::platform

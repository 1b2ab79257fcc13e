#include "keys.hpp"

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
std::uint8_t XtermModifiers(std::string_view parameter)
{
    int value = 0;
    std::from_chars(parameter.data(), parameter.data() + parameter.size(), value);
    if (value < 2) return kNoModifier;
    const int bits = value - 1;
    std::uint8_t mods = kNoModifier;
    if (bits & 1) mods |= kShift;
    if (bits & (2 | 8)) mods |= kAlt;
    if (bits & 4) mods |= kCtrl;
    return mods;
}


}  // namespace

std::span<const KeyForm> KeyForms() { return kForms; }

std::optional<Key> KeyDecoder::Feed(std::uint8_t byte)
{
    if (utf8Remaining_ > 0) return FeedUtf8(byte, utf8Modifiers_);

    if (pending_.empty()) {
        if (byte == 0x1B) {
            pending_.assign(1, '\x1b');
            return std::nullopt;
        }
        return FeedUtf8(byte, kNoModifier);
    }

    if (pending_ == "\x1b") {
        if (byte == '[' || byte == 'O') {
            pending_ += static_cast<char>(byte);
            return std::nullopt;
        }
        if (byte == 0x1B) return Key::Character(0x1B);  // Esc, and a new sequence starts
        pending_.clear();
        return FeedUtf8(byte, kAlt);
    }

    if (pending_ == "\x1b[[") {
        pending_ += static_cast<char>(byte);
        return Complete();
    }
    if (pending_ == "\x1b[" && byte == '[') {
        pending_ += '[';
        return std::nullopt;
    }

    // CSI and SS3: parameter and intermediate bytes, then a final byte. A sequence that
    // is no key (a late terminal reply, a mouse report, one too long to be a key) is
    // swallowed whole, so that none of it turns into typed characters.
    const bool csi = pending_[1] == '[';
    if (byte >= 0x20 && byte <= 0x3F && (csi || byte >= '0')) {
        // rxvt ends its shifted editing keys in '$' ("ESC [ 2 $").
        if (csi && byte == '$' && pending_.size() > 2 &&
            pending_.find_first_not_of("0123456789", 2) == std::string::npos) {
            pending_ += '$';
            return Complete();
        }
        if (pending_.size() >= kMaxSequence) discarding_ = true;
        else pending_ += static_cast<char>(byte);
        return std::nullopt;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        if (discarding_) {
            pending_.clear();
            discarding_ = false;
            return std::nullopt;
        }
        pending_ += static_cast<char>(byte);
        return Complete();
    }
    pending_.clear();  // a torn sequence: the byte starts afresh
    discarding_ = false;
    return Feed(byte);
}

std::optional<Key> KeyDecoder::Complete()
{
    std::string sequence;
    sequence.swap(pending_);
    if (sequence.starts_with("\x1b[[")) return Lookup(sequence, kNoModifier);
    if (sequence.starts_with("\x1bO")) {
        // SS3 with a modifier before its final byte ("ESC O 5 P" is Ctrl+F1).
        const std::string_view params = std::string_view(sequence).substr(2, sequence.size() - 3);
        const auto semicolon = params.find(';');
        const auto modifier = semicolon == std::string_view::npos ? params : params.substr(semicolon + 1);
        return Lookup(std::string("\x1bO") + sequence.back(), modifier.empty() ? std::uint8_t{kNoModifier} : XtermModifiers(modifier));
    }

    // CSI: "ESC [" parameters final. Reduce xterm's and rxvt's modified forms to the
    // plain row of the table and carry the modifiers.
    const std::string_view body = std::string_view(sequence).substr(2);
    const char final = body.back();
    const std::string_view params = body.substr(0, body.size() - 1);
    const auto semicolon = params.find(';');
    const std::string_view first = params.substr(0, semicolon);
    std::uint8_t mods = semicolon == std::string_view::npos ? std::uint8_t{kNoModifier} : XtermModifiers(params.substr(semicolon + 1));

    char base = final;
    if (final == '$') { base = '~'; mods |= kShift; }
    if (final == '^' && !first.empty()) { base = '~'; mods |= kCtrl; }
    if (final == '@' && !first.empty()) { base = '~'; mods |= kCtrl | kShift; }

    std::string plain = "\x1b[";
    if (base == '~' || first != "1") plain += first;
    plain += base;
    return Lookup(plain, mods);
}

std::optional<Key> KeyDecoder::FeedUtf8(std::uint8_t byte, std::uint8_t modifiers)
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
        const bool valid = utf8Char_ >= utf8Minimum_ && utf8Char_ <= 0x10FFFF &&
                           !(utf8Char_ >= 0xD800 && utf8Char_ <= 0xDFFF);
        if (!valid) return std::nullopt;
        return Key::Character(utf8Char_, modifiers);
    }
    if (byte < 0x80) return Key::Character(byte == 0x7F ? 0x08 : byte, modifiers);  // DEL is Backspace
    int extra = 0;
    if ((byte & 0xE0) == 0xC0) { utf8Char_ = byte & 0x1F; extra = 1; utf8Minimum_ = 0x80; }
    else if ((byte & 0xF0) == 0xE0) { utf8Char_ = byte & 0x0F; extra = 2; utf8Minimum_ = 0x800; }
    else if ((byte & 0xF8) == 0xF0) { utf8Char_ = byte & 0x07; extra = 3; utf8Minimum_ = 0x10000; }
    else return std::nullopt;  // a stray continuation byte
    utf8Remaining_ = extra;
    utf8Modifiers_ = modifiers;
    return std::nullopt;
}

std::optional<Key> KeyDecoder::TimeOut()
{
    std::string sequence;
    sequence.swap(pending_);
    discarding_ = false;
    utf8Remaining_ = 0;
    if (sequence == "\x1b") return Key::Character(0x1B);
    if (sequence == "\x1b[") return Key::Character('[', kAlt);
    if (sequence == "\x1bO") return Key::Character('O', kAlt);
    return std::nullopt;
}

std::string Describe(const Key& key)
{
    std::string out;
    if (key.modifiers & kCtrl) out += "Ctrl+";
    if (key.modifiers & kAlt) out += "Alt+";
    if (key.modifiers & kShift) out += "Shift+";
    static constexpr std::array<std::string_view, 25> kNames{
        "Up",  "Down", "Left", "Right", "Home", "End", "Ins", "Del", "PgUp",  "PgDn",  "Centre", "F1",    "F2",
        "F3",  "F4",   "F5",   "F6",    "F7",   "F8",  "F9",  "F10", "F11",   "F12",   "Break",  "Hangup"};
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

}  // namespace kvizor::platform

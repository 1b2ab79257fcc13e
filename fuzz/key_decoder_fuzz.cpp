// Fuzz target: the key decoder, fed arbitrary terminal bytes and time-outs.
//
// Input: the bytes as the terminal sends them, except 0xFF, which starts a command:
// 0xFF 0xFF feeds the byte 0xFF, 0xFF 'R' resets the decoder (as a discard of the
// keys typed ahead does), 0xFF and anything else, or 0xFF at the end, is a time-out.
// At the end, a decoder that still needs more gets its time-out, as the keyboard does.
//
// Invariants:
// - a Char key is what its bytes say: a byte below 0x80 gives itself (DEL gives
//   Backspace); a key completed by a byte of 0x80 or above is a Unicode scalar value
//   (at most 0x10FFFF, no surrogate), and the last bytes fed are its shortest UTF-8
//   form (no overlong form, so no control code or ASCII character hides in one);
// - a Char key carries no modifier but Alt, a special key is one of the terminal keys
//   (Up to F12: never Break or Hangup, which do not come from bytes) with no character;
// - after a time-out or a reset, the decoder needs nothing more and is back at its
//   ground state: continuation bytes alone give nothing, and 'x' gives 'x';
// - Describe works for every key given.
#include "check.hpp"
#include "platform/keys.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using kvizor::platform::Key;
using kvizor::platform::KeyCode;
using kvizor::platform::KeyDecoder;

namespace {

bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

std::string Utf8Of(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

void CheckKey(const Key& key, std::uint8_t byte, const std::string& fed)
{
    FUZZ_CHECK(!kvizor::platform::Describe(key).empty(), "no description");
    if (key.code == KeyCode::Char) {
        FUZZ_CHECK((key.modifiers & ~kvizor::platform::kAlt) == 0, "character U+%X with modifiers %u",
                   static_cast<unsigned>(key.ch), key.modifiers);
        if (byte < 0x80) {
            const char32_t expected = byte == 0x7F ? 0x08 : byte;
            FUZZ_CHECK(key.ch == expected, "byte 0x%02X gave character U+%X", byte, static_cast<unsigned>(key.ch));
            return;
        }
        FUZZ_CHECK(byte <= 0xBF, "a character completed by the lead byte 0x%02X", byte);
        FUZZ_CHECK(IsScalarValue(key.ch), "character U+%X is no Unicode scalar value", static_cast<unsigned>(key.ch));
        const std::string form = Utf8Of(key.ch);
        FUZZ_CHECK(form.size() > 1 && fed.size() >= form.size() && fed.ends_with(form),
                   "character U+%X is not the shortest UTF-8 form of the bytes fed", static_cast<unsigned>(key.ch));
        return;
    }
    const int code = static_cast<int>(key.code);
    FUZZ_CHECK(code >= static_cast<int>(KeyCode::Up) && code <= static_cast<int>(KeyCode::F12),
               "key code %d from bytes", code);
    FUZZ_CHECK(key.ch == 0, "special key %d with character U+%X", code, static_cast<unsigned>(key.ch));
    FUZZ_CHECK(key.modifiers <= 7, "modifiers %u", key.modifiers);
    FUZZ_CHECK(byte < 0x80, "special key %d completed by byte 0x%02X", code, byte);
}

void CheckGroundState(const KeyDecoder& decoder, const char* after)
{
    FUZZ_CHECK(!decoder.NeedsMore(), "still needs more after %s", after);
    KeyDecoder probe = decoder;
    for (int i = 0; i < 3; ++i) {
        const auto key = probe.Feed(0x80);
        FUZZ_CHECK(!key, "after %s, a lone continuation byte gave %s", after, kvizor::platform::Describe(*key).c_str());
    }
    const auto x = probe.Feed('x');
    FUZZ_CHECK(x && *x == Key::Character('x'), "after %s, 'x' did not give 'x'", after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KeyDecoder decoder;
    std::string fed;  // every byte fed so far
    const auto timeOut = [&] {
        const auto key = decoder.TimeOut();
        if (key) {
            FUZZ_CHECK(key->code == KeyCode::Char, "a time-out gave key %d", static_cast<int>(key->code));
            const bool plausible = *key == Key::Character(0x1B) || *key == Key::Character('[', kvizor::platform::kAlt) ||
                                   *key == Key::Character('O', kvizor::platform::kAlt);
            FUZZ_CHECK(plausible, "a time-out gave %s", kvizor::platform::Describe(*key).c_str());
        }
        CheckGroundState(decoder, "a time-out");
    };

    for (std::size_t i = 0; i < size; ++i) {
        std::uint8_t byte = data[i];
        if (byte == 0xFF) {
            const int command = i + 1 < size ? data[++i] : -1;
            if (command == 'R') {
                decoder.Reset();
                CheckGroundState(decoder, "a reset");
                continue;
            }
            if (command != 0xFF) {
                timeOut();
                continue;
            }
        }
        fed += static_cast<char>(byte);
        if (const auto key = decoder.Feed(byte)) CheckKey(*key, byte, fed);
    }
    if (decoder.NeedsMore()) timeOut();
    return 0;
}

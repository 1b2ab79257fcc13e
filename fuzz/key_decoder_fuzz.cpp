// Fuzz target: the key decoder, fed arbitrary terminal bytes and time-outs.
//
// Input: the bytes as the terminal sends them, except 0xFF, which starts a command:
// 0xFF 0xFF feeds the byte 0xFF, 0xFF 'R' resets the decoder (as a discard of the
// keys typed ahead does), 0xFF 'C' says a cursor query was sent, 0xFF and anything
// else, or 0xFF at the end, is a time-out.
// At the end, a decoder that still needs more gets its time-out, as the keyboard does.
//
// Invariants:
// - a Char key is what its bytes say: a byte below 0x80 gives itself (DEL gives
//   Backspace); a key completed by a byte of 0x80 or above is a Unicode scalar value
//   (at most 0x10FFFF, no surrogate), and the last bytes fed are its shortest UTF-8
//   form (no overlong form, so no control code or ASCII character hides in one);
// - a Char key carries no modifier but Alt, a special key is one of the terminal keys
//   (Up to F12: never Break or Hangup, which do not come from bytes) with no character;
// - an answer (cursor report, palette colour, device attributes) is completed by an
//   ASCII byte and carries what its form allows: a row and a column from 1, a palette
//   entry from 0, parameters from 0; a cursor report that is also a key (row 1, a
//   modifier's value) comes only while a cursor query is unanswered;
// - after a time-out or a reset, the decoder needs nothing more and is back at its
//   ground state: continuation bytes alone give nothing, 'x' gives 'x', and a colour
//   answer, device attributes and an X10 mouse report come out whole (the report as
//   nothing), each followed by its own 'x';
// - Describe works for every key and answer given.
#include "check.hpp"
#include "terminal/keys.hpp"
#include "terminal/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

using kvizor::platform::CursorPosition;
using kvizor::platform::DeviceAttributes;
using kvizor::platform::InputEvent;
using kvizor::platform::Key;
using kvizor::platform::KeyCode;
using kvizor::platform::KeyDecoder;
using kvizor::platform::PaletteColour;

namespace {

bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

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
        const std::string form(kvizor::utf8::Encode(key.ch).view());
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

// Checks an answer; gives whether it was a cursor report.
bool CheckAnswer(const InputEvent& event, std::uint8_t byte, int cursorQueries)
{
    FUZZ_CHECK(!kvizor::platform::Describe(event).empty(), "no description");
    FUZZ_CHECK(byte < 0x80, "%s completed by byte 0x%02X", kvizor::platform::Describe(event).c_str(), byte);
    if (const auto* at = std::get_if<CursorPosition>(&event)) {
        FUZZ_CHECK(at->row >= 1 && at->column >= 1, "cursor report %d;%d", at->row, at->column);
        const bool couldBeKey = at->row == 1 && at->column >= 2 && at->column <= 16;
        FUZZ_CHECK(!couldBeKey || cursorQueries > 0, "row 1, column %d taken as a report with no query", at->column);
        return true;
    }
    if (const auto* colour = std::get_if<PaletteColour>(&event)) {
        FUZZ_CHECK(colour->entry >= 0, "palette entry %d", colour->entry);
    } else if (const auto* attributes = std::get_if<DeviceAttributes>(&event)) {
        for (const int value : attributes->parameters) FUZZ_CHECK(value >= 0, "device attribute %d", value);
    }
    return false;
}

std::optional<InputEvent> FeedAll(KeyDecoder& decoder, std::string_view bytes)
{
    std::optional<InputEvent> last;
    for (const char c : bytes) {
        auto event = decoder.Feed(static_cast<std::uint8_t>(c));
        if (event) {
            FUZZ_CHECK(!last, "two events from %s", std::string(bytes.substr(1)).c_str());
            last = event;
        }
    }
    return last;
}

void CheckGroundState(const KeyDecoder& decoder, const char* after)
{
    FUZZ_CHECK(!decoder.NeedsMore(), "still needs more after %s", after);
    KeyDecoder probe = decoder;
    for (int i = 0; i < 3; ++i) {
        const auto key = probe.Feed(0x80);
        FUZZ_CHECK(!key, "after %s, a lone continuation byte gave %s", after, kvizor::platform::Describe(*key).c_str());
    }
    const InputEvent x = Key::Character('x');
    FUZZ_CHECK(FeedAll(probe, "x") == x, "after %s, 'x' did not give 'x'", after);
    const InputEvent colour = PaletteColour{7, {0x1212, 0x3434, 0x5656}};
    FUZZ_CHECK(FeedAll(probe, "\x1b]4;7;rgb:12/34/56\x07") == colour, "after %s, a colour answer was lost", after);
    FUZZ_CHECK(FeedAll(probe, "x") == x, "after %s and a colour answer, 'x' did not give 'x'", after);
    const InputEvent attributes = DeviceAttributes{{62, 22}};
    FUZZ_CHECK(FeedAll(probe, "\x1b[?62;22c") == attributes, "after %s, device attributes were lost", after);
    FUZZ_CHECK(!FeedAll(probe, "\x1b[M\x20\xff\x1b"), "after %s, an X10 mouse report gave an event", after);
    FUZZ_CHECK(FeedAll(probe, "x") == x, "after %s and a mouse report, 'x' did not give 'x'", after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KeyDecoder decoder;
    int cursorQueries = 0;  // asked and not yet answered
    std::string fed;        // every byte fed so far
    const auto timeOut = [&] {
        const auto key = decoder.TimeOut();
        if (key) {
            FUZZ_CHECK(key->code == KeyCode::Char, "a time-out gave key %d", static_cast<int>(key->code));
            const bool plausible = *key == Key::Character(0x1B) ||
                                   *key == Key::Character('[', kvizor::platform::kAlt) ||
                                   *key == Key::Character('O', kvizor::platform::kAlt) ||
                                   *key == Key::Character(']', kvizor::platform::kAlt) ||
                                   *key == Key::Character('P', kvizor::platform::kAlt);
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
            if (command == 'C') {
                decoder.ExpectCursorReport();
                ++cursorQueries;
                continue;
            }
            if (command != 0xFF) {
                timeOut();
                continue;
            }
        }
        fed += static_cast<char>(byte);
        const auto event = decoder.Feed(byte);
        if (!event) continue;
        if (const auto* key = std::get_if<Key>(&*event)) {
            CheckKey(*key, byte, fed);
        } else if (CheckAnswer(*event, byte, cursorQueries) && cursorQueries > 0) {
            --cursorQueries;
        }
    }
    if (decoder.NeedsMore()) timeOut();
    return 0;
}

// Fuzz target: the launcher's EntryLine, alone, with arbitrary keys.
//
// Input: each byte a character key of that code page 866 code, except 0xFF, which
// starts a command: 0xFF 0xFF the key 0xFF; 0xFF 'A' c Alt with character c; 0xFF 'S' k
// a key without a character (Up + k % 25, Break and Hangup included, modifiers
// k / 25 % 8); 0xFF 'U' h l a character beyond the code page (h * 256 + l, at least
// 256); 0xFF 'C' clears the line. Any other command byte is no key.
//
// Invariants, after every key:
// - the text holds at most 255 bytes, and the position lies from 0 to its length;
// - "Edited" changed the text, the position or the insert flag; every other outcome
//   changed nothing;
// - a character key of 32 to 255 is stored under the cursor, which moves one right
//   (inserted in insert mode or at the end, replacing otherwise), and it beeps exactly
//   when the line is full and the character would make it longer;
// - Enter is Ctrl+M only, and a break is Ctrl+C, Ctrl+\ or Ctrl-Break only.
#include "check.hpp"
#include "launcher/entry_line.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using kvizor::fuzz::Visible;
using kvizor::launcher::EntryLine;
using kvizor::platform::Key;
using kvizor::platform::KeyCode;
using Outcome = EntryLine::Outcome;

namespace {

struct Snapshot {
    std::string text;
    std::size_t position;
    bool insert;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot Take(const EntryLine& line) { return {std::string(line.Text()), line.Position(), line.InsertMode()}; }

void Check(const Key& key, const Snapshot& before, const EntryLine& line, Outcome outcome)
{
    const Snapshot after = Take(line);
    FUZZ_CHECK(after.text.size() <= EntryLine::kCapacity, "%zu bytes in the entry", after.text.size());
    FUZZ_CHECK(after.position <= after.text.size(), "position %zu in an entry of %zu", after.position,
               after.text.size());
    const std::string what = kvizor::platform::Describe(key);
    if (outcome == Outcome::Edited) {
        FUZZ_CHECK(!(after == before), "%s: \"Edited\" and nothing changed", what.c_str());
    } else {
        FUZZ_CHECK(after == before, "%s: outcome %d and the entry changed from \"%s\" at %zu to \"%s\" at %zu",
                   what.c_str(), static_cast<int>(outcome), Visible(before.text).c_str(), before.position,
                   Visible(after.text).c_str(), after.position);
    }

    const bool plain = key.code == KeyCode::Char && key.modifiers == 0;
    const bool isBreak = key.code == KeyCode::Break || (plain && (key.ch == 3 || key.ch == 28));
    FUZZ_CHECK((outcome == Outcome::Break) == isBreak, "%s: outcome %d", what.c_str(), static_cast<int>(outcome));
    FUZZ_CHECK((outcome == Outcome::Enter) == (plain && key.ch == 13), "%s: outcome %d", what.c_str(),
               static_cast<int>(outcome));

    if (plain && key.ch >= 32 && key.ch <= 255) {
        const bool grows = before.insert || before.position == before.text.size();
        const bool full = before.text.size() == EntryLine::kCapacity;
        if (grows && full) {
            FUZZ_CHECK(outcome == Outcome::Beep, "%s into a full entry: outcome %d", what.c_str(),
                       static_cast<int>(outcome));
            return;
        }
        std::string expected = before.text;
        if (grows) expected.insert(before.position, 1, static_cast<char>(key.ch));
        else expected[before.position] = static_cast<char>(key.ch);
        FUZZ_CHECK(outcome == Outcome::Edited && after.text == expected && after.position == before.position + 1,
                   "%s at %zu of \"%s\" (insert %d) gave \"%s\" at %zu", what.c_str(), before.position,
                   Visible(before.text).c_str(), before.insert, Visible(after.text).c_str(), after.position);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EntryLine line;
    const auto apply = [&](const Key& key) {
        const Snapshot before = Take(line);
        const Outcome outcome = line.Apply(key);
        Check(key, before, line, outcome);
    };
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (b != 0xFF) {
            apply(Key::Character(b));
            continue;
        }
        if (++i >= size) break;
        const auto argument = [&]() -> int { return i + 1 < size ? data[++i] : -1; };
        switch (data[i]) {
        case 0xFF: apply(Key::Character(0xFF)); break;
        case 'A':
            if (const int c = argument(); c >= 0)
                apply(Key::Character(static_cast<char32_t>(c), kvizor::platform::kAlt));
            break;
        case 'S':
            if (const int k = argument(); k >= 0)
                apply(Key::Special(static_cast<KeyCode>(static_cast<int>(KeyCode::Up) + k % 25),
                                   static_cast<std::uint8_t>(k / 25 % 8)));
            break;
        case 'U': {
            const int high = argument();
            const int low = argument();
            if (high >= 1 && low >= 0) apply(Key::Character(static_cast<char32_t>(high * 256 + low)));
            break;
        }
        case 'C':
            line.Clear();
            FUZZ_CHECK(line.Text().empty() && line.Position() == 0 && !line.InsertMode(), "Clear left something");
            break;
        default: break;
        }
    }
    return 0;
}

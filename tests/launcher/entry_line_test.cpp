// The line editor's keys, as sequences of keys and the entry they leave.
#include "launcher/entry_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvizor::launcher {
namespace {

using platform::Key;
using platform::KeyCode;
using Outcome = EntryLine::Outcome;

// Makes one key per byte, not per character, so a multi-byte UTF-8 letter would become several
// keys. The cast through unsigned char keeps bytes from 0x80 up from turning negative and widening
// into huge code points where char is signed: \xA0 has to arrive as 160.
std::vector<Key> Typed(std::string_view text)
{
    std::vector<Key> keys;
    for (const char c : text) keys.push_back(Key::Character(static_cast<unsigned char>(c)));
    return keys;
}
// Takes a capital letter or one of the signs next to them: '@' is 64, so 'R' (82) gives 18. A
// small letter would give a printable character instead, 'a' (97) becoming 33.
Key Ctrl(char letter) { return Key::Character(static_cast<char32_t>(letter - '@')); }
Key Special(KeyCode code, std::uint8_t mods = platform::kNoModifier) { return Key::Special(code, mods); }
// The left side is taken by value, so a chain of + grows a temporary and leaves the shared key
// constants alone. A chain has to begin with a vector, since there is no operator for two single
// keys.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<Key> operator+(std::vector<Key> a, Key b)
{
    a.push_back(b);
    return a;
}
std::vector<Key> Repeat(Key key, int n) { return std::vector<Key>(static_cast<std::size_t>(n), key); }

const Key kLeft = Special(KeyCode::Left);
const Key kRight = Special(KeyCode::Right);
const Key kHome = Special(KeyCode::Home);
const Key kEnd = Special(KeyCode::End);
const Key kIns = Special(KeyCode::Insert);
const Key kDel = Special(KeyCode::Delete);
// The same keys as Ctrl('H'), Ctrl('I') and Ctrl('['): the editor gets only the code and cannot
// tell them apart.
const Key kBackspace = Key::Character(8);
const Key kTab = Key::Character(9);
const Key kEsc = Key::Character(27);

// The state expected after the last key. `position` is a 0-based offset into `text`, equal to its
// length when the cursor is past the end. Both defaults are checked too, so a case that leaves
// insert mode on or beeps has to say so.
struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string text;
    std::size_t position;
    int beeps = 0;
    bool insert = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failures then show the name rather than the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class EntryLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(EntryLineTest, LeavesItsEntry)
{
    const Case& c = GetParam();
    EntryLine line;
    int beeps = 0;
    for (const Key& key : c.keys) {
        const Outcome outcome = line.Apply(key);
        // Enter and Break end the case at once, because the console handles them and not the
        // entry. ToggleKeyLine would go by uncounted.
        ASSERT_NE(outcome, Outcome::Enter);
        ASSERT_NE(outcome, Outcome::Break);
        if (outcome == Outcome::Beep) ++beeps;
    }
    EXPECT_EQ(std::string(line.Text()), c.text);
    EXPECT_EQ(line.Position(), c.position);
    EXPECT_EQ(beeps, c.beeps);
    EXPECT_EQ(line.InsertMode(), c.insert);
}

// The longest entry: the cases below have the 255th character taken silently and the 256th refused
// with a beep.
const std::string k255(255, '7');

// Columns for the harder cases: in "one two  three" the words start at 0, 4 and 9, so word left
// from 14 goes to 9, then 4. High bytes separate words as the dot does: from 8, two moves left
// reach the x at 7, then c9 at 3. Tab writes blanks up to the next multiple of 8, but from 250 it
// stops at 255 after five, without a beep. A full entry still takes overtyping, which does not
// lengthen it. Case names become part of the test names, so they must be unique and without spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Keys, EntryLineTest,
    ::testing::Values(
        Case{"TypingOvertypes", Typed("abc") + kHome + Typed("X"), "Xbc", 1},
        Case{"InsInserts", Typed("abc") + kHome + kIns + Typed("XY"), "XYabc", 2, 0, true},
        Case{"CtrlRInserts", Typed("abc") + kLeft + Ctrl('R') + Typed("X"), "abXc", 3, 0, true},
        Case{"InsTwiceOvertypes", Typed("abc") + kHome + kIns + kIns + Typed("X"), "Xbc", 1},
        Case{"BackspaceDeletesLeft", Typed("abc") + kLeft + kBackspace, "ac", 1},
        Case{"BackspaceAtStartDeletesFirst", Typed("abc") + kHome + kBackspace, "bc", 0},
        Case{"BackspaceOnEmpty", std::vector<Key>{kBackspace}, "", 0},
        Case{"DelDeletesUnder", Typed("abc") + kLeft + kLeft + kDel, "ac", 1},
        Case{"DelAtEnd", Typed("abc") + kDel, "abc", 3},
        Case{"LeftAndRight", Typed("abc") + kLeft + kLeft + kRight, "abc", 2},
        Case{"LeftAtStart", Typed("ab") + kHome + kLeft, "ab", 0},
        Case{"RightAtEndTypesBlank", Typed("ab") + kRight + kRight, "ab  ", 4},
        Case{"ShiftedArrowsAsPlain", Typed("abc") + Special(KeyCode::Left, platform::kShift), "abc", 2},
        Case{"HomeEnd", Typed("abc") + kHome + kRight + kEnd, "abc", 3},
        Case{"CtrlKCtrlN", Typed("abc") + Ctrl('K') + kRight + Ctrl('N') + kLeft, "abc", 2},
        Case{"WordLeft", Typed("one two  three") + Special(KeyCode::Left, platform::kCtrl), "one two  three", 9},
        Case{"WordLeftTwice", Typed("one two  three") + Special(KeyCode::Left, platform::kCtrl) + Ctrl('B'),
             "one two  three", 4},
        Case{"WordLeftToStart", Typed("one two") + Repeat(Ctrl('B'), 3), "one two", 0},
        Case{"WordRight", Typed("one two  three") + kHome + Special(KeyCode::Right, platform::kCtrl) + Ctrl('F'),
             "one two  three", 9},
        Case{"WordRightToEnd", Typed("one two") + kHome + Repeat(Ctrl('F'), 3), "one two", 7},
        Case{"WordsAreLatinAndDigits", Typed("ab.c9\xA0\xA1x") + Repeat(Ctrl('B'), 2), "ab.c9\xA0\xA1x", 3},
        Case{"CtrlEndErasesToEnd", Typed("abcdef") + Repeat(kLeft, 3) + Special(KeyCode::End, platform::kCtrl), "abc",
             3},
        Case{"CtrlEErasesToEnd", Typed("abcdef") + kHome + kRight + Ctrl('E'), "a", 1},
        Case{"EscErasesAll", Typed("abc") + kLeft + kEsc, "", 0},
        Case{"CtrlUErasesAll", Typed("abc") + Ctrl('U') + Typed("d"), "d", 1},
        Case{"TabToMultipleOf8", Typed("ab") + kTab, "ab      ", 8},
        Case{"TabFrom8", Typed("12345678") + kTab, "12345678        ", 16},
        Case{"TabOvertypes", Typed("abcdefghij") + kHome + kRight + kTab, "a       ij", 8},
        Case{"ControlCharactersTyped",
             std::vector<Key>{Ctrl('A'), Ctrl('D'), Ctrl('O'), Ctrl('P'), Ctrl('Q'), Ctrl('S'), Ctrl('V'), Ctrl('W'),
                              Ctrl('X'), Ctrl('Y'), Ctrl('Z')},
             "\x01\x04\x0F\x10\x11\x13\x16\x17\x18\x19\x1A", 11},
        Case{"IgnoredKeys", Typed("a") + Ctrl('J') + Special(KeyCode::F1) + Special(KeyCode::F12), "a", 1},
        Case{"BeepingKeys",
             Typed("a") + Special(KeyCode::Up) + Special(KeyCode::Down) + Ctrl('G') + Ctrl('L') +
                 Special(KeyCode::Home, platform::kCtrl) + Key::Character('x', platform::kAlt) +
                 Special(KeyCode::F1, platform::kShift) + Special(KeyCode::PageUp),
             "a", 1, 8},
        Case{"FullEntryRefusesMore", Typed(k255) + Typed("8"), k255, 255, 1},
        Case{"FullEntryRefusesInsert", Typed(k255) + kHome + kIns + Typed("8"), k255, 0, 1, true},
        Case{"FullEntryOvertypes", Typed(k255) + kHome + Typed("8"), std::string("8").append(254, '7'), 1},
        Case{"FullEntryRightAtEnd", Typed(k255) + kRight, k255, 255, 1},
        Case{"TabStopsAtFull", Typed(k255.substr(0, 250)) + kTab, k255.substr(0, 250) + "     ", 255, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One line object goes through all these keys, so the text still being "12" afterwards shows that
// none of them changes the entry.
TEST(EntryLine, EnterBreakAndKeyLineAreForTheConsole)
{
    EntryLine line;
    for (const char c : std::string("12")) line.Apply(Key::Character(static_cast<unsigned char>(c)));
    EXPECT_EQ(line.Apply(Key::Character(13)), Outcome::Enter);
    EXPECT_EQ(line.Apply(Ctrl('C')), Outcome::Break);
    // Code 28 is Ctrl+\, a third way to break beside Ctrl+C and the Break key.
    EXPECT_EQ(line.Apply(Key::Character(28)), Outcome::Break);
    EXPECT_EQ(line.Apply(Special(KeyCode::Break)), Outcome::Break);
    EXPECT_EQ(line.Apply(Ctrl('T')), Outcome::ToggleKeyLine);
    EXPECT_EQ(std::string(line.Text()), "12");

    // Turns insert mode on first; otherwise the last check would hold even if Clear left the mode
    // alone.
    line.Apply(Ctrl('R'));
    line.Clear();
    EXPECT_EQ(line.Text(), "");
    EXPECT_EQ(line.Position(), 0u);
    EXPECT_FALSE(line.InsertMode());
}

}  // namespace
}  // namespace kvizor::launcher

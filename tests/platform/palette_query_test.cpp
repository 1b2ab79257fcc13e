// The palette round trip against the answers of real terminals: full, none, some, in
// both rgb forms, ended by BEL or ST, with typed keys mixed in and torn at every byte.
#include "platform/keyboard.hpp"
#include "platform/palette_query.hpp"
#include "platform/scripted_bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kvizor::platform {
namespace {

// Check spells out the query for exactly these entries, and the case with entry 7 relies on 7 not
// being among them; change them together.
constexpr std::array kEntries{0, 1, 4};
const std::string kXtermDa = "\x1b[?64;1;2;6;9;15;18;21;22c";

struct Case {
    std::string name;
    std::string answer;  // what the terminal sends once asked
    // Tells whether the attributes reply came, not whether any colour did: the Linux console
    // answers with no colours, while a colour without attributes is kept but leaves this false.
    bool answered;
    std::map<int, Rgb16> colours;
    std::string keys;  // the keys read afterwards, in order
    // An empty parameter counts as 0, so "?62;c" gives 62 and 0.
    std::vector<int> attributes;
};

// Must run after the query, since it reads until the script runs out and the terminal hangs up,
// leaving no answers behind.
std::string ReadKeys(TerminalKeyboard& keyboard)
{
    std::string out;
    for (Key key = keyboard.Read(); key.code != KeyCode::Hangup; key = keyboard.Read()) out += Describe(key) + " ";
    return out;
}

const std::vector<Case>& Cases()
{
    // Built on the first call, when kXtermDa is already initialised. Short channels are widened by
    // repeating their digits, so aa becomes 0xAAAA. The malformed colour is swallowed up to its
    // BEL, and only the x after it is typed.
    static const std::vector<Case> cases = {
        {"xterm",
         "\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b]4;1;rgb:cdcd/0000/0000\x1b\\\x1b]4;4;rgb:0000/0000/eeee\x1b\\" +
             kXtermDa,
         true,
         {{0, {0, 0, 0}}, {1, {0xCDCD, 0, 0}}, {4, {0, 0, 0xEEEE}}},
         "",
         {64, 1, 2, 6, 9, 15, 18, 21, 22}},
        {"konsole, BEL, some",
         "\x1b]4;1;rgb:b2b2/1818/1818\x07\x1b]4;4;rgb:1d1d/9999/f3f3\x07\x1b[?62;c",
         true,
         {{1, {0xB2B2, 0x1818, 0x1818}}, {4, {0x1D1D, 0x9999, 0xF3F3}}},
         "",
         {62, 0}},
        {"two digits a channel",
         "\x1b]4;0;rgb:00/00/00\x07\x1b]4;1;rgb:aa/00/00\x1b\\\x1b[?1;2c",
         true,
         {{0, {0, 0, 0}}, {1, {0xAAAA, 0, 0}}},
         "",
         {1, 2}},
        {"rxvt-unicode, a lone ESC after each colour",
         "\x1b]4;0;rgb:0000/0000/0000\x1b\x1b]4;1;rgb:cdcd/0000/0000\x1b\x1b]4;4;rgb:0000/0000/cdcd\x1b\x1b[?1;2c",
         true,
         {{0, {0, 0, 0}}, {1, {0xCDCD, 0, 0}}, {4, {0, 0, 0xCDCD}}},
         "",
         {1, 2}},
        {"the Linux console: no colours", "\x1b[?6c", true, {}, "", {6}},
        {"no answer at all", "", false, {}, "", {}},
        {"colours but no attributes", "\x1b]4;1;rgb:cdcd/0000/0000\x07", false, {{1, {0xCDCD, 0, 0}}}, "", {}},
        {"keys before, between and after",
         "1\x1b]4;0;rgb:0000/0000/0000\x07\x1b[A\x1b]4;1;rgb:cdcd/0000/0000\x07\r\x1b[?62;c2\x1b",
         true,
         {{0, {0, 0, 0}}, {1, {0xCDCD, 0, 0}}},
         "U+0031 Up ^M U+0032 ^[ ",
         {62, 0}},
        {"an entry not asked for", "\x1b]4;7;rgb:e5e5/e5e5/e5e5\x07\x1b[?62;c", true, {}, "", {62, 0}},
        {"a malformed colour", "\x1b]4;1;rgb:cdcd/00\x07x\x1b[?62;c", true, {}, "U+0078 ", {62, 0}},
    };
    return cases;
}

void Check(const Case& c, ScriptedBytes& tty, TerminalKeyboard& keyboard, const std::string& where)
{
    const auto report = QueryPalette(keyboard, kEntries, 500);
    EXPECT_EQ(report.answered, c.answered) << where;
    EXPECT_EQ(report.colours, c.colours) << where;
    EXPECT_EQ(report.deviceAttributes, c.attributes) << where;
    EXPECT_EQ(ReadKeys(keyboard), c.keys) << where;
    // All requests go out as one write, with the attributes request last. A terminal that ignores
    // the colour requests still answers that one, so its reply can end the wait.
    EXPECT_EQ(tty.queries, std::vector<std::string>{"\x1b]4;0;?\a\x1b]4;1;?\a\x1b]4;4;?\a\x1b[c"}) << where;
}

TEST(PaletteQuery, TheAnswersOfRealTerminals)
{
    for (const auto& c : Cases()) {
        ScriptedBytes tty;
        TerminalKeyboard keyboard(tty);
        tty.AfterQuery().Arrive(c.answer);
        Check(c, tty, keyboard, c.name);
    }
}

TEST(PaletteQuery, TornAtEveryByte)
{
    for (const auto& c : Cases()) {
        // Both halves are never empty: the five bytes of the console's answer are torn after bytes
        // 1 to 4, and the case with no answer is skipped. A tear right after an ESC is the hard
        // one, as the pause must not turn it into an Esc key.
        for (std::size_t at = 1; at < c.answer.size(); ++at) {
            ScriptedBytes tty;
            TerminalKeyboard keyboard(tty);
            // A pause longer than the wait for an Esc alone, between two reads.
            tty.AfterQuery().Arrive(c.answer.substr(0, at)).Delay(TerminalKeyboard::kEscapeWaitMs * 4);
            tty.Arrive(c.answer.substr(at));
            Check(c, tty, keyboard, c.name + " torn after byte " + std::to_string(at));
        }
    }
}

TEST(PaletteQuery, KeysTypedBeforeTheQueryStayFirst)
{
    ScriptedBytes tty;
    TerminalKeyboard keyboard(tty);
    // Unlike the cursor query, this one is still sent with keys waiting; they are kept and read
    // ahead of the 7 typed after the reply.
    tty.Arrive("5\r").AfterQuery().Arrive("\x1b]4;1;rgb:cdcd/0000/0000\x07\x1b[?62;c7");
    const auto report = QueryPalette(keyboard, kEntries, 500);
    EXPECT_TRUE(report.answered);
    EXPECT_EQ(report.colours.size(), 1u);
    EXPECT_EQ(ReadKeys(keyboard), "U+0035 ^M U+0037 ");
}

TEST(PaletteQuery, TheWrapperWrapsEachSequence)
{
    // Drops the leading ESC and adds brackets, so the result shows where each wrapped sequence
    // begins and ends: one pair for each entry and one for the attributes request, rather than one
    // around the whole.
    const QueryWrapper screen = [](std::string_view sequence) {
        std::string wrapped = "<";
        wrapped.append(sequence.substr(1));
        return wrapped + '>';
    };
    EXPECT_EQ(PaletteQuery(std::array{3, 11}, screen), "<]4;3;?\a><]4;11;?\a><[c>");
    // With no entries the attributes request is still there, and an empty wrapper leaves it bare.
    EXPECT_EQ(PaletteQuery({}, {}), "\x1b[c");
}

}  // namespace
}  // namespace kvizor::platform

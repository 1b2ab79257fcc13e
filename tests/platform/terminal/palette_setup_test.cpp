// Taking the palette and giving it back, against a table of terminals' answers: what
// the round trip decides (the user's colours, direct colour, double-width lines) and
// the bytes that give the colours back at the end; and the colour answers of real
// terminals (all, none, some, both rgb forms, each way of ending them, typed keys mixed
// in) torn at every byte.
#include "terminal/keyboard.hpp"
#include "terminal/palette_setup.hpp"
#include "terminal/scripted_bytes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kvizor::platform {
namespace {

// The sixteen answers of a terminal, each entry's colour from `colour`, in the given
// form ("%04x" or "%02x" a channel) and ended by BEL or ST; entries outside `asked` are
// not answered.
std::string Answers(std::uint32_t (*colour)(int), bool wide, const char* end, std::uint16_t asked = 0xFFFF)
{
    std::string out;
    for (int e = 0; e < 16; ++e) {
        if (!(asked & (1u << e))) continue;
        const std::uint32_t c = colour(e);
        char buffer[64];
        const unsigned r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
        if (wide)
            std::snprintf(buffer, sizeof buffer, "\x1b]4;%d;rgb:%02x%02x/%02x%02x/%02x%02x%s", e, r, r, g, g, b, b,
                          end);
        else std::snprintf(buffer, sizeof buffer, "\x1b]4;%d;rgb:%02x/%02x/%02x%s", e, r, g, b, end);
        out += buffer;
    }
    return out;
}

std::uint32_t Xterm(int e)
{
    static constexpr std::uint32_t k[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                            0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                            0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    return k[e];
}
std::uint32_t Konsole(int e)
{
    static constexpr std::uint32_t k[16] = {0x232627, 0xB21818, 0x18B218, 0xB26818, 0x1818B2, 0xB218B2,
                                            0x18B2B2, 0xB2B2B2, 0x686868, 0xFF5454, 0x54FF54, 0xFFFF54,
                                            0x5454FF, 0xFF54FF, 0x54FFFF, 0xFFFFFF};
    return k[e];
}
std::uint32_t Standard(int e) { return StandardRgbOfEntry(e); }

// The give-back bytes: each entry set back to `colour`, or reset where not in `reported`.
std::string GivenBack(std::uint32_t (*colour)(int), std::uint16_t reported)
{
    std::string out;
    bool reset = false;
    for (int e = 0; e < 16; ++e) {
        char buffer[48];
        if (reported & (1u << e)) {
            std::snprintf(buffer, sizeof buffer, "\x1b]4;%d;#%06X\x07", e, static_cast<unsigned>(colour(e)));
        } else {
            std::snprintf(buffer, sizeof buffer, "\x1b]104;%d\x07", e);
            reset = true;
        }
        out += buffer;
    }
    return reset ? out + "\x1b]104\x07" : out;
}

const std::string kDa = "\x1b[?64;1;2;6;9;15;18;21;22c";

struct Case {
    std::string name;
    std::string answer;  // what the terminal sends once asked
    bool directColour;   // the terminal says it draws direct colour
    bool answered;
    ColourForm form;
    std::string giveBack;
    std::string keys = "";    // the keys read afterwards, in order
    std::string probed = "";  // what it sends to the second round trip, where there is one
};

std::string ReadKeys(TerminalKeyboard& keyboard)
{
    std::string out;
    for (Key key = keyboard.Read(); key.code != KeyCode::Hangup; key = keyboard.Read()) out += Describe(key) + " ";
    return out;
}

const std::vector<Case>& Cases()
{
    // The probes' second answers: the PC's colours where a change took, else the old ones.
    const std::string taken = "\x1b]4;1;rgb:aaaa/0000/0000\x1b\\\x1b]4;7;rgb:aaaa/aaaa/aaaa\x1b\\";
    const std::string ignored = "\x1b]4;1;rgb:b2b2/1818/1818\x07\x1b]4;7;rgb:b2b2/b2b2/b2b2\x07";
    static const std::vector<Case> cases = {
        {"xterm: all, 16 bits, ST", Answers(Xterm, true, "\x1b\\") + kDa, false, true, ColourForm::Palette,
         GivenBack(Xterm, 0xFFFF)},
        {"two digits a channel, BEL", Answers(Xterm, false, "\x07") + kDa, false, true, ColourForm::Palette,
         GivenBack(Xterm, 0xFFFF)},
        {"no colour answered", kDa, true, true, ColourForm::Palette, GivenBack(Xterm, 0)},
        {"some entries", Answers(Xterm, true, "\x07", 0x00FF) + kDa, false, true, ColourForm::Palette,
         GivenBack(Xterm, 0x00FF)},
        {"direct colour drawn and changes taken (alacritty): the palette", Answers(Xterm, true, "\x07") + kDa, true,
         true, ColourForm::Palette, GivenBack(Xterm, 0xFFFF), "", taken + kDa},
        {"konsole: changes ignored, direct colour drawn", Answers(Konsole, true, "\x07") + kDa, true, true,
         ColourForm::Direct, GivenBack(Konsole, 0xFFFF), "", ignored + kDa},
        {"changes ignored, no direct colour: the palette all the same", Answers(Konsole, true, "\x07") + kDa, false,
         true, ColourForm::Palette, GivenBack(Konsole, 0xFFFF)},
        {"the user's colours are the PC's already: nothing tells", Answers(Standard, true, "\x07") + kDa, true, true,
         ColourForm::Palette, GivenBack(Standard, 0xFFFF)},
        {"no answer at all", "", true, false, ColourForm::Palette, GivenBack(Xterm, 0)},
        {"keys before, between and after",
         std::string("1") + Answers(Xterm, true, "\x07", 0x00FF) + "\x1b[A" + Answers(Xterm, true, "\x07", 0xFF00) +
             "\r" + kDa + "2",
         false, true, ColourForm::Palette, GivenBack(Xterm, 0xFFFF), "U+0031 Up ^M U+0032 "},
        {"keys in both round trips", std::string("1") + Answers(Xterm, true, "\x07") + kDa, true, true,
         ColourForm::Palette, GivenBack(Xterm, 0xFFFF), "U+0031 U+0032 U+0033 ", "2" + taken + kDa + "3"},
    };
    return cases;
}

void Check(const Case& c, ScriptedBytes& tty, TerminalKeyboard& keyboard, const std::string& where)
{
    const Capabilities caps{false, true, c.directColour, false};
    const PaletteTaking taking{.loadAll = true, .probeDoubleWidth = false};
    const TakenPalette got = TakePalette(keyboard, caps, taking);
    EXPECT_EQ(got.answered, c.answered) << where;
    EXPECT_EQ(got.form, c.form) << where;
    // What the round trips did not load, the display loads as it draws in the palette.
    PaletteRecord record = got.record;
    if (got.form == ColourForm::Palette) record.changed = 0xFFFF;
    EXPECT_EQ(GiveBackSequence(caps, record), c.giveBack) << where;
    EXPECT_EQ(ReadKeys(keyboard), c.keys) << where;
    ASSERT_EQ(tty.queries.size(), c.probed.empty() ? 1u : 2u) << where;
    EXPECT_EQ(tty.queries[0], TakingQuery(caps, taking)) << where;
    EXPECT_EQ(tty.queries[0].find("#"), std::string::npos) << "nothing changed before the answers: " << where;
    if (!c.probed.empty()) {
        EXPECT_EQ(tty.queries[1], ProbingQuery(caps, taking)) << where;
        EXPECT_EQ(got.loaded, 0xFFFF) << where;
    } else {
        EXPECT_EQ(got.loaded, 0) << where;
    }
}

void Script(ScriptedBytes& tty, const Case& c, std::size_t tornAt = 0)
{
    if (tornAt == 0) {
        tty.AfterQuery().Arrive(c.answer);
    } else {
        tty.AfterQuery().Arrive(c.answer.substr(0, tornAt)).Delay(TerminalKeyboard::kEscapeWaitMs * 4);
        tty.Arrive(c.answer.substr(tornAt));
    }
    if (!c.probed.empty()) tty.AfterQuery().Arrive(c.probed);
}

TEST(TakePalette, TheAnswersOfRealTerminals)
{
    for (const auto& c : Cases()) {
        ScriptedBytes tty;
        TerminalKeyboard keyboard(tty);
        Script(tty, c);
        Check(c, tty, keyboard, c.name);
    }
}

// The colour answers as real terminals send them, read by the first round trip of a
// terminal that draws no direct colour, so that nothing is probed.
struct ColourCase {
    std::string name;
    std::string answer;  // what the terminal sends once asked
    bool answered;
    std::map<int, ReportedColour> colours;  // the user's colours taken, by entry
    std::string keys;                       // the keys read afterwards, in order
};

const std::vector<ColourCase>& ColourCases()
{
    static const std::vector<ColourCase> cases = {
        {"xterm, ST",
         "\x1b]4;0;rgb:0000/0000/0000\x1b\\\x1b]4;1;rgb:cdcd/0000/0000\x1b\\\x1b]4;4;rgb:0000/0000/eeee\x1b\\" + kDa,
         true,
         {{0, {0, 0, 0}}, {1, {0xCDCD, 0, 0}}, {4, {0, 0, 0xEEEE}}},
         ""},
        {"konsole, BEL, some",
         "\x1b]4;1;rgb:b2b2/1818/1818\x07\x1b]4;4;rgb:1d1d/9999/f3f3\x07\x1b[?62;c",
         true,
         {{1, {0xB2B2, 0x1818, 0x1818}}, {4, {0x1D1D, 0x9999, 0xF3F3}}},
         ""},
        {"two digits a channel",
         "\x1b]4;0;rgb:00/00/00\x07\x1b]4;1;rgb:aa/00/00\x1b\\\x1b[?1;2c",
         true,
         {{0, {0, 0, 0}}, {1, {0xAAAA, 0, 0}}},
         ""},
        {"rxvt-unicode, a lone ESC after each colour",
         "\x1b]4;0;rgb:0000/0000/0000\x1b\x1b]4;1;rgb:cdcd/0000/0000\x1b\x1b]4;4;rgb:0000/0000/cdcd\x1b\x1b[?1;2c",
         true,
         {{0, {0, 0, 0}}, {1, {0xCDCD, 0, 0}}, {4, {0, 0, 0xCDCD}}},
         ""},
        {"a VT102's attributes, no colour", "\x1b[?6c", true, {}, ""},
        {"no answer at all", "", false, {}, ""},
        {"colours but no attributes", "\x1b]4;1;rgb:cdcd/0000/0000\x07", false, {{1, {0xCDCD, 0, 0}}}, ""},
        {"keys before, between and after",
         "1\x1b]4;0;rgb:0000/0000/0000\x07\x1b[A\x1b]4;1;rgb:cdcd/0000/0000\x07\r\x1b[?62;c2\x1b",
         true,
         {{0, {0, 0, 0}}, {1, {0xCDCD, 0, 0}}},
         "U+0031 Up ^M U+0032 ^[ "},
        {"an entry beyond the sixteen",
         "\x1b]4;16;rgb:0000/0000/0000\x07\x1b]4;255;rgb:eeee/eeee/eeee\x07\x1b[?62;c",
         true,
         {},
         ""},
        {"the same entry twice: the first answer counts",
         "\x1b]4;7;rgb:e5e5/e5e5/e5e5\x07\x1b]4;7;rgb:0000/0000/0000\x07\x1b[?62;c",
         true,
         {{7, {0xE5E5, 0xE5E5, 0xE5E5}}},
         ""},
        {"a malformed colour", "\x1b]4;1;rgb:cdcd/00\x07x\x1b[?62;c", true, {}, "U+0078 "},
    };
    return cases;
}

void CheckColours(const ColourCase& c, ScriptedBytes& tty, TerminalKeyboard& keyboard, const std::string& where)
{
    const Capabilities caps{};
    const PaletteTaking taking{.loadAll = true, .probeDoubleWidth = false};
    const TakenPalette got = TakePalette(keyboard, caps, taking);
    EXPECT_EQ(got.answered, c.answered) << where;
    std::map<int, ReportedColour> colours;
    for (int e = 0; e < 16; ++e)
        if (got.record.reported & (1u << e)) colours[e] = got.record.colour[static_cast<std::size_t>(e)];
    EXPECT_EQ(colours, c.colours) << where;
    EXPECT_EQ(got.form, ColourForm::Palette) << where;
    EXPECT_EQ(got.loaded, 0) << where;
    EXPECT_EQ(got.record.changed, 0) << where;
    EXPECT_EQ(ReadKeys(keyboard), c.keys) << where;
    EXPECT_EQ(tty.queries, std::vector<std::string>{TakingQuery(caps, taking)}) << where;
}

TEST(TakePalette, TheColourAnswersOfRealTerminals)
{
    for (const auto& c : ColourCases()) {
        ScriptedBytes tty;
        TerminalKeyboard keyboard(tty);
        tty.AfterQuery().Arrive(c.answer);
        CheckColours(c, tty, keyboard, c.name);
    }
}

TEST(TakePalette, TheColourAnswersTornAtEveryByte)
{
    for (const auto& c : ColourCases()) {
        for (std::size_t at = 1; at < c.answer.size(); ++at) {
            ScriptedBytes tty;
            TerminalKeyboard keyboard(tty);
            // A pause longer than the wait for an Esc alone, between two reads.
            tty.AfterQuery().Arrive(c.answer.substr(0, at)).Delay(TerminalKeyboard::kEscapeWaitMs * 4);
            tty.Arrive(c.answer.substr(at));
            CheckColours(c, tty, keyboard, c.name + " torn after byte " + std::to_string(at));
        }
    }
}

TEST(TakePalette, KeysTypedBeforeTheQuestionsStayFirst)
{
    ScriptedBytes tty;
    TerminalKeyboard keyboard(tty);
    tty.Arrive("5\r").AfterQuery().Arrive("\x1b]4;1;rgb:cdcd/0000/0000\x07\x1b[?62;c7");
    const TakenPalette got = TakePalette(keyboard, {}, {.loadAll = true});
    EXPECT_TRUE(got.answered);
    EXPECT_EQ(got.record.reported, 1u << 1);
    EXPECT_EQ(ReadKeys(keyboard), "U+0035 ^M U+0037 ");
}

TEST(TakePalette, KonsoleAnswersWithTheColourSetButGetsDirectColour)
{
    // konsole 22.12: the entry asked again comes back as set, yet its theme is drawn.
    // Known from its environment, it gets direct colour and its palette is not touched.
    for (const bool known : {false, true}) {
        ScriptedBytes tty;
        TerminalKeyboard keyboard(tty);
        tty.AfterQuery().Arrive(Answers(Konsole, true, "\x07") + "\x1b[?62;1;4c");
        tty.AfterQuery().Arrive("\x1b]4;1;rgb:aaaa/0000/0000\x07\x1b]4;7;rgb:aaaa/aaaa/aaaa\x07\x1b[?62;1;4c");
        Capabilities caps{false, true, true, false};
        caps.paletteNotDrawn = known;
        const TakenPalette got = TakePalette(keyboard, caps, {.loadAll = true});
        EXPECT_EQ(got.form, known ? ColourForm::Direct : ColourForm::Palette);
        EXPECT_EQ(tty.queries.size(), known ? 1u : 2u);
        EXPECT_EQ(GiveBackSequence(caps, got.record), known ? "" : GivenBack(Konsole, 0xFFFF));
    }
}

TEST(TakePalette, AnswersTornAcrossReads)
{
    for (const auto& c : Cases()) {
        for (std::size_t at = 1; at < c.answer.size(); at += 7) {
            ScriptedBytes tty;
            TerminalKeyboard keyboard(tty);
            Script(tty, c, at);
            Check(c, tty, keyboard, c.name + " torn after byte " + std::to_string(at));
        }
    }
}

TEST(TakePalette, TheFirstRoundTripAsksTheSecondLoadsThenAsksTheProbesAgain)
{
    const Capabilities xterm{};
    const std::string asked = TakingQuery(xterm, {.loadAll = true, .probeDoubleWidth = false});
    EXPECT_TRUE(asked.starts_with("\x1b]4;0;?\x07\x1b]4;1;?\x07")) << "the user's colours before any change";
    EXPECT_TRUE(asked.ends_with("\x1b]4;15;?\x07\x1b[c"));
    const std::string all = ProbingQuery(xterm, {.loadAll = true, .probeDoubleWidth = false});
    EXPECT_TRUE(all.starts_with("\x1b]4;0;#000000\x07"));
    EXPECT_LT(all.find("\x1b]4;15;#FFFFFF\x07"), all.rfind("\x1b]4;1;?\x07"));
    EXPECT_TRUE(all.ends_with("\x1b]4;1;?\x07\x1b]4;7;?\x07\x1b[c"));
    const std::string asUsed = ProbingQuery(xterm, {});
    EXPECT_EQ(asUsed.find("\x1b]4;14;#"), std::string::npos) << "as used: only the probes are loaded";
    EXPECT_NE(asUsed.find("\x1b]4;1;#AA0000\x07\x1b]4;7;#AAAAAA\x07"), std::string::npos);

    // Inside GNU screen every sequence, the attribute request too, goes to the outer
    // terminal, each in a passthrough of its own.
    std::string wrapped;
    for (int e = 0; e < 16; ++e) wrapped += "\x1bP\x1b]4;" + std::to_string(e) + ";?\x07\x1b\\";
    EXPECT_EQ(TakingQuery({false, false, false, true}, {}), wrapped + "\x1bP\x1b[c\x1b\\");
}

TEST(TakePalette, TheLinuxConsoleIsNotAsked)
{
    ScriptedBytes tty;
    TerminalKeyboard keyboard(tty);
    const TakenPalette got = TakePalette(keyboard, {true, true, false, false}, {.loadAll = true});
    EXPECT_TRUE(tty.queries.empty());
    EXPECT_EQ(got.loaded, 0u) << "the display loads the entries itself";
}

TEST(TakePalette, DoubleWidthLinesAreToldByTheCursorReportAtAnyWidth)
{
    // The cursor moved across the whole width stops at the line's last column: N on a
    // plain row of N columns, N/2 on a double-width one (an odd N/2 rounded down by
    // konsole, up by xterm).
    struct Row {
        int columns;
        std::string report;
        bool doubleWidth;
        std::string keys = "";
        std::string da = kDa;
    };
    const Row rows[] = {
        {80, "\x1b[1;40R", true},
        {80, "\x1b[1;80R", false},   // a terminal that draws single-width lines only
        {80, "", false},             // one that does not report
        {100, "\x1b[1;50R", true},   // xterm at 100 x 30
        {100, "\x1b[1;40R", false},  // the cursor stopped short of the middle: no such line
        {100, "\x1b[1;100R", false},
        {81, "\x1b[1;40R", true, "", "\x1b[?62;1;4c"},  // konsole
        {81, "\x1b[1;41R", true},                       // xterm
        {81, "\x1b[1;81R", false},
        {81, "\x1b[1;42R", false},
        {132, "\x1b[1;66R", true},
        {132, "\x1b[2;66R", false},  // not the row asked about
        {80, "7\x1b[1;40R8", true, "U+0037 U+0038 "},
        {80, "\x1b[1;40R", true, "", "\x1b[?65;1;9c"},
        {80, "\x1b[1;40R", true, "", "\x1b[?62;c"},
        {80, "\x1b[1;40R", false, "", "\x1b[?1;2c"},  // libvterm: a VT100 with its options
        {80, "\x1b[1;40R", false, "", "\x1b[?6c"},    // a VT102
        {80, "\x1b[1;40R", false, "", ""},            // no attributes: the wait ran out
    };
    for (const auto& row : rows) {
        const std::string where = std::to_string(row.columns) + " columns, " + row.report;
        ScriptedBytes tty;
        TerminalKeyboard keyboard(tty);
        tty.AfterQuery().Arrive(row.report + Answers(Xterm, true, "\x07", 0x0003) + row.da);
        const TakenPalette got =
            TakePalette(keyboard, {}, {.loadAll = true, .probeDoubleWidth = true, .columns = row.columns});
        EXPECT_EQ(got.doubleWidth, row.doubleWidth) << where;
        EXPECT_EQ(ReadKeys(keyboard), row.keys) << where;
        ASSERT_EQ(tty.queries.size(), 1u);
        const std::string move = "\x1b[H\x1b#6\x1b[" + std::to_string(row.columns) + "C\x1b[6n\x1b#5\x1b[H";
        EXPECT_NE(tty.queries[0].find(move), std::string::npos) << where;
    }
}

TEST(TakePalette, TheAnswersAreAwaitedUpToTheDeviceAttributesFinalByte)
{
    // Read in blocks, the answers end at the attributes' "c": the terminal is told so
    // before the questions go out, and the blocks end with the round trip.
    ScriptedBytes tty;
    TerminalKeyboard keyboard(tty);
    tty.AfterQuery().Arrive(Answers(Xterm, true, "\x07") + kDa);
    TakePalette(keyboard, {}, {.loadAll = true});
    EXPECT_EQ(tty.answerEnds, std::vector<std::uint8_t>{'c'});
    EXPECT_FALSE(tty.awaiting);
}

}  // namespace
}  // namespace kvizor::platform

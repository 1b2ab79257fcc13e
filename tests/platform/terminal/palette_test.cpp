// The terminal's capabilities, the palette's sequences and the blanks drawn where the
// terminal does not erase in the current background.
#include "terminal/capabilities.hpp"
#include "terminal/display_state.hpp"
#include "terminal/palette.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_display.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kvizor::platform {
namespace {

struct CapabilitiesCase {
    const char* name;
    const char* term;
    const char* colorterm;
    const char* sty;
    TerminfoFlags flags;
    Capabilities expected;
};

TEST(Capabilities, FollowTerminfoAndTheEnvironment)
{
    const TerminfoFlags xterm{true, 1, -1, -1};
    const TerminfoFlags screen{true, -1, -1, -1};
    const CapabilitiesCase cases[] = {
        {"xterm", "xterm-256color", nullptr, nullptr, xterm, {false, true, false, false}},
        {"colorterm truecolor", "xterm-256color", "truecolor", nullptr, xterm, {false, true, true, false}},
        {"colorterm 24bit", "xterm-256color", "24bit", nullptr, xterm, {false, true, true, false}},
        {"colorterm other", "xterm-256color", "yes", nullptr, xterm, {false, true, false, false}},
        {"terminfo RGB", "xterm-direct", nullptr, nullptr, {true, 1, 1, -1}, {false, true, true, false}},
        {"terminfo Tc", "tmux-256color", nullptr, nullptr, {true, -1, -1, 1}, {false, false, true, false}},
        {"screen with STY", "screen", nullptr, "1234.pts-0.host", screen, {false, false, false, true}},
        {"screen-256color with STY", "screen-256color", nullptr, "1.x", screen, {false, false, false, true}},
        {"screen name without STY (tmux)", "screen", nullptr, nullptr, screen, {false, false, false, false}},
        {"linux console", "linux", nullptr, nullptr, {true, 1, -1, -1}, {true, true, false, false}},
        {"dumb", "dumb", nullptr, nullptr, {true, 0, -1, -1}, {false, false, false, false, false, true}},
        {"no terminfo entry", "unknown-terminal", nullptr, nullptr, {}, {false, true, false, false}},
        {"no TERM", nullptr, nullptr, nullptr, {}, {false, true, false, false}},
    };
    for (const auto& c : cases) {
        const Capabilities got = CapabilitiesOf(c.term, c.colorterm, c.sty, c.flags);
        EXPECT_EQ(got.linuxConsole, c.expected.linuxConsole) << c.name;
        EXPECT_EQ(got.backgroundErase, c.expected.backgroundErase) << c.name;
        EXPECT_EQ(got.directColour, c.expected.directColour) << c.name;
        EXPECT_EQ(got.insideScreen, c.expected.insideScreen) << c.name;
        EXPECT_EQ(got.dumb, c.expected.dumb) << c.name;
    }
}

TEST(Capabilities, KonsoleIsKnownByItsOwnVariableWhenNothingIsBetween)
{
    EXPECT_TRUE(PaletteNotDrawn("221203", nullptr, nullptr));
    EXPECT_FALSE(PaletteNotDrawn(nullptr, nullptr, nullptr));
    EXPECT_FALSE(PaletteNotDrawn("", nullptr, nullptr));
    EXPECT_FALSE(PaletteNotDrawn("221203", "/tmp/tmux-0/default,1,0", nullptr)) << "tmux draws its own palette";
    EXPECT_FALSE(PaletteNotDrawn("221203", nullptr, "12.pts-1.host"));
}

TEST(Capabilities, AreReadFromTheTerminfoDatabase)
{
    EXPECT_EQ(ReadTerminfo("xterm-256color").bce, 1);
    EXPECT_EQ(ReadTerminfo("screen").bce, 0);
    EXPECT_TRUE(ReadTerminfo("screen").found);
    EXPECT_EQ(ReadTerminfo("xterm-direct").rgb, 1);
    EXPECT_NE(ReadTerminfo("xterm-256color").rgb, 1);
    EXPECT_FALSE(ReadTerminfo("no-such-terminal-here").found);
    EXPECT_FALSE(ReadTerminfo(nullptr).found);
}

TEST(Palette, EverySequenceInTheTerminalsOwnForm)
{
    const Capabilities xterm{};
    const Capabilities linux{true, true, false, false};
    const Capabilities screen{false, false, false, true};
    struct Case {
        Capabilities caps;
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {xterm, EntrySequence(xterm, 4, 0x0000AA), "\x1b]4;4;#0000AA\x07"},
        {linux, EntrySequence(linux, 12, 0x5555FF), "\x1b]PC5555FF\x1b\\"},
        {linux, EntrySequence(linux, 0, ReportedColour{0xb2b0, 0x1818, 0x0001}), "\x1b]P0B21800\x1b\\"},
        {screen, EntrySequence(screen, 0, 0x0000AA), "\x1bP\x1b]4;0;#0000AA\x07\x1b\\"},
        {xterm, EntrySequence(xterm, 1, ReportedColour{0xb2b2, 0x1818, 0x1818}), "\x1b]4;1;#B21818\x07"},
        {xterm, EntrySequence(xterm, 1, ReportedColour{0xb2b0, 0x1818, 0x0001}), "\x1b]4;1;rgb:b2b0/1818/0001\x07"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(StandardRgbOfEntry(1), 0xAA0000u);  // terminal red is PC colour 4
    EXPECT_EQ(StandardRgbOfEntry(4), 0x0000AAu);
    EXPECT_EQ(StandardRgbOfEntry(11), 0xFFFF55u);  // terminal yellow is PC colour 14
    EXPECT_EQ(StandardRgbOfEntry(14), 0x55FFFFu);
}

TEST(Palette, IsGivenBackAsReportedAndResetOnlyWhereNotReported)
{
    const Capabilities xterm{};
    const Capabilities screen{false, false, false, true};
    PaletteRecord record;
    EXPECT_EQ(GiveBackSequence(xterm, record), "") << "nothing changed, nothing sent";

    record.changed = 0b1000'0000'0000'0011;  // entries 0, 1 and 15
    EXPECT_EQ(GiveBackSequence(xterm, record), "\x1b]104;0\x07\x1b]104;1\x07\x1b]104;15\x07\x1b]104\x07");

    record.reported = 0b0000'0000'0000'0011;
    record.colour[0] = {0x2323, 0x2626, 0x2727};
    record.colour[1] = {0xb2b2, 0x1818, 0x1818};
    EXPECT_EQ(GiveBackSequence(xterm, record), "\x1b]4;0;#232627\x07\x1b]4;1;#B21818\x07\x1b]104;15\x07\x1b]104\x07");

    record.reported = record.changed;
    record.colour[15] = {0xffff, 0xffff, 0xffff};
    EXPECT_EQ(GiveBackSequence(xterm, record), "\x1b]4;0;#232627\x07\x1b]4;1;#B21818\x07\x1b]4;15;#FFFFFF\x07")
        << "all reported: no reset that would undo them";
    EXPECT_EQ(GiveBackSequence(screen, record),
              "\x1bP\x1b]4;0;#232627\x07\x1b\\\x1bP\x1b]4;1;#B21818\x07\x1b\\\x1bP\x1b]4;15;#FFFFFF\x07\x1b\\");
    EXPECT_EQ(GiveBackSequence(Capabilities{true, true, false, false}, record), "\x1b]R\x1b\\");
}

// What the display sends, read back through a pipe.
class DisplayOutput : public ::testing::Test {
protected:
    std::string Output(const Capabilities& caps, const std::function<void(TerminalDisplay&)>& draw)
    {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        {
            auto terminal = Terminal::Adopt(fds[1], caps);
            TerminalDisplay display(*terminal, 25, 80);
            draw(display);
            display.Flush();
            terminal->Flush();
        }
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
        close(fds[0]);
        return out;
    }
};

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST_F(DisplayOutput, WithoutBackgroundEraseClearingAndScrollingDrawTheBlanks)
{
    const Capabilities bce{};
    const Capabilities noBce{false, false, false, false};
    const std::string blanks(80, ' ');
    const auto clear = [](TerminalDisplay& d) { d.ClearRows(0, 24, MakeAttribute(14, 1)); };
    const auto someRows = [](TerminalDisplay& d) { d.ClearRows(3, 5, MakeAttribute(14, 1)); };
    const auto scroll = [](TerminalDisplay& d) { d.ScrollUp(0, 23, MakeAttribute(14, 1)); };

    const std::string erased = Output(bce, clear);
    EXPECT_NE(erased.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(Count(erased, blanks), 0u);
    const std::string drawn = Output(noBce, clear);
    EXPECT_EQ(drawn.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(Count(drawn, blanks), 25u);
    EXPECT_LT(drawn.find("\x1b[0;93;44m"), drawn.find(blanks)) << "the blanks are drawn in the background";

    EXPECT_NE(Output(bce, someRows).find("\x1b[80X"), std::string::npos);
    const std::string rows = Output(noBce, someRows);
    EXPECT_EQ(rows.find("\x1b[80X"), std::string::npos);
    EXPECT_EQ(Count(rows, blanks), 3u);

    EXPECT_EQ(Count(Output(bce, scroll), blanks), 0u);
    const std::string scrolled = Output(noBce, scroll);
    EXPECT_EQ(Count(scrolled, blanks), 1u);
    EXPECT_LT(scrolled.find("\n\x1b[r\x1b[24H"), scrolled.find(blanks))
        << "the new bottom row, after the scroll, the cursor put back by its place";
    EXPECT_EQ(Count(scrolled, "\x1b"
                              "7"),
              0u)
        << "no saved cursor, which the alternate screen may share with the main one";
}

TEST_F(DisplayOutput, ThePaletteIsLoadedOneEntryPerSequence)
{
    const std::string all = Output({}, [](TerminalDisplay& d) { d.LoadStandardPalette(); });
    EXPECT_EQ(Count(all, "\x1b]4;"), 16u);
    for (int entry = 0; entry < 16; ++entry) {
        char one[32];
        std::snprintf(one, sizeof one, "\x1b]4;%d;#%06X\x07", entry, static_cast<unsigned>(StandardRgbOfEntry(entry)));
        EXPECT_NE(all.find(one), std::string::npos) << entry;
    }
    const std::string asUsed = Output({}, [](TerminalDisplay& d) {
        d.LoadPaletteAsUsed();
        d.Put(0, 0, "A", MakeAttribute(11, 4));
        d.Put(1, 0, "B", MakeAttribute(11, 4));
    });
    EXPECT_EQ(Count(asUsed, "\x1b]4;"), 2u);
    EXPECT_NE(asUsed.find("\x1b]4;14;#55FFFF\x07"), std::string::npos);
    EXPECT_NE(asUsed.find("\x1b]4;1;#AA0000\x07"), std::string::npos);
}

TEST_F(DisplayOutput, DirectColourDrawsThePcsRgbAndNeverTouchesThePalette)
{
    const std::string out = Output({}, [](TerminalDisplay& d) {
        d.LoadPaletteAsUsed();
        d.SetColourForm(ColourForm::Direct);
        d.Put(0, 0, "A", MakeAttribute(14, 1));
        d.Put(0, 1, "B", MakeAttribute(14, 1, true));
        d.Put(0, 2, "C", MakeAttribute(4, 0));
        d.SetPaletteEntry0(0);  // already black: nothing to repaint
    });
    EXPECT_EQ(out.find("\x1b]"), std::string::npos) << "no palette sequence at all";
    EXPECT_NE(out.find("\x1b[0;38;2;255;255;85;48;2;0;0;170mA"), std::string::npos);
    EXPECT_NE(out.find("\x1b[5mB"), std::string::npos);
    EXPECT_NE(out.find("\x1b[38;2;170;0;0;48;2;0;0;0;25mC"), std::string::npos);
    EXPECT_EQ(Count(out, "C"), 1u);
}

TEST_F(DisplayOutput, InDirectColourEntry0RepaintsEveryCellOfColour0)
{
    for (const bool bce : {true, false}) {
        const std::string out = Output({false, bce, true, false}, [](TerminalDisplay& d) {
            d.SetColourForm(ColourForm::Direct);
            d.ClearRows(0, 24, MakeAttribute(15, 0));
            d.Put(0, 0, "Hi", MakeAttribute(15, 0));
            d.Put(1, 0, "X", MakeAttribute(14, 1));
            d.Put(2, 0, "Y", MakeAttribute(0, 7));
            d.SetPaletteEntry0(1);
        });
        const std::size_t repaint = out.find("\x1b[0;38;2;255;255;255;48;2;0;0;170m");
        ASSERT_NE(repaint, std::string::npos) << bce;
        const std::string after = out.substr(repaint);
        EXPECT_NE(after.find("Hi"), std::string::npos) << "white on colour 0, drawn again";
        EXPECT_NE(after.find("38;2;0;0;170;48;2;170;170;170mY"), std::string::npos) << "colour 0 as text";
        EXPECT_EQ(after.find('X'), std::string::npos) << "yellow on blue has no colour 0";
        EXPECT_EQ(Count(after, std::string(80, ' ')), 22u) << "the blank rows, whole";
        EXPECT_EQ(out.find("\x1b]"), std::string::npos);
    }
}

TEST_F(DisplayOutput, InDirectColourEntry0AsAnotherProgramLeftItIsDrawnAndRepaintedOnlyWhenItChanges)
{
    const std::string out = Output({}, [](TerminalDisplay& d) {
        d.SetColourForm(ColourForm::Direct);
        d.KnowPaletteEntry0(1);  // the launcher's blue, left for a later test
        d.Put(0, 0, "A", MakeAttribute(7, 0));
        d.SetPaletteEntry0(1);  // no change: nothing drawn again
        d.Put(0, 1, "B", MakeAttribute(7, 0));
        d.SetPaletteEntry0(0);
    });
    EXPECT_NE(out.find("\x1b[0;38;2;170;170;170;48;2;0;0;170mA"), std::string::npos);
    EXPECT_EQ(Count(out, "A"), 2u) << "drawn, then repainted black once";
    EXPECT_NE(out.find("48;2;0;0;0mAB"), std::string::npos);
}

TEST_F(DisplayOutput, TheScreensCellsInTheBlockAreRepaintedByTheNextProgram)
{
    auto block = DisplayStateBlock::Create();
    ASSERT_TRUE(block);
    const ScreenCopy copy = block->Screen({25, 80});
    EXPECT_EQ(copy.Rows(), 25);
    EXPECT_EQ(copy.Columns(), 80);
    // One program leaves its screen; the next one changes entry 0 and repaints it.
    Output({}, [&](TerminalDisplay& d) {
        d.UseScreenCopy(copy);
        d.SetColourForm(ColourForm::Direct);
        d.ClearRows(0, 24, MakeAttribute(7, 0));
        d.Put(3, 5, "left by a test", MakeAttribute(7, 0));
    });
    const std::string next = Output({}, [&](TerminalDisplay& d) {
        d.UseScreenCopy(block->Screen({25, 40}));
        d.SetColourForm(ColourForm::Direct);
        d.SetPaletteEntry0(1);
    });
    const std::size_t pen = next.find("\x1b[0;38;2;170;170;170;48;2;0;0;170m");
    ASSERT_NE(pen, std::string::npos);
    EXPECT_NE(next.find("     left by a test", pen), std::string::npos) << "row 4 from its start, in one run";
    EXPECT_EQ(Count(next, "\x1b[K"), 25u) << "beyond the 40 columns copied, each row erased in colour 0";
    block->RecordColours(ColourForm::Direct);
    EXPECT_EQ(block->Colours(), ColourForm::Direct);
}

TEST_F(DisplayOutput, DoubleWidthRowsAreMadeAsTheyAreClearedAndScrolledIn)
{
    const std::string cleared = Output({}, [](TerminalDisplay& d) {
        d.SetDoubleWidth(true);
        d.ClearRows(0, 24, MakeAttribute(15, 0));
    });
    EXPECT_EQ(Count(cleared, "\x1b#6"), 25u);
    EXPECT_LT(cleared.find("\x1b[2J"), cleared.find("\x1b#6"))
        << "after the erase, which some terminals make single-width";

    const std::string scrolled = Output({}, [](TerminalDisplay& d) {
        d.SetDoubleWidth(true);
        d.ScrollUp(0, 23, MakeAttribute(15, 0));
    });
    EXPECT_EQ(Count(scrolled, "\x1b#6"), 1u);
    EXPECT_NE(scrolled.find("\x1b[r\x1b[24H\x1b#6"), std::string::npos) << "the new bottom row, where the cursor is";

    EXPECT_EQ(Count(Output({}, [](TerminalDisplay& d) { d.ClearRows(0, 24, 0x07); }), "\x1b#"), 0u)
        << "plain rows stay as they were";
    EXPECT_EQ(Count(Output({}, [](TerminalDisplay& d) { d.MakeSingleWidth(25); }), "\x1b#5"), 25u);

    // In direct colour a repaint keeps to the 40 columns a double-width line shows.
    const std::string repaint = Output({}, [](TerminalDisplay& d) {
        d.SetDoubleWidth(true);
        d.SetColourForm(ColourForm::Direct);
        d.ClearRows(0, 24, MakeAttribute(15, 0));
        d.SetPaletteEntry0(1);
    });
    const std::string after = repaint.substr(repaint.find("48;2;0;0;170m"));
    EXPECT_EQ(Count(after, std::string(40, ' ')), 25u);
    EXPECT_EQ(Count(after, std::string(41, ' ')), 0u);
    EXPECT_EQ(Count(after, "\x1b[K"), 0u);
}

}  // namespace
}  // namespace kvizor::platform

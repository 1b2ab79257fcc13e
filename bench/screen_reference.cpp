/*
 * Prices a screen without writing it: ReferenceOf reads the cells of a session and adds up the
 * bytes that their text, colours and line ends would take. It first finds the last row with text,
 * then walks the rows above and including it. The current colours carry over from row to row, so a
 * sequence is charged just where a counted cell differs from the counted cell before it.
 */
#include "screen_reference.hpp"

#include "harness/pty_session.hpp"

#include <string>
#include <tuple>

namespace kvizor::bench {
namespace {

// What one SGR sequence sets. Cells belong to one run when all seven fields are equal.
struct Colours {
    int fg = -1;
    int bg = -1;
    bool fgDefault = true;
    bool bgDefault = true;
    bool bold = false;
    bool blink = false;
    bool reverse = false;

    static Colours Of(const harness::Cell& cell)
    {
        return {cell.fg, cell.bg, cell.fg_default, cell.bg_default, cell.bold, cell.blink, cell.reverse};
    }
    friend bool operator==(const Colours&, const Colours&) = default;
};

std::string ColourParameter(int index, bool isDefault, bool foreground)
{
    // Foreground 3 gives 33, foreground 12 gives 90 + 12 - 8 = 94, and background 200 gives
    // 48;5;200.
    if (isDefault || index < 0) return foreground ? "39" : "49";
    if (index < 8) return std::to_string((foreground ? 30 : 40) + index);
    if (index < 16) return std::to_string((foreground ? 90 : 100) + index - 8);
    return std::string(foreground ? "38;5;" : "48;5;") + std::to_string(index);
}

// ESC [ fg ; bg [; 1] [; 5] [; 7] m
std::size_t SgrLength(const Colours& c)
{
    std::string params = ColourParameter(c.fg, c.fgDefault, true) + ";" + ColourParameter(c.bg, c.bgDefault, false);
    if (c.bold) params += ";1";
    if (c.blink) params += ";5";
    if (c.reverse) params += ";7";
    // The three extra bytes are ESC, [ and m: bold colour 1 on the default background is 31;49;1,
    // so 7 + 3 = 10.
    return 3 + params.size();
}

}  // namespace

ScreenReference& ScreenReference::operator+=(const ScreenReference& other)
{
    textBytes += other.textBytes;
    lineEnds += other.lineEnds;
    colourRuns += other.colourRuns;
    colourBytes += other.colourBytes;
    return *this;
}

ScreenReference ReferenceOf(const harness::PtySession& session)
{
    ScreenReference ref;
    int lastRow = -1;
    for (int row = 0; row < session.Rows(); ++row)
        if (!session.RowText(row).empty()) lastRow = row;

    Colours pen;  // the terminal's default colours
    // An empty row in between still costs its line end. With no text at all lastRow stays -1 and
    // every count stays zero.
    for (int row = 0; row <= lastRow; ++row) {
        ref.lineEnds += 1;
        // The cells up to the last one that is not blank.
        int end = 0;
        for (int col = 0; col < session.Cols(); ++col) {
            const auto cell = session.CellAt(row, col);
            if (!cell.text.empty() && cell.text != " ") end = col + 1;
        }
        for (int col = 0; col < end; ++col) {
            const auto cell = session.CellAt(row, col);
            ref.textBytes += cell.text.size();
            const Colours colours = Colours::Of(cell);
            if (colours != pen) {
                ++ref.colourRuns;
                ref.colourBytes += SgrLength(colours);
                pen = colours;
            }
        }
    }
    return ref;
}

}  // namespace kvizor::bench

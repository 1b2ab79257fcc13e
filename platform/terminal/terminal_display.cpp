#include "terminal/terminal_display.hpp"

#include "terminal/cp866.hpp"
#include "terminal/signals.hpp"
#include "terminal/terminal.hpp"

#include <algorithm>

namespace kvizor::platform {

void TakeTerminal(Terminal& terminal)
{
    // Undos are played newest first: scroll region, colours, cursor, autowrap.
    terminal.SetMode(modes::kNoAutowrap);
    terminal.SetMode(modes::kCursorShownAtEnd);
    terminal.SetMode(modes::kPlainColoursAtEnd);
    terminal.SetMode(modes::kNoScrollRegionAtEnd);
}

TerminalDisplay::TerminalDisplay(Terminal& terminal, int rows, int columns)
    : terminal_(terminal), rows_(rows), columns_(columns), caps_(terminal.Caps())
{
    const auto size = terminal.GetSize();
    terminalRows_ = size.rows;
    terminalColumns_ = size.columns;
    ownCells_.assign(static_cast<std::size_t>(rows * columns), CopiedCell{0, 0});
    copy_ = ScreenCopy(ownCells_.data(), rows, columns);
}

// A terminal keeps its cursor within its rows when it shrinks, so after a resize the
// next thing drawn is placed explicitly, against the new size.
void TerminalDisplay::NoticeResize()
{
    const bool continued = TakeContinued();  // whoever had the terminal may have changed its colours
    if (TakeResize() || continued) ForgetState();
    // Continued in the background, the screen is not ours; the continue in the foreground comes later.
    if (continued && copyExact_ && TerminalInForeground()) Repaint();
}

void TerminalDisplay::CatchUp()
{
    NoticeResize();
    if (!out_.empty()) Flush();
}

void TerminalDisplay::Goto(int row, int col)
{
    if (row == termRow_ && col == termCol_) return;
    if (col == 0 && termRow_ >= 0 && row == termRow_ + 1 && row < terminalRows_) {
        out_ += "\r\n";  // the start of the next row, short; never on the bottom row, where it would scroll
    } else {
        out_ += "\x1b[";
        if (row != 0 || col != 0) {
            out_ += std::to_string(row + 1);
            if (col != 0) out_ += ';' + std::to_string(col + 1);
        }
        out_ += 'H';
    }
    termRow_ = row;
    termCol_ = col;
}

void TerminalDisplay::LoadEntry(int entry, std::uint32_t rgb)
{
    out_ += EntrySequence(caps_, entry, rgb);
    const auto bit = static_cast<std::uint16_t>(1u << entry);
    loaded_ |= bit;
    rgb_[static_cast<std::size_t>(entry)] = rgb;
    if (paletteSlot_ >= 0) record_.changed |= bit;
    NotePalette();
}

void TerminalDisplay::EnsureLoaded(int terminalColour)
{
    if (form_ == ColourForm::Palette && loadAsUsed_ && !(loaded_ & (1u << terminalColour)))
        LoadEntry(terminalColour, StandardRgbOfEntry(terminalColour));
}

void TerminalDisplay::AddColour(std::string& params, bool background, ColourCode c) const
{
    if (!params.empty()) params += ';';
    if (form_ == ColourForm::Direct) {
        const std::uint32_t rgb = kStandardRgb[c == 0 ? entry0_ : c];
        params += background ? "48;2;" : "38;2;";
        params +=
            std::to_string(rgb >> 16) + ';' + std::to_string((rgb >> 8) & 0xFF) + ';' + std::to_string(rgb & 0xFF);
        return;
    }
    const int index = TerminalColourOf(c);
    params += std::to_string(background ? 40 + index : index < 8 ? 30 + index : 90 + index - 8);
}

void TerminalDisplay::Pen(Attribute attribute)
{
    if (pen_ == attribute) return;
    std::string params;
    const bool known = pen_ >= 0;
    const auto old = static_cast<Attribute>(known ? pen_ : 0);
    if (!known) params = "0";
    EnsureLoaded(TerminalColourOf(TextColourOf(attribute)));
    EnsureLoaded(TerminalColourOf(BackgroundOf(attribute)));
    if (!known || TextColourOf(old) != TextColourOf(attribute)) AddColour(params, false, TextColourOf(attribute));
    if (!known || BackgroundOf(old) != BackgroundOf(attribute)) AddColour(params, true, BackgroundOf(attribute));
    if (BlinksIn(attribute) && (!known || !BlinksIn(old))) params += ";5";
    if (!BlinksIn(attribute) && known && BlinksIn(old)) params += ";25";
    if (params.starts_with(';')) params.erase(0, 1);
    out_ += "\x1b[" + params + 'm';
    pen_ = attribute;
}

void TerminalDisplay::Put(int row, int col, std::string_view cp866, Attribute attribute)
{
    NoticeResize();
    if (cp866.empty()) return;
    copy_.Put(row, col, cp866, attribute);
    Goto(row, col);
    Pen(attribute);
    cp866::AppendUtf8(out_, cp866);
    termCol_ = col + static_cast<int>(cp866.size());
    // Autowrap is off: at the line's last column the cursor stays where it is.
    if (termCol_ >= LineWidth(row)) termCol_ = -1;
}

int TerminalDisplay::LineWidth(int row) const
{
    return doubleWidth_ && row < kDoubleWidthRows ? terminalColumns_ / 2 : terminalColumns_;
}

// A new or cleared row of the menu screen is made a double-width line again.
void TerminalDisplay::MarkDoubleWidth(int top, int bottom)
{
    for (int r = top; r <= std::min(bottom, kDoubleWidthRows - 1); ++r) {
        Goto(r, 0);
        out_ += "\x1b#6";
    }
}

void TerminalDisplay::SetDoubleWidth(bool on) { doubleWidth_ = on; }

void TerminalDisplay::MakeSingleWidth(int rows)
{
    for (int r = 0; r < std::min(rows, terminalRows_); ++r) {
        Goto(r, 0);
        out_ += "\x1b#5";
    }
    doubleWidth_ = false;
}

void TerminalDisplay::ScrollUp(int top, int bottom, Attribute blank)
{
    NoticeResize();
    copy_.ScrollUp(top, bottom, blank);
    // The region is always given, so that a terminal resized meanwhile scrolls the right rows.
    out_ += "\x1b[" + std::to_string(top + 1) + ';' + std::to_string(bottom + 1) + 'r';
    termRow_ = termCol_ = -1;  // setting the region homes the cursor
    Goto(bottom, 0);
    Pen(blank);
    // The new row is blanked in the pen's background. Resetting the region homes the
    // cursor; it is put back by its place, as a saved cursor on the alternate screen
    // would be the main screen's in many terminals.
    out_ += "\n\x1b[r";
    termRow_ = termCol_ = -1;
    Goto(bottom, 0);
    if (doubleWidth_) MarkDoubleWidth(bottom, bottom);
    if (!caps_.backgroundErase) DrawBlanks(bottom);
}

// Where the terminal erases in its default colour, blanks are drawn as characters.
void TerminalDisplay::DrawBlanks(int row)
{
    const int width = std::min(columns_, LineWidth(row));
    Goto(row, 0);
    out_.append(static_cast<std::size_t>(width), ' ');
    termCol_ = width >= LineWidth(row) ? -1 : width;
}

void TerminalDisplay::ClearRows(int top, int bottom, Attribute blank)
{
    NoticeResize();
    copy_.Clear(top, bottom, blank);
    if (top == 0 && bottom >= copy_.Rows() - 1) copyExact_ = true;
    Pen(blank);
    if (!caps_.backgroundErase) {
        if (doubleWidth_) MarkDoubleWidth(top, bottom);
        for (int r = top; r <= bottom; ++r) DrawBlanks(r);
        return;
    }
    if (top == 0 && bottom == terminalRows_ - 1 && columns_ >= terminalColumns_) {
        out_ += "\x1b[2J";
    } else {
        const std::string erase = "\x1b[" + std::to_string(columns_) + 'X';
        for (int r = top; r <= bottom; ++r) {
            Goto(r, 0);
            out_ += erase;
        }
    }
    // Erasing a whole line makes it single-width in some terminals.
    if (doubleWidth_) MarkDoubleWidth(top, bottom);
}

void TerminalDisplay::MoveCursor(int row, int col)
{
    wantRow_ = row;
    wantCol_ = col;
}

void TerminalDisplay::Bell() { out_ += '\a'; }

void TerminalDisplay::SetPaletteEntry0(ColourCode c)
{
    if (form_ == ColourForm::Palette) {
        LoadEntry(0, kStandardRgb[c & 15]);
        return;
    }
    if (entry0_ == (c & 15)) return;
    entry0_ = static_cast<ColourCode>(c & 15);
    RepaintColour0();
}

void TerminalDisplay::KnowPaletteEntry0(ColourCode c)
{
    entry0_ = static_cast<ColourCode>(c & 15);
    pen_ = -1;
    // Loaded by another program: after a stop the entry is loaded again as it left it.
    if (form_ == ColourForm::Palette && (loaded_ & 1u) && rgb_[0] != kStandardRgb[entry0_]) {
        rgb_[0] = kStandardRgb[entry0_];
        NotePalette();
    }
}

void TerminalDisplay::SetColourForm(ColourForm form)
{
    form_ = form;
    pen_ = -1;
}

// Colour 0 changed in direct colour: every cell drawn in it is drawn again, runs of one
// attribute at a time, and what lies beyond the copy (only ever cleared, in colour 0)
// is erased in it.
void TerminalDisplay::RepaintColour0()
{
    pen_ = -1;
    DrawRuns([](Attribute a) { return TextColourOf(a) == 0 || BackgroundOf(a) == 0; }, false);
    const int rows = std::min(copy_.Rows(), terminalRows_);
    const Attribute blank = MakeAttribute(7, 0);
    const auto eraseRest = [&](int row, int col) {
        Goto(row, col);
        Pen(blank);
        if (caps_.backgroundErase) {
            out_ += "\x1b[K";
        } else {
            out_.append(static_cast<std::size_t>(LineWidth(row) - col), ' ');
            termCol_ = -1;
        }
    };
    for (int r = 0; r < rows; ++r)
        if (copy_.Columns() < LineWidth(r)) eraseRest(r, copy_.Columns());
    for (int r = rows; r < terminalRows_; ++r) eraseRest(r, 0);
}

// Draws the copy's cells in runs of one attribute, those runs whose attribute `which`
// takes; a cell never drawn is a blank, or is left as the terminal shows it.
void TerminalDisplay::DrawRuns(bool (*which)(Attribute), bool skipUndrawn)
{
    const int rows = std::min(copy_.Rows(), terminalRows_);
    std::string text;
    for (int r = 0; r < rows; ++r) {
        const int columns = std::min(copy_.Columns(), LineWidth(r));
        for (int c = 0; c < columns;) {
            const Attribute a = copy_.At(r, c).attribute;
            const bool undrawn = copy_.At(r, c).code == 0;
            int end = c;
            text.clear();
            while (end < columns && copy_.At(r, end).attribute == a &&
                   (!skipUndrawn || (copy_.At(r, end).code == 0) == undrawn)) {
                const std::uint8_t code = copy_.At(r, end).code;
                text += static_cast<char>(code == 0 ? ' ' : code);
                ++end;
            }
            if (which(a) && !(skipUndrawn && undrawn)) {
                Goto(r, c);
                Pen(a);
                cp866::AppendUtf8(out_, text);
                termCol_ = end >= LineWidth(r) ? -1 : end;
            }
            c = end;
        }
    }
}

// The whole copy drawn again; only what lies beyond it is left as the terminal has it.
void TerminalDisplay::Repaint()
{
    pen_ = -1;
    if (doubleWidth_)
        for (int r = 0; r < std::min(kDoubleWidthRows, terminalRows_); ++r) {
            Goto(r, 0);
            out_ += "\x1b#6";
        }
    DrawRuns([](Attribute) { return true; }, true);
}

void TerminalDisplay::Flush()
{
    NoticeResize();
    Goto(wantRow_, wantCol_);
    if (out_.empty()) return;
    // A long update is drawn with the cursor hidden, so that it does not run across the screen.
    if (out_.size() > 512) out_ = "\x1b[?25l" + out_ + "\x1b[?25h";
    terminal_.Write(out_);
    out_.clear();
    NoteCursor(wantRow_, wantCol_);
}

void TerminalDisplay::ForgetState()
{
    termRow_ = termCol_ = -1;
    pen_ = -1;
    const auto size = terminal_.GetSize();
    terminalRows_ = size.rows;
    terminalColumns_ = size.columns;
}

void TerminalDisplay::OwnPalette()
{
    if (paletteSlot_ < 0) paletteSlot_ = terminal_.SetMode({"", ""});
}

// The undo gives the user's colours back; after a stop the palette is taken again as
// it then was.
void TerminalDisplay::NotePalette()
{
    if (paletteSlot_ < 0) return;
    std::string loaded;
    for (int entry = 0; entry < 16; ++entry)
        if (loaded_ & (1u << entry)) loaded += EntrySequence(caps_, entry, rgb_[static_cast<std::size_t>(entry)]);
    const std::string giveBack = GiveBackSequence(caps_, record_);
    ReplaceUndo(paletteSlot_, {"", giveBack, loaded});
}

void TerminalDisplay::Take(const TakenPalette& taken)
{
    OwnPalette();
    record_ = taken.record;
    loaded_ = taken.loaded;
    for (int entry = 0; entry < 16; ++entry)
        if (loaded_ & (1u << entry)) rgb_[static_cast<std::size_t>(entry)] = StandardRgbOfEntry(entry);
    SetColourForm(taken.form);
}

void TerminalDisplay::LoadStandardPalette(const TakenPalette& taken)
{
    Take(taken);
    if (form_ == ColourForm::Palette)
        for (int entry = 0; entry < 16; ++entry)
            if (!(loaded_ & (1u << entry))) LoadEntry(entry, StandardRgbOfEntry(entry));
    NotePalette();
}

void TerminalDisplay::LoadPaletteAsUsed(const TakenPalette& taken)
{
    Take(taken);
    loadAsUsed_ = true;
    NotePalette();
}

}  // namespace kvizor::platform

// The display on a terminal: cells as UTF-8 text in indexed colours, the cursor placed
// explicitly, scrolling through the terminal's own scroll region, palette entry 0
// through OSC 4. What is drawn is collected by the terminal and goes out in one write
// when the program next waits. Where the terminal cannot take a palette, the same
// drawing ends in direct colour instead, and entry 0 is kept by repainting its cells
// from the screen's copy.
#pragma once

#include "terminal/display.hpp"
#include "terminal/palette.hpp"
#include "terminal/palette_setup.hpp"
#include "terminal/screen_copy.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kvizor::platform {

class Terminal;

// What every program sets up on its terminal: autowrap off, and undos for the cursor,
// colours and scroll region.
void TakeTerminal(Terminal& terminal);

class TerminalDisplay final : public Display {
public:
    TerminalDisplay(Terminal& terminal, int rows, int columns);

    int Rows() const override { return rows_; }
    int Columns() const override { return columns_; }

    void Put(int row, int col, std::string_view cp866, Attribute attribute) override;
    void ScrollUp(int top, int bottom, Attribute blank) override;
    void ClearRows(int top, int bottom, Attribute blank) override;
    void MoveCursor(int row, int col) override;
    void Bell() override;
    void SetPaletteEntry0(ColourCode c) override;
    void Flush() override;

    // The terminal's cursor was moved by someone else (a started program). A resize,
    // which may move it too, is noticed by the display itself.
    void ForgetState();

    // Takes the palette for this program to give back at its end, as the round trip
    // found it, and loads all of the PC's standard colours into it now, one entry per
    // sequence (those the round trip did not load already).
    void LoadStandardPalette(const TakenPalette& taken = {});
    // Takes the palette likewise, and loads each of the PC's standard colours just before
    // its first use, so that a screen carries only the entries it shows.
    void LoadPaletteAsUsed(const TakenPalette& taken = {});

    // Draws every cell in direct colour from now on and never touches the palette.
    void SetColourForm(ColourForm form);
    ColourForm Form() const { return form_; }
    // Palette entry 0 as another program left it, already on the screen: in direct
    // colour, what colour 0 is drawn in from now on; with the palette, what the entry
    // is loaded with again after a stop.
    void KnowPaletteEntry0(ColourCode c);
    // Keeps the copy of the screen's cells there (the display-state block's) from now on.
    void UseScreenCopy(ScreenCopy copy) { copy_ = copy; }
    // The copy holds what the screen shows, drawn by this program or the others of the
    // collection. Otherwise it does from the first clear of the whole screen on.
    void TrustCopy() { copyExact_ = true; }
    // After a continue, where the copy is exact, the screen is drawn again from it (the
    // terminal may have cleared it, or a shell written on it), and the cursor put back;
    // what is collected goes out in one write. Called where the program waits for a key.
    void CatchUp();
    const ScreenCopy& Copy() const { return copy_; }

    // The menu screen's rows as double-width lines (DECDWL), where the terminal draws
    // them: each row is made one as it is cleared or scrolled in (the rows already on
    // the screen are left as they are).
    static constexpr int kDoubleWidthRows = 25;
    void SetDoubleWidth(bool on);
    bool DoubleWidth() const { return doubleWidth_; }
    // Makes the first rows single-width lines again, as a new display mode finds them.
    void MakeSingleWidth(int rows);

private:
    int LineWidth(int row) const;
    void MarkDoubleWidth(int top, int bottom);
    void OwnPalette();
    void Take(const TakenPalette& taken);
    void RepaintColour0();
    void Repaint();
    void DrawRuns(bool (*which)(Attribute), bool skipUndrawn);
    void AddColour(std::string& params, bool background, ColourCode c) const;
    void NotePalette();
    void NoticeResize();
    void Goto(int row, int col);
    void Pen(Attribute attribute);
    void EnsureLoaded(int terminalColour);
    void LoadEntry(int entry, std::uint32_t rgb);
    void DrawBlanks(int row);

    Terminal& terminal_;
    int rows_;
    int columns_;
    int terminalRows_;
    int terminalColumns_;
    std::string out_;
    int termRow_ = -1;  // where the terminal's cursor is; -1 when not known
    int termCol_ = -1;
    int wantRow_ = 0;
    int wantCol_ = 0;
    int pen_ = -1;  // the attribute the terminal draws in; -1 when not known
    Capabilities caps_;
    bool loadAsUsed_ = false;
    std::uint16_t loaded_ = 0;             // palette entries loaded so far, by terminal colour index
    std::array<std::uint32_t, 16> rgb_{};  // their colours, by terminal colour index
    int paletteSlot_ = -1;                 // the palette's entry in the undo list, when this program loaded it
    PaletteRecord record_;                 // what it takes to give the user's colours back
    ColourForm form_ = ColourForm::Palette;
    ColourCode entry0_ = 0;  // the PC colour that colour 0 shows, in direct colour
    std::vector<CopiedCell> ownCells_;
    ScreenCopy copy_;
    bool copyExact_ = false;
    bool doubleWidth_ = false;
};

}  // namespace kvizor::platform

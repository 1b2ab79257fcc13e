// The display on a terminal: cells as UTF-8 text in indexed colours, the cursor placed
// explicitly, scrolling through the terminal's own scroll region, palette entry 0
// through OSC 4. What is drawn is collected by the terminal and goes out in one write
// when the program next waits.
#pragma once

#include "display.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace kvizor::platform {

class Terminal;

// The PC's standard colours, as RGB.
inline constexpr std::array<std::uint32_t, 16> kStandardRgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The terminal colour index that shows PC colour c.
constexpr int TerminalColourOf(ColourCode c)
{
    constexpr std::array<int, 8> kOrder = {0, 4, 2, 6, 1, 5, 3, 7};
    return kOrder[c & 7] + (c & 8);
}

// Sequences that set palette entries, in the terminal's own form.
std::string PaletteSequence(bool linuxConsole, int entry, std::uint32_t rgb);
std::string StandardPaletteSequence(bool linuxConsole);
std::string PaletteResetSequence(bool linuxConsole);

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

    // Loads the whole standard palette now; registers its reset.
    void LoadStandardPalette();
    // Loads each of the PC's standard colours into the palette just before its first
    // use, so that a screen carries only the entries it shows; registers the reset.
    void LoadPaletteAsUsed();

private:
    void OwnPalette();
    void NotePalette();
    void NoticeResize();
    void Goto(int row, int col);
    void Pen(Attribute attribute);
    void EnsureLoaded(int terminalColour);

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
    bool loadAsUsed_ = false;
    std::uint16_t loaded_ = 0;  // palette entries loaded so far, by terminal colour index
    std::array<std::uint32_t, 16> rgb_{};  // their colours, by terminal colour index
    int paletteSlot_ = -1;      // the palette's entry in the undo list, when this program loaded it
};

}  // namespace kvizor::platform

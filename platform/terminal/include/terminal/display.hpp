// The PC display as the consoles see it: a grid of character cells, each a code page 866
// byte and an attribute, a cursor, scrolling and palette entry 0.
//
// The consoles keep the PC's rules (where the cursor goes, when the screen scrolls) and
// tell the display only what changes. TerminalDisplay sends it to the terminal; the
// MemoryDisplay of the tests keeps it in a grid.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvizor::platform {

using ColourCode = std::uint8_t;  // 0 black ... 15 white

// The PC's text attribute: bits 0-3 the text colour, 4-6 the background, 7 blink.
using Attribute = std::uint8_t;

constexpr Attribute MakeAttribute(ColourCode text, ColourCode background, bool blink = false)
{
    return static_cast<Attribute>((text & 0x0F) | ((background & 0x07) << 4) | (blink ? 0x80 : 0));
}
constexpr ColourCode TextColourOf(Attribute a) { return a & 0x0F; }
constexpr ColourCode BackgroundOf(Attribute a) { return (a >> 4) & 0x07; }
constexpr bool BlinksIn(Attribute a) { return (a & 0x80) != 0; }

class Display {
public:
    virtual ~Display() = default;

    virtual int Rows() const = 0;
    virtual int Columns() const = 0;

    // Draws a run of characters on one row from col on; the caller keeps it on the row.
    virtual void Put(int row, int col, std::string_view cp866, Attribute attribute) = 0;
    // Moves rows top to bottom (inclusive) up by one; the bottom one becomes blank.
    virtual void ScrollUp(int top, int bottom, Attribute blank) = 0;
    // Makes rows top to bottom (inclusive) blank.
    virtual void ClearRows(int top, int bottom, Attribute blank) = 0;
    virtual void MoveCursor(int row, int col) = 0;
    virtual void Bell() = 0;
    // Loads palette entry 0 with the standard colour of c, recolouring every cell of colour 0.
    virtual void SetPaletteEntry0(ColourCode c) = 0;
    // Ends an update: what is drawn so far goes out, at the latest when the program next waits.
    virtual void Flush() = 0;
};

}  // namespace kvizor::platform

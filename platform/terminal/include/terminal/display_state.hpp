// The display's state as every program of the collection sees it, as the PC kept its
// video mode and palette in the adapter: a small shared block that the launcher makes
// and names in KVIZOR_DISPLAY, and that the programs it starts read and update.
//
// A DisplayStateBlock owns its mapping and descriptor, and lets go of both when it is
// destroyed, so that a block found but not used is not handed on further. Everything
// read from the block is checked, since any program holding it may have written it.
#pragma once

#include "terminal/display.hpp"
#include "terminal/end_messages.hpp"
#include "terminal/palette.hpp"
#include "terminal/screen_copy.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kvizor::platform {

namespace display_block {
struct Layout;
}

enum class DisplayMode : std::uint8_t {
    Startup = 0,  // whatever the terminal was before the collection took it
    Menu = 0x0D,  // the launcher's 40-column screen
    Text = 0x03,  // 80-column colour text
};

struct ScreenSize {
    int rows;
    int columns;
};

struct CursorCell {
    int row;  // 0-based
    int column;
};

class DisplayStateBlock {
public:
    static constexpr const char* kVariable = "KVIZOR_DISPLAY";

    // A new block on the start-up mode, its descriptor left open across exec and named
    // in the environment.
    static std::optional<DisplayStateBlock> Create();
    // The block named in the environment, if there is a valid one.
    static std::optional<DisplayStateBlock> FromEnvironment();

    DisplayStateBlock(DisplayStateBlock&& other) noexcept;
    DisplayStateBlock& operator=(DisplayStateBlock&& other) noexcept;
    DisplayStateBlock(const DisplayStateBlock&) = delete;
    DisplayStateBlock& operator=(const DisplayStateBlock&) = delete;
    ~DisplayStateBlock();

    DisplayMode Mode() const;
    // The size of the mode set last, when it was recorded.
    std::optional<ScreenSize> ModeSize() const;
    ColourCode PaletteEntry0() const;

    // A display mode was set, which puts palette entry 0 back to black.
    void EnterMode(DisplayMode mode, ScreenSize size);
    void RecordPaletteEntry0(ColourCode colour);

    // Where this program leaves the cursor for the next one.
    void RecordCursor(CursorCell cursor);
    void ForgetCursor();
    // The cursor another program left, forgotten as it is taken.
    std::optional<CursorCell> TakeCursor();

    // How the colours are shown, once the program that took the palette has said.
    std::optional<ColourForm> Colours() const;
    void RecordColours(ColourForm form);
    // Whether the menu screen's rows are double-width lines on the terminal.
    bool MenuDoubleWidth() const;
    void RecordMenuDoubleWidth(bool on);
    // Takes over the colours and the screen's cells of a block that this one replaces.
    void TakeOverFrom(const DisplayStateBlock& other);

    // The screen's cells, up to 25 x 80 of them from the top-left corner.
    ScreenCopy Screen(ScreenSize size);

    // Where a program started from the launcher leaves its lines for the user
    // (end_messages.hpp), and the launcher takes them: whole lines, emptied as taken.
    EndMessageArea MessageArea();
    std::string TakeMessages();

private:
    DisplayStateBlock(display_block::Layout* layout, int fd) : layout_(layout), fd_(fd) {}
    void Let();

    display_block::Layout* layout_;
    int fd_;
};

// Sets a display mode as the PC did: palette entry 0 back to black, the whole screen
// blank in light grey on black, the cursor home; the block, where there is one, records it.
void SetDisplayMode(Display& display, DisplayStateBlock* block, DisplayMode mode);

}  // namespace kvizor::platform

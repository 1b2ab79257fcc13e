// The display's state as every program of the collection sees it, as the PC kept its
// video mode and palette in the adapter: a small shared block that the launcher makes
// and names in KVIZOR_DISPLAY, and that the programs it starts read and update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvizor::platform {

enum class DisplayMode : std::uint8_t {
    Startup = 0,  // whatever the terminal was before the collection took it
    Menu = 0x0D,  // the launcher's 40-column screen
    Text = 0x03,  // 80-column colour text
};

struct DisplayState {
    std::uint32_t magic;
    DisplayMode mode;
    std::uint8_t paletteEntry0;  // the PC colour shown for colour 0
    std::uint16_t rows;     // of the text mode a test program set; 0 before one did
    std::uint16_t columns;
    // Where the last program to end left the cursor (0-based), -1 when it did not say.
    std::int16_t cursorRow;
    std::int16_t cursorColumn;
};

class DisplayStateBlock {
public:
    static constexpr const char* kVariable = "KVIZOR_DISPLAY";

    // A new block, its descriptor left open across exec and named in the environment.
    static std::optional<DisplayStateBlock> Create();
    // The block named in the environment, if there is a valid one.
    static std::optional<DisplayStateBlock> FromEnvironment();

    DisplayState& State() { return *state_; }

    // Lets go of a block found but not used, so that it is not handed on further.
    void Release();

private:
    DisplayStateBlock(DisplayState* state, int fd) : state_(state), fd_(fd) {}
    DisplayState* state_;
    int fd_;
};

}  // namespace kvizor::platform

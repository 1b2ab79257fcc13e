/*
 * Keeps the display's state in a block of shared memory that passes from one program to the next
 * across exec. Create makes the block and puts its descriptor number into an environment variable;
 * FromEnvironment reads that number in a later program, checks the descriptor and maps the same
 * memory. There is no lock, so readers such as Mode take a value once and check that copy. An
 * object owns its mapping and descriptor; one that was moved from has neither, and its state must
 * not be read or written.
 */
#include "terminal/display_state.hpp"

#include "terminal/display_state_layout.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kvizor::platform {
namespace {

using display_block::Adapter;
using display_block::Layout;

// Touching a mapped page beyond the end of a file that has shrunk raises SIGBUS, so the size must
// be fixed. Writing is left unsealed because the block is mapped to be written.
constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW;

Layout* Map(int fd)
{
    void* p = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<Layout*>(p);
}

// One read of the adapter: another program may change it at any moment, so each value
// is checked in this copy, never read twice from the block.
Adapter Load(const Layout* layout)
{
    Adapter adapter;
    std::memcpy(&adapter, const_cast<const Adapter*>(&layout->adapter), sizeof adapter);
    return adapter;
}

}  // namespace

std::optional<DisplayStateBlock> DisplayStateBlock::Create()
{
    const int fd = memfd_create("kvizor-display", MFD_ALLOW_SEALING);  // inherited across exec on purpose
    if (fd < 0) return std::nullopt;
    // Sealed at its size, so that no program it is handed to can shrink it under the others.
    if (ftruncate(fd, sizeof(Layout)) != 0 || fcntl(fd, F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) {
        close(fd);
        return std::nullopt;
    }
    Layout* layout = Map(fd);
    if (!layout) {
        close(fd);
        return std::nullopt;
    }
    // The new file reads as zeros, so only what must differ from zero, and the adapter as a whole,
    // is set here.
    layout->magic = display_block::kMagic;
    // Zero rows and columns make ModeSize empty, and a cursor at -1, -1 makes TakeCursor empty,
    // until real values are recorded.
    layout->adapter = {static_cast<std::uint8_t>(DisplayMode::Startup), 0, 0, 0, -1, -1};
    setenv(kVariable, std::to_string(fd).c_str(), 1);
    return DisplayStateBlock(layout, fd);
}

std::optional<DisplayStateBlock> DisplayStateBlock::FromEnvironment()
{
    const char* value = std::getenv(kVariable);
    if (value == nullptr) return std::nullopt;
    int fd = -1;
    const auto end = value + std::strlen(value);
    // The whole value must be a number: "7x" stops before its end. An empty or too large one
    // leaves fd at -1 and is refused as well.
    if (std::from_chars(value, end, fd).ptr != end || fd < 0) return std::nullopt;
    // Only a sealed shared-memory file of the right size is taken, never some other descriptor.
    struct stat st {};
    const int seals = fcntl(fd, F_GET_SEALS);
    // The seals matter as much as the size: without them the file could still shrink after this
    // check.
    if (seals < 0 || (seals & kSeals) != kSeals || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(sizeof(Layout)))
        return std::nullopt;
    Layout* layout = Map(fd);
    if (!layout) return std::nullopt;
    // The mapping is undone but the descriptor stays open, as it may be in use for something else.
    if (layout->magic != display_block::kMagic) {
        munmap(layout, sizeof(Layout));
        return std::nullopt;
    }
    return DisplayStateBlock(layout, fd);
}

DisplayStateBlock::DisplayStateBlock(DisplayStateBlock&& other) noexcept
    : layout_(std::exchange(other.layout_, nullptr)), fd_(std::exchange(other.fd_, -1))
{}

DisplayStateBlock& DisplayStateBlock::operator=(DisplayStateBlock&& other) noexcept
{
    if (this != &other) {
        // The block held so far is released first. Without the test for self-assignment this would
        // release the very block to be kept.
        Let();
        layout_ = std::exchange(other.layout_, nullptr);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DisplayStateBlock::~DisplayStateBlock() { Let(); }

void DisplayStateBlock::Let()
{
    if (layout_) munmap(layout_, sizeof(Layout));
    if (fd_ >= 0) close(fd_);
    layout_ = nullptr;
    fd_ = -1;
}

DisplayMode DisplayStateBlock::Mode() const
{
    // A value that is no known mode, such as 200, is read as Startup.
    switch (const auto mode = static_cast<DisplayMode>(Load(layout_).mode)) {
    case DisplayMode::Menu:
    case DisplayMode::Text: return mode;
    case DisplayMode::Startup: break;
    }
    return DisplayMode::Startup;
}

std::optional<ScreenSize> DisplayStateBlock::ModeSize() const
{
    const Adapter adapter = Load(layout_);
    if (adapter.rows == 0 || adapter.columns == 0) return std::nullopt;
    return ScreenSize{adapter.rows, adapter.columns};
}

ColourCode DisplayStateBlock::PaletteEntry0() const
{
    // The mask keeps the colour within 0 to 15 whatever the block holds: 0x17 gives 7.
    return static_cast<ColourCode>(Load(layout_).paletteEntry0 & 15);
}

// Entry 0 goes back to 0 because SetDisplayMode has just reset it on the display. The recorded
// cursor is left alone.
void DisplayStateBlock::EnterMode(DisplayMode mode, ScreenSize size)
{
    layout_->adapter.mode = static_cast<std::uint8_t>(mode);
    layout_->adapter.paletteEntry0 = 0;
    layout_->adapter.rows = static_cast<std::uint16_t>(size.rows);
    layout_->adapter.columns = static_cast<std::uint16_t>(size.columns);
}

void DisplayStateBlock::RecordPaletteEntry0(ColourCode colour) { layout_->adapter.paletteEntry0 = colour; }

void DisplayStateBlock::RecordCursor(CursorCell cursor)
{
    layout_->adapter.cursorRow = static_cast<std::int16_t>(cursor.row);
    layout_->adapter.cursorColumn = static_cast<std::int16_t>(cursor.column);
}

void DisplayStateBlock::ForgetCursor() { RecordCursor({-1, -1}); }

// A recorded cursor serves one caller: it is copied out first, then wiped, so a second call finds
// none.
std::optional<CursorCell> DisplayStateBlock::TakeCursor()
{
    const Adapter adapter = Load(layout_);
    ForgetCursor();
    if (adapter.cursorRow < 0 || adapter.cursorColumn < 0) return std::nullopt;
    return CursorCell{adapter.cursorRow, adapter.cursorColumn};
}

std::optional<ColourForm> DisplayStateBlock::Colours() const
{
    // The volatile read happens once, so the form returned is the very one that was checked.
    switch (const auto form =
                static_cast<ColourForm>(const_cast<const volatile std::uint8_t&>(layout_->colours.form))) {
    case ColourForm::Palette:
    case ColourForm::Direct: return form;
    }
    return std::nullopt;
}

void DisplayStateBlock::RecordColours(ColourForm form) { layout_->colours.form = static_cast<std::uint8_t>(form); }

bool DisplayStateBlock::MenuDoubleWidth() const
{
    // Only exactly 1 means on; other values another program may leave count as off.
    return const_cast<const volatile std::uint8_t&>(layout_->colours.doubleWidth) == 1;
}

void DisplayStateBlock::RecordMenuDoubleWidth(bool on) { layout_->colours.doubleWidth = on ? 1 : 0; }

// The mode, size, cursor and messages are not taken over, only the colours and the screen copy.
void DisplayStateBlock::TakeOverFrom(const DisplayStateBlock& other)
{
    layout_->colours = other.layout_->colours;
    layout_->screen = other.layout_->screen;
}

// The size is cut to what the block can hold, and a negative one becomes 0. The copy points into
// the mapping, so it must not be used once this object has let go of it.
ScreenCopy DisplayStateBlock::Screen(ScreenSize size)
{
    static_assert(sizeof(CopiedCell) == 2 && sizeof(layout_->screen.cells[0]) == 2);
    // The block holds rows of 80 cells; a narrower screen uses the start of each row.
    return ScreenCopy(reinterpret_cast<CopiedCell*>(layout_->screen.cells),
                      std::clamp(size.rows, 0, display_block::kCopyRows),
                      std::clamp(size.columns, 0, display_block::kCopyColumns), display_block::kCopyColumns);
}

// These pointers also lead into the mapping: end the hand-over of messages before the block goes.
EndMessageArea DisplayStateBlock::MessageArea()
{
    return {layout_->messages.text, display_block::kMessageBytes, &layout_->messages.used};
}

// Empties the message area and returns its text up to the last line end: "ab\ncd" gives "ab\n".
// With no line end, find_last_of gives npos, which plus 1 is 0, so everything is erased.
std::string DisplayStateBlock::TakeMessages()
{
    const std::uint32_t found = const_cast<const volatile std::uint32_t&>(layout_->messages.used);
    // The count comes from shared memory, so it is capped before it is used as a length.
    const std::uint32_t used = std::min(found, display_block::kMessageBytes);
    std::string lines(layout_->messages.text, used);
    layout_->messages.used = 0;
    // Only whole lines: what follows the last line end was never one.
    lines.erase(lines.find_last_of('\n') + 1);
    return lines;
}

// Resets the display to an empty screen in colour 7 on 0 with the cursor at the top left. The
// block is told only after the flush, and may be null when there is none to keep.
void SetDisplayMode(Display& display, DisplayStateBlock* block, DisplayMode mode)
{
    display.SetPaletteEntry0(0);
    display.ClearRows(0, display.Rows() - 1, MakeAttribute(7, 0));
    display.MoveCursor(0, 0);
    display.Flush();
    if (block) block->EnterMode(mode, {display.Rows(), display.Columns()});
}

}  // namespace kvizor::platform

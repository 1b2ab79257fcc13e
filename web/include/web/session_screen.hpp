// A session's screen as the server keeps it. Every byte the programs write goes through
// libvterm, so that a page that comes back (a reload, a dropped link) is drawn as the
// screen was, the programs' questions to the terminal are answered at once whether a
// page is there or not, and the teacher's page can show it.
//
// The palette is kept here too, since libvterm leaves OSC 4 and OSC 104 to its user:
// the programs load the PC's colours into it and ask for the user's own first.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace kvizor::web {

// The colours of the page's terminal before any program changes them: the PC's own
// sixteen, so that the page looks the same before, during and after the programs.
inline constexpr std::array<std::uint32_t, 16> kPageTheme = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};
inline constexpr std::uint32_t kPageForeground = 0xAAAAAA;
inline constexpr std::uint32_t kPageBackground = 0x000000;

class SessionScreen {
public:
    static constexpr int kMaxRows = 500;

    SessionScreen(int cols, int rows);
    ~SessionScreen();
    SessionScreen(const SessionScreen&) = delete;
    SessionScreen& operator=(const SessionScreen&) = delete;

    // The programs' output. What a terminal answers to the questions in it (cursor
    // reports, device attributes, colours) is added to `answers`, for the programs.
    void Write(std::string_view bytes, std::string& answers);
    void Resize(int cols, int rows);

    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // Bytes that take any xterm-compatible terminal, from whatever state, to this
    // screen: its cells and colours, the palette, the cursor, the pen and the modes.
    std::string Replay() const;

    // The screen for the teacher's page: a JSON object {"cols","rows","cursor":[r,c],
    // "lines":[[[text,fg,bg],...],...]} with colours as "#rrggbb", each line its runs.
    std::string SnapshotJson() const;
    // One line's runs, "[[text,fg,bg],...]", and the cursor, "[row,col]" (col -1: hidden).
    std::string LineJson(int row) const;
    std::string CursorJson() const;

    // Counts every change of what is shown, so a viewer can tell it has something new;
    // a line's version is the count at its last change.
    std::uint64_t version() const { return version_; }
    std::uint64_t LineVersion(int row) const { return lineVersions_[static_cast<std::size_t>(row)]; }

    std::uint32_t PaletteEntry(int index) const { return palette_[static_cast<std::size_t>(index)]; }

private:
    struct Callbacks;
    void Osc(std::string_view command);
    std::size_t Guard(std::string& bytes, std::size_t from);
    void SaveHome();

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermState* state_ = nullptr;
    int cols_;
    int rows_;
    std::array<std::uint32_t, 256> palette_{};
    bool altScreen_ = false;
    bool cursorVisible_ = true;
    bool autowrap_ = true;
    void Changed(int fromRow, int toRow);  // rows [from, to)

    std::uint64_t version_ = 0;
    std::vector<std::uint64_t> lineVersions_;
    std::string* answers_ = nullptr;  // set while Write runs, for libvterm's callbacks
    // The control sequence being read, across writes: where in it, and a CSI's
    // parameters and intermediates.
    enum class Scan : std::uint8_t { Ground, Escape, Csi, String, StringEscape };
    Scan scan_ = Scan::Ground;
    // The UTF-8 character being read, as libvterm reads it: its lead byte, how many
    // bytes it still needs, and whether the next is its first after the lead.
    std::uint8_t utf8Lead_ = 0;
    int utf8Need_ = 0;
    bool utf8First_ = false;
    std::string sequence_;
    std::size_t stringStart_ = 0;  // where the string being read began, in this write
    std::string held_;             // a string not yet ended, for the next write

};

}  // namespace kvizor::web

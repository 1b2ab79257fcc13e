// The terminal's undo list: every mode that a program sets on the terminal, with the
// sequence that sets it and the one that resets it, and the termios modes found and
// in use. It lives in plain static storage so that a signal handler can play it:
// backwards to give the terminal back (at the end, before a stop), forwards to take
// it again (after a continue). Changes to the list happen with the signals blocked,
// so a handler never sees half of one.
#pragma once

#include <string_view>
#include <termios.h>

namespace kvizor::platform {

// What a mode's reset does to the cursor, which stays where the program left it: a
// reset that homes it is followed by a move back to where the display last put it.
// No DECSC/DECRC (ESC 7, ESC 8) here: many terminals keep one saved cursor for both
// screens, and one saved on the alternate screen would be the main screen's at its end.
enum class CursorAfterReset {
    Stays,
    PutBack,
    // Left out where the display's cursor is not known: something else wrote since,
    // after all of the display's own writes had gone out.
    PutBackOrLeftOut,
};

// A terminal mode as the sequences that set and reset it, and the one that sets it
// again after a stop where that differs. An empty set is a mode that the display
// changes as it draws (colours, scroll region, cursor shown): only its reset is fixed.
struct TerminalMode {
    std::string_view set;
    std::string_view reset;
    std::string_view resume{};  // empty: set
    CursorAfterReset cursor = CursorAfterReset::Stays;
};

namespace modes {
// Taken again after a stop with the set itself, which saves the cursor of the main
// screen as it is then, for the final reset to put back; the screen is drawn again
// from the copy of its cells. Some terminals (libvterm) restore the cursor's
// visibility with its place, as a program on the alternate screen may have saved it
// hidden: it is shown again after.
inline constexpr TerminalMode kAlternateScreen{"\x1b[?1049h", "\x1b[?1049l\x1b[?25h"};
inline constexpr TerminalMode kNoAutowrap{"\x1b[?7l", "\x1b[?7h"};
inline constexpr TerminalMode kCursorShownAtEnd{"", "\x1b[?25h"};
inline constexpr TerminalMode kPlainColoursAtEnd{"", "\x1b[0m"};
// The display opens a scroll region only inside one of its writes and closes it there.
inline constexpr TerminalMode kNoScrollRegionAtEnd{"", "\x1b[r", {}, CursorAfterReset::PutBackOrLeftOut};
}  // namespace modes

// An entry of the list whose sequences may change later (the palette, as it loads).
using UndoSlot = int;

// The terminal the list is played on, and its modes as found; the list starts empty.
void AttachUndoTerminal(int fd, const termios& found);
// The terminal is closed: the list is played one last time (RestoreTerminal) first.
void DetachUndoTerminal();

// The termios modes the program has set. While it lends the terminal to a program
// it started, neither a stop nor a continue touches the modes: they are the other's.
void NoteModesInUse(const termios& modes, bool lent);

// Pushes a mode's undo; the caller has written its set sequence. Played newest first.
UndoSlot PushUndo(TerminalMode mode);
// Replaces the sequences of an entry; nothing is written.
void ReplaceUndo(UndoSlot slot, TerminalMode mode);
// The terminal cursor's place after the last update (0-based), put back on a continue
// and after a reset that homes it.
void NoteCursor(int row, int column);
// Another writer (standard output, a started program) may have moved it.
void ForgetCursor();

// Writes all of it, going on after a signal; a terminal that has gone away is not an
// error here. Async-signal-safe.
void WriteAll(int fd, const char* data, std::size_t size);

// All async-signal-safe, and safe to call more than once.
void RestoreTerminal();    // the last way out: resets played, modes as found, the list emptied
void GiveTerminalBack();   // before a stop: the same, but the list is kept
void TakeTerminalAgain();  // after a continue: the modes in use, the sets played oldest first
bool TerminalGivenBack();
// Whether this program's group has the terminal (or the terminal cannot say).
bool TerminalInForeground();

}  // namespace kvizor::platform

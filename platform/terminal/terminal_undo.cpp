#include "terminal/terminal_undo.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kvizor::platform {
namespace {

// A fixed, small set of modes: running out of room is a fault of the program.
constexpr int kMaxEntries = 24;
constexpr std::size_t kMaxEntryBytes = 1536;

// The three sequences of a mode, one after the other.
struct Entry {
    char bytes[kMaxEntryBytes];
    std::size_t setSize;
    std::size_t resetSize;
    std::size_t resumeSize;
    CursorAfterReset cursor;
    const char* Set() const { return bytes; }
    const char* Reset() const { return bytes + setSize; }
    const char* Resume() const { return bytes + setSize + resetSize; }
};

int g_fd = -1;
termios g_found{};
termios g_inUse{};
bool g_haveInUse = false;
bool g_lent = false;
Entry g_entries[kMaxEntries];
int g_count = 0;
volatile std::sig_atomic_t g_givenBack = 0;
volatile std::sig_atomic_t g_cursorRow = -1;
volatile std::sig_atomic_t g_cursorColumn = -1;

// Every change of the list happens with the signals blocked, so that a handler sees
// each entry whole. Only the main thread changes it, and only it takes signals.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_;
};

void Store(Entry& entry, TerminalMode mode)
{
    if (mode.resume.empty()) mode.resume = mode.set;
    if (mode.set.size() + mode.reset.size() + mode.resume.size() > kMaxEntryBytes) std::abort();
    std::memcpy(entry.bytes, mode.set.data(), mode.set.size());
    std::memcpy(entry.bytes + mode.set.size(), mode.reset.data(), mode.reset.size());
    std::memcpy(entry.bytes + mode.set.size() + mode.reset.size(), mode.resume.data(), mode.resume.size());
    entry.setSize = mode.set.size();
    entry.resetSize = mode.reset.size();
    entry.resumeSize = mode.resume.size();
    entry.cursor = mode.cursor;
}

// CSI row;column H, without the library's formatting, which a handler may not use.
std::size_t FormatCursor(char* out, int row, int column)
{
    std::size_t n = 0;
    const auto number = [&](int value) {
        char digits[12];
        int d = 0;
        do {
            digits[d++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (d > 0) out[n++] = digits[--d];
    };
    out[n++] = '\x1b';
    out[n++] = '[';
    number(row + 1);
    out[n++] = ';';
    number(column + 1);
    out[n++] = 'H';
    return n;
}

// A program in the background leaves the terminal to whoever has it. A terminal that
// cannot say (not this session's) is taken as the program's own.
bool InForeground()
{
    const pid_t foreground = tcgetpgrp(g_fd);
    return foreground < 0 || foreground == getpgrp();
}

bool CursorKnown() { return g_cursorRow >= 0 && g_cursorColumn >= 0; }

void PutCursorBack()
{
    char place[32];
    WriteAll(g_fd, place, FormatCursor(place, g_cursorRow, g_cursorColumn));
}

void PlayResets()
{
    for (int i = g_count - 1; i >= 0; --i) {
        const Entry& entry = g_entries[i];
        if (entry.cursor == CursorAfterReset::PutBackOrLeftOut && !CursorKnown()) continue;
        WriteAll(g_fd, entry.Reset(), entry.resetSize);
        if (entry.cursor != CursorAfterReset::Stays && CursorKnown()) PutCursorBack();
    }
}

}  // namespace

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AttachUndoTerminal(int fd, const termios& found)
{
    SignalsBlocked blocked;
    g_found = found;
    g_haveInUse = false;
    g_lent = false;
    g_count = 0;
    g_givenBack = 0;
    g_cursorRow = -1;
    g_cursorColumn = -1;
    g_fd = fd;
}

void DetachUndoTerminal()
{
    SignalsBlocked blocked;
    RestoreTerminal();
    g_fd = -1;
}

void NoteModesInUse(const termios& modes, bool lent)
{
    SignalsBlocked blocked;
    g_inUse = modes;
    g_haveInUse = true;
    g_lent = lent;
}

UndoSlot PushUndo(TerminalMode mode)
{
    SignalsBlocked blocked;
    if (g_count == kMaxEntries) std::abort();
    Store(g_entries[g_count], mode);
    return g_count++;
}

void ReplaceUndo(UndoSlot slot, TerminalMode mode)
{
    SignalsBlocked blocked;
    if (slot < 0 || slot >= g_count) return;  // emptied meanwhile by the last restore
    Store(g_entries[slot], mode);
}

void NoteCursor(int row, int column)
{
    g_cursorRow = row;
    g_cursorColumn = column;
}

void ForgetCursor()
{
    g_cursorRow = -1;
    g_cursorColumn = -1;
}

void RestoreTerminal()
{
    if (g_fd < 0) return;
    if (!g_givenBack) {
        PlayResets();
        tcsetattr(g_fd, TCSANOW, &g_found);
    }
    g_count = 0;
    g_givenBack = 0;
}

void GiveTerminalBack()
{
    if (g_fd < 0 || g_givenBack || g_lent) return;
    const int saved = errno;
    if (InForeground()) {
        PlayResets();
        tcsetattr(g_fd, TCSANOW, &g_found);
        g_givenBack = 1;
    }
    errno = saved;
}

void TakeTerminalAgain()
{
    if (g_fd < 0 || g_lent) return;
    const int saved = errno;
    // Whoever had the terminal meanwhile may have changed its modes (a stop that could
    // not be caught gave nothing back); in the background they are not ours to set.
    if (!InForeground()) {
        errno = saved;
        return;
    }
    if (g_haveInUse) tcsetattr(g_fd, TCSANOW, &g_inUse);
    if (g_givenBack) {
        for (int i = 0; i < g_count; ++i) WriteAll(g_fd, g_entries[i].Resume(), g_entries[i].resumeSize);
        if (CursorKnown()) PutCursorBack();
        g_givenBack = 0;
    }
    errno = saved;
}

bool TerminalGivenBack() { return g_givenBack != 0; }

bool TerminalInForeground()
{
    const int saved = errno;
    const bool foreground = g_fd < 0 || InForeground();
    errno = saved;
    return foreground;
}

}  // namespace kvizor::platform

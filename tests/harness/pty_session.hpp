// End-to-end test harness: runs a real program on a pseudo-terminal and reads its
// screen back through libvterm.
//
// Everything happens on the calling thread. The screen only changes while the session
// pumps output, which it does inside WaitFor*, Send, PressKey and ReadPending.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <termios.h>

struct VTerm;
struct VTermScreen;

namespace kvizor::harness {

using Timeout = std::chrono::milliseconds;
// Generous so that a loaded two-core machine does not make tests flaky.
inline constexpr Timeout kDefaultTimeout = std::chrono::seconds(5);

// Path of a program built into the project's bin folder.
std::filesystem::path BuiltProgram(std::string_view name);

struct SessionOptions {
    std::vector<std::string> argv{};                         // argv[0] is looked up in PATH when it has no '/'
    std::vector<std::pair<std::string, std::string>> env{};  // added to, or overriding, the inherited environment
    std::vector<std::string> unset_env{};                    // removed after `env` is applied
    std::string term = "xterm-256color";                     // TERM for the child; `env` may still override it
    std::optional<std::filesystem::path> working_dir{};
    int rows = 25;
    int cols = 80;
    // When set, the child's stdout/stderr go to these files (truncated) instead of the terminal.
    std::optional<std::filesystem::path> stdout_path{};
    std::optional<std::filesystem::path> stderr_path{};
    // Keys typed before the program starts: they meet the terminal driver in its cooked
    // modes (CR turned into LF, echo), as keys typed at a shell prompt while the program
    // loads do. Whole lines only (ending in CR), so that the driver has taken them all.
    std::string typed_before_start{};
    // Keys typed as the terminal answers the program's first device-attributes query
    // ("ESC [ c"): written right behind that answer, in the same write, as keys that
    // reach the terminal driver together with it.
    std::string typed_after_answers{};
};

struct ExitStatus {
    int code = 0;    // exit code, meaningful when signal == 0
    int signal = 0;  // terminating signal, 0 when the program exited on its own

    static ExitStatus Exited(int code) { return {code, 0}; }
    static ExitStatus KilledBy(int signal) { return {0, signal}; }
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

struct Position {
    int row = 0;  // 0-based
    int col = 0;  // 0-based
    friend bool operator==(const Position&, const Position&) = default;
};
std::ostream& operator<<(std::ostream& out, const Position& position);

struct Cell {
    std::string text;  // UTF-8; " " for an empty cell, "" for the right half of a wide character
    int fg = -1;       // palette index, -1 when not an indexed colour (e.g. the default)
    int bg = -1;
    bool fg_default = false;  // the terminal's default colour, not an explicit SGR colour
    bool bg_default = false;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    int width = 1;
};
std::ostream& operator<<(std::ostream& out, const Cell& cell);

enum class Trailing { Trim, Keep };

enum class Key {
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Insert,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};
enum Modifier : unsigned { kNoModifier = 0, kShift = 1, kAlt = 2, kCtrl = 4 };

class PtySession {
public:
    // Starts the program; throws std::system_error when it cannot be started.
    explicit PtySession(SessionOptions options);
    explicit PtySession(std::vector<std::string> argv);
    ~PtySession();  // SIGKILLs the child's process group if still running, and reaps it

    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    pid_t Pid() const { return pid_; }

    // --- screen, as of the output read so far
    int Rows() const;
    int Cols() const;
    std::string RowText(int row, Trailing trailing = Trailing::Trim) const;
    std::string Text(int row, int col, int count) const;        // `count` cells from (row, col)
    std::string ScreenText() const;                             // all rows, trimmed, joined by '\n'
    std::optional<Position> Find(std::string_view text) const;  // first match, rows top to bottom
    bool ScreenContains(std::string_view text) const { return Find(text).has_value(); }
    Cell CellAt(int row, int col) const;
    Position Cursor() const;
    bool CursorVisible() const { return cursor_visible_; }
    bool AltScreen() const { return alt_screen_; }
    // A palette entry as 0xRRGGBB: xterm's own colours, changed by OSC 4 and given back by
    // OSC 104. The session answers "OSC 4 ; n ; ?" with it as xterm does; libvterm
    // itself answers the device attributes ("CSI c") and the cursor query.
    std::uint32_t PaletteEntry(int index) const { return palette_.at(static_cast<std::size_t>(index)); }
    // Whether the sixteen entries are as the session started with them.
    bool PaletteAsFound() const;
    int BellCount() const { return bells_; }

    // --- everything the child wrote, byte for byte
    const std::string& RawOutput() const { return raw_; }
    // When the child was forked, and when the read that brought byte `index` of the raw
    // output returned (before the emulator saw it); nullopt for a byte not read yet.
    std::chrono::steady_clock::time_point Forked() const { return forked_; }
    std::optional<std::chrono::steady_clock::time_point> ReadTime(std::size_t index) const;
    // Payloads of complete OSC sequences (between ESC ] and BEL or ESC \) starting at
    // or after byte `from` of the raw output.
    std::vector<std::string> OscSequences(std::size_t from = 0) const;

    // --- input; throws std::runtime_error when the bytes cannot be delivered in time
    void Send(std::string_view bytes, Timeout timeout = kDefaultTimeout);
    void Send(std::u8string_view text, Timeout timeout = kDefaultTimeout);
    // Sends what a terminal sends for the key, honouring modes such as application cursor keys.
    void PressKey(Key key, unsigned modifiers = kNoModifier, Timeout timeout = kDefaultTimeout);

    // --- waiting; each pumps output until the condition holds or the timeout passes
    bool WaitFor(const std::function<bool(const PtySession&)>& done, Timeout timeout = kDefaultTimeout);
    bool WaitForText(std::string_view text, Timeout timeout = kDefaultTimeout);
    // Reads output to the end (EOF/EIO) as well, so nothing the child wrote is lost.
    // nullopt when the child is still running at the timeout.
    std::optional<ExitStatus> WaitForExit(Timeout timeout = kDefaultTimeout);
    void ReadPending();  // takes in whatever output is ready now, without waiting
    bool Running() const { return !exit_status_.has_value(); }
    std::optional<ExitStatus> Exit() const { return exit_status_; }  // once reaped

    // --- acting on the child
    void Signal(int signal);
    void Resize(int rows, int cols);  // the kernel sends SIGWINCH to the child
    void CloseMaster();               // the terminal goes away: the child is hung up
    // Settings of the slave side; still readable after the child exited, not after CloseMaster.
    termios Termios() const;
    const termios& InitialTermios() const { return initial_termios_; }  // as the child found them

    // Screen with row numbers, cursor, state and the tail of the raw output, for failure messages.
    std::string Dump(std::size_t raw_tail_bytes = 2000) const;

private:
    struct Callbacks;

    void Start(const SessionOptions& options);
    void TypeBeforeStart(int slave_fd, std::string_view keys);
    void Release();
    void Pump(std::chrono::steady_clock::duration wait);  // one round of poll, then read/write/reap
    void ReadAvailable();
    void FlushInput();
    void DeliverInput(Timeout timeout);
    void Reap(bool block);
    bool Settled() const { return master_eof_ && exit_status_.has_value(); }

    int master_fd_ = -1;
    int pidfd_ = -1;
    pid_t pid_ = -1;
    bool master_eof_ = false;
    termios initial_termios_{};
    std::optional<ExitStatus> exit_status_;

    void Osc(std::string_view command);

    std::array<std::uint32_t, 256> palette_{};
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool cursor_visible_ = true;
    bool alt_screen_ = false;
    int bells_ = 0;

    std::string raw_;
    std::chrono::steady_clock::time_point forked_{};
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> reads_;  // raw size after each read
    std::string pending_input_;        // bytes for the child not written yet (ours and libvterm's replies)
    std::string typed_after_answers_;  // until the first device attributes are answered
    int input_error_ = 0;
};

// Bytes with escapes made visible: ESC as \e, controls as ^X, invalid UTF-8 as \xNN.
std::string VisibleEscapes(std::string_view bytes);

bool TermiosEqual(const termios& a, const termios& b);  // flags and control characters
std::string DescribeTermios(const termios& t);

}  // namespace kvizor::harness

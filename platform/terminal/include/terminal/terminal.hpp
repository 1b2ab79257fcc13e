// The controlling terminal, /dev/tty, through which every program talks to its user.
//
// Whatever a program changes on the terminal goes through SetMode or SetInputMode,
// which keep the undo list (terminal_undo.hpp), so that one restore, on every way out,
// gives the terminal back as it was found: its modes, and the escape sequences that
// undo autowrap, hidden cursor, colours, scroll region, palette and alternate screen.
#pragma once

#include "terminal/byte_source.hpp"
#include "terminal/capabilities.hpp"
#include "terminal/terminal_undo.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <termios.h>

namespace kvizor::platform {

enum class InputMode {
    TestProgram,  // raw, with only the QUIT character (Ctrl+\) raising a signal
    Launcher,     // raw, no signal characters: Ctrl+C and Ctrl+\ arrive as bytes
    // While the launcher waits for a program it started: input still raw, so that keys
    // typed ahead reach that program unchanged, but the signal characters, ISIG and the
    // output processing as they were found (but the suspend key), and no flush of the
    // input by a signal key.
    StartedProgram,
};

// Whether a terminal that TERM says is dumb (no cursor placement, no colours) is opened.
enum class DumbTerminal : std::uint8_t { Refused, Opened };

class Terminal final : public ByteSource {
public:
    // Opens /dev/tty and records its modes. Null with a reason when there is none, or
    // when TERM says it is a dumb terminal and `dumb` refuses it; opened, its
    // capabilities say so.
    static std::unique_ptr<Terminal> Open(std::string& error, DumbTerminal dumb = DumbTerminal::Refused);
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int Fd() const { return fd_; }
    bool IsLinuxConsole() const { return caps_.linuxConsole; }
    const Capabilities& Caps() const { return caps_; }

    void SetInputMode(InputMode mode);
    termios Modes(InputMode mode) const;  // what SetInputMode sets
    termios FoundModes() const;           // the modes found at Open
    void RestoreModes();                  // sets those

    // Writes the mode's set sequence and pushes its reset on the undo list, in one step.
    UndoSlot SetMode(const TerminalMode& mode);

    // Output is collected and sent in one write when the program next waits: for a key
    // (ReadByte), or, through Flush, for a pause, a tone, a child or its end, so that a
    // slow link never shows half a screen. A terminal that has gone away is no error.
    void Write(std::string_view bytes) override;
    void Flush();

    // Reads one byte, so that keys beyond the one being decoded stay in the terminal's
    // queue for whichever program reads next; only answers awaited are read in blocks
    // (BeginAnswers). Output collected so far goes out before it waits. A signal that
    // came during the wait is reported before a byte is taken. The bytes that were
    // queued when an input mode was set were typed under the modes before: where those
    // turned CR into LF, an LF is the Enter key that the user typed, read as CR; in a
    // test program a Ctrl+\ among them is Ctrl-Break, which the driver would have made
    // a signal had the program's modes been set.
    ReadStatus ReadByte(std::uint8_t& byte, int timeoutMs) override;
    bool InputWaiting() const override;

    // Throws away the keys typed ahead and not read yet.
    void DiscardInput() override;

    // The answers are read a line at a time in the driver's canonical mode, `last` an
    // extra end of line and every editing character off: one read takes all that came
    // up to the next `last` (or LF), and never a byte beyond it.
    void BeginAnswers(std::uint8_t last) override;
    void EndAnswers() override;

    struct Size {
        int rows;
        int columns;
    };
    Size GetSize() const;

    // A terminal on a descriptor of the caller's, modes left alone: for tests.
    static std::unique_ptr<Terminal> Adopt(int fd, const Capabilities& caps = {});

private:
    explicit Terminal(int fd);
    int fd_;
    ReadStatus Taken(std::uint8_t& byte);
    ReadStatus ReadAhead(std::uint8_t& byte);  // a block of answers, up to the next end of line

    int typedUnderOldModes_ = 0;        // bytes still to read that met the driver under the modes before
    bool crTurnedIntoLf_ = false;       // in those modes
    bool answersAwaited_ = false;       // between BeginAnswers and EndAnswers
    std::uint8_t readAhead_[512] = {};  // a block of answers, and the keys typed before them
    std::size_t readAheadAt_ = 0;
    std::size_t readAheadEnd_ = 0;
    std::size_t linesWaiting_ = 0;  // bytes of whole lines the driver holds, read without a wait
    InputMode mode_ = InputMode::Launcher;
    bool modesSet_ = false;  // mode_ is in force
    Capabilities caps_;
};

// Writes all of it to the program's standard output, which may be the terminal, a
// file or a pipe, after what the terminal has collected; a reader that has gone away
// is not an error here.
void WriteStandardOutput(std::string_view bytes);

// Sends what the terminal has collected (Terminal::Flush for whoever holds none).
void FlushTerminalOutput();

// Whether standard error is the program's controlling terminal, where it would be
// drawn among the screens.
bool StandardErrorIsTheTerminal();

}  // namespace kvizor::platform

#include "terminal/terminal.hpp"

#include "terminal/signal_wake.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kvizor::platform {
namespace {

termios g_found{};
int g_fd = -1;
// Output collected for the terminal; touched on the main thread only, never by a handler.
std::string g_pending;

}  // namespace

void FlushTerminalOutput()
{
    if (g_fd >= 0 && !g_pending.empty()) WriteAll(g_fd, g_pending.data(), g_pending.size());
    g_pending.clear();
}

void WriteStandardOutput(std::string_view bytes)
{
    FlushTerminalOutput();  // standard output is often the same terminal: keep the order
    WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
    if (isatty(STDOUT_FILENO)) ForgetCursor();
}

bool StandardErrorIsTheTerminal() { return isatty(STDERR_FILENO) && tcgetsid(STDERR_FILENO) == getsid(0); }

std::unique_ptr<Terminal> Terminal::Open(std::string& error, DumbTerminal dumb)
{
    const char* term = std::getenv("TERM");
    if (dumb == DumbTerminal::Refused && term != nullptr && std::strcmp(term, "dumb") == 0) {
        error = "TERM=dumb: the terminal cannot place the cursor or show colours";
        return nullptr;
    }
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("/dev/tty: ") + std::strerror(errno);
        return nullptr;
    }
    if (tcgetattr(fd, &g_found) != 0) {
        error = std::string("/dev/tty: ") + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    AttachUndoTerminal(fd, g_found);
    g_fd = fd;
    auto terminal = std::unique_ptr<Terminal>(new Terminal(fd));
    terminal->caps_ = ReadCapabilities();
    return terminal;
}

std::unique_ptr<Terminal> Terminal::Adopt(int fd, const Capabilities& caps)
{
    g_fd = fd;
    auto terminal = std::unique_ptr<Terminal>(new Terminal(fd));
    terminal->caps_ = caps;
    return terminal;
}

Terminal::Terminal(int fd) : fd_(fd) {}

Terminal::~Terminal()
{
    FlushTerminalOutput();
    DetachUndoTerminal();
    g_fd = -1;
    ::close(fd_);
}

termios Terminal::Modes(InputMode mode) const
{
    termios t = g_found;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (mode == InputMode::TestProgram) {
        t.c_lflag |= ISIG;
        t.c_cc[VINTR] = _POSIX_VDISABLE;
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
        t.c_cc[VQUIT] = 0x1C;  // Ctrl+\ is Ctrl-Break
    } else if (mode == InputMode::StartedProgram) {
        t.c_oflag = g_found.c_oflag;  // ISIG and the signal characters are left as found
        // A signal key then ends whatever it ends, but keeps the keys typed before it.
        t.c_lflag |= NOFLSH;
        // The suspend key stays off, as everywhere else in the collection: stopped
        // between its fork and exec, a shell that forks with vfork would hold the start.
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
    } else {
        t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    }
    return t;
}

void Terminal::SetInputMode(InputMode mode)
{
    termios before{};
    const bool crTurnedIntoLf = tcgetattr(fd_, &before) == 0 && (before.c_iflag & ICRNL) != 0;
    const termios t = Modes(mode);
    // TCSANOW keeps the keys typed ahead.
    tcsetattr(fd_, TCSANOW, &t);
    NoteModesInUse(t, mode == InputMode::StartedProgram);
    mode_ = mode;
    modesSet_ = true;
    // The keys queued now were typed under the modes before.
    int queued = 0;
    typedUnderOldModes_ = ioctl(fd_, FIONREAD, &queued) == 0 ? queued : 0;
    crTurnedIntoLf_ = crTurnedIntoLf;
}

termios Terminal::FoundModes() const { return g_found; }

void Terminal::RestoreModes()
{
    tcsetattr(fd_, TCSANOW, &g_found);
    NoteModesInUse(g_found, false);
    modesSet_ = false;
}

UndoSlot Terminal::SetMode(const TerminalMode& mode)
{
    Write(mode.set);
    return PushUndo(mode);
}

void Terminal::Write(std::string_view bytes) { g_pending += bytes; }

void Terminal::Flush() { FlushTerminalOutput(); }

Terminal::ReadStatus Terminal::ReadByte(std::uint8_t& byte, int timeoutMs)
{
    if (readAheadAt_ < readAheadEnd_) {
        byte = readAhead_[readAheadAt_++];
        return Taken(byte);
    }
    if (answersAwaited_ && linesWaiting_ > 0) return ReadAhead(byte);
    pollfd fds[2] = {{fd_, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    // Keys typed ahead are taken without waiting, and so without sending a part of the output.
    int ready = g_pending.empty() ? 0 : ::poll(fds, count, 0);
    if (ready == 0) {
        FlushTerminalOutput();
        ready = ::poll(fds, count, timeoutMs);
    }
    // A handler runs before the wait returns: Ctrl-Break typed just before a key is
    // seen here, before that key is taken.
    if (TakeSignalWake()) return ReadStatus::Interrupted;
    if (ready < 0) return errno == EINTR ? ReadStatus::Interrupted : ReadStatus::Closed;
    if (ready == 0) return ReadStatus::TimedOut;
    if (count == 2 && (fds[1].revents & POLLIN)) {
        DrainSignalWake();
        return ReadStatus::Interrupted;
    }
    if (answersAwaited_) {
#ifdef __linux__
        // In canonical mode Linux counts the bytes of whole lines only: so many can be
        // read, a line at a time, without waiting again.
        int waiting = 0;
        linesWaiting_ = ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<std::size_t>(waiting) : 0;
#endif
        return ReadAhead(byte);
    }
    // The keys that woke the wait may have gone meanwhile to another reader: the shell,
    // while this program was in the background, which may have continued it since. The
    // wait, which draws the screen again after a continue, begins anew.
    if (int waiting = 0;
        !(fds[0].revents & (POLLHUP | POLLERR)) && ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0) {
        return ReadStatus::Interrupted;
    }
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) return Taken(byte);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadStatus::Interrupted;
    return ReadStatus::Closed;
}

Terminal::ReadStatus Terminal::ReadAhead(std::uint8_t& byte)
{
    const ssize_t n = ::read(fd_, readAhead_, sizeof readAhead_);
    if (n >= 1) {
        const auto got = static_cast<std::size_t>(n);
        linesWaiting_ = linesWaiting_ > got ? linesWaiting_ - got : 0;
        readAheadAt_ = 1;
        readAheadEnd_ = got;
        byte = readAhead_[0];
        return Taken(byte);
    }
    linesWaiting_ = 0;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ReadStatus::Interrupted;
    return ReadStatus::Closed;
}

Terminal::ReadStatus Terminal::Taken(std::uint8_t& byte)
{
    if (typedUnderOldModes_ > 0) {
        --typedUnderOldModes_;
        if (crTurnedIntoLf_ && byte == '\n') byte = '\r';
        if (mode_ == InputMode::TestProgram && byte == Modes(mode_).c_cc[VQUIT]) return ReadStatus::Break;
    }
    return ReadStatus::Byte;
}

bool Terminal::InputWaiting() const
{
    if (readAheadAt_ < readAheadEnd_) return true;
    int waiting = 0;
    return ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0;
}

void Terminal::DiscardInput()
{
    tcflush(fd_, TCIFLUSH);
    typedUnderOldModes_ = 0;
    readAheadAt_ = readAheadEnd_ = linesWaiting_ = 0;
}

void Terminal::BeginAnswers(std::uint8_t last)
{
    if (!modesSet_ || mode_ == InputMode::StartedProgram) return;  // the modes are not ours to change
    termios t = Modes(mode_);
    t.c_lflag |= ICANON;
    t.c_cc[VEOL] = last;
    for (const int editing : {VEOF, VERASE, VKILL, VEOL2}) t.c_cc[editing] = _POSIX_VDISABLE;
    // Keys queued now become one line of their own, read before the answers.
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return;  // then byte by byte, as ever
    NoteModesInUse(t, false);
    answersAwaited_ = true;
}

void Terminal::EndAnswers()
{
    if (!answersAwaited_) return;
    answersAwaited_ = false;
    linesWaiting_ = 0;
    const termios t = Modes(mode_);
    tcsetattr(fd_, TCSANOW, &t);
    NoteModesInUse(t, false);
}

Terminal::Size Terminal::GetSize() const
{
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {25, 80};
    return {ws.ws_row, ws.ws_col};
}

}  // namespace kvizor::platform

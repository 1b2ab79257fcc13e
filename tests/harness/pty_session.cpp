/*
 * Runs a program on a pseudo-terminal and plays the terminal emulator for it. ReadAvailable takes
 * the program's output from the master side, keeps it in raw_ with the time of each read, and
 * feeds it to libvterm, whose screen the text and cell queries look at. Traffic the other way
 * (sent text, encoded keys, answers to the program's queries) gathers in pending_input_ and leaves
 * through FlushInput. Nothing is read in the background: the screen moves on only while a call
 * such as WaitFor, Send or PressKey reads or goes through Pump, which polls, flushes, reads and
 * reaps. Reap stores the exit status, after which the pid must not be signalled. Start builds all
 * this in a fixed order, and Release takes down whatever part of it exists.
 */
#include "pty_session.hpp"

#include "terminal/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

extern char** environ;

namespace kvizor::harness {
namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd we cannot sleep in poll until the child exits, so we look this often.
constexpr Timeout kReapTick{10};
// A child that exited while something else (say a background grandchild) keeps the
// terminal open never gives us EOF; this much silence ends the wait for its output.
constexpr Timeout kQuietAfterExit{300};

// The default argument reads errno at the call. A caller that has to close descriptors first saves
// errno and passes it, because close may overwrite it.
[[noreturn]] void ThrowErrno(const std::string& what, int error = errno)
{
    throw std::system_error(error, std::generic_category(), what);
}

int ToPollMs(Clock::duration wait)
{
    // Rounded up, so that a remaining 0.4 ms becomes 1 and not 0, which would make the callers'
    // loops spin until their deadline. The lower bound matters too, as poll takes a negative time
    // to mean forever. The cap of 60 s only costs an extra round, since the callers loop against
    // their own deadlines.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 60'000));
}

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view s)
{
    // The caller must not pass an empty view, as the first byte is read unchecked.
    auto b = static_cast<unsigned char>(s[0]);
    // The first byte gives the length: 0xC3 means 2 and 0xE2 means 3. A stray continuation byte
    // such as 0x80 gives 0, and so do 0xC0 and 0xC1, which could only begin overlong forms.
    std::size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text counts as invalid, so VisibleEscapes shows its
    // bytes in hex.
    if (len == 0 || s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    return len;
}

VTermKey ToVTermKey(Key key)
{
    switch (key) {
    case Key::Enter: return VTERM_KEY_ENTER;
    case Key::Tab: return VTERM_KEY_TAB;
    case Key::Backspace: return VTERM_KEY_BACKSPACE;
    case Key::Escape: return VTERM_KEY_ESCAPE;
    case Key::Up: return VTERM_KEY_UP;
    case Key::Down: return VTERM_KEY_DOWN;
    case Key::Left: return VTERM_KEY_LEFT;
    case Key::Right: return VTERM_KEY_RIGHT;
    case Key::Insert: return VTERM_KEY_INS;
    case Key::Delete: return VTERM_KEY_DEL;
    case Key::Home: return VTERM_KEY_HOME;
    case Key::End: return VTERM_KEY_END;
    case Key::PageUp: return VTERM_KEY_PAGEUP;
    case Key::PageDown: return VTERM_KEY_PAGEDOWN;
    // This relies on the function keys standing in a row in Key, starting at F1: a key four places
    // after F1 becomes 1 + 4, function key 5. A new key that is not a function key needs a case of
    // its own above.
    default: return static_cast<VTermKey>(VTERM_KEY_FUNCTION(1 + static_cast<int>(key) - static_cast<int>(Key::F1)));
    }
}

// What a child reports through the exec pipe when it fails before exec succeeds.
struct ChildFailure {
    // An index into kChildStages. The numbers given to fail() in Start must keep to the order of
    // that table.
    int stage;
    int error;
};
constexpr const char* kChildStages[] = {"setsid",           "TIOCSCTTY", "dup2", "open stdout file",
                                        "open stderr file", "chdir",     "exec"};

// Later steps win over earlier ones: the inherited variables, then TERM, then options.env, then
// the removals. So options.env can replace TERM, and a name in unset_env is gone even if
// options.env sets it.
std::vector<std::string> ChildEnvironment(const SessionOptions& options)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        // Split at the first '=', so that a value may contain more of them.
        auto eq = entry.find('=');
        if (eq != std::string_view::npos) vars[std::string(entry.substr(0, eq))] = entry.substr(eq + 1);
    }
    vars["TERM"] = options.term;
    for (const auto& [name, value] : options.env) vars[name] = value;
    for (const auto& name : options.unset_env) vars.erase(name);
    std::vector<std::string> result;
    for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
    return result;
}

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// null pointer at the end is the terminator exec requires.
std::vector<char*> CStrings(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::filesystem::path BuiltProgram(std::string_view name) { return std::filesystem::path(KVIZOR_BIN_DIR) / name; }

std::ostream& operator<<(std::ostream& out, const ExitStatus& status)
{
    // Signal 0 stands for a normal exit, and only then is the code printed.
    if (status.signal == 0) return out << "exit code " << status.code;
    const char* name = strsignal(status.signal);
    return out << "killed by signal " << status.signal << " (" << (name ? name : "?") << ")";
}

std::ostream& operator<<(std::ostream& out, const Position& position)
{
    return out << "(row " << position.row << ", col " << position.col << ")";
}

std::ostream& operator<<(std::ostream& out, const Cell& cell)
{
    // CellAt sets an index only for palette colours, so a negative index on a colour that is not
    // the default is shown as rgb.
    auto colour = [&](int index, bool is_default) {
        if (is_default) return std::string("default");
        return index < 0 ? std::string("rgb") : std::to_string(index);
    };
    out << "'" << cell.text << "' fg " << colour(cell.fg, cell.fg_default) << " bg "
        << colour(cell.bg, cell.bg_default);
    if (cell.bold) out << " bold";
    if (cell.blink) out << " blink";
    if (cell.reverse) out << " reverse";
    return out;
}

namespace {

// xterm's palette: the sixteen colours of its resources, the 6x6x6 cube, the grey ramp.
std::array<std::uint32_t, 256> XtermPalette()
{
    static constexpr std::array<std::uint32_t, 16> kSixteen = {
        0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
        0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    std::array<std::uint32_t, 256> palette{};
    for (std::size_t i = 0; i < 16; ++i) palette[i] = kSixteen[i];
    // The cube's channel levels are 0, 95, 135, 175, 215 and 255: the first step is 95 wide, the
    // others 40.
    const auto level = [](int n) { return static_cast<std::uint32_t>(n == 0 ? 0 : 55 + 40 * n); };
    // i counts in base 6 as red, green, blue. For i = 208 the digits are 5, 4, 4, so entry 224
    // becomes 0xFFD7D7.
    for (int i = 0; i < 216; ++i)
        palette[static_cast<std::size_t>(16 + i)] = level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
    // The ramp runs from 0x080808 at 232 to 0xEEEEEE at 255, leaving out black and white.
    for (int i = 0; i < 24; ++i) {
        const auto grey = static_cast<std::uint32_t>(8 + 10 * i);
        palette[static_cast<std::size_t>(232 + i)] = grey << 16 | grey << 8 | grey;
    }
    return palette;
}

// "rgb:R/G/B" with 1 to 4 hex digits a channel, or "#RRGGBB".
std::optional<std::uint32_t> ParseColour(std::string_view text)
{
    if (text.size() == 7 && text[0] == '#') {
        std::uint32_t value = 0;
        for (char c : text.substr(1)) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
            value = value << 4 | static_cast<std::uint32_t>(std::stoi(std::string(1, c), nullptr, 16));
        }
        return value;
    }
    if (!text.starts_with("rgb:")) return std::nullopt;
    text.remove_prefix(4);
    std::uint32_t value = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const auto slash = text.find('/');
        const std::string_view field = text.substr(0, slash);
        // The last test demands a slash after the first two channels and none after the third, so
        // both "rgb:1/2" and "rgb:1/2/3/4" are refused.
        if (field.empty() || field.size() > 4 || (slash == std::string_view::npos) != (channel == 2))
            return std::nullopt;
        if (field.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) return std::nullopt;
        // The checks above leave one to four hex digits, so stoul can neither throw nor overflow.
        const unsigned long v = std::stoul(std::string(field), nullptr, 16);
        const unsigned long largest = (1ul << (4 * field.size())) - 1;
        // Scales the channel from its own width to 8 bits, rounding to the nearest value. A single
        // "8" gives (8 * 255 + 7) / 15 = 136, which is 0x88, and "ffff" gives 255.
        value = value << 8 | static_cast<std::uint32_t>((v * 255 + largest / 2) / largest);
        text.remove_prefix(slash == std::string_view::npos ? text.size() : slash + 1);
    }
    return value;
}

std::vector<std::string_view> SplitSemicolons(std::string_view text)
{
    // The result has at least one part, even for empty text, which is why Osc may look at parts[0]
    // without a check. Empty fields are kept as empty parts.
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const auto semicolon = text.find(';', at);
        parts.push_back(text.substr(at, semicolon - at));
        if (semicolon == std::string_view::npos) return parts;
        at = semicolon + 1;
    }
}

std::optional<int> PaletteIndex(std::string_view text)
{
    // With at most three digits stoi cannot overflow. A number such as 300 passes here and is
    // refused by the range check below.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const int index = std::stoi(std::string(text));
    return index < 256 ? std::optional<int>(index) : std::nullopt;
}

}  // namespace

// OSC 4 ("4;n;colour;n;colour..." sets, "4;n;?" asks) and OSC 104 ("104" or "104;n;n...").
void PtySession::Osc(std::string_view command)
{
    const auto parts = SplitSemicolons(command);
    if (parts[0] == "4") {
        // Takes index and colour in pairs; an index left without a colour at the end is ignored.
        for (std::size_t i = 1; i + 1 < parts.size(); i += 2) {
            const auto index = PaletteIndex(parts[i]);
            // A bad index ends the command, but the pairs before it have already taken effect.
            if (!index) return;
            auto& entry = palette_[static_cast<std::size_t>(*index)];
            if (parts[i + 1] == "?") {
                char answer[48];
                // Widens 8 bits to 16 by repeating the byte, so 0xCD is reported as cdcd.
                const auto scaled = [&](int shift) { return ((entry >> shift) & 0xFF) * 0x101; };
                std::snprintf(answer, sizeof answer, "\x1b]4;%d;rgb:%04x/%04x/%04x\x1b\\", *index, scaled(16),
                              scaled(8), scaled(0));
                // Only queued here: this runs inside vterm_input_write, and ReadAvailable flushes
                // the queue once the parser returns.
                pending_input_ += answer;
            } else if (const auto colour = ParseColour(parts[i + 1])) {
                // A colour that cannot be parsed leaves the entry as it was, and the next pair is
                // still handled.
                entry = *colour;
            }
        }
    } else if (parts[0] == "104") {
        const auto xterm = XtermPalette();
        // Without an index, as "104" or "104;", the whole palette goes back. The loop below then
        // changes nothing, since an empty part is no index.
        if (parts.size() == 1 || (parts.size() == 2 && parts[1].empty())) palette_ = xterm;
        for (std::size_t i = 1; i < parts.size(); ++i)
            if (const auto index = PaletteIndex(parts[i])) palette_[*index] = xterm[*index];
    }
}

// The functions libvterm calls while it parses or encodes. It hands back the user pointer given in
// Start, which is the session itself, so the session must stay at its address as long as vt_
// exists.
struct PtySession::Callbacks {
    static void Output(const char* bytes, std::size_t len, void* user)
    {
        auto* session = static_cast<PtySession*>(user);
        session->pending_input_.append(bytes, len);
        // libvterm answers the device attributes in one piece: ESC [ ? ... c.
        const std::string_view answer(bytes, len);
        if (!session->typed_after_answers_.empty() && answer.starts_with("\x1b[?") && answer.ends_with('c')) {
            // Placed directly behind the answer, so the program finds this text in its input right
            // after the reply it was waiting for. Clearing it makes this happen once, however
            // often the program asks.
            session->pending_input_ += session->typed_after_answers_;
            session->typed_after_answers_.clear();
        }
    }
    static int SetTermProp(VTermProp prop, VTermValue* value, void* user)
    {
        auto* session = static_cast<PtySession*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) session->cursor_visible_ = value->boolean != 0;
        if (prop == VTERM_PROP_ALTSCREEN) session->alt_screen_ = value->boolean != 0;
        return 1;  // 0 would make libvterm refuse the change
    }
    static int Bell(void* user)
    {
        ++static_cast<PtySession*>(user)->bells_;
        return 1;
    }
    static int Osc(const char* command, std::size_t length, void* user)
    {
        static_cast<PtySession*>(user)->Osc(std::string_view(command, length));
        return 1;
    }
};

PtySession::PtySession(std::vector<std::string> argv) : PtySession(SessionOptions{.argv = std::move(argv)}) {}

PtySession::PtySession(SessionOptions options)
{
    try {
        Start(options);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so whatever Start had
        // already opened or started is released here.
        Release();
        throw;
    }
}

PtySession::~PtySession() { Release(); }

void PtySession::Release()
{
    // A pid that has been reaped may belong to another process by now, so only a child still
    // running is killed.
    if (pid_ > 0 && Running()) {
        kill(-pid_, SIGKILL);  // the child leads its own process group; take its helpers too
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught or ignored, so the blocking wait ends, and it leaves no zombie
        // behind.
        Reap(true);
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (master_fd_ >= 0) close(master_fd_);
    if (vt_) vterm_free(vt_);
    // With the members reset, a second call finds nothing left to release.
    pidfd_ = master_fd_ = -1;
    vt_ = nullptr;
}

// Writes the keys and waits until the line discipline has taken every line of them:
// the pty passes input on asynchronously, and the program must find them queued.
void PtySession::TypeBeforeStart(int slave_fd, std::string_view keys)
{
    const auto last_line_end = keys.find_last_of("\r\n");
    if (last_line_end == std::string_view::npos) throw std::invalid_argument("typed_before_start: whole lines only");
    for (std::size_t done = 0; done < keys.size();) {
        // The master is still in blocking mode here, since Start sets O_NONBLOCK only after the
        // fork; that is why EAGAIN has no case of its own.
        const ssize_t put = write(master_fd_, keys.data() + done, keys.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ThrowErrno("write typed_before_start");
        done += static_cast<std::size_t>(put);
    }
    // A count of bytes, not of lines. In canonical mode FIONREAD counts completed lines only, so
    // for "ab\ncd" this waits for 3 bytes and the unfinished "cd" is left out.
    const int lines = static_cast<int>(last_line_end + 1);
    const auto deadline = Clock::now() + kDefaultTimeout;
    for (int queued = 0; ioctl(slave_fd, FIONREAD, &queued) == 0 && queued < lines;) {
        if (Clock::now() >= deadline) throw std::runtime_error("typed_before_start: the terminal driver took too long");
        pollfd none{-1, 0, 0};
        poll(&none, 0, 1);  // the driver's input work runs on its own; look again shortly
    }
}

void PtySession::Start(const SessionOptions& options)
{
    if (options.argv.empty()) throw std::invalid_argument("PtySession needs a program to run");

    // O_NOCTTY keeps the terminal from becoming the harness's own controlling terminal, and
    // O_CLOEXEC keeps the master out of programs started from here.
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0) ThrowErrno("posix_openpt");
    if (grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0) ThrowErrno("grantpt/unlockpt");
    char slave_name[128];
    if (ptsname_r(master_fd_, slave_name, sizeof slave_name) != 0) ThrowErrno("ptsname_r");
    // Opened here, before fork, so the master never sees the slave closed before the child has it.
    int slave_fd = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd < 0) ThrowErrno(std::string("open ") + slave_name);

    winsize size{};
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_col = static_cast<unsigned short>(options.cols);
    if (tcgetattr(slave_fd, &initial_termios_) == 0) {
        initial_termios_.c_iflag |= IUTF8;  // as a UTF-8 terminal emulator would set it
        tcsetattr(slave_fd, TCSANOW, &initial_termios_);
        // Read back so that initial_termios_ holds the modes as the driver took them, not merely
        // as they were requested.
        tcgetattr(slave_fd, &initial_termios_);
    }
    // Set before the fork, so the program finds the right size at its first look and needs no
    // SIGWINCH for it.
    if (ioctl(master_fd_, TIOCSWINSZ, &size) != 0) {
        int error = errno;
        close(slave_fd);
        ThrowErrno("TIOCSWINSZ", error);
    }
    typed_after_answers_ = options.typed_after_answers;
    if (!options.typed_before_start.empty()) {
        try {
            TypeBeforeStart(slave_fd, options.typed_before_start);
        } catch (...) {
            close(slave_fd);
            throw;
        }
    }

    // Everything the child will use is built before the fork, as allocating memory afterwards is
    // not async-signal-safe. argv and envp point into these two vectors, which must therefore not
    // change from here on.
    std::vector<std::string> argv_storage = options.argv;
    std::vector<std::string> env_storage = ChildEnvironment(options);
    std::vector<char*> argv = CStrings(argv_storage);
    std::vector<char*> envp = CStrings(env_storage);
    // An empty string tells the child that there is nothing to redirect; the same holds for the
    // two below.
    std::string stdout_path = options.stdout_path ? options.stdout_path->string() : "";
    std::string stderr_path = options.stderr_path ? options.stderr_path->string() : "";
    std::string working_dir = options.working_dir ? options.working_dir->string() : "";

    // Tells the parent how exec went. A successful exec closes the write end through O_CLOEXEC and
    // the parent reads end of file; a failure sends a ChildFailure first.
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
        int error = errno;
        close(slave_fd);
        ThrowErrno("pipe2", error);
    }

    // Taken before the fork, so it is no later than the times recorded in reads_.
    forked_ = Clock::now();
    pid_ = fork();
    if (pid_ < 0) {
        int error = errno;
        close(slave_fd);
        close(exec_pipe[0]);
        close(exec_pipe[1]);
        ThrowErrno("fork", error);
    }
    if (pid_ == 0) {
        // Child: only async-signal-safe calls from here on.
        auto fail = [&](int stage) {
            // errno is copied first, before write can change it. The struct is far smaller than
            // PIPE_BUF, so it arrives in one piece and the parent needs a single read.
            ChildFailure failure{stage, errno};
            ssize_t ignored = write(exec_pipe[1], &failure, sizeof failure);
            (void)ignored;
            _exit(127);
        };
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        // Ignored signals stay ignored across exec, so the harness's settings would otherwise
        // reach the program. The calls for signals that cannot be changed, such as SIGKILL, fail
        // without harm.
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        // The mask of blocked signals survives exec as well.
        sigprocmask(SIG_SETMASK, &none, nullptr);

        // This must come before TIOCSCTTY, which works only for a session leader without a
        // controlling terminal. It also gives the child a process group under its own pid, the one
        // Release kills.
        if (setsid() < 0) fail(0);
        if (ioctl(slave_fd, TIOCSCTTY, 0) != 0) fail(1);
        if (dup2(slave_fd, 0) < 0 || dup2(slave_fd, 1) < 0 || dup2(slave_fd, 2) < 0) fail(2);
        if (!stdout_path.empty()) {
            int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0) fail(3);
            close(fd);
        }
        if (!stderr_path.empty()) {
            int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 2) < 0) fail(4);
            close(fd);
        }
        // Comes after the two opens, so relative output paths start from the harness's directory,
        // while a relative program path containing a slash starts from the new one.
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) fail(5);
        // The descriptors are marked and not closed at once, because fail() still needs the pipe
        // if exec does not succeed.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // the program sees only 0, 1 and 2
        // The program is looked up in the PATH of the harness, not in the one inside envp.
        execvpe(argv[0], argv.data(), envp.data());
        fail(6);
    }

    // While the parent held the slave open, the master would never report that the program's side
    // is closed, and master_eof_ could not be set.
    close(slave_fd);
    // Without this the read below would never see end of file after a successful exec.
    close(exec_pipe[1]);
    ChildFailure failure{};
    ssize_t got;
    do {
        // Blocks until exec has succeeded or failed, so when Start returns the child is already
        // running the requested program.
        got = read(exec_pipe[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(exec_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        // The child leaves through _exit after its report, so this wait is short.
        Reap(true);
        ThrowErrno(std::string("cannot start ") + options.argv[0] + ": " + kChildStages[failure.stage], failure.error);
    }

    // ReadAvailable reads until EAGAIN and FlushInput stops at it; on a blocking master both could
    // hang.
    fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));  // -1 on old kernels: we fall back to ticking

    vt_ = vterm_new(options.rows, options.cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Callbacks::Output, this);
    screen_ = vterm_obtain_screen(vt_);
    // Static because libvterm keeps the pointer to the table and does not copy it; the same goes
    // for kFallbacks.
    static const VTermScreenCallbacks kScreenCallbacks = {
        .damage = nullptr,
        .moverect = nullptr,
        .movecursor = nullptr,
        .settermprop = &Callbacks::SetTermProp,
        .bell = &Callbacks::Bell,
        .resize = nullptr,
        .sb_pushline = nullptr,
        .sb_popline = nullptr,
    };
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
    static const VTermParserCallbacks kFallbacks = {
        .text = nullptr,
        .control = nullptr,
        .escape = nullptr,
        .csi = nullptr,
        .osc = &Callbacks::Osc,
        .dcs = nullptr,
        .resize = nullptr,
    };
    vterm_screen_set_unrecognised_fallbacks(screen_, &kFallbacks, this);
    palette_ = XtermPalette();
    // Without this libvterm has no second buffer and refuses the switch to the alternate screen.
    vterm_screen_enable_altscreen(screen_, 1);
    // Comes after the callbacks are in place, so that the properties set by the reset also reach
    // SetTermProp.
    vterm_screen_reset(screen_, 1);
}

// ---------------------------------------------------------------- pumping

void PtySession::Reap(bool block)
{
    if (!Running()) return;
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (got < 0 && errno == EINTR);
    // Without blocking, waitpid returns 0 while the child still runs; the status is then left
    // unset and a later call tries again.
    if (got != pid_) return;
    exit_status_ =
        WIFSIGNALED(status) ? ExitStatus::KilledBy(WTERMSIG(status)) : ExitStatus::Exited(WEXITSTATUS(status));
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
}

void PtySession::ReadAvailable()
{
    if (master_fd_ < 0 || master_eof_) return;
    // Everything there is read first and only then parsed, so that the times of the
    // reads do not include the emulator's work.
    const std::size_t from = raw_.size();
    char buffer[65536];
    for (;;) {
        ssize_t got = read(master_fd_, buffer, sizeof buffer);
        if (got > 0) {
            raw_.append(buffer, static_cast<std::size_t>(got));
            // Stores the size of raw_ after this read, so the first members only grow and ReadTime
            // can search them by halves.
            reads_.emplace_back(raw_.size(), Clock::now());
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        master_eof_ = true;  // EIO: every slave descriptor is closed
        break;
    }
    if (raw_.size() > from) vterm_input_write(vt_, raw_.data() + from, raw_.size() - from);
    FlushInput();  // libvterm may have answered a query
}

std::optional<Clock::time_point> PtySession::ReadTime(std::size_t index) const
{
    // Finds the first read that ended beyond the index. With reads ending at 100 and 250, byte 99
    // belongs to the first, byte 100 to the second, and byte 250 has not arrived, which gives no
    // time.
    const auto read =
        std::upper_bound(reads_.begin(), reads_.end(), index, [](std::size_t i, const auto& r) { return i < r.first; });
    if (read == reads_.end()) return std::nullopt;
    return read->second;
}

void PtySession::FlushInput()
{
    while (!pending_input_.empty() && master_fd_ >= 0) {
        ssize_t put = write(master_fd_, pending_input_.data(), pending_input_.size());
        if (put > 0) {
            pending_input_.erase(0, static_cast<std::size_t>(put));
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && errno == EAGAIN) {
            // The kernel's buffer is full. The rest stays queued, and Pump asks for POLLOUT to
            // send it later.
            return;
        } else {
            // Noted and not thrown, because this also runs while output is being read, where a
            // failed answer should not break a wait. DeliverInput resets the value before it
            // flushes and throws if it is set afterwards.
            input_error_ = errno ? errno : EIO;
            pending_input_.clear();
        }
    }
}

void PtySession::Pump(Clock::duration wait)
{
    pollfd fds[2];
    nfds_t count = 0;
    int master_index = -1;
    if (master_fd_ >= 0 && !master_eof_) {
        master_index = static_cast<int>(count);
        // POLLOUT is asked for only when something is queued; a master that can be written would
        // otherwise end each poll at once and turn waiting into spinning.
        fds[count++] = {master_fd_, static_cast<short>(POLLIN | (pending_input_.empty() ? 0 : POLLOUT)), 0};
    }
    if (Running() && pidfd_ >= 0) fds[count++] = {pidfd_, POLLIN, 0};
    if (Running() && pidfd_ < 0) wait = std::min<Clock::duration>(wait, kReapTick);

    // A timeout or an interrupted poll is no error here, since the callers check their condition
    // and deadline again. With no descriptor to watch this is a plain sleep.
    int ready = poll(fds, count, ToPollMs(wait));
    if (ready > 0 && master_index >= 0) {
        short events = fds[master_index].revents;
        if (events & POLLOUT) FlushInput();
        // A hangup may come with output still unread, so it too leads to a read, which drains the
        // rest before it meets the end and sets master_eof_.
        if (events & (POLLIN | POLLHUP | POLLERR)) ReadAvailable();
    }
    Reap(false);
}

void PtySession::ReadPending()
{
    ReadAvailable();
    Reap(false);
}

bool PtySession::WaitFor(const std::function<bool(const PtySession&)>& done, Timeout timeout)
{
    const auto deadline = Clock::now() + timeout;
    ReadPending();
    for (;;) {
        // Tested before the end and the deadline, so output that arrives last still counts, and a
        // timeout of zero gets one look at what is already there.
        if (done(*this)) return true;
        if (Settled()) return false;  // nothing on screen or in the child can change any more
        const auto now = Clock::now();
        if (now >= deadline) return false;
        Pump(deadline - now);
    }
}

bool PtySession::WaitForText(std::string_view text, Timeout timeout)
{
    return WaitFor([text](const PtySession& s) { return s.ScreenContains(text); }, timeout);
}

std::optional<ExitStatus> PtySession::WaitForExit(Timeout timeout)
{
    const auto deadline = Clock::now() + timeout;
    ReadPending();
    for (;;) {
        if (Settled()) return exit_status_;
        const auto now = Clock::now();
        // Empty when the child is still running at the deadline.
        if (now >= deadline) return exit_status_;
        if (!Running()) {
            // The child is gone but the terminal is still open. Each round that brings output
            // allows another quiet period; one that brings none ends the wait.
            const std::size_t before = raw_.size();
            Pump(std::min<Clock::duration>(deadline - now, kQuietAfterExit));
            if (raw_.size() == before && !master_eof_) return exit_status_;
        } else {
            Pump(deadline - now);
        }
    }
}

// ---------------------------------------------------------------- input

void PtySession::DeliverInput(Timeout timeout)
{
    const auto deadline = Clock::now() + timeout;
    input_error_ = 0;
    for (;;) {
        if (master_fd_ < 0) {
            pending_input_.clear();
            throw std::runtime_error("cannot send input: the terminal was closed");
        }
        FlushInput();
        if (input_error_ != 0)
            ThrowErrno("cannot send input to the child (" + std::string(Running() ? "running" : "exited") + ")",
                       input_error_);
        if (pending_input_.empty()) return;
        const auto now = Clock::now();
        if (now >= deadline) {
            // What was not taken is dropped, so that it does not come out in front of the next
            // input.
            pending_input_.clear();
            throw std::runtime_error("the child did not read its input in time");
        }
        // Pump also reads output during this wait. A child blocked on writing to a full terminal
        // could otherwise never get round to reading its input.
        Pump(deadline - now);
    }
}

void PtySession::Send(std::string_view bytes, Timeout timeout)
{
    // Appended behind answers that may still be queued, so the child gets the bytes in the order
    // they arose.
    pending_input_.append(bytes);
    DeliverInput(timeout);
}

void PtySession::Send(std::u8string_view text, Timeout timeout)
{
    Send(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), timeout);
}

void PtySession::PressKey(Key key, unsigned modifiers, Timeout timeout)
{
    ReadPending();  // the key's encoding depends on modes the child may just have set
    // libvterm encodes the key and passes the bytes to Callbacks::Output, which queues them for
    // DeliverInput. Up, for example, becomes ESC [ A, or ESC O A in application cursor mode.
    vterm_keyboard_key(vt_, ToVTermKey(key), static_cast<VTermModifier>(modifiers & VTERM_ALL_MODS_MASK));
    DeliverInput(timeout);
}

// ---------------------------------------------------------------- acting on the child

void PtySession::Signal(int signal)
{
    if (!Running()) throw std::logic_error("the child has already been reaped; its pid may belong to another process");
    // Reaches the child alone, whereas Release signals its whole group.
    if (kill(pid_, signal) != 0) ThrowErrno("kill");
}

void PtySession::Resize(int rows, int cols)
{
    ReadPending();  // output written for the old size is read at the old size
    // Done before TIOCSWINSZ, which makes the kernel send SIGWINCH: what the program redraws in
    // response must meet a screen of the new size. After CloseMaster only the emulator is resized.
    vterm_set_size(vt_, rows, cols);
    if (master_fd_ < 0) return;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(master_fd_, TIOCSWINSZ, &size) != 0) ThrowErrno("TIOCSWINSZ");
}

// Closing the master hangs up the terminal for the program. The screen and raw_ stay readable, and
// master_eof_ tells the waiting methods that no more output will come.
void PtySession::CloseMaster()
{
    if (master_fd_ >= 0) close(master_fd_);
    master_fd_ = -1;
    master_eof_ = true;
    pending_input_.clear();
}

termios PtySession::Termios() const
{
    if (master_fd_ < 0) throw std::logic_error("the terminal was closed");
    termios modes{};
    // On Linux the master reports the modes of the slave side, so this shows what the program has
    // set.
    if (tcgetattr(master_fd_, &modes) != 0) ThrowErrno("tcgetattr");
    return modes;
}

// ---------------------------------------------------------------- screen

int PtySession::Rows() const
{
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    return rows;
}

int PtySession::Cols() const
{
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    return cols;
}

Cell PtySession::CellAt(int row, int col) const
{
    VTermScreenCell raw{};
    if (row < 0 || col < 0 || row >= Rows() || col >= Cols() ||
        !vterm_screen_get_cell(screen_, VTermPos{row, col}, &raw))
        throw std::out_of_range("no cell at row " + std::to_string(row) + ", col " + std::to_string(col));
    Cell cell;
    // A cell never written to reads as a space, which keeps the columns of a row in line.
    if (raw.chars[0] == 0) {
        cell.text.push_back(' ');  // assigning a literal here trips g++ 12's -Wrestrict at -O3
    } else if (raw.chars[0] != static_cast<uint32_t>(-1)) {  // -1 marks the right half of a wide character
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i) utf8::Append(cell.text, raw.chars[i]);
    }
    // The colour index is filled in only for palette colours; for default and direct colours it
    // keeps the initial value from Cell.
    cell.fg_default = VTERM_COLOR_IS_DEFAULT_FG(&raw.fg);
    cell.bg_default = VTERM_COLOR_IS_DEFAULT_BG(&raw.bg);
    if (!cell.fg_default && VTERM_COLOR_IS_INDEXED(&raw.fg)) cell.fg = raw.fg.indexed.idx;
    if (!cell.bg_default && VTERM_COLOR_IS_INDEXED(&raw.bg)) cell.bg = raw.bg.indexed.idx;
    cell.bold = raw.attrs.bold;
    cell.blink = raw.attrs.blink;
    cell.reverse = raw.attrs.reverse;
    cell.width = raw.width;
    return cell;
}

std::string PtySession::Text(int row, int col, int count) const
{
    std::string text;
    // Clipped at the right edge but not at the left: a negative column makes CellAt throw. A wide
    // character fills two columns and adds its text once, as its right half is empty.
    const int end = std::min(Cols(), col + count);
    for (int c = col; c < end; ++c) text += CellAt(row, c).text;
    return text;
}

std::string PtySession::RowText(int row, Trailing trailing) const
{
    std::string text = Text(row, 0, Cols());
    // For a blank row find_last_not_of returns npos, and adding 1 wraps it to 0, so the whole text
    // is erased.
    if (trailing == Trailing::Trim) text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string PtySession::ScreenText() const
{
    std::string text;
    for (int row = 0; row < Rows(); ++row) {
        if (row > 0) text += '\n';
        text += RowText(row);
    }
    return text;
}

std::optional<Position> PtySession::Find(std::string_view text) const
{
    for (int row = 0; row < Rows(); ++row) {
        std::string line;
        std::vector<std::size_t> starts;  // byte offset where each column begins
        for (int col = 0; col < Cols(); ++col) {
            starts.push_back(line.size());
            line += CellAt(row, col).text;
        }
        // Each row is searched by itself, so text that wraps onto the next row is not found.
        auto at = line.find(text);
        if (at == std::string::npos) continue;
        // Turns the byte offset into the last column that starts at or before it. After a wide
        // character of three bytes the columns start at 0, 3 and 3, so a match at byte 3 gives
        // column 2, the next character, and not the empty right half in column 1.
        auto col = std::upper_bound(starts.begin(), starts.end(), at) - starts.begin() - 1;
        return Position{row, static_cast<int>(col)};
    }
    return std::nullopt;
}

Position PtySession::Cursor() const
{
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row, pos.col};
}

// ---------------------------------------------------------------- raw output

std::vector<std::string> PtySession::OscSequences(std::size_t from) const
{
    std::vector<std::string> found;
    std::size_t at = from;
    while ((at = raw_.find("\x1b]", at)) != std::string::npos) {
        const std::size_t start = at + 2;
        std::size_t end = start;
        bool complete = false;
        // Runs to BEL or ESC \, either of which completes the sequence. One still unfinished at
        // the end of raw_ is left out and can be found by a later call.
        for (; end < raw_.size(); ++end) {
            if (raw_[end] == '\a') {
                complete = true;
                break;
            }
            if (raw_[end] == '\x1b') {
                complete = end + 1 < raw_.size() && raw_[end + 1] == '\\';
                break;  // any other escape cancels the OSC
            }
        }
        if (complete) found.push_back(raw_.substr(start, end - start));
        // Resumes at the byte that ended the scan and not behind it, since an ESC that cancelled
        // one sequence may begin the next.
        at = end;
    }
    return found;
}

std::string VisibleEscapes(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80) {
            if (std::size_t len = Utf8SequenceLength(bytes.substr(i))) {
                out.append(bytes.substr(i, len));
                i += len;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                out += hex;
                ++i;
            }
            continue;
        }
        switch (b) {
        case 0x1b: out += "\\e"; break;
        // Doubled, so that a backslash printed by the program cannot be mistaken for the escapes
        // written here.
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n\n"; break;  // a real line break keeps long logs readable
        case '\t': out += "\\t"; break;
        case 0x7f: out += "^?"; break;
        default:
            if (b < 0x20) {
                // Caret notation: 0x07 becomes ^G, as '@' + 7 is 'G'.
                out += '^';
                out += static_cast<char>('@' + b);
            } else {
                out += static_cast<char>(b);
            }
        }
        ++i;
    }
    return out;
}

std::string PtySession::Dump(std::size_t raw_tail_bytes) const
{
    std::ostringstream out;
    const Position cursor = Cursor();
    out << "screen " << Rows() << "x" << Cols() << ", cursor " << cursor << (cursor_visible_ ? " shown" : " hidden")
        << ", " << (alt_screen_ ? "alternate" : "primary") << " screen, " << bells_ << " bell(s), child ";
    if (exit_status_) out << *exit_status_;
    else out << "pid " << pid_ << " running";
    out << (master_fd_ < 0 ? ", terminal closed" : master_eof_ ? ", terminal at EOF" : "") << "\n";
    for (int row = 0; row < Rows(); ++row) {
        char number[16];
        std::snprintf(number, sizeof number, "%2d", row);
        out << number << "|" << RowText(row) << "\n";
    }
    // The tail may begin inside a UTF-8 character, so the start moves forward past continuation
    // bytes; the count printed below is therefore up to a few bytes smaller than asked for.
    std::size_t start = raw_.size() > raw_tail_bytes ? raw_.size() - raw_tail_bytes : 0;
    while (start < raw_.size() && start > 0 && (static_cast<unsigned char>(raw_[start]) & 0xC0) == 0x80) ++start;
    out << "raw output, last " << raw_.size() - start << " of " << raw_.size() << " bytes:\n"
        << VisibleEscapes(std::string_view(raw_).substr(start)) << "\n";
    return out.str();
}

// ---------------------------------------------------------------- termios

bool TermiosEqual(const termios& a, const termios& b)
{
    // Compared field by field, as the struct may contain padding that a comparison of raw memory
    // would include. c_line is not looked at.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

std::string DescribeTermios(const termios& t)
{
    struct Flag {
        // A pointer to member, so that one table can cover the input, output, control and local
        // flags.
        tcflag_t termios::*field;
        tcflag_t bit;
        const char* name;
    };
    static const Flag kFlags[] = {
        {&termios::c_iflag, BRKINT, "BRKINT"},   {&termios::c_iflag, ICRNL, "ICRNL"},
        {&termios::c_iflag, INLCR, "INLCR"},     {&termios::c_iflag, IGNCR, "IGNCR"},
        {&termios::c_iflag, IXON, "IXON"},       {&termios::c_iflag, IXOFF, "IXOFF"},
        {&termios::c_iflag, ISTRIP, "ISTRIP"},   {&termios::c_iflag, INPCK, "INPCK"},
        {&termios::c_iflag, IUTF8, "IUTF8"},     {&termios::c_oflag, OPOST, "OPOST"},
        {&termios::c_oflag, ONLCR, "ONLCR"},     {&termios::c_cflag, PARENB, "PARENB"},
        {&termios::c_lflag, ISIG, "ISIG"},       {&termios::c_lflag, ICANON, "ICANON"},
        {&termios::c_lflag, ECHO, "ECHO"},       {&termios::c_lflag, ECHOE, "ECHOE"},
        {&termios::c_lflag, ECHOK, "ECHOK"},     {&termios::c_lflag, ECHONL, "ECHONL"},
        {&termios::c_lflag, ECHOCTL, "ECHOCTL"}, {&termios::c_lflag, IEXTEN, "IEXTEN"},
    };
    std::ostringstream out;
    out << std::hex << "iflag=0x" << t.c_iflag << " oflag=0x" << t.c_oflag << " cflag=0x" << t.c_cflag << " lflag=0x"
        << t.c_lflag << std::dec << " [";
    for (const Flag& flag : kFlags)
        if (t.*flag.field & flag.bit) out << " " << flag.name;
    // CSIZE is a mask of several bits and not a flag, so the size is compared as a value and kept
    // out of the table.
    out << ((t.c_cflag & CSIZE) == CS8 ? " CS8" : " CS<8") << " ] VMIN=" << int(t.c_cc[VMIN])
        << " VTIME=" << int(t.c_cc[VTIME]);
    return out.str();
}

bool PtySession::PaletteAsFound() const
{
    const auto found = XtermPalette();
    // Only the first sixteen colours are compared; a change to the cube or the grey ramp does not
    // show here.
    return std::equal(found.begin(), found.begin() + 16, palette_.begin());
}

}  // namespace kvizor::harness

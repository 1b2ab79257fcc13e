#include "terminal_launcher.hpp"

#include "launcher/launcher_console.hpp"
#include "launcher/menu.hpp"

#include "jobs/process.hpp"
#include "terminal/cursor_report.hpp"
#include "terminal/display_state.hpp"
#include "terminal/end_messages.hpp"
#include "terminal/memory_display.hpp"
#include "terminal/osc_report.hpp"
#include "terminal/signals.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_display.hpp"
#include "terminal/terminal_undo.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace kvizor::launcher {
namespace {

using platform::DisplayMode;

constexpr int kCursorReportWaitMs = 500;
constexpr long kKeyWaitPauseMs = 250;

// Modes that a started program may leave on and that the launcher's drawing and entry
// rely on being off: insert mode, application cursor keys and keypad, mouse reports in
// every encoding, bracketed paste, origin mode and a scroll region. At the end the
// cursor is put back where the launcher last placed it; after a program the console
// places it anew.
constexpr std::string_view kOthersModesOff =
    "\x1b[4l\x1b[?1l\x1b>\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l"
    "\x1b[?1015l\x1b[?1016l\x1b[?2004l\x1b[?6l\x1b[r";
constexpr platform::TerminalMode kOthersModesOffAtEnd{"", kOthersModesOff, {}, platform::CursorAfterReset::PutBack};

// Without a terminal there is no key to wait for.
class NoKeyboard final : public platform::Keyboard {
public:
    platform::Key Read() override { return platform::Key::Special(platform::KeyCode::Hangup); }
    bool BreakPending() const override { return false; }
    void ClearBreak() override {}
    void Discard() override {}
};

class TerminalHost final : public LauncherHost {
public:
    TerminalHost(platform::Terminal* terminal, platform::TerminalDisplay* display, platform::TerminalKeyboard* keyboard)
        : terminal_(terminal), display_(display), keyboard_(keyboard)
    {}

    bool SetMenuMode() override
    {
        // Started by a launcher whose menu screen is still on: it stays as it is. The
        // block of a display in another mode is let go of here: ours replaces it.
        auto found = platform::DisplayStateBlock::FromEnvironment();
        if (found && found->Mode() == DisplayMode::Menu) {
            block_ = std::move(found);
            nested_ = true;
            platform::TakeTerminal(*terminal_);
            ShareScreen(block_->Colours());
            display_->SetDoubleWidth(block_->MenuDoubleWidth());
            return false;
        }
        terminal_->SetMode(platform::modes::kAlternateScreen);  // reset last, after the other modes
        platform::TakeTerminal(*terminal_);
        // The palette is given back once, by whoever took it: a launcher started inside
        // a test that another launcher started keeps that one's colours.
        const std::optional<platform::ColourForm> taken = found ? found->Colours() : std::nullopt;
        const platform::ColourForm takenForm = taken ? *taken : platform::ColourForm::Palette;
        // Double-width lines are asked for where the window has room for 80 columns;
        // inside GNU screen, which has none, the answer would be screen's own.
        bool doubleWidth = false;
        if (!taken) {
            const platform::PaletteTaking taking{.loadAll = true,
                                                 .probeDoubleWidth =
                                                     display_->Columns() >= 2 * LauncherConsole::kLineWidth &&
                                                     !terminal_->Caps().insideScreen,
                                                 .columns = display_->Columns()};
            const auto found = platform::TakePalette(*keyboard_, terminal_->Caps(), taking);
            display_->LoadStandardPalette(found);
            doubleWidth = found.doubleWidth;
        }
        display_->SetDoubleWidth(doubleWidth);
        block_ = platform::DisplayStateBlock::Create();
        if (block_) {
            if (found) block_->TakeOverFrom(*found);
            block_->EnterMode(DisplayMode::Menu, {0, 0});
            block_->RecordColours(taken ? takenForm : display_->Form());
            block_->RecordMenuDoubleWidth(doubleWidth);
        }
        ShareScreen(taken);
        return true;
    }

    // The colours as the palette's owner found them, and the screen's cells in the block,
    // so that whichever program draws keeps them for the others.
    void ShareScreen(std::optional<platform::ColourForm> form)
    {
        if (form) display_->SetColourForm(*form);
        if (!block_) return;
        display_->KnowPaletteEntry0(block_->PaletteEntry0());
        display_->UseScreenCopy(block_->Screen({display_->Rows(), display_->Columns()}));
        display_->TrustCopy();
    }

    // The launcher's 40 columns, or the text mode a test program has left the display in.
    int ModeColumns() const { return block_ && block_->Mode() != DisplayMode::Menu ? 80 : 40; }

    void RecordBackground(platform::ColourCode background) override
    {
        if (block_) block_->RecordPaletteEntry0(background);
    }

    platform::StartFailure RunCommandInterpreter(std::string_view command) override
    {
        const char* comspec = std::getenv("COMSPEC");
        const std::string program = comspec != nullptr ? comspec : "/bin/sh";
        const auto environment = platform::EnvironmentWithPathFirst(platform::OwnDirectory());

        if (block_) block_->ForgetCursor();
        terminal_->Write("\x1b[?25h");
        terminal_->Flush();
        platform::ForgetCursor();  // the program's to move
        // From the first program on, whatever way out comes, even while it runs.
        if (!othersModesUndone_) terminal_->SetMode(kOthersModesOffAtEnd);
        othersModesUndone_ = true;
        // The terminal is lent: its modes are the program's. Only a stop of the whole
        // job gives it back, with the launcher's screen and palette, and takes it again.
        const termios lent = terminal_->Modes(platform::InputMode::StartedProgram);
        platform::NoteModesInUse(lent, true);
        const platform::JobTerminal job{terminal_->Fd(), lent, terminal_->FoundModes(),
                                        [this, lent] {
                                            // Taken again as the stopped program left colour 0.
                                            if (block_) display_->KnowPaletteEntry0(block_->PaletteEntry0());
                                            platform::NoteModesInUse(lent, false);
                                            platform::GiveTerminalBack();
                                        },
                                        [lent] {
                                            platform::TakeTerminalAgain();
                                            platform::NoteModesInUse(lent, true);
                                        }};
        const auto failure = platform::RunAndWait(program, {program, "-c", std::string(command)}, environment, &job);
        TakeMessagesOfThePrograms();
        // Continued while the terminal was lent: the program drew its own screen again.
        platform::TakeContinued();
        othersModesLeft_ = true;
        terminal_->SetInputMode(platform::InputMode::Launcher);
        // Whatever the program left, the launcher's own modes again: autowrap off, the
        // cursor shown (a program may have hidden it); colours are set afresh by the
        // next thing drawn.
        terminal_->Write("\x1b[?7l\x1b[?25h");
        display_->ForgetState();
        // A program that set a text mode left single-width lines.
        if (block_ && block_->Mode() != DisplayMode::Menu) display_->SetDoubleWidth(false);
        if (block_) display_->KnowPaletteEntry0(block_->PaletteEntry0());
        platform::CheckTermination();
        return failure;
    }

    std::optional<CursorPlace> ReadCursor() override
    {
        const auto place = FindCursor();
        // Once the cursor is known, off with what a program may have left on: resetting
        // the region and the origin mode homes the cursor, which the console places next.
        if (othersModesLeft_) terminal_->Write(kOthersModesOff);
        othersModesLeft_ = false;
        display_->ForgetState();
        return place;
    }

    void WriteStandardOutput(std::string_view bytes) override { platform::WriteStandardOutput(bytes); }

    bool StandardStreamsRedirected() const override
    {
        return terminal_ == nullptr || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO);
    }

    // The controlling terminal is the one of this session.
    bool StandardOutputOnDisplay() const override
    {
        return terminal_ != nullptr && isatty(STDOUT_FILENO) && tcgetsid(STDOUT_FILENO) == getsid(0);
    }

    void PauseBeforeKeyWait() override
    {
        timespec pause{0, kKeyWaitPauseMs * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
    }

    // At the launcher's end: a launcher inside another hands back the menu mode it found,
    // and the lines for the user, which the other one says at its end.
    void HandBackDisplay()
    {
        if (nested_ && block_ && block_->Mode() != DisplayMode::Menu)
            platform::SetDisplayMode(*display_, &*block_, DisplayMode::Menu);
        if (nested_ && block_ && platform::StandardErrorIsTheTerminal()) {
            platform::HandEndMessagesTo(block_->MessageArea());
            platform::WriteEndMessages();
            platform::HandEndMessagesToStandardError();
        }
    }

private:
    // What the programs had to say at their end: their standard error was this screen.
    void TakeMessagesOfThePrograms()
    {
        if (!block_) return;
        const std::string lines = block_->TakeMessages();
        for (std::size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
            platform::SayAtEnd(std::string_view(lines).substr(at, end - at));
    }

    std::optional<CursorPlace> FindCursor()
    {
        // A test program says where it left the cursor; then the terminal need not be
        // asked, and keys typed ahead stay queued for whoever reads next.
        if (const auto left = block_ ? block_->TakeCursor() : std::nullopt)
            return CursorPlace{left->row + 1, left->column + 1};
        const auto position = platform::QueryCursorPosition(*keyboard_, kCursorReportWaitMs);
        if (!position) return std::nullopt;
        return CursorPlace{position->row, position->column};
    }

    platform::Terminal* terminal_;
    platform::TerminalDisplay* display_;
    platform::TerminalKeyboard* keyboard_;
    std::optional<platform::DisplayStateBlock> block_;
    bool nested_ = false;
    bool othersModesUndone_ = false;  // their reset is on the undo list
    bool othersModesLeft_ = false;    // a program ran since they were last reset
};

// The stop for a terminal the menu cannot be shown on says only "Illegal function call":
// why is said once the terminal is given back.
void SayWhyNoMenu(const std::string& why)
{
    platform::SayAtEnd(std::string(program_invocation_short_name) + ": needs " + why);
}

// Gives the exit status once the terminal is given back.
int RunOnTerminal()
{
    std::string error;
    auto terminal = platform::Terminal::Open(error, platform::DumbTerminal::Opened);
    // Ctrl+C and Ctrl+\ are keys here; SIGINT and SIGQUIT from outside are a break too.
    platform::InstallSignalHandlers();
    if (terminal) terminal->SetInputMode(platform::InputMode::Launcher);
    if (!terminal) SayWhyNoMenu("a terminal to show its menu on (" + error + ")");
    if (terminal && terminal->Caps().dumb)
        SayWhyNoMenu("a terminal that can place the cursor and show colours, which TERM=dumb cannot");
    if (!terminal || terminal->Caps().dumb) {
        // No terminal, or a dumb one, is a display without the menu mode: the console
        // stops at once. A dumb terminal still takes the key wait's key.
        platform::MemoryDisplay none(0, 0);
        NoKeyboard noKeyboard;
        std::optional<platform::TerminalKeyboard> keys;
        if (terminal) keys.emplace(*terminal);
        TerminalHost host(terminal.get(), nullptr, nullptr);
        LauncherConsole console(none, keys ? static_cast<platform::Keyboard&>(*keys) : noKeyboard, host);
        return RunMenu(console);
    }
    const auto size = terminal->GetSize();
    if (!LauncherConsole::MenuScreenFits(size.rows, size.columns))
        SayWhyNoMenu("a terminal of at least " + std::to_string(LauncherConsole::kLineWidth) + " columns and " +
                     std::to_string(LauncherConsole::kMinRows) + " rows (this one has " + std::to_string(size.columns) +
                     " x " + std::to_string(size.rows) + ")");
    platform::TerminalDisplay display(*terminal, size.rows, size.columns);
    platform::TerminalKeyboard keyboard(*terminal);
    keyboard.BeforeEachWait([&display] { display.CatchUp(); });
    TerminalHost host(terminal.get(), &display, &keyboard);
    LauncherConsole console(display, keyboard, host);
    // kvizor-web learns that a test has ended, even one that ended without a report,
    // and in which mode the display is, for its page to draw 40 columns as the PC did.
    std::optional<platform::OscReporter> reporter;
    if (auto secret = platform::ReportSecretFromEnvironment()) reporter.emplace(*terminal, display, *secret);
    int modeTold = 0;
    const int status = RunMenu(console, [&] {
        if (!reporter) return;
        if (const int columns = host.ModeColumns(); columns != modeTold) {
            reporter->Send("mode", {std::to_string(columns)});
            modeTold = columns;
        }
        reporter->Send("menu");
    });
    host.HandBackDisplay();
    return status;
}

}  // namespace

int RunLauncher()
{
    const int status = RunOnTerminal();
    platform::WriteEndMessages();
    return status;
}

}  // namespace kvizor::launcher

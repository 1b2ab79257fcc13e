// A test program on the terminal: takes /dev/tty, finds the display's mode, and hands
// the console to the test run.
#include "testrun/run.hpp"

#include "osc_run_report.hpp"

#include "speaker/speaker.hpp"
#include "speaker/tone_outputs.hpp"
#include "terminal/display_state.hpp"
#include "terminal/end_messages.hpp"
#include "terminal/signals.hpp"
#include "terminal/terminal.hpp"
#include "terminal/terminal_display.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace kvizor::testrun {
namespace {

class TerminalHost final : public ProgramHost {
public:
    void WriteStandardOutput(std::string_view bytes) override { platform::WriteStandardOutput(bytes); }
};

// The screen goes out before a tone sounds and before a pause waits.
class FlushingSpeaker final : public platform::Speaker {
public:
    FlushingSpeaker(platform::Speaker& speaker, platform::Terminal& terminal) : speaker_(speaker), terminal_(terminal)
    {}
    void Tone(std::uint16_t frequency) override
    {
        terminal_.Flush();
        speaker_.Tone(frequency);
    }
    void Pause(std::uint16_t milliseconds) override
    {
        terminal_.Flush();
        speaker_.Pause(milliseconds);
    }
    void Silence() override { speaker_.Silence(); }

private:
    platform::Speaker& speaker_;
    platform::Terminal& terminal_;
};

constexpr int kTextRows = 25;
constexpr int kTextColumns = 80;

// The speaker that KVIZOR_SPEAKER chooses. What goes wrong with it, now or when a tune
// starts, is said at the end: now it would be wiped by the first screen at once.
platform::OpenedToneOutput OpenSpeaker(platform::Terminal& terminal)
{
    const char* setting = std::getenv("KVIZOR_SPEAKER");
    const std::string about =
        std::string(program_invocation_short_name) + ": KVIZOR_SPEAKER=" + (setting ? setting : "") + ": ";
    auto opened = platform::OpenToneOutput(setting ? setting : "", {&terminal, [about](std::string_view what) {
                                                                        platform::SayAtEnd(about + std::string(what));
                                                                    }});
    if (!opened.problem.empty()) platform::SayAtEnd(about + opened.problem);
    return opened;
}

// Gives the exit status once the terminal is given back.
int RunOnTerminal(const TestBank& bank, int test)
{
    std::string error;
    auto terminal = platform::Terminal::Open(error);
    if (!terminal) {
        std::fprintf(stderr, "%s: needs a terminal to show its screen on (%s)\n", program_invocation_short_name,
                     error.c_str());
        return 1;
    }
    platform::InstallSignalHandlers();

    platform::TimerSpeaker speaker(OpenSpeaker(*terminal).output);

    terminal->SetInputMode(platform::InputMode::TestProgram);

    // Started from the launcher, the display is its to keep: the palette is already
    // loaded. A display in the launcher's menu mode is switched to 80 x 25 text.
    auto block = platform::DisplayStateBlock::FromEnvironment();
    platform::TakeTerminal(*terminal);
    const auto size = terminal->GetSize();
    int rows = size.rows;
    int columns = size.columns;
    const bool switchMode = block && block->Mode() != platform::DisplayMode::Text;
    if (switchMode) {
        rows = std::min(rows, kTextRows);
        columns = std::min(columns, kTextColumns);
    } else if (const auto set = block ? block->ModeSize() : std::nullopt) {
        rows = std::min(rows, set->rows);
        columns = std::min(columns, set->columns);
    }

    platform::TerminalDisplay display(*terminal, rows, columns);
    platform::TerminalKeyboard keyboard(*terminal);
    keyboard.BeforeEachWait([&display] { display.CatchUp(); });
    if (block) {
        if (const auto form = block->Colours()) display.SetColourForm(*form);
        display.KnowPaletteEntry0(block->PaletteEntry0());
        display.UseScreenCopy(block->Screen({rows, columns}));
    } else {
        display.LoadPaletteAsUsed(platform::TakePalette(keyboard, terminal->Caps(), {}));
    }
    if (switchMode) {
        // The launcher's menu rows may be double-width lines; the text mode has none.
        if (block->MenuDoubleWidth()) display.MakeSingleWidth(platform::TerminalDisplay::kDoubleWidthRows);
        block->RecordMenuDoubleWidth(false);
        platform::SetDisplayMode(display, &*block, platform::DisplayMode::Text);
    }

    TerminalHost host;
    FlushingSpeaker flushingSpeaker(speaker, *terminal);
    TestConsole console(display, keyboard, flushingSpeaker, host);
    std::optional<platform::OscReporter> reporter;  // for kvizor-web, when it gave the session its secret
    std::optional<OscRunReport> report;
    if (auto secret = platform::ReportSecretFromEnvironment())
        report.emplace(reporter.emplace(*terminal, display, *secret));
    const int status = RunTest(console, bank, test, report ? &*report : nullptr);
    // The launcher takes the cursor from here; after a malformed number the message on
    // standard output has moved it, so the launcher asks the terminal instead.
    if (block && status != kExitMalformedNumber) block->RecordCursor({console.CursorRow(), console.CursorColumn()});
    terminal->Flush();  // the last screen is shown before a recording is closed
    return status;
}

}  // namespace

int RunTest(const TestBank& bank, int test)
{
    // Started from the launcher, which goes on with the terminal, the lines are the
    // launcher's to say at its end: here they would land on its screen.
    auto launcher = platform::DisplayStateBlock::FromEnvironment();
    if (launcher && platform::StandardErrorIsTheTerminal()) platform::HandEndMessagesTo(launcher->MessageArea());
    const int status = RunOnTerminal(bank, test);
    platform::WriteEndMessages();
    platform::HandEndMessagesToStandardError();
    return status;
}

}  // namespace kvizor::testrun

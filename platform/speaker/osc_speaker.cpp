/*
 * Turns tone changes into escape sequences written to the terminal. Sound and Quiet both end in
 * Send, where a divisor of 0 stands for silence.
 */
#include "speaker/osc_speaker.hpp"

#include "terminal/osc_report.hpp"
#include "terminal/terminal.hpp"

namespace kvizor::platform {

// Moment 5000 with divisor 1193 gives ";tone;5000;1193" after the number, closed by BEL.
std::string ToneOscSequence(long long nanos, std::uint32_t divisor)
{
    return "\x1b]" + std::to_string(kKvizorOsc) + ";tone;" + std::to_string(nanos) + ";" + std::to_string(divisor) +
           "\x07";
}

void OscToneOutput::Sound(long long nanos, std::uint32_t divisor) { Send(nanos, divisor); }

void OscToneOutput::Quiet(long long nanos) { Send(nanos, 0); }

void OscToneOutput::Send(long long nanos, std::uint32_t divisor)
{
    terminal_.Write(ToneOscSequence(nanos, divisor));
    terminal_.Flush();
}

OpenedToneOutput OpenOscToneOutput(std::string_view, const ToneOutputContext& context)
{
    // With no terminal the tones go nowhere, and no problem is reported.
    if (context.terminal == nullptr) return {SilentOutput(), {}};
    return {std::make_unique<OscToneOutput>(*context.terminal), {}};
}

}  // namespace kvizor::platform

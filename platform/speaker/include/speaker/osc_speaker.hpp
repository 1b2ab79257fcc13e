// The speaker told to the terminal: each Tone and Silence is a private OSC sequence,
//
//   ESC ] 5379 ; tone ; NANOS ; DIVISOR BEL
//
// NANOS the change's moment on CLOCK_MONOTONIC as the speaker keeps it (the end of the
// pause before it, not the program's wake-up), DIVISOR the timer's (0: quiet), for a
// terminal that plays them itself: kvizor-web's page schedules each change at its
// moment, so neither a late wake-up nor a late arrival changes a tone's length. Chosen by KVIZOR_SPEAKER=osc, and only
// then sent: another terminal would not know the sequence.
#pragma once

#include "speaker/speaker.hpp"
#include "speaker/tone_outputs.hpp"

#include <string>
#include <string_view>

namespace kvizor::platform {

std::string ToneOscSequence(long long nanos, std::uint32_t divisor);

// Sends each change through the terminal, after the screen collected before it.
class OscToneOutput final : public ToneOutput {
public:
    explicit OscToneOutput(Terminal& terminal) : terminal_(terminal) {}

    void Sound(long long nanos, std::uint32_t divisor) override;
    void Quiet(long long nanos) override;

private:
    void Send(long long nanos, std::uint32_t divisor);

    Terminal& terminal_;
};

// The choice "osc": the output on the program's terminal; silence when it has none.
OpenedToneOutput OpenOscToneOutput(std::string_view argument, const ToneOutputContext& context);

}  // namespace kvizor::platform

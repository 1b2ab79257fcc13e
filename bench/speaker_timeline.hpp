// The tunes played in-process: the real test run of kvz10 on an in-memory screen with
// typed-ahead keys, its speaker a real platform::TimerSpeaker that sounds nothing, and the
// tones read back from the speaker's own timeline.
#pragma once

#include "tone_timeline.hpp"

#include <optional>
#include <vector>

namespace kvizor::bench {

struct InProcessTune {
    std::vector<ToneSegment> tones;
    // The most a Tone or Silence came after its moment: how late the program woke from a
    // pause, which the moments, and so the tones' lengths, leave out.
    double latestCallMs = 0;
};

// nullopt when the speaker keeps no timeline.
std::optional<InProcessTune> PlayKvz10InProcess(bool rightAnswers);

}  // namespace kvizor::bench

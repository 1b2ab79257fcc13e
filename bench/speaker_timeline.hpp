// The tunes played in-process: the real test run of kvz10 on an in-memory screen with
// typed-ahead keys, its speaker a real platform::TimerSpeaker that sounds nothing, and the
// tones read back from the speaker's own timeline.
#pragma once

#include "tone_timeline.hpp"

#include <optional>
#include <vector>

namespace kvizor::bench {

// nullopt when the speaker keeps no timeline.
std::optional<std::vector<ToneSegment>> PlayKvz10InProcess(bool rightAnswers);

}  // namespace kvizor::bench

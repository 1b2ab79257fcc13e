/*
 * Runs the kvz10 test on an in-memory screen with its answers typed ahead, and turns the speaker's
 * marks into tones. PlayKvz10InProcess builds the whole key string first and hands the speaker to
 * TonesOfTimeline once RunTest has returned.
 */
#include "speaker_timeline.hpp"

#include "banks/banks.hpp"
#include "speaker/speaker.hpp"
#include "speaker/tone_outputs.hpp"
#include "terminal/keyboard.hpp"
#include "terminal/memory_display.hpp"
#include "testrun/run.hpp"

#include <algorithm>
#include <string>

namespace kvizor::bench {
namespace {

class QuietHost final : public testrun::ProgramHost {
public:
    void WriteStandardOutput(std::string_view) override {}
};

// The speaker's timeline as tones: each mark with a divisor lasts until the next mark.
template <class S>
std::optional<InProcessTune> TonesOfTimeline(const S& speaker)
{
    // Decided at compile time: a speaker type without Timeline() still compiles and takes the
    // nullopt branch.
    if constexpr (requires { speaker.Timeline(); }) {
        const auto marks = speaker.Timeline();
        InProcessTune tune;
        if (marks.empty()) return tune;
        const long long origin = marks.front().nanos;
        for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
            if (marks[i].divisor == 0) continue;
            // Marks at 5,000,000 and 1,005,000,000 ns, the first being the origin, give a tone
            // from 0 to 1000 ms. The last mark has no successor and so opens no tone.
            tune.tones.push_back({(marks[i].nanos - origin) / 1e6, (marks[i + 1].nanos - origin) / 1e6,
                                  static_cast<double>(platform::kTimerClock) / marks[i].divisor});
        }
        for (const auto& mark : marks)
            tune.latestCallMs = std::max(tune.latestCallMs, (mark.called - mark.nanos) / 1e6);
        return tune;
    } else {
        return std::nullopt;
    }
}

}  // namespace

std::optional<InProcessTune> PlayKvz10InProcess(bool rightAnswers)
{
    const auto& bank = banks::kTest10;
    std::string keys;
    for (std::size_t q = 0; q < bank.questions.size(); ++q) {
        const int key = bank.questions[q].key;
        // A wrong answer is the key moved on by one, 5 wrapping to 1, so for keys 1 to 5 it
        // differs from the right one.
        keys += static_cast<char>('0' + (rightAnswers ? key : key % 5 + 1));
        keys += "\r1\r";
    }
    platform::MemoryDisplay display(25, 80);
    platform::ScriptedKeyboard keyboard;
    keyboard.Type(keys);
    platform::TimerSpeaker speaker(platform::SilentOutput());
    QuietHost host;
    testrun::TestConsole console(display, keyboard, speaker, host);
    testrun::RunTest(console, bank);
    return TonesOfTimeline(speaker);
}

}  // namespace kvizor::bench

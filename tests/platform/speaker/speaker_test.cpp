#include "speaker/speaker.hpp"

#include "late_clock.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <utility>
#include <vector>

namespace kvizor::platform {
namespace {

// Records what the speaker asks of its output: a divisor, or 0 for quiet.
class RecordingOutput final : public ToneOutput {
public:
    explicit RecordingOutput(std::vector<std::uint32_t>& calls) : calls_(calls) {}
    void Sound(long long, std::uint32_t divisor) override { calls_.push_back(divisor); }
    void Quiet(long long) override { calls_.push_back(0); }

private:
    std::vector<std::uint32_t>& calls_;
};

// Records each moment the output is given, with its divisor.
class MomentOutput final : public ToneOutput {
public:
    explicit MomentOutput(std::vector<std::pair<long long, std::uint32_t>>& told) : told_(told) {}
    void Sound(long long nanos, std::uint32_t divisor) override { told_.emplace_back(nanos, divisor); }
    void Quiet(long long nanos) override { told_.emplace_back(nanos, 0); }

private:
    std::vector<std::pair<long long, std::uint32_t>>& told_;
};

constexpr long long kMs = 1'000'000;

struct LateWake {
    const char* name;
    std::vector<long long> latenessMs;  // of each pause's wake-up
    long long workMs;                   // between each wake-up and the next change
    std::vector<long long> momentsMs;   // of the three changes, from the first tone
    std::vector<long long> calledMs;    // when each call came
};

void PrintTo(const LateWake& c, std::ostream* out) { *out << c.name; }

class SpeakerMoments : public testing::TestWithParam<LateWake> {};

// Two tones of 1000 ms and the silence after them, the way a test plays its tune.
TEST_P(SpeakerMoments, AChangeAfterAPauseIsGivenThePausesEndNotTheWakeUp)
{
    const auto& c = GetParam();
    std::vector<long long> lateness;
    for (const long long ms : c.latenessMs) lateness.push_back(ms * kMs);
    LateClock clock(lateness);
    std::vector<std::pair<long long, std::uint32_t>> told;
    TimerSpeaker speaker(std::make_unique<MomentOutput>(told), clock);
    const long long start = clock.Now();
    speaker.Tone(1000);
    speaker.Pause(1000);
    clock.Work(c.workMs * kMs);
    speaker.Tone(1500);
    speaker.Pause(1000);
    clock.Work(c.workMs * kMs);
    speaker.Silence();

    ASSERT_EQ(told.size(), 3u);
    const auto marks = speaker.Timeline();
    ASSERT_EQ(marks.size(), 3u);
    const std::uint32_t divisors[] = {1193, 795, 0};
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i].first - start, c.momentsMs[i] * kMs) << "change " << i;
        EXPECT_EQ(told[i].second, divisors[i]) << "change " << i;
        EXPECT_EQ(marks[i].nanos, told[i].first) << "change " << i;
        EXPECT_EQ(marks[i].divisor, divisors[i]) << "change " << i;
    }
    // The timeline still knows when each call came.
    for (std::size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i].called - start, c.calledMs[i] * kMs) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Wakeups, SpeakerMoments,
    testing::Values(LateWake{"on_time", {0, 0}, 0, {0, 1000, 2000}, {0, 1000, 2000}},
                    LateWake{"a_few_milliseconds_late", {3, 1}, 0, {0, 1000, 2000}, {0, 1003, 2001}},
                    LateWake{"late_and_busy_within_the_slack", {11, 7}, 8, {0, 1000, 2000}, {0, 1019, 2015}},
                    // Past the slack the program is taken to have done other work: the
                    // change is given the time it came, and the next pause runs from there.
                    LateWake{"later_than_the_slack", {25, 0}, 0, {0, 1025, 2025}, {0, 1025, 2025}},
                    LateWake{"busy_past_the_slack", {0, 0}, 21, {0, 1021, 2042}, {0, 1021, 2042}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Speaker, AToneAfterOtherWorkIsGivenTheTimeItCame)
{
    LateClock clock({4 * kMs});
    std::vector<std::pair<long long, std::uint32_t>> told;
    TimerSpeaker speaker(std::make_unique<MomentOutput>(told), clock);
    clock.Work(500 * kMs);  // no pause yet: nothing to count from
    const long long first = clock.Now();
    speaker.Tone(1000);
    clock.Work(kMs / 10);  // the output took its time: the pause still runs from the tone
    speaker.Pause(100);
    speaker.Silence();
    clock.Work(3000 * kMs);  // a test's questions between two tunes
    const long long second = clock.Now();
    speaker.Tone(2000);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].first, first);
    EXPECT_EQ(told[1].first, first + 100 * kMs);
    EXPECT_EQ(told[2].first, second);
}

TEST(Speaker, LoadsTheTimerDivisorAndIgnoresPitchesBelowItsRange)
{
    std::vector<std::uint32_t> calls;
    TimerSpeaker speaker(std::make_unique<RecordingOutput>(calls));
    speaker.Tone(1000);
    speaker.Tone(2500);
    speaker.Tone(18);  // the divisor would not fit 16 bits: nothing changes
    speaker.Tone(19);
    speaker.Silence();
    speaker.Silence();  // already off
    EXPECT_EQ(calls, (std::vector<std::uint32_t>{1193, 477, 62799, 0}));
}

TEST(SquareWave, FollowsThePitchOfItsDivisorAndKeepsItsPhase)
{
    SquareWave wave;
    wave.SetDivisor(kTimerClock / 1000);  // 1000.15 Hz
    std::vector<std::int16_t> samples(SquareWave::kSampleRate);
    wave.Render(samples);
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    EXPECT_NEAR(crossings, 2000, 2);

    // A change of pitch continues the wave from where it stood: no restart at a crest.
    std::vector<std::int16_t> before(7);
    std::vector<std::int16_t> after(7);
    SquareWave split;
    split.SetDivisor(kTimerClock / 2000);
    split.Render(before);
    split.SetDivisor(kTimerClock / 2000);
    split.Render(after);
    SquareWave whole;
    whole.SetDivisor(kTimerClock / 2000);
    std::vector<std::int16_t> both(14);
    whole.Render(both);
    before.insert(before.end(), after.begin(), after.end());
    EXPECT_EQ(before, both);
}

}  // namespace
}  // namespace kvizor::platform

#include "platform/speaker.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kvizor::platform {
namespace {

// Records what the speaker asks of its output: a divisor, or 0 for quiet.
class RecordingOutput final : public ToneOutput {
public:
    explicit RecordingOutput(std::vector<std::uint32_t>& calls) : calls_(calls) {}
    void Sound(std::uint32_t divisor) override { calls_.push_back(divisor); }
    void Quiet() override { calls_.push_back(0); }

private:
    std::vector<std::uint32_t>& calls_;
};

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

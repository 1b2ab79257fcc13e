/*
 * Makes square wave samples from timer divisors and drives a tone output with them. A tone's
 * frequency becomes a divisor, which is noted with its time in a ring of recent changes and passed
 * on; a silence is noted as divisor 0. Pauses sleep until absolute deadlines on the same monotonic
 * clock. Once closed, the speaker has no output and ignores tones.
 */
#include "platform/speaker.hpp"

#include "platform/signals.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace kvizor::platform {

long long MonotonicNanos()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void SquareWave::SetDivisor(std::uint32_t divisor)
{
    // The part of a period that passes in one sample. phase_ is left alone, so a new tone goes on
    // from where the wave stands.
    step_ = divisor == 0 ? 0.0 : static_cast<double>(kTimerClock) / divisor / kSampleRate;
}

void SquareWave::Render(std::span<std::int16_t> samples)
{
    for (auto& sample : samples) {
        if (step_ == 0) {
            sample = 0;
            continue;
        }
        sample = phase_ < 0.5 ? kAmplitude : static_cast<std::int16_t>(-kAmplitude);
        phase_ += step_;
        if (phase_ >= 1.0) phase_ -= 1.0;
    }
}

TimerSpeaker::TimerSpeaker(std::unique_ptr<ToneOutput> output) : output_(std::move(output)) {}

TimerSpeaker::~TimerSpeaker() { Close(); }

void TimerSpeaker::Mark(std::uint32_t divisor)
{
    // marks_ keeps counting past the ring's size, so the remainder picks the oldest entry to
    // overwrite.
    timeline_[marks_ % kTimelineSize] = {MonotonicNanos(), divisor};
    ++marks_;
}

std::vector<ToneMark> TimerSpeaker::Timeline() const
{
    std::vector<ToneMark> marks;
    const std::size_t kept = std::min(marks_, kTimelineSize);
    for (std::size_t i = marks_ - kept; i < marks_; ++i) marks.push_back(timeline_[i % kTimelineSize]);
    return marks;
}

void TimerSpeaker::Tone(std::uint16_t frequency)
{
    // Below 19 Hz the divisor would not fit the timer's 16 bits.
    if (frequency <= 18 || !output_) return;
    Mark(kTimerClock / frequency);
    output_->Sound(kTimerClock / frequency);
    on_ = true;
}

void TimerSpeaker::Pause(std::uint16_t milliseconds)
{
    // Pauses that follow each other run from the end of the previous one, so that the
    // time spent between them does not add up; after other work one starts from now.
    constexpr long long kSlack = 20'000'000;
    const long long now = MonotonicNanos();
    // After a deadline of 1000 ms, a pause of 50 called at 1003 ends at 1050; called at 1025 it
    // ends at 1075.
    if (deadline_ < now - kSlack) deadline_ = now;
    deadline_ += static_cast<long long>(milliseconds) * 1'000'000;
    const timespec until{static_cast<time_t>(deadline_ / 1'000'000'000), static_cast<long>(deadline_ % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) CheckTermination();
}

void TimerSpeaker::Silence()
{
    if (!output_) return;
    Mark(0);
    if (on_) output_->Quiet();
    on_ = false;
}

void TimerSpeaker::Close()
{
    if (!output_) return;
    // Silence still needs output_, so it comes before the reset, which makes a second Close do
    // nothing.
    Silence();
    output_->Close();
    output_.reset();
}

}  // namespace kvizor::platform

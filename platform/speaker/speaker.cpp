#include "speaker/speaker.hpp"

#include "terminal/signals.hpp"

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

namespace {

class Monotonic final : public SpeakerClock {
public:
    long long Now() override { return MonotonicNanos(); }
    void SleepUntil(long long deadline) override
    {
        const timespec until{static_cast<time_t>(deadline / 1'000'000'000),
                             static_cast<long>(deadline % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) CheckTermination();
    }
};

}  // namespace

SpeakerClock& MonotonicClock()
{
    static Monotonic clock;
    return clock;
}

void SquareWave::SetDivisor(std::uint32_t divisor)
{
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

TimerSpeaker::TimerSpeaker(std::unique_ptr<ToneOutput> output, SpeakerClock& clock)
    : output_(std::move(output)), clock_(clock)
{}

TimerSpeaker::~TimerSpeaker() { Close(); }

long long TimerSpeaker::Mark(std::uint32_t divisor)
{
    // Up to the next pause the speaker's time stands at the end of the last one, where
    // that pause will count from: how late the program woke from it changes no tone.
    const long long now = clock_.Now();
    const long long moment = deadline_ <= now && now - deadline_ <= kSlackNanos ? deadline_ : now;
    timeline_[marks_ % kTimelineSize] = {moment, divisor, now};
    ++marks_;
    lastMoment_ = moment;
    return moment;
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
    output_->Sound(Mark(kTimerClock / frequency), kTimerClock / frequency);
    on_ = true;
}

void TimerSpeaker::Pause(std::uint16_t milliseconds)
{
    // Pauses that follow each other run from the end of the previous one, so that the
    // time spent between them does not add up, and a pause after a change runs from the
    // change's moment; after other work one starts from now.
    const long long now = clock_.Now();
    deadline_ = std::max(deadline_, lastMoment_);
    if (deadline_ < now - kSlackNanos) deadline_ = now;
    deadline_ += static_cast<long long>(milliseconds) * 1'000'000;
    clock_.SleepUntil(deadline_);
}

void TimerSpeaker::Silence()
{
    if (!output_) return;
    const long long moment = Mark(0);
    if (on_) output_->Quiet(moment);
    on_ = false;
}

void TimerSpeaker::Close()
{
    if (!output_) return;
    Silence();
    output_->Close();
    output_.reset();
}

}  // namespace kvizor::platform

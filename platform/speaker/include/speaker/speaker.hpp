// The PC speaker on channel 2 of the interval timer, and real-time pauses.
//
// Speaker is what the consoles use, beside Display and Keyboard. TimerSpeaker is the
// machine's: Tone loads the timer with 1193181 / f (integer division) and the speaker sounds a
// square wave of 1193181 / divisor Hz until the next Tone or Silence; a Tone while
// sounding changes only the pitch. Where the sound goes is a ToneOutput: a live audio
// device, a WAV recording, or nothing (tone_outputs.hpp chooses one). Pauses sleep to absolute deadlines on the
// monotonic clock, so a tune lasts exactly the sum of its pauses, and a change that follows
// a pause is given the pause's end as its moment, not the later one at which the program
// woke: each tone then lasts exactly its pauses too, however busy the machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kvizor::platform {

inline constexpr std::uint32_t kTimerClock = 1193181;  // Hz, the timer's input clock

long long MonotonicNanos();  // CLOCK_MONOTONIC

// The speaker and the timer as the consoles use them.
class Speaker {
public:
    virtual ~Speaker() = default;
    // Sounds kTimerClock / (kTimerClock / frequency) Hz until the next Tone or Silence;
    // a frequency of 18 or less changes nothing.
    virtual void Tone(std::uint16_t frequency) = 0;
    // Waits that long; a sounding tone goes on sounding.
    virtual void Pause(std::uint16_t milliseconds) = 0;
    virtual void Silence() = 0;
};

// The time a speaker keeps: the monotonic clock, and sleeps to absolute deadlines on it.
class SpeakerClock {
public:
    virtual ~SpeakerClock() = default;
    virtual long long Now() = 0;
    // Returns at the deadline or after it, as late as the scheduler lets the program run.
    virtual void SleepUntil(long long deadline) = 0;
};

// CLOCK_MONOTONIC; a sleep wakes for signals to see whether the program must stop.
SpeakerClock& MonotonicClock();

class ToneOutput {
public:
    virtual ~ToneOutput() = default;
    // Sounds the square wave of kTimerClock / divisor Hz from the moment `nanos` on
    // CLOCK_MONOTONIC, which may have passed by a few milliseconds.
    virtual void Sound(long long nanos, std::uint32_t divisor) = 0;
    virtual void Quiet(long long nanos) = 0;
    // Finishes the output; nothing is sounded afterwards.
    virtual void Close() {}
};

// The wave every output plays: a square wave whose phase carries over pitch changes.
class SquareWave {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr std::int16_t kAmplitude = 8000;

    void SetDivisor(std::uint32_t divisor);  // 0: silent
    void Render(std::span<std::int16_t> samples);

private:
    double step_ = 0;   // cycles per sample
    double phase_ = 0;  // 0 to 1
};

// One Tone or Silence as the speaker took it: its moment, the divisor loaded (0: Silence),
// and when the call came, later than the moment by the time the program took to wake.
struct ToneMark {
    long long nanos = 0;  // CLOCK_MONOTONIC
    std::uint32_t divisor = 0;
    long long called = 0;
};

class TimerSpeaker final : public Speaker {
public:
    static constexpr std::size_t kTimelineSize = 64;

    // Within this of a pause's end the program is taken to go on from that end: the next
    // pause runs from it and a change is given it as its moment.
    static constexpr long long kSlackNanos = 20'000'000;

    explicit TimerSpeaker(std::unique_ptr<ToneOutput> output, SpeakerClock& clock = MonotonicClock());
    ~TimerSpeaker() override;
    TimerSpeaker(const TimerSpeaker&) = delete;
    TimerSpeaker& operator=(const TimerSpeaker&) = delete;

    void Tone(std::uint16_t frequency) override;
    void Pause(std::uint16_t milliseconds) override;
    void Silence() override;
    // Silences the speaker and finishes its output; it sounds nothing afterwards.
    void Close();

    // The last kTimelineSize Tone and Silence calls, oldest first; a Tone below the
    // timer's range changes nothing and is not kept.
    std::vector<ToneMark> Timeline() const;

private:
    long long Mark(std::uint32_t divisor);  // the change's moment

    std::unique_ptr<ToneOutput> output_;
    SpeakerClock& clock_;
    bool on_ = false;
    long long deadline_ = 0;    // where the last pause ended, CLOCK_MONOTONIC nanoseconds
    long long lastMoment_ = 0;  // of the last change
    std::array<ToneMark, kTimelineSize> timeline_{};
    std::size_t marks_ = 0;  // ever made; the ring holds the last of them
};

}  // namespace kvizor::platform

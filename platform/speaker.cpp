#include "speaker.hpp"

#include "audio_devices.hpp"
#include "audio_stream.hpp"
#include "signals.hpp"
#include "wav_recorder.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

namespace kvizor::platform {
namespace {

class NoOutput final : public ToneOutput {
public:
    void Sound(std::uint32_t) override {}
    void Quiet() override {}
};

std::unique_ptr<ToneOutput> Live(SinkOpener open)
{
    SilenceAudioLibraries();
    return StreamingOutput::Live(std::move(open));
}

}  // namespace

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

std::unique_ptr<ToneOutput> OpenToneOutput(std::string_view setting)
{
    if (setting.starts_with("wav:")) {
        if (auto recorder = WavRecorder::Create(std::string(setting.substr(4))))
            return StreamingOutput::Recording(std::move(recorder));
    } else if (setting.empty() || setting == "auto") {
        return Live([]() -> std::unique_ptr<PcmSink> {
            if (auto pulse = OpenPulseSink()) return pulse;
            return OpenAlsaSink("default");
        });
    } else if (setting == "pulse") {
        return Live(OpenPulseSink);
    } else if (setting == "alsa" || setting.starts_with("alsa:")) {
        const std::string pcm = setting == "alsa" ? "default" : std::string(setting.substr(5));
        return Live([pcm] { return OpenAlsaSink(pcm); });
    }
    return std::make_unique<NoOutput>();
}

Speaker::Speaker(std::unique_ptr<ToneOutput> output) : output_(std::move(output)) {}

Speaker::~Speaker() { Close(); }

void Speaker::Mark(std::uint32_t divisor)
{
    timeline_[marks_ % kTimelineSize] = {MonotonicNanos(), divisor};
    ++marks_;
}

std::vector<ToneMark> Speaker::Timeline() const
{
    std::vector<ToneMark> marks;
    const std::size_t kept = std::min(marks_, kTimelineSize);
    for (std::size_t i = marks_ - kept; i < marks_; ++i) marks.push_back(timeline_[i % kTimelineSize]);
    return marks;
}

void Speaker::Tone(std::uint16_t frequency)
{
    // Below 19 Hz the divisor would not fit the timer's 16 bits.
    if (frequency <= 18 || !output_) return;
    Mark(kTimerClock / frequency);
    output_->Sound(kTimerClock / frequency);
    on_ = true;
}

void Speaker::Pause(std::uint16_t milliseconds)
{
    // Pauses that follow each other run from the end of the previous one, so that the
    // time spent between them does not add up; after other work one starts from now.
    constexpr long long kSlack = 20'000'000;
    const long long now = MonotonicNanos();
    if (deadline_ < now - kSlack) deadline_ = now;
    deadline_ += static_cast<long long>(milliseconds) * 1'000'000;
    const timespec until{static_cast<time_t>(deadline_ / 1'000'000'000), static_cast<long>(deadline_ % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) CheckTermination();
}

void Speaker::Silence()
{
    if (!output_) return;
    Mark(0);
    if (on_) output_->Quiet();
    on_ = false;
}

void Speaker::Close()
{
    if (!output_) return;
    Silence();
    output_->Close();
    output_.reset();
}

}  // namespace kvizor::platform

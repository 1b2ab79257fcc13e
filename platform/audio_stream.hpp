// The speaker's sound as a stream of samples, and the thread that feeds it to a sink.
//
// ToneRenderer lays each change of the speaker onto the sample of its moment on the
// monotonic clock, so a tone lasts in samples what it lasted in time, whatever the chunks
// and however late they are rendered. StreamingOutput renders through it on a thread of
// its own, in fixed chunks, each once its time has passed, and writes them to a sink: a
// live device or a WAV file, the same samples either way.
#pragma once

#include "speaker.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <thread>

namespace kvizor::platform {

class ToneRenderer {
public:
    explicit ToneRenderer(long long startNanos);  // the moment of sample 0

    // Changes come in time order; one before the samples already rendered lands on the next.
    void Change(long long nanos, std::uint32_t divisor);
    void Render(std::span<std::int16_t> samples);
    // Passes over samples without rendering them; the changes among them still apply.
    void Skip(long long count);

    long long Rendered() const { return rendered_; }
    long long SampleAt(long long nanos) const;  // the first sample at or after that moment
    long long NanosAt(long long sample) const;
    // Silent from the next sample on, with no change waiting.
    bool Silent() const { return divisor_ == 0 && pending_.empty(); }

private:
    struct Pending {
        long long sample;
        std::uint32_t divisor;
    };

    long long start_;
    long long rendered_ = 0;
    std::uint32_t divisor_ = 0;
    SquareWave wave_;
    std::deque<Pending> pending_;
};

// Where the samples go: 16-bit mono at SquareWave::kSampleRate.
class PcmSink {
public:
    virtual ~PcmSink() = default;
    // False when the sink has failed for good; it is then closed without another write.
    virtual bool Write(std::span<const std::int16_t> samples) = 0;
    // How long until a sample written now is heard: what closing the sink would cut off.
    virtual std::chrono::nanoseconds Latency() { return {}; }
};

using SinkOpener = std::function<std::unique_ptr<PcmSink>()>;

struct StreamTiming {
    std::size_t chunk = SquareWave::kSampleRate / 100;  // 10 ms, written one at a time
    std::chrono::milliseconds idle{2000};               // a live device silent this long is closed
    std::chrono::milliseconds closeWait{80};            // how long Close waits for a live device
    std::chrono::milliseconds maxTail{50};              // the most Close waits for the sound to be heard
    std::chrono::milliseconds maxBacklog{500};          // a live device further behind skips ahead
};

class StreamingOutput final : public ToneOutput {
public:
    // A live device, opened by `open` on the writer thread (started by the first tone)
    // when a tone starts from silence and closed again when it has been silent for a while. If it cannot be
    // opened, or fails, the tones are silent until the speaker has been switched off.
    static std::unique_ptr<StreamingOutput> Live(SinkOpener open, StreamTiming timing = {});
    // A recording of the speaker from now to Close, silences included.
    static std::unique_ptr<StreamingOutput> Recording(std::unique_ptr<PcmSink> sink, StreamTiming timing = {});

    ~StreamingOutput() override;

    void Sound(std::uint32_t divisor) override;
    void Quiet() override;
    // Renders up to now, lets a live device play what it holds of the last tone, and stops
    // the thread; for a live device it waits at most timing.closeWait and leaves a thread
    // that hangs in its device behind.
    void Close() override;

    struct Shared;  // between the output and its writer thread, which may outlive it

private:
    explicit StreamingOutput(std::shared_ptr<Shared> shared);
    void Change(std::uint32_t divisor);

    std::shared_ptr<Shared> shared_;
    SinkOpener open_;  // a live device's, until its first tone starts the writer
    std::thread writer_;
};

}  // namespace kvizor::platform

// The speaker's sound as a stream of samples, and the thread that feeds it to a sink.
//
// ToneRenderer lays each change of the speaker onto the sample of its moment on the
// monotonic clock, so a tone lasts in samples what it lasted in time, whatever the chunks
// and however late they are rendered. Two policies turn the changes into writes to a
// sink: LiveStream for a device (opened at a tone, fed in real time, let go when idle,
// given up for the rest of a tune when it fails) and RecordingStream for a WAV file
// (every sample from its start to its end, silences written as one block). Each is a
// state machine driven from outside with the time; StreamingOutput runs one on a thread
// of its own.
#pragma once

#include "speaker/speaker.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <variant>
#include <vector>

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
    // How many samples from the next one on are sure to be silent (kEver: all of them).
    long long SilentAhead() const;
    static constexpr long long kEver = std::numeric_limits<long long>::max();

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
    // That many zero samples; by default written in blocks of a second.
    virtual bool WriteSilence(long long count);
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

// One Tone (divisor) or Silence (0) at its moment on the monotonic clock.
struct TimedChange {
    long long nanos;
    std::uint32_t divisor;
};

// A policy: what is written to a sink, and when. Driven by one thread.
class SampleStream {
public:
    virtual ~SampleStream() = default;
    // When there is next something to write; none: not before the next change.
    virtual std::optional<long long> Due() const = 0;
    virtual void Take(const TimedChange& change) = 0;
    // Writes what is due by `now`.
    virtual void Catch(long long now) = 0;
    // Takes the last changes, writes up to the end, lets the device play what it holds,
    // and lets the sink go.
    virtual void Finish(std::span<const TimedChange> last, long long endNanos) = 0;
};

// An open sink and the timeline it plays, from the sample of its first moment on.
struct Track {
    Track(std::unique_ptr<PcmSink> s, long long startNanos, std::size_t chunkSize)
        : sink(std::move(s)), renderer(startNanos), chunk(chunkSize)
    {}
    // Renders into the chunk's first `count` samples and writes them; false: the sink failed.
    bool Put(std::size_t count);

    std::unique_ptr<PcmSink> sink;
    ToneRenderer renderer;
    std::vector<std::int16_t> chunk;
    long long silentTail = 0;  // zero samples written since the last sounding one
};

class LiveStream final : public SampleStream {
public:
    enum class Phase {
        Shut,     // no device: the next tone from silence opens it
        Playing,  // a device open, fed a chunk as the time of each passes
        Failed,   // it could not be opened or it failed: silent until the next Silence
    };

    // `clock` gives the monotonic time, to learn how long an opening took.
    LiveStream(SinkOpener open, StreamTiming timing, std::function<long long()> clock = MonotonicNanos);

    Phase State() const { return static_cast<Phase>(phase_.index()); }

    std::optional<long long> Due() const override;
    void Take(const TimedChange& change) override;
    void Catch(long long now) override;
    void Finish(std::span<const TimedChange> last, long long endNanos) override;

private:
    struct Shut {};
    struct Playing {
        Track track;
        long long lag;  // how long the opening took: the timeline is played that much later
        std::uint32_t divisor;
        long long lastChange;
    };
    struct Failed {};

    void Put(Playing& playing);

    SinkOpener open_;
    StreamTiming timing_;
    std::function<long long()> clock_;
    std::variant<Shut, Playing, Failed> phase_;  // in the order of Phase
};

class RecordingStream final : public SampleStream {
public:
    enum class Phase {
        Recording,  // every sample from the start on goes to the sink
        Ended,      // finished, or the sink failed: nothing more is written
    };

    RecordingStream(std::unique_ptr<PcmSink> sink, long long startNanos, StreamTiming timing);

    Phase State() const { return static_cast<Phase>(phase_.index()); }

    // A recording at rest writes its silence when the next change comes: a program waiting
    // for a key does not wake every chunk.
    std::optional<long long> Due() const override;
    void Take(const TimedChange& change) override;
    void Catch(long long now) override;
    void Finish(std::span<const TimedChange> last, long long endNanos) override;

private:
    struct Ended {};
    void WriteUpTo(long long sample);

    std::variant<Track, Ended> phase_;  // in the order of Phase
};

class StreamingOutput final : public ToneOutput {
public:
    // A live device, opened by `open` on the writer thread (started by the first tone).
    static std::unique_ptr<StreamingOutput> Live(SinkOpener open, StreamTiming timing = {});
    // A recording of the speaker from now to Close, silences included.
    static std::unique_ptr<StreamingOutput> Recording(std::unique_ptr<PcmSink> sink, StreamTiming timing = {});

    ~StreamingOutput() override;

    void Sound(long long nanos, std::uint32_t divisor) override;
    void Quiet(long long nanos) override;
    // Writes up to now, lets a live device play what it holds of the last tone, and stops
    // the thread; for a live device it waits at most timing.closeWait and leaves a thread
    // that hangs in its device behind.
    void Close() override;

    struct Mailbox;  // between the output and its writer thread, which may outlive it

private:
    StreamingOutput(std::shared_ptr<Mailbox> mailbox, std::optional<std::chrono::milliseconds> closeWait);
    void Change(long long nanos, std::uint32_t divisor);

    std::shared_ptr<Mailbox> mailbox_;
    const std::optional<std::chrono::milliseconds> closeWait_;  // none: Close waits for all of it
    std::function<std::unique_ptr<SampleStream>()> start_;      // a live device's, until its first tone
    std::thread writer_;
};

}  // namespace kvizor::platform

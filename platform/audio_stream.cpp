#include "audio_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <utility>
#include <vector>

namespace kvizor::platform {
namespace {

constexpr long long kNanos = 1'000'000'000;
constexpr long long kRate = SquareWave::kSampleRate;
constexpr std::size_t kMaxQueued = 4096;  // changes waiting for a writer that hangs in its device

struct TimedChange {
    long long nanos;
    std::uint32_t divisor;
};

long long NanosOf(std::chrono::milliseconds d)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// nanos has to count from steady_clock's own epoch, as the writer sleeps until this point.
std::chrono::steady_clock::time_point SteadyAt(long long nanos)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanos));
}

}  // namespace

ToneRenderer::ToneRenderer(long long startNanos) : start_(startNanos) {}

// The first sample at or after the time, so it rounds up: at 48000 a second, 1 ns after the start
// is already sample 1. Whole seconds are converted apart from the rest, which keeps the products
// within 64 bits.
long long ToneRenderer::SampleAt(long long nanos) const
{
    const long long d = nanos - start_;
    if (d <= 0) return 0;
    return d / kNanos * kRate + (d % kNanos * kRate + kNanos - 1) / kNanos;
}

// Rounds down, so SampleAt(NanosAt(n)) gives n again: at 48000 a second sample 1 is at 20833 ns,
// and that time maps back to 1.
long long ToneRenderer::NanosAt(long long sample) const
{
    return start_ + sample / kRate * kNanos + sample % kRate * kNanos / kRate;
}

void ToneRenderer::Change(long long nanos, std::uint32_t divisor)
{
    // Samples already rendered cannot be altered, so a late change acts from the next one. The
    // bound on the line below keeps the queue in order, which Render and SilentAhead rely on.
    long long sample = std::max(SampleAt(nanos), rendered_);
    if (!pending_.empty()) sample = std::max(sample, pending_.back().sample);
    pending_.push_back({sample, divisor});
}

void ToneRenderer::Render(std::span<std::int16_t> samples)
{
    std::size_t done = 0;
    while (done < samples.size()) {
        // Of several changes due at one sample, the last one wins.
        while (!pending_.empty() && pending_.front().sample <= rendered_) {
            divisor_ = pending_.front().divisor;
            wave_.SetDivisor(divisor_);
            pending_.pop_front();
        }
        std::size_t n = samples.size() - done;
        // Stops at the next change: with one 100 samples ahead, a request for 480 is rendered as
        // 100 and 380. n is at least 1, as the loop above removed whatever was due.
        if (!pending_.empty()) n = std::min(n, static_cast<std::size_t>(pending_.front().sample - rendered_));
        wave_.Render(samples.subspan(done, n));
        done += n;
        rendered_ += static_cast<long long>(n);
    }
}

void ToneRenderer::Skip(long long count)
{
    // Moves the position on without producing samples. The changes passed over still apply, so the
    // right divisor holds afterwards.
    rendered_ += std::max(0LL, count);
    while (!pending_.empty() && pending_.front().sample <= rendered_) {
        divisor_ = pending_.front().divisor;
        wave_.SetDivisor(divisor_);
        pending_.pop_front();
    }
}

struct StreamingOutput::Shared {
    explicit Shared(StreamTiming t, bool l) : timing(t), live(l) {}

    const StreamTiming timing;
    const bool live;
    // Guards all the fields below.
    std::mutex mutex;
    std::condition_variable wake;      // to the writer: changes, or stop
    std::condition_variable finished;  // from the writer
    std::vector<TimedChange> changes;
    bool stop = false;
    long long stopNanos = 0;
    bool done = false;
};

namespace {

// The writer thread's state. A live device is opened when a tone starts from silence;
// its timeline starts at that tone, shifted by the time the opening took, so nothing of
// the tune is lost to it.
class Writer {
public:
    Writer(std::shared_ptr<StreamingOutput::Shared> shared, SinkOpener open, std::unique_ptr<PcmSink> sink,
           long long startNanos)
        : shared_(std::move(shared)), timing_(shared_->timing), open_(std::move(open)), sink_(std::move(sink)),
          chunk_(timing_.chunk)
    {
        if (sink_) renderer_.emplace(startNanos);
    }

    void Run()
    {
        std::vector<TimedChange> changes;
        for (;;) {
            std::unique_lock lock(shared_->mutex);
            // A recording at rest lays its silence down when the next change comes, so
            // that a program waiting for a key does not wake every chunk.
            if (!sink_ || (!shared_->live && renderer_->Silent())) {
                shared_->wake.wait(lock, [&] { return shared_->stop || !shared_->changes.empty(); });
            } else {
                const long long due = DueNanos();
                shared_->wake.wait_until(lock, SteadyAt(due), [&] { return shared_->stop || MonotonicNanos() >= due; });
            }
            changes.swap(shared_->changes);
            const bool stopping = shared_->stop;
            const long long stopNanos = shared_->stopNanos;
            lock.unlock();

            Take(changes, stopping);
            changes.clear();
            if (sink_) {
                if (stopping) {
                    Finish(stopNanos);
                    break;
                }
                RenderDue();
            } else if (stopping) {
                break;
            }
        }
        std::lock_guard lock(shared_->mutex);
        shared_->done = true;
        shared_->finished.notify_all();
    }

private:
    long long DueNanos() const
    {
        return renderer_->NanosAt(renderer_->Rendered() + static_cast<long long>(chunk_.size())) + lag_;
    }

    void Take(const std::vector<TimedChange>& changes, bool stopping)
    {
        for (const auto& change : changes) {
            if (!sink_ && open_ && !stopping) {
                // A device that failed stays silent to the end of the tone it failed in.
                if (failed_) {
                    failed_ = change.divisor != 0;
                    continue;
                }
                if (change.divisor == 0) continue;
                Open(change.nanos);
            }
            if (!sink_) continue;
            renderer_->Change(change.nanos, change.divisor);
            lastDivisor_ = change.divisor;
            lastChange_ = change.nanos;
        }
    }

    void Open(long long firstNanos)
    {
        sink_ = open_();
        if (!sink_) {
            failed_ = true;
            return;
        }
        renderer_.emplace(firstNanos);
        lag_ = std::max(0LL, MonotonicNanos() - firstNanos);
    }

    void RenderDue()
    {
        const long long now = MonotonicNanos();
        if (shared_->live) {
            // Far behind (the writer was held up): what is that late is not worth playing.
            const long long behind = now - lag_ - renderer_->NanosAt(renderer_->Rendered());
            if (behind > NanosOf(timing_.maxBacklog))
                renderer_->Skip(renderer_->SampleAt(now - lag_) - renderer_->Rendered());
        }
        while (sink_ && DueNanos() <= now) Put(chunk_);
        if (sink_ && shared_->live && renderer_->Silent() && lastDivisor_ == 0 &&
            now - lastChange_ >= NanosOf(timing_.idle)) {
            Release();
        }
    }

    void Put(std::span<std::int16_t> samples)
    {
        renderer_->Render(samples);
        std::size_t zeros = 0;
        while (zeros < samples.size() && samples[samples.size() - 1 - zeros] == 0) ++zeros;
        silentTail_ =
            zeros == samples.size() ? silentTail_ + static_cast<long long>(zeros) : static_cast<long long>(zeros);
        if (!sink_->Write(samples)) Fail();
    }

    void Finish(long long stopNanos)
    {
        const long long end = renderer_->SampleAt(stopNanos);  // every change up to Close is known
        while (sink_ && renderer_->Rendered() < end) {
            const auto n = std::min<long long>(static_cast<long long>(chunk_.size()), end - renderer_->Rendered());
            std::span<std::int16_t> part = std::span(chunk_).first(static_cast<std::size_t>(n));
            if (!shared_->live) {
                Put(part);
                continue;
            }
            // A device needs no silence after the end: the sooner written, the sooner heard.
            renderer_->Render(part);
            while (!part.empty() && part.back() == 0) part = part.first(part.size() - 1);
            if (part.empty()) continue;
            silentTail_ = 0;
            if (!sink_->Write(part)) Fail();
        }
        if (sink_) {
            // Closing a device drops what it still holds; the silence after the tune may go.
            const long long heardIn = sink_->Latency().count() - silentTail_ * kNanos / kRate;
            if (heardIn > 0)
                std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(heardIn, NanosOf(timing_.maxTail))));
        }
        Release();
    }

    void Fail()
    {
        failed_ = lastDivisor_ != 0;
        Release();
    }

    void Release()
    {
        sink_.reset();
        renderer_.reset();
        lag_ = 0;
        silentTail_ = 0;
    }

    std::shared_ptr<StreamingOutput::Shared> shared_;
    const StreamTiming timing_;
    SinkOpener open_;  // empty for a recording: it is never opened again
    std::unique_ptr<PcmSink> sink_;
    std::optional<ToneRenderer> renderer_;
    std::vector<std::int16_t> chunk_;
    long long lag_ = 0;
    long long silentTail_ = 0;  // zero samples written since the last sounding one
    bool failed_ = false;
    std::uint32_t lastDivisor_ = 0;
    long long lastChange_ = 0;
};

// Signals are the main thread's business: a pause must wake for them there. A fault
// stays deliverable here, or the kernel would kill the program without its restore.
std::thread StartWriter(Writer writer)
{
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread thread([w = std::move(writer)]() mutable { w.Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}

}  // namespace

StreamingOutput::StreamingOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<StreamingOutput> StreamingOutput::Live(SinkOpener open, StreamTiming timing)
{
    auto output = std::unique_ptr<StreamingOutput>(new StreamingOutput(std::make_shared<Shared>(timing, true)));
    output->open_ = std::move(open);
    return output;
}

std::unique_ptr<StreamingOutput> StreamingOutput::Recording(std::unique_ptr<PcmSink> sink, StreamTiming timing)
{
    auto output = std::unique_ptr<StreamingOutput>(new StreamingOutput(std::make_shared<Shared>(timing, false)));
    output->writer_ = StartWriter(Writer(output->shared_, nullptr, std::move(sink), MonotonicNanos()));
    return output;
}

StreamingOutput::~StreamingOutput() { Close(); }

void StreamingOutput::Change(std::uint32_t divisor)
{
    // A live device's writer starts with the first tone: a program that plays none runs
    // without it.
    if (open_ && divisor != 0) writer_ = StartWriter(Writer(shared_, std::exchange(open_, nullptr), nullptr, 0));
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stop || shared_->changes.size() >= kMaxQueued) return;
        shared_->changes.push_back({MonotonicNanos(), divisor});
    }
    shared_->wake.notify_one();
}

void StreamingOutput::Sound(std::uint32_t divisor) { Change(divisor); }

void StreamingOutput::Quiet() { Change(0); }

void StreamingOutput::Close()
{
    if (!writer_.joinable()) return;
    std::unique_lock lock(shared_->mutex);
    shared_->stop = true;
    shared_->stopNanos = MonotonicNanos();
    shared_->wake.notify_one();
    const auto finished = [this] { return shared_->done; };
    bool done = true;
    if (shared_->live) {
        done = shared_->finished.wait_for(lock, shared_->timing.closeWait, finished);
    } else {
        shared_->finished.wait(lock, finished);
    }
    lock.unlock();
    if (done) {
        writer_.join();
    } else {
        writer_.detach();
    }
}

}  // namespace kvizor::platform

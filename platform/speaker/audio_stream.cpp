/*
 * Turns timed divisor changes into PCM samples and writes them to a sink from a thread of its own.
 * The speaker's side puts changes into a mailbox; the writer empties it, gives the changes to a
 * stream with Take, lets Catch write what is due, and calls Finish once asked to stop. A live
 * stream opens its device at a tone and lets it go when idle, while a recording stream writes the
 * silences too. Both place changes by sample number through ToneRenderer, so a tone's length does
 * not depend on when the writer wakes.
 */
#include "speaker/audio_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <utility>

namespace kvizor::platform {
namespace {

constexpr long long kNanos = 1'000'000'000;
constexpr long long kRate = SquareWave::kSampleRate;
constexpr std::size_t kMaxQueued = 4096;  // changes waiting for a writer that hangs in its device

long long NanosOf(std::chrono::milliseconds d)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

std::chrono::steady_clock::time_point SteadyAt(long long nanos)
{
    // Relies on steady_clock counting from the same origin as the CLOCK_MONOTONIC that
    // MonotonicNanos reads; otherwise the writer's deadlines would be off.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanos));
}

// Joins lambdas into one visitor, so that std::visit picks the lambda by the type of the current
// phase.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;  // clang before 17 deduces no aggregate's arguments

}  // namespace

// ---- ToneRenderer

ToneRenderer::ToneRenderer(long long startNanos) : start_(startNanos) {}

long long ToneRenderer::SampleAt(long long nanos) const
{
    // The first sample at or after the time, so rounded up. At 8000 samples a second, 1 ms would
    // give sample 8 and one nanosecond more sample 9. Whole seconds are converted apart from the
    // remainder to keep the products from overflowing.
    const long long d = nanos - start_;
    if (d <= 0) return 0;
    return d / kNanos * kRate + (d % kNanos * kRate + kNanos - 1) / kNanos;
}

long long ToneRenderer::NanosAt(long long sample) const
{
    // Rounds down, the opposite of SampleAt, so that SampleAt of the result gives the same sample
    // again.
    return start_ + sample / kRate * kNanos + sample % kRate * kNanos / kRate;
}

void ToneRenderer::Change(long long nanos, std::uint32_t divisor)
{
    // A change that comes too late takes effect at the next sample to be rendered, and none goes
    // before the one queued last. This keeps pending_ in order, which the other methods need, as
    // they look only at its front.
    long long sample = std::max(SampleAt(nanos), rendered_);
    if (!pending_.empty()) sample = std::max(sample, pending_.back().sample);
    pending_.push_back({sample, divisor});
}

void ToneRenderer::Render(std::span<std::int16_t> samples)
{
    std::size_t done = 0;
    while (done < samples.size()) {
        // Of several changes at the same sample the last one wins.
        while (!pending_.empty() && pending_.front().sample <= rendered_) {
            divisor_ = pending_.front().divisor;
            wave_.SetDivisor(divisor_);
            pending_.pop_front();
        }
        std::size_t n = samples.size() - done;
        // Stops at the next change, so that it falls on its exact sample: with 1000 rendered, a
        // change at 1100 and 256 samples wanted, the runs are 100 and 156. The front lies beyond
        // rendered_ here, so n is at least 1 and the loop advances.
        if (!pending_.empty()) n = std::min(n, static_cast<std::size_t>(pending_.front().sample - rendered_));
        wave_.Render(samples.subspan(done, n));
        done += n;
        rendered_ += static_cast<long long>(n);
    }
}

void ToneRenderer::Skip(long long count)
{
    // Moves on without making samples. The changes passed are still applied, so the tone in force
    // afterwards is the right one; the wave's phase stays as it was.
    rendered_ += std::max(0LL, count);
    while (!pending_.empty() && pending_.front().sample <= rendered_) {
        divisor_ = pending_.front().divisor;
        wave_.SetDivisor(divisor_);
        pending_.pop_front();
    }
}

long long ToneRenderer::SilentAhead() const
{
    std::uint32_t divisor = divisor_;
    auto next = pending_.begin();
    // A change due exactly at rendered_ may still be queued, as Render applies it only when it is
    // asked for more, so it is counted in without being removed.
    for (; next != pending_.end() && next->sample <= rendered_; ++next) divisor = next->divisor;
    if (divisor != 0) return 0;
    return next == pending_.end() ? kEver : next->sample - rendered_;
}

// ---- Sinks and tracks

bool PcmSink::WriteSilence(long long count)
{
    // One second of zeros, shared by the calls and written as often as needed.
    static const std::vector<std::int16_t> second(kRate);
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<long long>(count, kRate));
        if (!Write(std::span(second).first(n))) return false;
        count -= static_cast<long long>(n);
    }
    return true;
}

bool Track::Put(std::size_t count)
{
    // count must not exceed the size of chunk, which serves as the buffer.
    const auto samples = std::span(chunk).first(count);
    renderer.Render(samples);
    std::size_t zeros = 0;
    while (zeros < samples.size() && samples[samples.size() - 1 - zeros] == 0) ++zeros;
    // A chunk that is all zeros lengthens the silence before it; any other starts the count anew.
    // After a chunk ending in 100 zeros, a silent one of 512 makes it 612. LiveStream::Finish
    // takes this off the time it waits.
    silentTail = zeros == samples.size() ? silentTail + static_cast<long long>(zeros) : static_cast<long long>(zeros);
    return sink->Write(samples);
}

// ---- LiveStream

LiveStream::LiveStream(SinkOpener open, StreamTiming timing, std::function<long long()> clock)
    : open_(std::move(open)), timing_(timing), clock_(std::move(clock))
{}

std::optional<long long> LiveStream::Due() const
{
    if (const auto* playing = std::get_if<Playing>(&phase_)) {
        const auto& r = playing->track.renderer;
        // A chunk is due when the time of its end has passed, later by the lag. This holds in
        // silence too, so the writer keeps waking and Catch can notice that the stream is idle.
        return r.NanosAt(r.Rendered() + static_cast<long long>(timing_.chunk)) + playing->lag;
    }
    return std::nullopt;
}

void LiveStream::Take(const TimedChange& change)
{
    std::visit(Overloaded{
                   [&](Shut&) {
                       if (change.divisor == 0) return;
                       // The timeline starts at this tone, shifted by the time the opening
                       // takes, so nothing of the tune is lost to it.
                       auto sink = open_();
                       if (!sink) {
                           phase_ = Failed{};
                           return;
                       }
                       // If the tone was asked for at 1000 ms and the device is open at 1300, the
                       // lag is 300 ms, and the whole timeline is played that much later.
                       const long long lag = std::max(0LL, clock_() - change.nanos);
                       // This destroys the Shut being visited, so the new phase is fetched from
                       // phase_ afterwards. The renderer starts at the tone's own time, which puts
                       // the tone at sample 0.
                       phase_.emplace<Playing>(Playing{Track(std::move(sink), change.nanos, timing_.chunk), lag,
                                                       change.divisor, change.nanos});
                       std::get<Playing>(phase_).track.renderer.Change(change.nanos, change.divisor);
                   },
                   [&](Playing& playing) {
                       playing.track.renderer.Change(change.nanos, change.divisor);
                       playing.divisor = change.divisor;
                       playing.lastChange = change.nanos;
                   },
                   [&](Failed&) {
                       // Silent to the end of the tune it failed in: a new tune tries again.
                       if (change.divisor == 0) phase_ = Shut{};
                   },
               },
               phase_);
}

void LiveStream::Put(Playing& playing)
{
    if (playing.track.Put(timing_.chunk)) return;
    // A failure during a tone keeps the stream silent until the next quiet; one in silence lets
    // the next tone open a device again. Both assignments destroy playing, so the caller must not
    // use it afterwards.
    if (playing.divisor != 0) {
        phase_ = Failed{};
    } else {
        phase_ = Shut{};
    }
}

void LiveStream::Catch(long long now)
{
    auto* playing = std::get_if<Playing>(&phase_);
    if (!playing) return;
    auto& r = playing->track.renderer;
    // Far behind (the writer was held up): what is that late is not worth playing.
    const long long behind = now - playing->lag - r.NanosAt(r.Rendered());
    // Jumps to the sample that belongs to the present, less the lag. The changes on the way are
    // applied by Skip.
    if (behind > NanosOf(timing_.maxBacklog)) r.Skip(r.SampleAt(now - playing->lag) - r.Rendered());
    while (playing && *Due() <= now) {
        Put(*playing);
        // Put may have left the Playing phase, and then both the pointer and the value of Due are
        // gone.
        playing = std::get_if<Playing>(&phase_);
    }
    if (playing && playing->track.renderer.Silent() && playing->divisor == 0 &&
        now - playing->lastChange >= NanosOf(timing_.idle)) {
        phase_ = Shut{};
    }
}

void LiveStream::Finish(std::span<const TimedChange> last, long long endNanos)
{
    auto* playing = std::get_if<Playing>(&phase_);
    if (!playing) return;  // no device is opened to close the speaker
    // In the Playing phase Take changes the object in place, so the pointer stays valid.
    for (const auto& change : last) Take(change);
    auto& track = playing->track;
    const long long end = track.renderer.SampleAt(endNanos);
    // A device needs no silence after the end: the sooner written, the sooner heard.
    while (track.renderer.Rendered() < end) {
        const auto n = std::min<long long>(static_cast<long long>(track.chunk.size()), end - track.renderer.Rendered());
        auto part = std::span(track.chunk).first(static_cast<std::size_t>(n));
        track.renderer.Render(part);
        while (!part.empty() && part.back() == 0) part = part.first(part.size() - 1);
        if (part.empty()) continue;
        // The part now ends in a sample that sounds, so there is no silent tail to take off below.
        track.silentTail = 0;
        if (!track.sink->Write(part)) {
            phase_ = Shut{};
            return;
        }
    }
    // Closing a device drops what it still holds; the silence after the tune may go.
    const long long heardIn = track.sink->Latency().count() - track.silentTail * kNanos / kRate;
    // With 80 ms still in the device, the last 30 of them silent, this sleeps 50 ms. maxTail is
    // the limit, whatever latency the sink reports.
    if (heardIn > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(heardIn, NanosOf(timing_.maxTail))));
    phase_ = Shut{};
}

// ---- RecordingStream

RecordingStream::RecordingStream(std::unique_ptr<PcmSink> sink, long long startNanos, StreamTiming timing)
    : phase_(std::in_place_type<Track>, std::move(sink), startNanos, timing.chunk)
{}

std::optional<long long> RecordingStream::Due() const
{
    const auto* track = std::get_if<Track>(&phase_);
    // In silence nothing is due: the writer sleeps until a change or the stop, and the silence is
    // then written in one go.
    if (!track || track->renderer.Silent()) return std::nullopt;
    return track->renderer.NanosAt(track->renderer.Rendered() + static_cast<long long>(track->chunk.size()));
}

void RecordingStream::Take(const TimedChange& change)
{
    if (auto* track = std::get_if<Track>(&phase_)) track->renderer.Change(change.nanos, change.divisor);
}

void RecordingStream::WriteUpTo(long long sample)
{
    auto* track = std::get_if<Track>(&phase_);
    while (track && track->renderer.Rendered() < sample) {
        auto& r = track->renderer;
        const long long left = sample - r.Rendered();
        bool written = true;
        // SilentAhead may reach far past the end wanted, so left limits it.
        if (const long long silent = std::min(r.SilentAhead(), left); silent > 0) {
            written = track->sink->WriteSilence(silent);
            // The zeros did not go through Render, so the renderer has to be moved along by hand.
            r.Skip(silent);
        } else {
            written = track->Put(
                static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(track->chunk.size()))));
        }
        if (!written) {
            // The track dies with this assignment; the null pointer ends the loop, and later
            // changes are ignored.
            phase_ = Ended{};
            track = nullptr;
        }
    }
}

void RecordingStream::Catch(long long now)
{
    const auto* track = std::get_if<Track>(&phase_);
    if (!track) return;
    // Whole chunks only, as their time passes; a silence up to now.
    const auto& r = track->renderer;
    const long long chunk = static_cast<long long>(track->chunk.size());
    // SampleAt rounds up; one nanosecond more and one sample less give the last sample whose time
    // has come.
    const long long passed = r.SampleAt(now + 1) - 1;
    // With 1000 rendered, chunks of 512 and 2100 passed, this gives 2024. In a silence that lasts
    // that long, the next step raises it to 2100.
    long long upTo = r.Rendered() + (passed - r.Rendered()) / chunk * chunk;
    if (const long long silent = r.SilentAhead(); silent > 0 && passed > r.Rendered())
        upTo = std::max(upTo, r.Rendered() + std::min(passed - r.Rendered(), silent));
    WriteUpTo(upTo);
}

void RecordingStream::Finish(std::span<const TimedChange> last, long long endNanos)
{
    for (const auto& change : last) Take(change);
    // The silence up to the end is written as well, so the recording keeps its full length.
    if (auto* track = std::get_if<Track>(&phase_)) WriteUpTo(track->renderer.SampleAt(endNanos));
    phase_ = Ended{};
}

// ---- The writer thread

struct StreamingOutput::Mailbox {
    // Guards the plain fields below, which both threads use.
    std::mutex mutex;
    std::condition_variable wake;      // to the writer: changes, or stop
    std::condition_variable finished;  // from the writer
    std::vector<TimedChange> changes;
    bool stop = false;
    // Read by the writer together with stop; it means something only once stop is set.
    long long stopNanos = 0;
    bool done = false;
};

namespace {

// Takes the speaker's changes as they come and lets the stream write what is due.
void RunWriter(StreamingOutput::Mailbox& mailbox, SampleStream& stream)
{
    std::vector<TimedChange> changes;
    for (;;) {
        std::unique_lock lock(mailbox.mutex);
        if (const auto due = stream.Due()) {
            // New changes do not end this wait. They carry their own times and are taken before
            // the next samples are rendered, so they still fall on the right sample.
            mailbox.wake.wait_until(lock, SteadyAt(*due), [&] { return mailbox.stop || MonotonicNanos() >= *due; });
        } else {
            mailbox.wake.wait(lock, [&] { return mailbox.stop || !mailbox.changes.empty(); });
        }
        // The local vector is empty here, so the mailbox gets an empty one back. The lock is let
        // go before any writing, so a slow device does not hold up the speaker.
        changes.swap(mailbox.changes);
        const bool stopping = mailbox.stop;
        const long long stopNanos = mailbox.stopNanos;
        lock.unlock();

        if (stopping) {
            stream.Finish(changes, stopNanos);
            break;
        }
        // All changes go in before Catch, or it would render samples past a change it does not
        // know yet.
        for (const auto& change : changes) stream.Take(change);
        changes.clear();
        stream.Catch(MonotonicNanos());
    }
    // Comes after Finish, so that Close, waiting for done, knows the last samples have been
    // written or given up.
    std::lock_guard lock(mailbox.mutex);
    mailbox.done = true;
    mailbox.finished.notify_all();
}

// Signals are the main thread's business: a pause must wake for them there. A fault
// stays deliverable here, or the kernel would kill the program without its restore.
std::thread StartWriter(std::shared_ptr<StreamingOutput::Mailbox> mailbox, std::unique_ptr<SampleStream> stream)
{
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, fault);
    // A new thread inherits the mask of its creator, so the signals are blocked before it starts
    // and no moment is left in which one could reach it.
    pthread_sigmask(SIG_BLOCK, &all, &old);
    // The thread owns its stream and a share of the mailbox, so both last as long as it runs, even
    // detached.
    std::thread thread([m = std::move(mailbox), s = std::move(stream)] { RunWriter(*m, *s); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}

}  // namespace

StreamingOutput::StreamingOutput(std::shared_ptr<Mailbox> mailbox, std::optional<std::chrono::milliseconds> closeWait)
    : mailbox_(std::move(mailbox)), closeWait_(closeWait)
{}

std::unique_ptr<StreamingOutput> StreamingOutput::Live(SinkOpener open, StreamTiming timing)
{
    auto output = std::unique_ptr<StreamingOutput>(new StreamingOutput(std::make_shared<Mailbox>(), timing.closeWait));
    output->start_ = [open = std::move(open), timing]() -> std::unique_ptr<SampleStream> {
        return std::make_unique<LiveStream>(open, timing);
    };
    return output;
}

std::unique_ptr<StreamingOutput> StreamingOutput::Recording(std::unique_ptr<PcmSink> sink, StreamTiming timing)
{
    // Without a closing time Close waits for as long as the writer needs. The writer starts at
    // once, so the silence before the first tone is recorded.
    auto output = std::unique_ptr<StreamingOutput>(new StreamingOutput(std::make_shared<Mailbox>(), std::nullopt));
    output->writer_ =
        StartWriter(output->mailbox_, std::make_unique<RecordingStream>(std::move(sink), MonotonicNanos(), timing));
    return output;
}

StreamingOutput::~StreamingOutput() { Close(); }

void StreamingOutput::Change(long long nanos, std::uint32_t divisor)
{
    // A live device's writer starts with the first tone: a program that plays none runs
    // without it.
    if (start_ && divisor != 0) writer_ = StartWriter(mailbox_, std::exchange(start_, nullptr)());
    {
        std::lock_guard lock(mailbox_->mutex);
        // The caller does not wait for room: a change that comes after the stop or to a full queue
        // is dropped.
        if (mailbox_->stop || mailbox_->changes.size() >= kMaxQueued) return;
        mailbox_->changes.push_back({nanos, divisor});
    }
    mailbox_->wake.notify_one();
}

void StreamingOutput::Sound(long long nanos, std::uint32_t divisor) { Change(nanos, divisor); }

void StreamingOutput::Quiet(long long nanos) { Change(nanos, 0); }

void StreamingOutput::Close()
{
    // True when no tone was ever played on a live output, and at a second Close, since joining or
    // detaching leaves the thread not joinable.
    if (!writer_.joinable()) return;
    std::unique_lock lock(mailbox_->mutex);
    mailbox_->stop = true;
    mailbox_->stopNanos = MonotonicNanos();
    mailbox_->wake.notify_one();
    const auto finished = [this] { return mailbox_->done; };
    bool done = true;
    if (closeWait_) {
        // False when the time runs out with the writer still busy, for example in a device that
        // hangs.
        done = mailbox_->finished.wait_for(lock, *closeWait_, finished);
    } else {
        mailbox_->finished.wait(lock, finished);
    }
    lock.unlock();
    if (done) {
        writer_.join();
    } else {
        // The thread must be joined or detached before its object goes, or std::thread ends the
        // program.
        writer_.detach();
    }
}

}  // namespace kvizor::platform

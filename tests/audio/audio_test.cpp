// The speaker's sound: samples laid onto their moments, the writer thread and its
// devices, and both tunes as recorded to a WAV file and as played through PulseAudio.
#include "pulse_server.hpp"
#include "speaker/audio_devices.hpp"
#include "speaker/audio_stream.hpp"
#include "speaker/speaker.hpp"
#include "speaker/tone_outputs.hpp"
#include "speaker/wav_recorder.hpp"
#include "tone_analysis.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kvizor {
namespace {

using namespace std::chrono_literals;
using audio_test::MeasureTune;
using platform::kTimerClock;
using platform::SquareWave;
using platform::StreamingOutput;
using platform::StreamTiming;
using platform::ToneRenderer;

// Nanoseconds in a millisecond. Moments are given in nanoseconds and positions in samples, 48 to
// the millisecond, so a moment becomes a sample as nanos * 48 / kMs.
constexpr long long kMs = 1'000'000;

// The pitch that a divisor really gives. Divisors are whole numbers, so the tone asked for as 2000
// Hz has divisor 596 and sounds at about 2002 Hz; measured tones are compared with this and not
// with the round number.
double HzOf(std::uint32_t divisor) { return static_cast<double>(kTimerClock) / divisor; }

// Waits for a condition another thread brings about; false if it never comes.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
{
    // The condition is asked before the clock is looked at, so one that already holds gives true
    // even with a limit of 0. It is asked again about every millisecond on the calling thread, so
    // it has to do its own locking where another thread writes what it reads.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// ---- ToneRenderer

struct Placement {
    const char* what;
    long long onNanos;
    long long offNanos;
    long long firstSounding;  // sample
    // The sample at which it is silent again, one past the last that sounds: 480 and 504 make a
    // tone of 24 samples.
    long long firstSilent;
};

// googletest finds this overload through the argument's type and uses it to name the case in its
// messages; without it a struct is printed as its bytes.
void PrintTo(const Placement& p, std::ostream* out) { *out << p.what; }

class RendererPlacement : public testing::TestWithParam<Placement> {};

TEST_P(RendererPlacement, AChangeLandsOnTheFirstSampleAtOrAfterItsMoment)
{
    const auto& p = GetParam();
    // A start far from zero makes the difference count: a renderer that took the moments as they
    // are, without subtracting its start, would put the tone far behind the samples rendered here.
    const long long start = 5'000 * kMs;  // any moment of the monotonic clock
    ToneRenderer renderer(start);
    renderer.Change(start + p.onNanos, 596);
    // Divisor 0 stands for silence throughout these tests. Both changes are handed over before
    // anything is rendered, so the renderer has to keep them until their samples come.
    renderer.Change(start + p.offNanos, 0);
    std::vector<std::int16_t> samples(4800);
    renderer.Render(samples);
    const auto tune = MeasureTune(samples);
    // Moments are rounded up to a sample. 10 ms and 1 ns is sample 480.00005 and lands on 481,
    // while 10 ms less 1 ns is 479.99995 and lands on 480. A moment before the start has no sample
    // of its own and lands on sample 0.
    EXPECT_EQ(tune.first, p.firstSounding);
    EXPECT_EQ(tune.end, p.firstSilent);
}

// At 48 kHz, 10 ms is sample 480 and 0.5 ms is 24 samples.
INSTANTIATE_TEST_SUITE_P(
    Moments, RendererPlacement,
    testing::Values(Placement{"at the start", 0, kMs / 2, 0, 24},
                    Placement{"on a sample", 10 * kMs, 10 * kMs + kMs / 2, 480, 504},
                    Placement{"just after a sample", 10 * kMs + 1, 10 * kMs + 1 + kMs / 2, 481, 505},
                    Placement{"just before a sample", 10 * kMs - 1, 10 * kMs - 1 + kMs / 2, 480, 504},
                    Placement{"before the start", -3 * kMs, kMs / 2, 0, 24}),
    [](const auto& info) {
        // googletest accepts only letters, digits and underscores in the name of a case, so "on a
        // sample" becomes "on_a_sample".
        std::string name = info.param.what;
        for (auto& c : name)
            if (c == ' ') c = '_';
        return name;
    });

TEST(ToneRenderer, RendersTheSameSamplesWhateverTheChunks)
{
    // The changes at 7'300'000 and 7'310'417 ns are half a sample apart: they are samples 350.4
    // and 350.9, and both round up to 351. The others are far enough apart to be heard, and the
    // two zeros put one silence inside the 90 ms and one at their end.
    const std::vector<std::pair<long long, std::uint32_t>> changes = {
        {0, 1193},       {7'300'000, 795},  {7'310'417, 596}, {31'000'000, 477},
        {52'123'456, 0}, {60'000'000, 596}, {80'000'000, 0}};
    const auto render = [&](std::size_t chunk) {
        ToneRenderer renderer(0);
        for (const auto& [nanos, divisor] : changes) renderer.Change(nanos, divisor);
        std::vector<std::int16_t> all(48 * 90);
        // The last chunk is cut to what is left: 4320 samples in chunks of 1000 end with one of
        // 320, and in chunks of 7 with a single sample.
        for (std::size_t at = 0; at < all.size(); at += chunk)
            renderer.Render(std::span(all).subspan(at, std::min(chunk, all.size() - at)));
        return all;
    };
    const auto whole = render(48 * 90);
    // Chunks of 7 and 1000 put their borders inside tones and away from the changes, so the wave's
    // position and the changes still to come must carry over from one Render to the next. Chunks
    // of 1 put a border at each sample.
    for (std::size_t chunk : {480, 7, 1, 1000}) EXPECT_EQ(render(chunk), whole) << "chunks of " << chunk;
}

TEST(ToneRenderer, AChangeOfPitchLeavesNoSilentSampleAndKeepsEachToneItsLength)
{
    // The rising tune at a tenth of its length.
    const std::uint32_t divisors[] = {1193, 795, 596, 477, 596};
    ToneRenderer renderer(0);
    // All changes are queued before the first sample is rendered, the last of them half a second
    // ahead. The 600 ms rendered below leave 100 ms of silence after the tune, so its end can be
    // measured.
    for (int i = 0; i < 5; ++i) renderer.Change(i * 100 * kMs, divisors[i]);
    renderer.Change(500 * kMs, 0);
    std::vector<std::int16_t> samples(48 * 600);
    for (std::size_t at = 0; at < samples.size(); at += 480) renderer.Render(std::span(samples).subspan(at, 480));
    const auto tune = MeasureTune(samples);
    EXPECT_EQ(tune.silentInside, 0) << tune;
    ASSERT_EQ(tune.tones.size(), 5u) << tune;
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(tune.tones[i].hz, HzOf(divisors[i]), 0.5) << tune;
        // The lowest tone, divisor 1193, has a half period of 0.5 ms, which the tolerance of 0.6
        // ms just covers.
        EXPECT_NEAR(tune.tones[i].ms, 100, 0.6) << tune;  // a change is seen to within half a period
    }
}

TEST(ToneRenderer, AChangeForAMomentAlreadyRenderedLandsOnTheNextSample)
{
    ToneRenderer renderer(0);
    std::vector<std::int16_t> before(480);
    renderer.Render(before);
    renderer.Change(2 * kMs, 596);  // sample 96, already rendered
    std::vector<std::int16_t> after(10);
    renderer.Render(after);
    // The late change is neither lost nor moved back in time: sample 480, the first not yet
    // rendered, already stands at the wave's full height.
    EXPECT_EQ(after[0], SquareWave::kAmplitude);
}

TEST(ToneRenderer, SkippingPassesOverTheChangesInTheSkippedSamples)
{
    ToneRenderer renderer(0);
    renderer.Change(1 * kMs, 596);
    renderer.Change(2 * kMs, 0);
    renderer.Change(3 * kMs, 1193);
    // 4 ms are 192 samples, and the three changes lie at samples 48, 96 and 144. All of them must
    // take effect although none of their samples is rendered, and the last one decides: the tone
    // of divisor 1193 is on.
    renderer.Skip(48 * 4);
    EXPECT_FALSE(renderer.Silent());
    std::vector<std::int16_t> samples(10);
    renderer.Render(samples);
    EXPECT_NE(samples[0], 0);
    renderer.Change(5 * kMs, 0);
    // 202 samples have passed by now, so this skip ends at sample 298, beyond the change to
    // silence at 5 ms, which is sample 240.
    renderer.Skip(48 * 2);
    EXPECT_TRUE(renderer.Silent());
}

// ---- StreamingOutput with sinks of the test's own

// What a sink saw; kept apart from the sink, which lives on the writer thread.
struct SinkLog {
    // Guards the fields below while a writer thread is at work. Once Close has seen the device
    // closed, the tests read the fields without it.
    std::mutex mutex;
    std::condition_variable changed;
    int opened = 0;
    int closed = 0;
    std::chrono::nanoseconds latency{};
    long long closedAt = 0;           // monotonic nanoseconds
    std::vector<std::size_t> writes;  // sizes, in samples
    std::vector<std::int16_t> samples;
    int failAfter = -1;  // writes that succeed before every write fails
    bool hang = false;   // writes wait until `hang` is cleared
    // True while a Write is really waiting. A test that sets `hang` waits for this before it goes
    // on, since the writer may still be busy with an earlier write or between two.
    bool hanging = false;

    std::vector<std::int16_t> Samples()
    {
        std::lock_guard lock(mutex);
        return samples;
    }
    // Runs f under the lock and hands its result back by value, so nothing that refers into the
    // log leaves the lock. The tests also change fields through it while the writer runs.
    template <class F>
    auto Read(F f)
    {
        std::lock_guard lock(mutex);
        return f(*this);
    }
    void Release()
    {
        std::lock_guard lock(mutex);
        // Changed under the mutex, so that a Write that has just tested `hang` and is about to
        // sleep cannot miss the notification.
        hang = false;
        changed.notify_all();
    }
};

// Shares ownership of the log, so a sink that a writer thread lets go of late still finds it. Its
// constructor and destructor count the openings and closings the tests look at.
class TestSink final : public platform::PcmSink {
public:
    explicit TestSink(std::shared_ptr<SinkLog> log) : log_(std::move(log))
    {
        std::lock_guard lock(log_->mutex);
        ++log_->opened;
    }
    ~TestSink() override
    {
        std::lock_guard lock(log_->mutex);
        ++log_->closed;
        log_->closedAt = platform::MonotonicNanos();
    }
    bool Write(std::span<const std::int16_t> samples) override
    {
        std::unique_lock lock(log_->mutex);
        // The wait gives the mutex up while it sleeps, so tests can see `hanging` and call Release
        // in the meantime. With `hang` unset the wait returns at once, and `hanging` is never seen
        // as true.
        log_->hanging = log_->hang;
        log_->changed.wait(lock, [&] { return !log_->hang; });
        log_->hanging = false;
        // A refused write leaves the count at 0, so the writes after it fail too until a test sets
        // another value. A negative count is not touched and lets all writes through. With 3,
        // three writes are kept in the log and the fourth is refused.
        if (log_->failAfter == 0) return false;
        if (log_->failAfter > 0) --log_->failAfter;
        log_->writes.push_back(samples.size());
        log_->samples.insert(log_->samples.end(), samples.begin(), samples.end());
        return true;
    }
    // How far the device is behind what it was given. A test sets it to stand for sound that has
    // been written but not yet played.
    std::chrono::nanoseconds Latency() override
    {
        std::lock_guard lock(log_->mutex);
        return log_->latency;
    }

private:
    std::shared_ptr<SinkLog> log_;
};

platform::SinkOpener OpenerFor(const std::shared_ptr<SinkLog>& log)
{
    // The lambda holds a share of the log and makes a new sink at each call, so the log's counts
    // run over all openings of one output.
    return [log] { return std::make_unique<TestSink>(log); };
}

StreamTiming ShortIdle()
{
    // The other times keep their defaults. A short idle time lets a test see a silent device
    // closed without a long wait.
    StreamTiming timing;
    timing.idle = 100ms;
    return timing;
}

TEST(StreamingOutput, ALiveDeviceIsOpenedAtTheFirstToneAndFedFixedChunksWithZerosWhileSilent)
{
    auto log = std::make_shared<SinkLog>();
    platform::TimerSpeaker speaker(StreamingOutput::Live(OpenerFor(log)));
    // Gives a device opened too early the time to show itself; without the wait the check below
    // could pass before any thread had run.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(log->Read([](SinkLog& l) { return l.opened; }), 0) << "opened before any tone";
    speaker.Tone(2000);
    speaker.Pause(50);
    speaker.Tone(1500);
    speaker.Pause(50);
    speaker.Silence();
    speaker.Pause(60);
    speaker.Close();

    // Close has ended the writing by now, so the log can be read without its lock.
    EXPECT_EQ(log->opened, 1);
    EXPECT_EQ(log->closed, 1);
    ASSERT_GE(log->writes.size(), 3u);
    // 480 samples are 10 ms. The last write is left out because Close may come in the middle of a
    // chunk and cut it short.
    for (std::size_t i = 0; i + 1 < log->writes.size(); ++i) EXPECT_EQ(log->writes[i], 480u) << "write " << i;
    EXPECT_LE(log->writes.back(), 480u);

    const auto marks = speaker.Timeline();
    ASSERT_GE(marks.size(), 3u);
    const auto tune = MeasureTune(log->samples);
    EXPECT_EQ(tune.silentInside, 0) << tune;
    ASSERT_EQ(tune.tones.size(), 2u) << tune;
    // The lengths are held against the moments at which the speaker took its calls and not against
    // the 50 ms asked for, because a pause may run over on a busy machine. The millisecond allowed
    // covers the half period in which a change of pitch cannot be seen.
    EXPECT_NEAR(tune.tones[0].ms, static_cast<double>(marks[1].nanos - marks[0].nanos) / kMs, 1) << tune;
    EXPECT_NEAR(tune.tones[1].ms, static_cast<double>(marks[2].nanos - marks[1].nanos) / kMs, 1) << tune;
    // The speaker was silent for 60 ms before Close. At least 40 ms of zeros after the tone's end
    // show that the device was still fed; the rest is allowance for a chunk not yet due.
    EXPECT_GE(log->samples.size() - static_cast<std::size_t>(tune.end), 48u * 40) << "zeros while silent";
}

int ThreadsOfThisProcess()
{
    // Linux keeps one folder for each thread of the process under /proc/self/task, so counting the
    // entries counts the threads.
    return static_cast<int>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

TEST(StreamingOutput, ALiveOutputRunsNoThreadUntilItsFirstTone)
{
    auto log = std::make_shared<SinkLog>();
    // Taken before the output exists, so threads that belong to others in this process cancel out
    // of the comparison.
    const int before = ThreadsOfThisProcess();
    platform::TimerSpeaker speaker(StreamingOutput::Live(OpenerFor(log)));
    speaker.Pause(20);
    speaker.Silence();
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    speaker.Tone(2000);
    // Looked at straight after Tone with no waiting, so the thread has to be started inside that
    // call.
    EXPECT_EQ(ThreadsOfThisProcess(), before + 1);
    speaker.Pause(30);
    speaker.Close();
    EXPECT_EQ(log->opened, 1);
}

TEST(StreamingOutput, ALiveDeviceSilentForAWhileIsClosedAndOpenedAgainAtTheNextTone)
{
    auto log = std::make_shared<SinkLog>();
    auto output = StreamingOutput::Live(OpenerFor(log), ShortIdle());
    output->Sound(platform::MonotonicNanos(), 596);
    ASSERT_TRUE(Eventually([&] { return log->Read([](SinkLog& l) { return l.writes.size() > 3; }); }));
    // The device is not closed with the tone: it is fed zeros until the 100 ms of ShortIdle have
    // passed. The next check therefore has to wait for the closing.
    output->Quiet(platform::MonotonicNanos());
    ASSERT_TRUE(Eventually([&] { return log->Read([](SinkLog& l) { return l.closed == 1; }); }));
    output->Sound(platform::MonotonicNanos(), 596);
    ASSERT_TRUE(Eventually([&] { return log->Read([](SinkLog& l) { return l.opened == 2; }); }));
    output->Close();
    // One closing came from the idle time and one from Close. A count of 1 would mean that a
    // device was left open.
    EXPECT_EQ(log->closed, 2);
}

TEST(StreamingOutput, CloseRightAfterATuneLetsTheDevicePlayItsEnd)
{
    auto log = std::make_shared<SinkLog>();
    // Set before the output exists, so no other thread can be reading it yet.
    log->latency = 40ms;
    platform::TimerSpeaker speaker(StreamingOutput::Live(OpenerFor(log)));
    speaker.Tone(2000);
    speaker.Pause(30);
    speaker.Silence();
    const auto silenced = speaker.Timeline().back().nanos;
    speaker.Close();
    EXPECT_EQ(log->closed, 1);
    // The device is 40 ms behind, so what was written up to the silence has been heard no sooner
    // than 40 ms after it. The check allows 1 ms for rounding.
    EXPECT_GE(log->closedAt - silenced, 39 * kMs) << "closed before the device played the tone's end";
}

TEST(StreamingOutput, ALiveDeviceHeldUpForLongSkipsWhatIsTooLateToPlay)
{
    auto log = std::make_shared<SinkLog>();
    const long long start = platform::MonotonicNanos();
    auto output = StreamingOutput::Live(OpenerFor(log));
    output->Sound(platform::MonotonicNanos(), 596);
    ASSERT_TRUE(Eventually([&] { return log->Read([](SinkLog& l) { return l.writes.size() >= 3; }); }));
    // The hang begins in the middle of a tone, after writes that went well, so the stream has a
    // position on its timeline to fall behind from.
    log->Read([](SinkLog& l) { return l.hang = true; });
    ASSERT_TRUE(Eventually([&] { return log->Read([](SinkLog& l) { return l.hanging; }); }));
    std::this_thread::sleep_for(800ms);
    log->Release();
    std::this_thread::sleep_for(50ms);
    output->Close();
    // The samples that the clock has passed since before the first tone, 48 to the millisecond. A
    // stream that made up for the lost time would have written about this many. One that skips the
    // 800 ms must stay at least 250 ms below, which is 12000 samples, with ample room for a slow
    // machine.
    const long long elapsedSamples = (platform::MonotonicNanos() - start) * 48 / kMs;
    // Held up for longer than the 500 ms it may fall behind, it plays on from where the
    // speaker is now.
    EXPECT_LE(static_cast<long long>(log->samples.size()), elapsedSamples - 48 * 250);
    const auto tune = MeasureTune(log->samples);
    // The tone was on during the hold-up, so the samples after the skip must follow those before
    // it with no zeros in between.
    EXPECT_EQ(tune.silentInside, 0) << tune;
}

TEST(StreamingOutput, ADeviceThatFailsIsSilentUntilTheSpeakerIsSwitchedOff)
{
    auto log = std::make_shared<SinkLog>();
    // Three writes go through and the fourth fails. The stream then closes the device by itself,
    // which the test waits for below.
    log->failAfter = 3;
    auto output = StreamingOutput::Live(OpenerFor(log));
    output->Sound(platform::MonotonicNanos(), 596);
    ASSERT_TRUE(Eventually([&] { return log->Read([](SinkLog& l) { return l.closed == 1; }); }));
    output->Sound(platform::MonotonicNanos(), 477);  // the same tune goes on: no second try
    // A second try would be made on the writer thread, so it is given time to happen before the
    // count is read.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log->Read([](SinkLog& l) { return l.opened; }), 1);
    // Mended while the speaker is still on, so the opening seen below is owed to Quiet and the new
    // tone, and not to a device that works again.
    log->Read([](SinkLog& l) { return l.failAfter = -1; });
    output->Quiet(platform::MonotonicNanos());
    output->Sound(platform::MonotonicNanos(), 596);  // a new tune tries again
    ASSERT_TRUE(Eventually([&] { return log->Read([](SinkLog& l) { return l.opened == 2; }); }));
    output->Close();
}

TEST(StreamingOutput, ADeviceThatCannotBeOpenedIsTriedOncePerTune)
{
    std::atomic<int> tries = 0;
    auto output = StreamingOutput::Live([&]() -> std::unique_ptr<platform::PcmSink> {
        ++tries;
        // A null pointer is how an opener says that there is no device.
        return nullptr;
    });
    // Two tunes of two tones each, sent without waiting. The writer may find several of these
    // calls together, and still has to notice the silence between the tunes: passing over it would
    // give one try, and trying at each tone would give four.
    output->Sound(platform::MonotonicNanos(), 596);
    output->Sound(platform::MonotonicNanos(), 477);
    output->Quiet(platform::MonotonicNanos());
    output->Sound(platform::MonotonicNanos(), 596);
    output->Sound(platform::MonotonicNanos(), 795);
    ASSERT_TRUE(Eventually([&] { return tries == 2; }));
    output->Close();
    // Looked at again after Close, since a third try might have come after the wait above was
    // satisfied.
    EXPECT_EQ(tries, 2);
}

TEST(StreamingOutput, NeitherTheTonesNorCloseWaitForADeviceThatHangs)
{
    auto log = std::make_shared<SinkLog>();
    log->hang = true;
    auto output = StreamingOutput::Live(OpenerFor(log));
    output->Sound(platform::MonotonicNanos(), 596);
    ASSERT_TRUE(Eventually([&] { return log->Read([](SinkLog& l) { return l.hanging; }); }));
    // Runs on another thread, so that a speaker that did wait for its device would fail the check
    // below instead of holding up the whole test.
    auto calls = std::async(std::launch::async, [&] {
        // The divisor alternates between 477 and 596, so each of the 100 calls is a real change
        // for the output to pass on.
        for (int i = 0; i < 100; ++i) output->Sound(platform::MonotonicNanos(), i % 2 ? 596 : 477);
        output->Quiet(platform::MonotonicNanos());
        output->Close();
    });
    EXPECT_EQ(calls.wait_for(5s), std::future_status::ready) << "the speaker waited for its device";
    // Reached even when the check above fails, because EXPECT does not leave the test. Without the
    // release, calls that do wait for the device would never end, and neither would the wait for
    // them.
    log->Release();
    calls.wait();
}

TEST(StreamingOutput, CloseDoesNotWaitForADeviceThatHangsWhileOpening)
{
    auto release = std::make_shared<std::promise<void>>();
    // Shared, so the opener keeps a copy of its own and can go on waiting on the writer's thread
    // whatever becomes of the variables here.
    auto released = release->get_future().share();
    std::atomic<bool> opening = false;
    auto output = StreamingOutput::Live([released, &opening]() -> std::unique_ptr<platform::PcmSink> {
        opening = true;
        released.wait();
        return nullptr;
    });
    output->Sound(platform::MonotonicNanos(), 596);
    ASSERT_TRUE(Eventually([&] { return opening.load(); }));
    auto close = std::async(std::launch::async, [&] { output->Close(); });
    EXPECT_EQ(close.wait_for(5s), std::future_status::ready);
    // Must come before the wait below: a Close that waited for the opening could end only after
    // this.
    release->set_value();
    close.wait();
    output.reset();
}

TEST(StreamingOutput, ARecordingRunsFromItsStartToCloseAndCloseWaitsForAllOfIt)
{
    auto log = std::make_shared<SinkLog>();
    // The sink exists before the output does, unlike a live device, which an opener makes at the
    // first tone.
    platform::TimerSpeaker speaker(StreamingOutput::Recording(std::make_unique<TestSink>(log)));
    speaker.Pause(30);
    speaker.Tone(1000);
    speaker.Pause(40);
    speaker.Silence();
    speaker.Pause(20);
    speaker.Close();
    EXPECT_EQ(log->closed, 1);
    const auto tune = MeasureTune(log->samples);
    ASSERT_EQ(tune.tones.size(), 1u) << tune;
    EXPECT_NEAR(tune.tones[0].hz, HzOf(1193), 1);
    const auto marks = speaker.Timeline();
    ASSERT_GE(marks.size(), 2u);
    EXPECT_NEAR(tune.tones[0].ms, static_cast<double>(marks[1].nanos - marks[0].nanos) / kMs, 1) << tune;
    // The first pause lasted at least 30 ms, so at least 1440 samples of silence come before the
    // tone. A live device would have begun with the tone itself.
    EXPECT_GE(tune.first, 48 * 30) << "the recording starts before the tone";
    // The 20 ms between the silence and Close are in the recording too, less 1 ms for the rounding
    // of moments to samples.
    EXPECT_GE(static_cast<long long>(log->samples.size()) - tune.end, 48 * 19) << "and ends at Close";
}

// ---- The two policies driven by hand, with the time given

using platform::LiveStream;
using platform::RecordingStream;
using platform::TimedChange;
using Phase = LiveStream::Phase;

// Change and Catch call the stream. BreakSink and MendSink only alter what the sink answers, so
// the stream learns of them at its next write and its phase stays as it was.
enum class Do { Change, Catch, BreakSink, MendSink };

struct LiveStep {
    Do what;
    // Given on the test's own clock, which starts at 0 and moves only when a step or an opening
    // moves it.
    long long ms;               // the change's moment, or the time of the catch-up
    std::uint32_t divisor = 0;  // for a change
    // The phase expected once the step is done. It is checked after each step, so one that leaves
    // it out expects the device to be shut.
    Phase after = Phase::Shut;
    int opened = -1;  // openings so far, -1: not looked at
    int writes = -1;  // writes so far
};

struct PhaseCase {
    const char* name;
    bool openFails;
    long long openTakesMs;  // the clock moves on while the device opens
    std::vector<LiveStep> steps;
};

void PrintTo(const PhaseCase& c, std::ostream* out) { *out << c.name; }

class LivePhases : public testing::TestWithParam<PhaseCase> {};

TEST_P(LivePhases, MoveAsTheSpeakerAndTheDeviceDo)
{
    const auto& c = GetParam();
    auto log = std::make_shared<SinkLog>();
    // The stream reads this variable as its clock. No thread runs and nothing sleeps, so the steps
    // come out the same on a slow machine.
    long long now = 0;
    int tries = 0;
    StreamTiming timing;
    timing.idle = 100ms;
    LiveStream stream(
        [&]() -> std::unique_ptr<platform::PcmSink> {
            ++tries;
            // Opening is counted before it is known whether it succeeds, so `tries` includes the
            // failed ones, which the log's own count cannot see.
            now += c.openTakesMs * kMs;
            if (c.openFails) return nullptr;
            return std::make_unique<TestSink>(log);
        },
        timing, [&] { return now; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const auto& step = c.steps[i];
        // An opening may have moved the clock past the step's own time, and the clock must not run
        // backwards.
        now = std::max(now, step.ms * kMs);
        switch (step.what) {
        case Do::Change: stream.Take(TimedChange{step.ms * kMs, step.divisor}); break;
        case Do::Catch: stream.Catch(step.ms * kMs); break;
        case Do::BreakSink: log->failAfter = 0; break;
        case Do::MendSink: log->failAfter = -1; break;
        }
        EXPECT_EQ(stream.State(), step.after) << "after step " << i;
        if (step.opened >= 0) {
            EXPECT_EQ(tries, step.opened) << "after step " << i;
        }
        if (step.writes >= 0) {
            EXPECT_EQ(static_cast<int>(log->writes.size()), step.writes) << "after step " << i;
        }
    }
    // Lets go of a device that the last step left open. Where no opening succeeded both counts are
    // 0, and the check below holds as well.
    stream.Finish({}, now);
    EXPECT_EQ(log->opened, log->closed) << "every device opened is closed";
}

// Writes are chunks of 10 ms, so a catch-up at 20 ms makes two. A write refused during a tone
// leads to Failed, which lasts until the silence; one refused during silence leads to Shut, and
// the next tone opens again. A device silent from 20 ms is kept at 110 ms and closed at 120 ms.
// One that takes 30 ms to open gets its first chunk at 40 ms and its third by 60 ms. At 2000 ms
// the stream is too far behind: it skips without writing and goes on with one chunk at 2010 ms.
INSTANTIATE_TEST_SUITE_P(Transitions, LivePhases,
                         testing::Values(PhaseCase{"open_fails_once_per_tune",
                                                   true,
                                                   0,
                                                   {{Do::Change, 0, 596, Phase::Failed, 1},
                                                    {Do::Change, 10, 477, Phase::Failed, 1},
                                                    {Do::Catch, 50, 0, Phase::Failed, 1},
                                                    {Do::Change, 60, 0, Phase::Shut, 1},
                                                    {Do::Change, 70, 596, Phase::Failed, 2}}},
                                         PhaseCase{"write_fails_mid_tune",
                                                   false,
                                                   0,
                                                   {{Do::Change, 0, 596, Phase::Playing, 1, 0},
                                                    {Do::Catch, 20, 0, Phase::Playing, 1, 2},
                                                    {Do::BreakSink, 20, 0, Phase::Playing},
                                                    {Do::Catch, 30, 0, Phase::Failed, 1, 2},
                                                    {Do::MendSink, 30, 0, Phase::Failed},
                                                    {Do::Change, 40, 477, Phase::Failed, 1},
                                                    {Do::Change, 50, 0, Phase::Shut, 1},
                                                    {Do::Change, 60, 596, Phase::Playing, 2}}},
                                         PhaseCase{"server_goes_away_between_tunes",
                                                   false,
                                                   0,
                                                   {{Do::Change, 0, 596, Phase::Playing, 1},
                                                    {Do::Change, 30, 0, Phase::Playing, 1},
                                                    {Do::Catch, 40, 0, Phase::Playing, 1, 4},
                                                    {Do::BreakSink, 40, 0, Phase::Playing},
                                                    {Do::Catch, 50, 0, Phase::Shut, 1, 4},
                                                    {Do::MendSink, 50, 0, Phase::Shut},
                                                    {Do::Change, 60, 596, Phase::Playing, 2}}},
                                         PhaseCase{"idle_device_is_let_go",
                                                   false,
                                                   0,
                                                   {{Do::Change, 0, 596, Phase::Playing, 1},
                                                    {Do::Change, 20, 0, Phase::Playing},
                                                    {Do::Catch, 110, 0, Phase::Playing},
                                                    {Do::Catch, 120, 0, Phase::Shut, 1},
                                                    {Do::Change, 130, 596, Phase::Playing, 2}}},
                                         PhaseCase{"slow_opening_shifts_the_timeline",
                                                   false,
                                                   30,
                                                   {{Do::Change, 0, 596, Phase::Playing, 1, 0},
                                                    {Do::Catch, 39, 0, Phase::Playing, 1, 0},
                                                    {Do::Catch, 40, 0, Phase::Playing, 1, 1},
                                                    {Do::Catch, 60, 0, Phase::Playing, 1, 3}}},
                                         PhaseCase{"held_up_for_long_skips_ahead",
                                                   false,
                                                   0,
                                                   {{Do::Change, 0, 596, Phase::Playing, 1, 0},
                                                    {Do::Catch, 2000, 0, Phase::Playing, 1, 0},
                                                    {Do::Catch, 2010, 0, Phase::Playing, 1, 1}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts what a recording is given, keeping no samples.
class CountingSink final : public platform::PcmSink {
public:
    // Kept outside the sink because the stream owns the sink and may destroy it before the test
    // reads the numbers. Whoever makes a sink must keep the counts alive for longer than the
    // stream.
    struct Counts {
        int writes = 0;
        int silences = 0;
        long long samples = 0;
        long long firstSounding = -1;
    };
    explicit CountingSink(Counts& counts, bool blocks) : counts_(counts), blocks_(blocks) {}

    bool Write(std::span<const std::int16_t> samples) override
    {
        ++counts_.writes;
        // Ends at the first sample that is not zero, and does nothing once one was found. The
        // position counts from the start of the recording, so the samples of this write may be
        // added to the total only afterwards.
        for (std::size_t i = 0; i < samples.size() && counts_.firstSounding < 0; ++i)
            if (samples[i] != 0) counts_.firstSounding = counts_.samples + static_cast<long long>(i);
        counts_.samples += static_cast<long long>(samples.size());
        return true;
    }
    bool WriteSilence(long long count) override
    {
        // Without a silence of its own the sink leaves it to the base class, whose zeros come back
        // through Write and are counted there.
        if (!blocks_) return PcmSink::WriteSilence(count);
        ++counts_.silences;
        counts_.samples += count;
        return true;
    }

private:
    Counts& counts_;
    bool blocks_;
};

// The tone of an idle recording's end: an hour at a prompt, then one tone of 30 ms.
constexpr long long kHour = 3600LL * 1000 * kMs;

// Gives the stream an hour and 40 ms in all: silence for the hour, the tone for 30 ms and silence
// for the last 10 ms. The catch-up 25 ms into the tone falls between two chunks of 10 ms, so whole
// chunks and a remainder both occur.
void RecordAnHourAndATone(RecordingStream& stream)
{
    stream.Catch(kHour / 2);  // woken by nothing but the end
    stream.Take({kHour, 596});
    stream.Catch(kHour + 25 * kMs);
    stream.Take({kHour + 30 * kMs, 0});
    stream.Catch(kHour + 35 * kMs);
    stream.Finish({}, kHour + 40 * kMs);
}

TEST(RecordingStream, AnHourOfSilenceIsOneWriteNotOnePerChunk)
{
    CountingSink::Counts counts;
    RecordingStream stream(std::make_unique<CountingSink>(counts, true), 0, {});
    // With no next moment to wake for, the writer can sleep through a prompt however long the user
    // takes.
    EXPECT_EQ(stream.Due(), std::nullopt) << "a recording at rest does not wake";
    RecordAnHourAndATone(stream);
    // The hour is 172,800,000 samples and the 40 ms after it are 1920. No sample may be lost where
    // silence written as a length meets samples written one by one.
    EXPECT_EQ(counts.samples, 48'000LL * 3600 + 48 * 40);
    EXPECT_EQ(counts.firstSounding, 48'000LL * 3600);
    // Leaves room for one silence up to the half-hour catch-up, one from there to the tone and one
    // behind it. In chunks of 10 ms the hour alone would take 360,000 writes.
    EXPECT_LE(counts.silences, 3);
    EXPECT_LE(counts.writes, 5) << "the tone's 30 ms in chunks of 10 ms";
    EXPECT_EQ(stream.State(), RecordingStream::Phase::Ended);
}

TEST(RecordingStream, ASinkWithoutASilenceOfItsOwnGetsItInBlocksOfASecond)
{
    CountingSink::Counts counts;
    RecordingStream stream(std::make_unique<CountingSink>(counts, false), 0, {});
    stream.Take({3000 * kMs, 596});
    // The tone is never switched off, so the recording ends while it sounds, and Finish has to
    // write everything up to its own moment.
    stream.Finish({}, 3010 * kMs);
    EXPECT_EQ(counts.samples, 48LL * 3010);
    EXPECT_EQ(counts.firstSounding, 48LL * 3000);
    // Three blocks of one second for the 3000 ms of silence, then one write for the 10 ms of tone.
    EXPECT_EQ(counts.writes, 3 + 1);
}

TEST(RecordingStream, ASinkThatFailsEndsTheRecording)
{
    auto log = std::make_shared<SinkLog>();
    log->failAfter = 1;
    RecordingStream stream(std::make_unique<TestSink>(log), 0, {});
    stream.Take({0, 596});
    // 50 ms are five chunks. The first is taken and the second refused, and the sink is closed at
    // once without being offered the others.
    stream.Catch(50 * kMs);
    EXPECT_EQ(stream.State(), RecordingStream::Phase::Ended);
    EXPECT_EQ(log->closed, 1);
    // Calls after the end have to be harmless, because the speaker does not know of the failure
    // and goes on with its tune.
    stream.Take({60 * kMs, 477});
    stream.Finish({}, 100 * kMs);
    EXPECT_EQ(log->writes.size(), 1u);
}

TEST(RecordingStream, AWavFileTakesAnHourOfSilenceAsLengthAndPlaysTheToneAfterIt)
{
    const std::string path = testing::TempDir() + "kvizor-hour-" + std::to_string(::getpid()) + ".wav";
    std::string refusal;
    auto recorder = platform::WavRecorder::Create(path, refusal);
    ASSERT_TRUE(recorder) << path;
    {
        // The stream owns the recorder, and the end of this scope destroys both before the file is
        // read.
        RecordingStream stream(std::move(recorder), 0, {});
        RecordAnHourAndATone(stream);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> header(44);
    in.read(reinterpret_cast<char*>(header.data()), 44);
    // Reads four bytes with the lowest first, as WAV stores its numbers. The top byte is made
    // unsigned before the shift, because as an int it could be moved into the sign bit.
    const auto u32 = [&](int at) {
        return header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
               static_cast<std::uint32_t>(header[at + 3]) << 24;
    };
    // Two bytes for each of 172,801,920 samples, 345,603,840 in all. The size of the samples
    // stands at offset 40 of the header. The one at offset 4 counts all that follows the first 8
    // bytes, which is 36 bytes more.
    const std::uint32_t dataBytes = (48'000u * 3600 + 48 * 40) * 2;
    EXPECT_EQ(u32(40), dataBytes);
    EXPECT_EQ(u32(4), 36 + dataBytes);
    EXPECT_EQ(std::filesystem::file_size(path), 44 + dataBytes);
    // The two start with the values that fail the checks, so a read that brings nothing cannot
    // pass for a good file.
    std::int16_t before = 1;
    std::int16_t first = 0;
    // The last sample before the tone, at byte 44 + 172,799,999 * 2. Reading two samples from
    // there takes in both sides of the border: the end of the hour's silence and the tone's first
    // sample.
    in.seekg(44 + (48'000LL * 3600 - 1) * 2);
    in.read(reinterpret_cast<char*>(&before), 2);
    in.read(reinterpret_cast<char*>(&first), 2);
    EXPECT_EQ(before, 0);
    EXPECT_EQ(first, SquareWave::kAmplitude);
    std::remove(path.c_str());
}

// ---- The table of outputs

struct SettingCase {
    const char* setting;
    bool streams;  // a stream to a device (silent when it cannot be opened) or a file; false: silence
    bool problem;  // a setting that chooses nothing, said in one line
};

void PrintTo(const SettingCase& c, std::ostream* out) { *out << '"' << c.setting << '"'; }

class Settings : public testing::TestWithParam<SettingCase> {};

TEST_P(Settings, ChooseTheirOutputByNameAndArgument)
{
    std::string setting = GetParam().setting;
    const std::string path = testing::TempDir() + "kvizor-setting-" + std::to_string(::getpid()) + ".wav";
    // A placeholder, since the table is built before the path is known. The process number in the
    // path keeps two test programs running at once from sharing a file.
    if (const auto at = setting.find("PATH"); at != std::string::npos) setting.replace(at, 4, path);
    auto opened = platform::OpenToneOutput(setting);
    ASSERT_NE(opened.output, nullptr) << "silence at worst, never nothing";
    // The type of the output tells whether the setting chose a stream. No tone is played, so a
    // setting like "pulse" passes on a machine with no sound as well.
    EXPECT_EQ(dynamic_cast<StreamingOutput*>(opened.output.get()) != nullptr, GetParam().streams);
    if (GetParam().problem) {
        EXPECT_EQ(opened.problem, "silent: no such speaker; the speakers are auto, off, pulse, alsa, alsa:PCM, "
                                  "wav:PATH and osc");
    } else {
        EXPECT_EQ(opened.problem, "");
    }
    // Destroyed first, so that a recording is closed before its file is removed. With the other
    // settings there is no file, and the removal does nothing.
    opened.output.reset();
    std::remove(path.c_str());
}

// "pulse:x" and "auto:x" are refused because these two take no argument, and "OFF" because names
// are compared with their case. An empty setting behaves like "auto".
INSTANTIATE_TEST_SUITE_P(Table, Settings,
                         testing::Values(SettingCase{"", true, false}, SettingCase{"auto", true, false},
                                         SettingCase{"pulse", true, false}, SettingCase{"alsa", true, false},
                                         SettingCase{"alsa:hw:0", true, false}, SettingCase{"wav:PATH", true, false},
                                         SettingCase{"off", false, false}, SettingCase{"pulse:x", false, true},
                                         SettingCase{"auto:x", false, true}, SettingCase{"speaker", false, true},
                                         SettingCase{"OFF", false, true}),
                         [](const auto& info) {
                             // An empty setting would give an empty name, so it gets a word of its
                             // own. The others have their punctuation replaced, as in "alsa_hw_0".
                             std::string name = info.param.setting[0] ? info.param.setting : "empty";
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A recording with no file named is silence, and says so.
TEST(SpeakerSettings, WavWithNoPathIsSilentAndSaysSo)
{
    for (const char* setting : {"wav", "wav:"}) {
        auto opened = platform::OpenToneOutput(setting);
        EXPECT_EQ(dynamic_cast<StreamingOutput*>(opened.output.get()), nullptr) << setting;
        EXPECT_EQ(opened.problem, "not recorded: no file named (wav:PATH)") << setting;
    }
}

// A device asked for by name that does not open when the tune starts is told of, on
// the output's own thread; "auto" that finds nothing is silent without a word.
TEST(SpeakerSettings, ANamedDeviceThatDoesNotOpenIsToldOfAndAutoIsNot)
{
    const std::string dir = testing::TempDir() + "kvizor-no-device-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/empty.conf").close();
    // A socket that is not there and an empty ALSA configuration leave "auto" without a device
    // too, even on a machine that has working sound.
    setenv("PULSE_SERVER", ("unix:" + dir + "/no-such-socket").c_str(), 1);
    setenv("ALSA_CONFIG_PATH", (dir + "/empty.conf").c_str(), 1);
    // The words depend on what this program was built with: without the library the output can
    // only say that it was left out.
    const std::string alsa =
        platform::AlsaBuilt() ? "silent: ALSA could not open the PCM \"nothing\"" : "silent: built without ALSA";
    const std::string pulse =
        platform::PulseBuilt() ? "silent: no PulseAudio server took the tune" : "silent: built without PulseAudio";
    for (const auto& [setting, told] :
         {std::pair<std::string, std::string>{"pulse", pulse},
          std::pair<std::string, std::string>{"alsa:nothing", alsa}, std::pair<std::string, std::string>{"auto", ""}}) {
        // The report comes from the output's own thread, so the list is guarded while the speaker
        // plays.
        std::mutex mutex;
        std::vector<std::string> heard;
        const platform::ToneOutputContext context{nullptr, [&](std::string_view what) {
                                                      std::lock_guard lock(mutex);
                                                      heard.emplace_back(what);
                                                  }};
        auto opened = platform::OpenToneOutput(setting, context);
        EXPECT_EQ(opened.problem, "") << setting << ": nothing is known before a tune";
        {
            // Destroyed at the end of this scope, before the list is read and long before the
            // mutex and the list that the context refers to are gone.
            platform::TimerSpeaker speaker(std::move(opened.output));
            for (int tune = 0; tune < 2; ++tune) {
                speaker.Tone(1000);
                speaker.Pause(30);
                speaker.Silence();
            }
        }
        std::lock_guard lock(mutex);
        if (told.empty()) {
            EXPECT_TRUE(heard.empty()) << setting << ": " << testing::PrintToString(heard);
        } else {
            ASSERT_FALSE(heard.empty()) << setting;
            // Two tunes are played and both fail to open the device. Only the first message is
            // compared, so it does not matter here whether the second tune repeats it.
            EXPECT_EQ(heard.front(), told) << setting;
        }
    }
    // The environment belongs to the whole process, so tests that run later would otherwise look
    // for their server in the removed folder.
    unsetenv("PULSE_SERVER");
    unsetenv("ALSA_CONFIG_PATH");
    std::filesystem::remove_all(dir);
}

// ---- Speaker

TEST(Speaker, KeepsATimelineOfItsLastTonesAndSilences)
{
    platform::TimerSpeaker speaker(platform::SilentOutput());
    // More tones than the timeline keeps, at 100 to 199 Hz, so that the oldest marks have to make
    // room.
    for (int i = 0; i < 100; ++i) speaker.Tone(static_cast<std::uint16_t>(100 + i));
    speaker.Tone(18);
    speaker.Silence();
    const auto marks = speaker.Timeline();
    ASSERT_EQ(marks.size(), platform::TimerSpeaker::kTimelineSize);
    EXPECT_EQ(marks.back().divisor, 0u);
    // The mark before the silence is that of 199 Hz: the call with 18 Hz has left none.
    EXPECT_EQ(marks[marks.size() - 2].divisor, kTimerClock / 199);
    // One place goes to the silence, so kTimelineSize - 1 tones remain, the last at 199 Hz. Were
    // the size 8, these would be the seven from 193 to 199 Hz, and 200 - 7 gives the 193 expected
    // at the front.
    EXPECT_EQ(marks.front().divisor, kTimerClock / (100 + 100 - (platform::TimerSpeaker::kTimelineSize - 1)));
    for (std::size_t i = 1; i < marks.size(); ++i) EXPECT_LE(marks[i - 1].nanos, marks[i].nanos);
}

// ---- The tunes, recorded and played

struct Tune {
    const char* name;
    std::vector<std::uint16_t> hz;
    std::uint16_t ms;
};

void PrintTo(const Tune& tune, std::ostream* out) { *out << tune.name; }

// The notes are those of the test run's two tunes, written out again here, so a change to the
// tunes has to be made in both places. They take 5 s and 4.8 s to play.
const Tune kRising{"rising", {1000, 1500, 2000, 2500, 2000}, 1000};
const Tune kTwoTone{"two_tone", {2000, 1500, 2000, 1500, 2000, 1500}, 800};

// Plays the tune as the test run does and returns the speaker's marks.
std::vector<platform::ToneMark> Play(platform::TimerSpeaker& speaker, const Tune& tune)
{
    for (auto hz : tune.hz) {
        speaker.Tone(hz);
        speaker.Pause(tune.ms);
    }
    speaker.Silence();
    // One mark for each tone and one for the silence, seven for the longer tune. The timeline
    // keeps a limited number of marks, so a tune checked with ExpectTune has to fit into it whole.
    return speaker.Timeline();
}

// The checks every recording of a tune passes.
void ExpectTune(const std::vector<std::int16_t>& samples, const Tune& tune,
                const std::vector<platform::ToneMark>& marks)
{
    // Leaves the function when it fails, which keeps marks[i + 1] below within the list.
    ASSERT_EQ(marks.size(), tune.hz.size() + 1) << "a mark for each tone and the silence";
    const auto measured = MeasureTune(samples);
    testing::Test::RecordProperty("measured", testing::PrintToString(measured));
    EXPECT_EQ(measured.silentInside, 0) << measured;
    ASSERT_EQ(measured.tones.size(), tune.hz.size()) << measured;
    for (std::size_t i = 0; i < tune.hz.size(); ++i) {
        const auto divisor = kTimerClock / tune.hz[i];
        EXPECT_EQ(marks[i].divisor, divisor);
        // 2500 Hz has divisor 477 and sounds at 2501.4 Hz. That is further off than the 0.3 Hz
        // allowed, so the comparison has to use the pitch of the divisor.
        EXPECT_NEAR(measured.tones[i].hz, HzOf(divisor), 0.3) << "tone " << i << ": " << measured;
        // To the table as loosely as a busy machine's late wake-ups from a pause need;
        // to the moments the speaker took its calls, within the half-period a change hides in.
        EXPECT_NEAR(measured.tones[i].ms, tune.ms, 15) << "tone " << i << ": " << measured;
        EXPECT_NEAR(measured.tones[i].ms, static_cast<double>(marks[i + 1].nanos - marks[i].nanos) / kMs, 1)
            << "tone " << i << ": " << measured;
    }
    // The sum from the first tone to the silence is checked as well, because a millisecond lost at
    // each tone would pass the checks above and add up to several here.
    EXPECT_NEAR(measured.Ms(), static_cast<double>(marks.back().nanos - marks.front().nanos) / kMs, 1) << measured;
}

class TuneTest : public testing::TestWithParam<Tune> {};

TEST_P(TuneTest, RecordedToAWavFile)
{
    const std::string path =
        testing::TempDir() + "kvizor-" + GetParam().name + "-" + std::to_string(::getpid()) + ".wav";
    platform::TimerSpeaker speaker(platform::OpenToneOutput("wav:" + path).output);
    const auto marks = Play(speaker, GetParam());
    // Waits until the whole recording is written, so the file can be read straight away.
    speaker.Close();
    const auto samples = audio_test::ReadWav(path);
    // Removed before the first check that can leave the test, so that a failure leaves no file
    // behind.
    std::remove(path.c_str());
    ASSERT_FALSE(samples.empty()) << "no recording at " << path;
    ExpectTune(samples, GetParam(), marks);
}

INSTANTIATE_TEST_SUITE_P(Tunes, TuneTest, testing::Values(kRising, kTwoTone),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the PulseAudio device looks for its server, as the client library would.
struct Discovery {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // SERVER: the server's socket, DIR: its folder
    bool found;
};

void PrintTo(const Discovery& d, std::ostream* out) { *out << d.name; }

class ServerDiscovery : public testing::TestWithParam<Discovery> {};

TEST_P(ServerDiscovery, FindsTheServerWhereTheClientLibraryWould)
{
    if (const auto missing = audio_test::MissingPulseTools(); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    if (!platform::PulseBuilt()) GTEST_SKIP() << "built without live sound (-DKVIZOR_AUDIO=OFF)";
    // A server for the whole machine would be found where the case expects none. The cases that
    // expect one name their own and can still run.
    if (!GetParam().found && std::filesystem::exists("/run/pulse/native"))
        GTEST_SKIP() << "this machine has a system-wide server";
    audio_test::PulseServer server;
    const auto socket = (server.Dir() / "native").string();
    // The link leads back to the folder it lies in. With XDG_RUNTIME_DIR set to that folder the
    // library's place "pulse/native" leads to the server's socket, and with PULSE_RUNTIME_PATH
    // plain "native" does.
    std::filesystem::create_directory_symlink(server.Dir(), server.Dir() / "pulse");
    std::ofstream(server.Dir() / "client.conf") << "; a comment\ndefault-server = " << socket << "\n";
    std::ofstream(server.Dir() / "empty.conf").close();
    // Cleared first, so that the surroundings in which the tests were started cannot lead to some
    // other server. The empty client configuration set next does the same for the user's own file,
    // and a case may replace it.
    for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR"})
        ::unsetenv(name);
    ::setenv("PULSE_CLIENTCONFIG", (server.Dir() / "empty.conf").c_str(), 1);
    for (const auto& [name, pattern] : GetParam().env) {
        std::string value = pattern;
        // Replaces one occurrence at a time until none is left, so the text put in must not
        // contain the word itself.
        for (std::size_t at; (at = value.find("SERVER")) != std::string::npos;) value.replace(at, 6, socket);
        for (std::size_t at; (at = value.find("DIR")) != std::string::npos;)
            value.replace(at, 3, server.Dir().string());
        ::setenv(name, value.c_str(), 1);
    }
    const auto sink = platform::OpenPulseSink();
    EXPECT_EQ(sink != nullptr, GetParam().found);
    if (sink) {
        // 10 ms of a constant level. A write that is accepted shows that the server takes sound,
        // and not merely that something answered at the socket.
        const std::vector<std::int16_t> samples(480, 1000);
        EXPECT_TRUE(sink->Write(samples));
    }
}

// A list is tried from left to right past addresses where nobody answers, and a machine's name in
// braces may stand before an address. PULSE_SERVER has the last word: when its server does not
// answer, the runtime folder is not tried, although a server could be found there.
INSTANTIATE_TEST_SUITE_P(
    Servers, ServerDiscovery,
    testing::Values(Discovery{"server_variable", {{"PULSE_SERVER", "unix:SERVER"}}, true},
                    Discovery{"second_of_a_list", {{"PULSE_SERVER", "unix:DIR/none /nowhere/native SERVER"}}, true},
                    Discovery{"machine_prefix", {{"PULSE_SERVER", "{0123abcd}unix:SERVER"}}, true},
                    Discovery{"client_conf", {{"PULSE_CLIENTCONFIG", "DIR/client.conf"}}, true},
                    Discovery{"runtime_path", {{"PULSE_RUNTIME_PATH", "DIR"}}, true},
                    Discovery{"xdg_runtime_dir", {{"XDG_RUNTIME_DIR", "DIR"}}, true},
                    Discovery{"variable_before_runtime_folder",
                              {{"PULSE_SERVER", "unix:DIR/none"}, {"XDG_RUNTIME_DIR", "DIR"}},
                              false},
                    Discovery{"nowhere", {{"PULSE_RUNTIME_PATH", "DIR/none"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct LiveCase {
    const char* setting;
    Tune tune;
    audio_test::ServerKind server = audio_test::ServerKind::kPulseAudio;
};

void PrintTo(const LiveCase& c, std::ostream* out)
{
    *out << c.setting << " " << c.tune.name << " " << audio_test::NameOf(c.server);
}

class LiveTuneTest : public testing::TestWithParam<LiveCase> {};

TEST_P(LiveTuneTest, PlayedThroughAPulseAudioServer)
{
    if (const auto missing = audio_test::MissingPulseTools(GetParam().server); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    // Covers "alsa" as well as the forms that name a PCM. Their sound also ends at the PulseAudio
    // server, so these cases need both devices built in.
    const bool viaAlsa = std::string_view(GetParam().setting).starts_with("alsa");
    if (!platform::PulseBuilt() || (viaAlsa && !platform::AlsaBuilt()))
        GTEST_SKIP() << "built without the device (-DKVIZOR_AUDIO=OFF, or no libasound2-dev)";
    audio_test::PulseServer server(GetParam().server);
    ::setenv("PULSE_SERVER", server.Address().c_str(), 1);
    platform::SilenceAudioLibraries();
    // Tried by opening the plugin's own PCM at the server just started. Where that fails, the
    // recording would stay empty for a reason that is not the speaker's.
    if (viaAlsa && !platform::OpenAlsaSink("pulse"))
        GTEST_SKIP() << "ALSA's pulse plugin is not installed (Debian package libasound2-plugins)";
    // Started before the speaker plays, so that the beginning of the first tone is recorded.
    audio_test::MonitorRecording recording(server);
    platform::TimerSpeaker speaker(platform::OpenToneOutput(GetParam().setting).output);
    // Closed right after the tune, as a test closes when its last answer was typed ahead:
    // the device still plays the end of the last tone.
    const auto marks = Play(speaker, GetParam().tune);
    speaker.Close();
    // The server hands the last samples on to its monitor with some delay, and stopping the
    // recording at once could cut the last tone.
    std::this_thread::sleep_for(100ms);
    ExpectTune(recording.Stop(), GetParam().tune, marks);
}

constexpr auto kPipeWire = audio_test::ServerKind::kPipeWire;

INSTANTIATE_TEST_SUITE_P(Devices, LiveTuneTest,
                         testing::Values(LiveCase{"pulse", kRising}, LiveCase{"pulse", kTwoTone},
                                         LiveCase{"alsa:pulse", kRising}, LiveCase{"auto", kTwoTone},
                                         LiveCase{"alsa", kTwoTone}, LiveCase{"alsa:plug:pulse", kRising},
                                         LiveCase{"pulse", kRising, kPipeWire}, LiveCase{"pulse", kTwoTone, kPipeWire},
                                         LiveCase{"auto", kTwoTone, kPipeWire}, LiveCase{"alsa", kRising, kPipeWire},
                                         LiveCase{"alsa:plug:pulse", kTwoTone, kPipeWire}),
                         [](const auto& info) {
                             // The server is added to the name when it is not PulseAudio, because
                             // "pulse" with the rising tune is listed for both servers and
                             // googletest does not accept the same name twice.
                             std::string name = std::string(info.param.setting) + "_" + info.param.tune.name;
                             if (info.param.server != audio_test::ServerKind::kPulseAudio)
                                 name += std::string("_") + audio_test::NameOf(info.param.server);
                             for (auto& c : name)
                                 if (c == ':') c = '_';
                             return name;
                         });

// ---- ALSA's PCMs and PulseAudio's client library

// Whether a library of that name is mapped into this process.
bool Loaded(std::string_view library)
{
    // Linux lists the files mapped into the process here, with their paths. The slash makes the
    // name the beginning of a path component, and the ".so" in "libasound.so" keeps out ALSA's
    // plugins, whose file names begin with "libasound_".
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/" + std::string(library)) != std::string::npos) return true;
    }
    return false;
}

// What a child process found: whether the PCM opened, and which libraries it then held.
struct Opening {
    bool opened = false;
    bool wrote = false;
    bool libpulse = false;
    bool libasound = false;
};

// Opens the PCM and writes to it in a child process, whose libraries and ALSA
// configuration the test's own process does not share.
Opening OpenInChild(const std::string& pcm)
{
    // A library stays in a process once loaded, and ALSA keeps the configuration it has read. A
    // child for each case therefore starts from what the test process holds at that moment, and
    // takes nothing over from the case before.
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 0;
        {
            auto sink = platform::OpenAlsaSink(pcm);
            const std::vector<std::int16_t> samples(480, 1000);
            // The findings travel as bits of the exit status, which has room for eight. A PCM that
            // opened and took the samples, with ALSA loaded but not libpulse, gives 1 + 2 + 8 =
            // 11.
            if (sink) status |= 1;
            if (sink && sink->Write(samples)) status |= 2;
        }
        if (Loaded("libpulse")) status |= 4;
        if (Loaded("libasound.so")) status |= 8;
        ::_exit(status);
    }
    int status = 0;
    // A child that could not be started or was ended by a signal counts as having found nothing.
    // The test then fails at its check for ALSA's library, which all cases expect to see loaded.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {};
    const int found = WEXITSTATUS(status);
    return {(found & 1) != 0, (found & 2) != 0, (found & 4) != 0, (found & 8) != 0};
}

struct AlsaCase {
    const char* name;
    const char* pcm;
    bool server;                // PULSE_SERVER names the test's server, else a socket that is not there
    const char* config;         // ALSA_CONFIG_PATH's file (SERVER: the server, DIR: a folder), or the system's
    std::optional<bool> opens;  // unset: as the machine's sound cards allow
    bool libpulse;
    const char* recorded = nullptr;  // a file in DIR that the PCM writes to
};

void PrintTo(const AlsaCase& c, std::ostream* out) { *out << c.name; }

class AlsaPcm : public testing::TestWithParam<AlsaCase> {};

TEST_P(AlsaPcm, OpensAsConfigured)
{
    const auto& c = GetParam();
    if (const auto missing = audio_test::MissingPulseTools(); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    if (!platform::AlsaBuilt()) GTEST_SKIP() << "built without ALSA (-DKVIZOR_AUDIO=OFF, or no libasound2-dev)";
    // With no configuration of its own a case relies on the system's, which has no PulseAudio PCM
    // unless the plugin is installed.
    if (!c.config && !audio_test::AlsaPulsePluginInstalled())
        GTEST_SKIP() << "ALSA's pulse plugin is not installed (Debian package libasound2-plugins)";
    audio_test::PulseServer server;
    const auto dir = server.Dir();
    const auto expand = [&](std::string text) {
        // Here the word stands for the server's whole address, while ServerDiscovery puts in the
        // bare path of the socket.
        for (std::size_t at; (at = text.find("SERVER")) != std::string::npos;) text.replace(at, 6, server.Address());
        for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, dir.string());
        return text;
    };
    ::setenv("PULSE_SERVER", c.server ? server.Address().c_str() : expand("unix:DIR/none").c_str(), 1);
    // ALSA_CONFIG_PATH takes the place of the system's configuration, so a case with its own text
    // sees just the PCMs defined there.
    if (c.config) {
        std::ofstream(dir / "asound.conf") << expand(c.config);
        ::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    } else {
        ::unsetenv("ALSA_CONFIG_PATH");
    }
    // Called before the fork, so that the child starts with the libraries already silenced.
    platform::SilenceAudioLibraries();
    const Opening found = OpenInChild(c.pcm);
    ::unsetenv("ALSA_CONFIG_PATH");
    // Expected even where the sound goes straight to PulseAudio, since the PCM's meaning is found
    // by reading ALSA's configuration.
    EXPECT_TRUE(found.libasound) << "ALSA's configuration was not read";
    EXPECT_EQ(found.libpulse, c.libpulse);
    // Asks whether an expectation is given, not whether it is true: a case that expects the PCM
    // not to open is checked as well.
    if (c.opens) {
        EXPECT_EQ(found.opened, *c.opens);
        EXPECT_EQ(found.wrote, *c.opens);
    }
    if (c.recorded) {
        // With an error code to fill in, a missing file gives a size that cannot match in place of
        // an exception. The 40 ms are 1920 samples of two bytes, 3840 bytes.
        std::error_code error;
        // The file plugin's PCM after its 30 ms of silence and the 10 ms written.
        EXPECT_EQ(std::filesystem::file_size(dir / c.recorded, error), 2u * 48 * 40) << error.message();
    }
}

// Written to a file with SERVER and DIR filled in. The PCM to_a_file needs no sound card, as its
// slave throws the samples away after they are copied to the file. The cases set PULSE_SERVER
// against the text: named_sink runs with a dead address there and must use the one written here,
// while falling_back runs with a live one there and must still find its own server gone, and play
// into the file.
constexpr const char* kRoutes = R"(
pcm.named_sink { type pulse server "SERVER" device "kvz" }
pcm.unknown_sink { type pulse server "SERVER" device "no-such-sink" }
pcm.falling_back { type pulse server "unix:DIR/none" fallback "to_a_file" }
pcm.no_fallback { type pulse server "unix:DIR/none" }
pcm.to_a_file { type file slave.pcm { type null } file "DIR/fallback.raw" format raw }
)";

// The system's configuration with ALSA's PulseAudio plugin installed (its hook makes the
// plugin ALSA's default while a server runs), and PCMs of the plugin's type that name a
// server, a sink and a PCM to fall back on. Only through another PCM (plug) is the
// plugin itself reached, and its library loaded.
INSTANTIATE_TEST_SUITE_P(
    Devices, AlsaPcm,
    testing::Values(AlsaCase{"default_with_a_server", "default", true, nullptr, true, false},
                    AlsaCase{"default_without_a_server", "default", false, nullptr, std::nullopt, false},
                    AlsaCase{"the_plugins_pcm", "pulse", true, nullptr, true, false},
                    AlsaCase{"the_plugins_pcm_without_a_server", "pulse", false, nullptr, false, false},
                    AlsaCase{"a_card", "hw:0", false, nullptr, std::nullopt, false},
                    AlsaCase{"the_plugin_through_plug", "plug:pulse", true, nullptr, true, true},
                    AlsaCase{"server_and_sink_named", "named_sink", false, kRoutes, true, false},
                    AlsaCase{"sink_that_is_not_there", "unknown_sink", false, kRoutes, false, false},
                    AlsaCase{"server_gone_fallback_played", "falling_back", true, kRoutes, true, false, "fallback.raw"},
                    AlsaCase{"server_gone_no_fallback", "no_fallback", true, kRoutes, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvizor

/*
 * Plays short tunes through a TimerSpeaker whose "osc" output writes to a pipe adopted as the
 * terminal, and reads back from the other end what was sent. Told turns the escape sequences into
 * pairs of moment and divisor, which are held against the real monotonic clock in one test and
 * against a LateClock in another. Speaker and terminal live in an inner block, so both are gone
 * before the pipe is read.
 */
#include "speaker/osc_speaker.hpp"

#include "terminal/terminal.hpp"

#include "late_clock.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace kvizor::platform {
namespace {

// What the speaker told a pipe in place of the terminal, as (nanos, divisor) pairs.
std::vector<std::pair<long long, std::uint32_t>> Told(int fd)
{
    std::string bytes;
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    std::vector<std::pair<long long, std::uint32_t>> told;
    const std::regex sequence("\x1b\\]5379;tone;([0-9]+);([0-9]+)\x07");
    std::size_t covered = 0;
    // The sequences must lie end to end from the first byte: each match has to start where the one
    // before it ended, and the last has to end with the text.
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), sequence), end; it != end; ++it) {
        EXPECT_EQ(static_cast<std::size_t>(it->position()), covered) << "stray bytes in " << bytes;
        covered = static_cast<std::size_t>(it->position() + it->length());
        told.emplace_back(std::stoll((*it)[1]), static_cast<std::uint32_t>(std::stoul((*it)[2])));
    }
    EXPECT_EQ(covered, bytes.size()) << bytes;
    return told;
}

TEST(OscSpeaker, TellsEachToneAndSilenceWithItsMomentOnTheMonotonicClock)
{
    int pipeFds[2];
    // Non-blocking, so that the read loop in Told ends once the pipe is empty, even while a write
    // end is open.
    ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
    const long long before = MonotonicNanos();
    {
        auto terminal = Terminal::Adopt(pipeFds[1]);
        auto opened = OpenToneOutput("osc", {terminal.get()});
        EXPECT_TRUE(opened.problem.empty());
        TimerSpeaker speaker(std::move(opened.output));
        terminal->Write("screen");  // what the screen collected goes out before the tone
        speaker.Tone(1000);
        speaker.Pause(20);
        speaker.Tone(1500);  // a change of pitch, no silence between
        speaker.Pause(20);
        speaker.Silence();
        speaker.Tone(10);  // below the timer's range: nothing
        speaker.Close();
    }
    const long long after = MonotonicNanos();
    char screen[6];
    // Taking exactly six bytes proves the order and leaves the pipe at the first tone; Told would
    // count them as stray.
    ASSERT_EQ(read(pipeFds[0], screen, sizeof screen), 6);
    EXPECT_EQ(std::string(screen, 6), "screen");
    const auto told = Told(pipeFds[0]);
    close(pipeFds[0]);
    ASSERT_EQ(told.size(), 3u);
    // The timer's 1193182 Hz divided by the pitch, fraction dropped: 1500 gives 795.45, so 795. A
    // divisor of 0 is silence.
    EXPECT_EQ(told[0].second, 1193u);
    EXPECT_EQ(told[1].second, 795u);
    EXPECT_EQ(told[2].second, 0u);
    // Each after the pauses before it, which run to absolute deadlines.
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_GE(told[i].first, before + static_cast<long long>(i) * 20'000'000) << i;
        EXPECT_LE(told[i].first, after) << i;
    }
}

TEST(OscSpeaker, TellsThePausesEndsHoweverLateTheProgramWakes)
{
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
    constexpr long long kMs = 1'000'000;
    // The sleeps end at 1004, 2002 and 2809 ms from the start, yet the moments told stay at 1000,
    // 2000 and 2800.
    LateClock clock({4 * kMs, 2 * kMs, 9 * kMs});
    const long long start = clock.Now();
    {
        auto terminal = Terminal::Adopt(pipeFds[1]);
        TimerSpeaker speaker(OpenToneOutput("osc", {terminal.get()}).output, clock);
        speaker.Tone(1000);
        speaker.Pause(1000);
        speaker.Tone(1500);
        speaker.Pause(1000);
        speaker.Tone(1000);
        speaker.Pause(800);
        speaker.Silence();
        speaker.Close();
    }
    const auto told = Told(pipeFds[0]);
    close(pipeFds[0]);
    const std::vector<std::pair<long long, std::uint32_t>> expected{
        {start, 1193}, {start + 1000 * kMs, 795}, {start + 2000 * kMs, 1193}, {start + 2800 * kMs, 0}};
    EXPECT_EQ(told, expected);
}

TEST(OscSpeaker, WithoutATerminalIsSilence)
{
    auto opened = OpenToneOutput("osc", {});
    ASSERT_NE(opened.output, nullptr);
    // An output is still given, only of another type, so a speaker can be built on it as usual.
    EXPECT_EQ(dynamic_cast<OscToneOutput*>(opened.output.get()), nullptr);
}

TEST(OscSpeaker, WritesTheWholeNumbersInDecimal)
{
    // A moment too large for 32 bits, which a narrower number would cut short.
    EXPECT_EQ(ToneOscSequence(123456789012345, 477), "\x1b]5379;tone;123456789012345;477\x07");
    EXPECT_EQ(ToneOscSequence(0, 0), "\x1b]5379;tone;0;0\x07");
}

}  // namespace
}  // namespace kvizor::platform

/*
 * Turns 16-bit samples into a list of tones and reads such samples from WAV or raw files.
 * MeasureTune trims the silence at both ends, notes where the sign changes, groups the distances
 * between those crossings into runs of similar length, and makes each long enough run a tone. Both
 * readers load the whole file and decode through the same little-endian helper, so their results
 * can go straight into MeasureTune.
 */
#include "tone_analysis.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <string>

namespace kvizor::audio_test {
namespace {

struct Run {
    std::size_t from;  // half-period indexes [from, to)
    std::size_t to;
};

// Little-endian: the bytes 80 BB 00 00 give 0xBB80, 48000. The cast to unsigned char keeps bytes
// above 0x7F from being sign-extended. The caller ensures that four bytes are there.
std::uint32_t Get32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

std::vector<std::int16_t> SamplesOf(const char* bytes, std::size_t size)
{
    // An odd last byte is dropped. The bytes FF FF make 65535, which becomes -1 as a signed
    // sample.
    std::vector<std::int16_t> samples(size / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
    }
    return samples;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

MeasuredTune MeasureTune(std::span<const std::int16_t> s)
{
    MeasuredTune tune;
    std::size_t first = 0;
    while (first < s.size() && s[first] == 0) ++first;
    if (first == s.size()) return tune;
    std::size_t end = s.size();
    while (s[end - 1] == 0) --end;
    tune.first = static_cast<long long>(first);
    tune.end = static_cast<long long>(end);
    for (std::size_t i = first; i < end; ++i) tune.silentInside += s[i] == 0;

    // Crossings: where the sign changes; the ends of the sound count as crossings.
    std::vector<double> at{static_cast<double>(first)};
    // Zero counts with the negative side, so 5, 0, -5 crosses once, at the zero, and -5, 0, 5
    // once, at the 5.
    for (std::size_t i = first + 1; i < end; ++i)
        if ((s[i] > 0) != (s[i - 1] > 0)) at.push_back(static_cast<double>(i));
    at.push_back(static_cast<double>(end));
    std::vector<double> half(at.size() - 1);
    for (std::size_t i = 0; i < half.size(); ++i) half[i] = at[i + 1] - at[i];

    std::vector<Run> runs;
    std::size_t from = 0;
    double sum = 0;
    for (std::size_t i = 0; i < half.size(); ++i) {
        // Each half-period is compared with the mean of its run so far: after 50 and 50, a 51
        // joins and a 40 starts a new run. Testing i > from first avoids dividing by zero.
        if (i > from && std::abs(half[i] - sum / static_cast<double>(i - from)) > 1.5) {
            runs.push_back({from, i});
            from = i;
            sum = 0;
        }
        sum += half[i];
    }
    runs.push_back({from, half.size()});

    constexpr std::size_t kShort = 3;  // half-periods; shorter runs are the mixed ones at a change
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        if (run.to - run.from < kShort) continue;
        double start = at[run.from];
        double stop = at[run.to];
        // The tone before a short run stops at the same midpoint: with a short run from 1000 to
        // 1050 both use 1025, so the lengths leave no gap.
        if (r > 0 && runs[r - 1].to - runs[r - 1].from < kShort)
            start = (at[runs[r - 1].from] + at[runs[r - 1].to]) / 2;
        if (r + 1 < runs.size() && runs[r + 1].to - runs[r + 1].from < kShort)
            stop = (at[runs[r + 1].from] + at[runs[r + 1].to]) / 2;
        // The frequency from the crossings inside the run, away from its uneven ends.
        const std::size_t a = run.from + 1;
        // A run has at least three half-periods here, so b is greater than a and the division
        // below is sound. Eight half-periods over 400 samples are 4 cycles in 1/120 s, 480 Hz.
        const std::size_t b = run.to - 1;
        const double hz = (static_cast<double>(b - a) / 2) / ((at[b] - at[a]) / kRate);
        tune.tones.push_back({hz, (stop - start) * 1000 / kRate});
    }
    return tune;
}

std::ostream& operator<<(std::ostream& out, const MeasuredTune& tune)
{
    // The fixed format and three decimals stay set on the stream after this call.
    out << std::fixed << std::setprecision(3) << "sound " << tune.Ms() << " ms from sample " << tune.first << ", "
        << tune.silentInside << " silent samples inside;";
    for (const auto& tone : tune.tones) out << " " << tone.hz << " Hz " << tone.ms << " ms;";
    return out;
}

std::vector<std::int16_t> ReadWav(const std::filesystem::path& path)
{
    const std::string f = ReadAll(path);
    if (f.size() < 12 || f.compare(0, 4, "RIFF") != 0 || f.compare(8, 4, "WAVE") != 0) return {};
    bool pcm16mono48k = false;
    for (std::size_t at = 12; at + 8 <= f.size();) {
        const std::string id = f.substr(at, 4);
        const std::size_t size = Get32(f, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= f.size()) {
            // Each 32-bit read covers two 16-bit fields: format tag and channel count in the
            // first, block align and bits per sample in the last.
            pcm16mono48k = (Get32(f, body) & 0xFFFF) == 1 && (Get32(f, body) >> 16) == 1 &&
                           Get32(f, body + 4) == kRate && (Get32(f, body + 12) >> 16) == 16;
        } else if (id == "data") {
            // The format chunk must come before the data; a data chunk cut short by the end of the
            // file also gives an empty result.
            if (!pcm16mono48k || body + size > f.size()) return {};
            return SamplesOf(f.data() + body, size);
        }
        // Chunks are padded to even length: one of 5 bytes is followed by the next after 6.
        at = body + size + (size & 1);
    }
    return {};
}

std::vector<std::int16_t> ReadRaw(const std::filesystem::path& path)
{
    const std::string f = ReadAll(path);
    return SamplesOf(f.data(), f.size());
}

}  // namespace kvizor::audio_test

/*
 * Reads a WAV recording and finds the tones in it. ReadWav delivers the samples; TonesOf cuts them
 * into sounding stretches at samples of value zero and notes where the sign changes. Split divides
 * those crossings by pitch, and Fit lays a straight line through each group. The slope of a line
 * gives the frequency, and the point where two neighbouring lines meet gives the boundary between
 * their tones.
 */
#include "tone_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kvizor::bench {
namespace {

std::uint32_t Get32(const unsigned char* p)
{
    // Little-endian. The top byte is widened to unsigned first, since as an int a shift by 24
    // could run into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

struct Line {  // position of crossing k = a + k * h, in samples
    double a = 0;
    double h = 0;
};

// Least squares over crossings [first, last] of `positions`, indexed by their half-cycle number.
Line Fit(const std::vector<double>& positions, std::size_t first, std::size_t last)
{
    // The slope h is the half-period in samples. Crossings 9.5, 19.5 and 29.5 at k = 0, 1, 2 give
    // h = (3 * 78.5 - 3 * 58.5) / 6 = 10 and a = (58.5 - 30) / 3 = 9.5.
    const double n = static_cast<double>(last - first + 1);
    double sk = 0, sp = 0, skk = 0, skp = 0;
    for (std::size_t k = first; k <= last; ++k) {
        const double kk = static_cast<double>(k);
        sk += kk;
        sp += positions[k];
        skk += kk * kk;
        skp += kk * positions[k];
    }
    const double denominator = n * skk - sk * sk;
    // One point has no slope, and the division below would be by zero.
    if (n < 2 || denominator == 0) return {positions[first], 0};
    const double h = (n * skp - sk * sp) / denominator;
    return {(sp - h * sk) / n, h};
}

struct Span {
    std::size_t first;  // crossing indices, inclusive
    std::size_t last;
};

// Splits the crossings of one sounding stretch where the half-period changes for good.
std::vector<Span> Split(const std::vector<double>& positions)
{
    std::vector<Span> spans;
    // Without two crossings there is no half-period to measure; TonesOf then reports the stretch
    // with frequency 0.
    if (positions.size() < 2) return spans;
    const auto halfPeriod = [&](std::size_t k) { return positions[k + 1] - positions[k]; };
    // Crossings fall midway between samples, so measured half-periods are whole numbers: a true
    // 22.5 shows as 22 or 23. The floor of 1.5 samples absorbs that; from 18.75 samples up the 8
    // percent is larger, so a mean of 50 allows 4.
    const auto tolerance = [](double mean) { return std::max(1.5, 0.08 * mean); };
    constexpr std::size_t kLookAhead = 4;

    std::size_t start = 0;
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t k = 0; k + 1 < positions.size(); ++k) {
        const double d = halfPeriod(k);
        // The mean is not used for a judgement until four half-periods have gone into it.
        if (count >= 4) {
            const double mean = sum / static_cast<double>(count);
            if (std::abs(d - mean) > tolerance(mean)) {
                // A new pitch when the half-periods after this one agree with each other, not with the old.
                bool changed = k + 1 + kLookAhead < positions.size();
                double ahead = 0;
                // With a mean of 50, a half-period of 44 followed by four of 40 is a change. If
                // 50s follow instead, the 44 is merely left out of the mean. Too near the end to
                // look four ahead, nothing is split.
                for (std::size_t j = 1; changed && j <= kLookAhead; ++j) ahead += halfPeriod(k + j);
                ahead /= kLookAhead;
                for (std::size_t j = 1; changed && j <= kLookAhead; ++j)
                    changed = std::abs(halfPeriod(k + j) - ahead) <= tolerance(ahead) &&
                              std::abs(halfPeriod(k + j) - mean) > tolerance(mean);
                if (changed) {
                    // Half-period k runs from crossing k to k + 1, so the old pitch ends on the
                    // first of them and the new one starts on the second.
                    spans.push_back({start, k});
                    start = k + 1;
                    sum = 0;
                    count = 0;
                }
                continue;  // the half-period the change falls in belongs to neither pitch
            }
        }
        sum += d;
        ++count;
    }
    spans.push_back({start, positions.size() - 1});
    return spans;
}

}  // namespace

std::optional<Recording> ReadWav(const std::filesystem::path& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file: " + path.string();
        return std::nullopt;
    }
    Recording recording;
    bool format = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = Get32(&bytes[at + 4]);
        const unsigned char* body = &bytes[at + 8];
        // A chunk that claims more bytes than the file holds is cut to what is there.
        const std::size_t available = std::min<std::size_t>(size, bytes.size() - at - 8);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && available >= 16) {
            // In the format chunk, offset 0 holds the encoding (1 is PCM), 2 the channels, 4 the
            // sample rate and 14 the bits per sample.
            if (Get16(body) != 1 || Get16(body + 2) != 1 || Get16(body + 14) != 16) {
                error = "not 16-bit mono PCM: " + path.string();
                return std::nullopt;
            }
            recording.sampleRate = static_cast<int>(Get32(body + 4));
            format = true;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            recording.samples.resize(available / 2);
            for (std::size_t i = 0; i < recording.samples.size(); ++i)
                recording.samples[i] = static_cast<std::int16_t>(Get16(body + 2 * i));
        }
        // Chunks are padded to an even length: a body of 5 bytes moves the position by 8 + 5 + 1 =
        // 14.
        at += 8 + size + (size & 1);
    }
    if (!format || recording.sampleRate <= 0) {
        error = "no format chunk: " + path.string();
        return std::nullopt;
    }
    return recording;
}

std::vector<ToneSegment> TonesOf(std::span<const std::int16_t> samples, int sampleRate)
{
    std::vector<ToneSegment> tones;
    // The sample rate divides here, so it must be positive; ReadWav lets no other through.
    const double msPerSample = 1000.0 / sampleRate;
    std::size_t i = 0;
    while (i < samples.size()) {
        while (i < samples.size() && samples[i] == 0) ++i;
        if (i == samples.size()) break;
        // One sounding stretch: [begin, end). A tone starts on the sample the output was told of it.
        const std::size_t begin = i;
        std::vector<double> crossings;
        // A change of sign between samples i - 1 and i is placed halfway, at i - 0.5. One sample
        // of exactly zero ends the stretch.
        for (++i; i < samples.size() && samples[i] != 0; ++i)
            if ((samples[i] > 0) != (samples[i - 1] > 0)) crossings.push_back(static_cast<double>(i) - 0.5);
        const std::size_t end = i;

        const auto spans = Split(crossings);
        if (spans.empty()) {
            tones.push_back({begin * msPerSample, end * msPerSample, 0});
            continue;
        }
        std::vector<Line> lines;
        for (const Span& s : spans) {
            // Crossings next to a change are left out of the fit.
            const std::size_t trim = s.last - s.first >= 8 ? 2 : 0;
            // Two crossings are dropped at both ends of a span of nine or more, which leaves at
            // least five to fit.
            lines.push_back(Fit(crossings, s.first + trim, s.last - trim));
        }
        double start = static_cast<double>(begin);
        for (std::size_t s = 0; s < spans.size(); ++s) {
            double stop = static_cast<double>(end);
            if (s + 1 < spans.size()) {
                const Line& a = lines[s];
                const Line& b = lines[s + 1];
                // The boundary may lie at most one half-period beyond the crossings on either side
                // of the change. Crossings rise, so lo stays below hi, as std::clamp requires.
                const double lo = crossings[spans[s].last] - a.h;
                const double hi = crossings[spans[s + 1].first] + b.h;
                if (a.h != b.h) {
                    const double k = (b.a - a.a) / (a.h - b.h);
                    stop = std::clamp(a.a + k * a.h, lo, hi);
                } else {
                    // Parallel lines have no meeting point, so the middle of the gap serves.
                    stop = (crossings[spans[s].last] + crossings[spans[s + 1].first]) / 2;
                }
            }
            // A cycle is two half-periods: h = 50 at 44100 samples a second is 441 Hz.
            const double frequency = lines[s].h > 0 ? sampleRate / (2 * lines[s].h) : 0;
            tones.push_back({start * msPerSample, stop * msPerSample, frequency});
            start = stop;
        }
    }
    return tones;
}

}  // namespace kvizor::bench

// Measures a recorded tune: where it sounds, the silent samples inside it, and each
// tone's frequency and length, from the wave's zero crossings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <vector>

namespace kvizor::audio_test {

inline constexpr int kRate = 48000;

struct MeasuredTone {
    double hz = 0;
    double ms = 0;
};

struct MeasuredTune {
    long long first = -1;        // first sounding sample, -1 when all is silent
    long long end = -1;          // one past the last sounding sample
    long long silentInside = 0;  // zero samples between first and end
    std::vector<MeasuredTone> tones;

    double Ms() const { return first < 0 ? 0 : static_cast<double>(end - first) * 1000 / kRate; }
};

// A tone is a run of half-periods of one length (within a sample and a half); the one or
// two half-periods at a change of pitch are shared out between the tones either side.
MeasuredTune MeasureTune(std::span<const std::int16_t> samples);

std::ostream& operator<<(std::ostream& out, const MeasuredTune& tune);

// The samples of a 16-bit mono 48 kHz WAV file; empty when it is not one.
std::vector<std::int16_t> ReadWav(const std::filesystem::path& path);
// Raw 16-bit little-endian samples.
std::vector<std::int16_t> ReadRaw(const std::filesystem::path& path);

}  // namespace kvizor::audio_test

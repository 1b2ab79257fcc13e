// The tones a speaker sounded, read back from its recording: where each tone starts
// and ends and what it sounds, from the zero crossings of the square wave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvizor::bench {

struct ToneSegment {
    double startMs = 0;  // from the first sample of the recording
    double endMs = 0;
    double frequencyHz = 0;

    double LengthMs() const { return endMs - startMs; }
};

struct Recording {
    int sampleRate = 0;
    std::vector<std::int16_t> samples;
};

// A 16-bit mono PCM WAV file; nullopt (and `error`) when it is not one.
std::optional<Recording> ReadWav(const std::filesystem::path& path, std::string& error);

// Tones in sample order. Between two tones that follow without a gap, the boundary is
// where the two phase lines, fitted to each tone's crossings, meet.
std::vector<ToneSegment> TonesOf(std::span<const std::int16_t> samples, int sampleRate);

}  // namespace kvizor::bench

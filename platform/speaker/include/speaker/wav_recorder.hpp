// A recording of the speaker: 16-bit mono PCM in a WAV file, the samples the writer
// thread renders, silences included, so the file is a real-time record of the run.
#pragma once

#include "speaker/audio_stream.hpp"

#include <memory>
#include <string>

namespace kvizor::platform {

class WavRecorder final : public PcmSink {
public:
    // Null when the file cannot be made or may not be written (recording_file.hpp);
    // `problem` then says why, in a few words.
    static std::unique_ptr<WavRecorder> Create(const std::string& path, std::string& problem);
    ~WavRecorder() override;

    bool Write(std::span<const std::int16_t> samples) override;
    // Zero samples are zero bytes: the file is made that much longer, with nothing
    // written, so an hour of silence costs what a second does.
    bool WriteSilence(long long count) override;

private:
    explicit WavRecorder(int fd);
    bool WriteHeader();

    int fd_;
    long long samplesWritten_ = 0;
};

}  // namespace kvizor::platform

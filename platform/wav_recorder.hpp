// A recording of the speaker as it plays: 16-bit mono PCM in a WAV file, its samples
// laid down in real time between one change of the speaker and the next.
#pragma once

#include "speaker.hpp"

#include <memory>
#include <string>

namespace kvizor::platform {

class WavRecorder final : public ToneOutput {
public:
    static std::unique_ptr<WavRecorder> Open(const std::string& path);
    ~WavRecorder() override;

    void Sound(std::uint32_t divisor) override;
    void Quiet() override;
    void Close() override;

private:
    explicit WavRecorder(int fd);
    void RecordUntilNow();
    void WriteHeader();

    int fd_;
    SquareWave wave_;
    long long startNanos_;
    long long samplesWritten_ = 0;
};

}  // namespace kvizor::platform

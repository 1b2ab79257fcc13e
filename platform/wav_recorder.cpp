#include "wav_recorder.hpp"

#include <array>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace kvizor::platform {
namespace {

long long MonotonicNanos()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void Put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

std::unique_ptr<WavRecorder> WavRecorder::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    auto recorder = std::unique_ptr<WavRecorder>(new WavRecorder(fd));
    recorder->WriteHeader();
    return recorder;
}

WavRecorder::WavRecorder(int fd) : fd_(fd), startNanos_(MonotonicNanos()) {}

WavRecorder::~WavRecorder() { Close(); }

void WavRecorder::Sound(std::uint32_t divisor)
{
    RecordUntilNow();
    wave_.SetDivisor(divisor);
}

void WavRecorder::Quiet()
{
    RecordUntilNow();
    wave_.SetDivisor(0);
}

void WavRecorder::Close()
{
    if (fd_ < 0) return;
    RecordUntilNow();
    ::close(fd_);
    fd_ = -1;
}

void WavRecorder::RecordUntilNow()
{
    if (fd_ < 0) return;
    const long long elapsed = MonotonicNanos() - startNanos_;
    const long long due = elapsed * SquareWave::kSampleRate / 1'000'000'000;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(due > samplesWritten_ ? due - samplesWritten_ : 0));
    if (samples.empty()) return;
    wave_.Render(samples);
    std::vector<unsigned char> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) Put16(&bytes[2 * i], static_cast<std::uint16_t>(samples[i]));
    if (::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(44 + samplesWritten_ * 2)) < 0) return;
    samplesWritten_ += static_cast<long long>(samples.size());
    WriteHeader();  // kept true after every change, so a recording cut short still plays
}

void WavRecorder::WriteHeader()
{
    std::array<unsigned char, 44> h{};
    const auto dataBytes = static_cast<std::uint32_t>(samplesWritten_ * 2);
    std::memcpy(&h[0], "RIFF", 4);
    Put32(&h[4], 36 + dataBytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    Put32(&h[16], 16);
    Put16(&h[20], 1);  // PCM
    Put16(&h[22], 1);  // mono
    Put32(&h[24], SquareWave::kSampleRate);
    Put32(&h[28], SquareWave::kSampleRate * 2);
    Put16(&h[32], 2);
    Put16(&h[34], 16);
    std::memcpy(&h[36], "data", 4);
    Put32(&h[40], dataBytes);
    [[maybe_unused]] const ssize_t n = ::pwrite(fd_, h.data(), h.size(), 0);
}

}  // namespace kvizor::platform

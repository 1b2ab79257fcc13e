/*
 * Records 16-bit mono samples into a WAV file. Create opens the file and writes a header for no
 * samples; Write and WriteSilence add data behind the 44 header bytes and then rewrite the header
 * to match. Both rely on samplesWritten_, which gives the next write offset as well as the sizes
 * in the header, and which grows only once the data is in place.
 */
#include "speaker/wav_recorder.hpp"

#include "speaker/recording_file.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace kvizor::platform {
namespace {

// Lowest byte first, as RIFF wants it: 0x01020304 is stored as 04 03 02 01.
void Put32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// A write may take only part of the data, so the rest is tried again from where it stopped. A
// write of 0 bytes counts as failure, or the loop might never end.
bool WriteAll(int fd, const unsigned char* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// 2147483629 samples make a RIFF size of 36 + 4294967258 = 4294967294; one sample more would
// overflow 32 bits.
constexpr long long kMaxSamples = (std::numeric_limits<std::uint32_t>::max() - 36) / 2;  // what RIFF sizes can say

}  // namespace

std::unique_ptr<WavRecorder> WavRecorder::Create(const std::string& path, std::string& problem)
{
    auto file = OpenRecordingFile(path);
    if (file.fd < 0) {
        problem = std::move(file.problem);
        return nullptr;
    }
    // The recorder owns the descriptor from here, so the failure below closes it too.
    auto recorder = std::unique_ptr<WavRecorder>(new WavRecorder(file.fd));
    // Cleared because a write of 0 bytes fails without setting errno, and an old value would give
    // a wrong reason.
    errno = 0;
    if (!recorder->WriteHeader()) {
        problem = errno != 0 ? std::strerror(errno) : "the file takes no more";
        return nullptr;
    }
    return recorder;
}

WavRecorder::WavRecorder(int fd) : fd_(fd) {}

WavRecorder::~WavRecorder()
{
    WriteHeader();
    ::close(fd_);
}

bool WavRecorder::Write(std::span<const std::int16_t> samples)
{
    if (samplesWritten_ + static_cast<long long>(samples.size()) > kMaxSamples) return false;
    std::vector<unsigned char> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) Put16(&bytes[2 * i], static_cast<std::uint16_t>(samples[i]));
    // On failure the count stays as it was, so the next chunk goes to the same offset.
    if (!WriteAll(fd_, bytes.data(), bytes.size(), static_cast<off_t>(44 + samplesWritten_ * 2))) return false;
    samplesWritten_ += static_cast<long long>(samples.size());
    return WriteHeader();  // kept true after every chunk, so a recording cut short still plays
}

bool WavRecorder::WriteSilence(long long count)
{
    if (samplesWritten_ + count > kMaxSamples) return false;
    // Growing the file fills it with zero bytes, which are silent samples, so none need to be
    // written.
    if (ftruncate(fd_, static_cast<off_t>(44 + (samplesWritten_ + count) * 2)) != 0) return false;
    samplesWritten_ += count;
    return WriteHeader();
}

bool WavRecorder::WriteHeader()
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
    return WriteAll(fd_, h.data(), h.size(), 0);
}

}  // namespace kvizor::platform

/*
 * Writes 16-bit mono samples to a WAV file whose header is brought up to date after each chunk.
 * Create opens and checks the file and writes a header for no samples; Write and WriteSilence then
 * append at a place worked out from samplesWritten_, and the destructor writes the header once
 * more and closes the file. Since samplesWritten_ gives both the next offset and the sizes in the
 * header, it grows only after the data is in place.
 */
#include "platform/wav_recorder.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvizor::platform {
namespace {

void Put32(unsigned char* p, std::uint32_t v)
{
    // Lowest byte first whatever the machine's own order, as WAV requires: 0x01020304 becomes 04
    // 03 02 01.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Writes at a given offset without using the file position, so the header at 0 can be rewritten
// between chunks with no seeking back. False means that part of the data may already be in the
// file.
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

// Whether the path's folder is writable by everyone and sticky, as /tmp is.
bool InSharedFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    // "take.wav" is looked up in ".", "/take.wav" in "/", and "/tmp/take.wav" in "/tmp".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
}

// The RIFF size counts 36 header bytes besides the data, all in 32 bits: 2147483629 samples give
// 4294967294, and one more would overflow.
constexpr long long kMaxSamples = (std::numeric_limits<std::uint32_t>::max() - 36) / 2;  // what RIFF sizes can say

}  // namespace

std::unique_ptr<WavRecorder> WavRecorder::Create(const std::string& path, std::string& refusal)
{
    // Only a regular file is recorded to: a FIFO or a device named by mistake would hold
    // the program up or take the samples elsewhere. It is emptied once known to be one.
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC;
    if (InSharedFolder(path)) flags |= O_NOFOLLOW;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        // Other failures to open leave refusal as the caller passed it.
        if (errno == ELOOP && (flags & O_NOFOLLOW))
            refusal = "not recording to " + path + ": it is a symbolic link in a folder that others can write to";
        return nullptr;
    }
    struct stat st {};
    // The order matters: the type is checked before ftruncate, and O_NONBLOCK, needed only so that
    // the open could not wait, is dropped last.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // From here the recorder owns fd, so a failed header needs no close of its own: the destructor
    // does it.
    auto recorder = std::unique_ptr<WavRecorder>(new WavRecorder(fd));
    if (!recorder->WriteHeader()) return nullptr;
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
    // A chunk that would pass the limit is refused whole, before a byte of it is written.
    if (samplesWritten_ + static_cast<long long>(samples.size()) > kMaxSamples) return false;
    std::vector<unsigned char> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) Put16(&bytes[2 * i], static_cast<std::uint16_t>(samples[i]));
    // After 1000 samples the next chunk starts at byte 44 + 2000 = 2044. If it fails halfway,
    // samplesWritten_ stays put and the next chunk goes over the same place.
    if (!WriteAll(fd_, bytes.data(), bytes.size(), static_cast<off_t>(44 + samplesWritten_ * 2))) return false;
    samplesWritten_ += static_cast<long long>(samples.size());
    return WriteHeader();  // kept true after every chunk, so a recording cut short still plays
}

bool WavRecorder::WriteSilence(long long count)
{
    if (samplesWritten_ + count > kMaxSamples) return false;
    // Lengthening the file fills it with zero bytes, which are silence in signed samples, so no
    // data has to be written. The count must not be negative, or the file would be cut shorter.
    if (ftruncate(fd_, static_cast<off_t>(44 + (samplesWritten_ + count) * 2)) != 0) return false;
    samplesWritten_ += count;
    return WriteHeader();
}

bool WavRecorder::WriteHeader()
{
    std::array<unsigned char, 44> h{};
    const auto dataBytes = static_cast<std::uint32_t>(samplesWritten_ * 2);
    std::memcpy(&h[0], "RIFF", 4);
    // The size leaves out the 8 bytes up to and including itself: 1000 samples make 2000 data
    // bytes and 2036 here.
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

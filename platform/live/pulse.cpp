// The PulseAudio device, through the simple API of libpulse-simple.
#include "../audio_devices.hpp"
#include "library.hpp"

#include <pulse/simple.h>

#include <cstdlib>

namespace kvizor::platform {
namespace {

using live::Bind;

constexpr unsigned kRate = SquareWave::kSampleRate;

// One channel of 16-bit samples makes two bytes a frame: at 48000 Hz, 30 ms would be 48 * 30 * 2 =
// 2880 bytes.
constexpr std::uint32_t BytesOf(unsigned ms) { return kRate / 1000 * ms * 2; }

struct PulseApi {
    decltype(&pa_simple_new) simpleNew;
    decltype(&pa_simple_write) write;
    decltype(&pa_simple_get_latency) latency;
    decltype(&pa_simple_free) free;
};

// Tries the library once; a missing library or function leaves null for good, and OpenPulseSink
// then gives no sink.
const PulseApi* Pulse()
{
    static const PulseApi* const api = []() -> const PulseApi* {
        static PulseApi a{};
        void* library = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library || !Bind(library, "pa_simple_new", a.simpleNew) || !Bind(library, "pa_simple_write", a.write) ||
            !Bind(library, "pa_simple_get_latency", a.latency) || !Bind(library, "pa_simple_free", a.free)) {
            return nullptr;
        }
        return &a;
    }();
    return api;
}

// Owns the stream and frees it on destruction.
class PulseSink final : public PcmSink {
public:
    PulseSink(const PulseApi& api, pa_simple* stream) : api_(api), stream_(stream) {}
    ~PulseSink() override { api_.free(stream_); }

    bool Write(std::span<const std::int16_t> samples) override
    {
        int error = 0;
        // pa_simple_write counts in bytes and takes the whole block before it returns, so no loop
        // over partial writes is needed.
        return api_.write(stream_, samples.data(), samples.size_bytes(), &error) == 0;
    }

    std::chrono::nanoseconds Latency() override
    {
        int error = 0;
        const pa_usec_t usec = api_.latency(stream_, &error);
        // The library reports failure as the largest pa_usec_t, which must not pass for a real
        // delay; it becomes zero.
        return usec == static_cast<pa_usec_t>(-1) ? std::chrono::nanoseconds{} : std::chrono::microseconds(usec);
    }

private:
    const PulseApi& api_;
    pa_simple* stream_;
};
}  // namespace

bool PulseBuilt() { return true; }

void SilenceAudioLibraries()
{
    // Unless told otherwise, the client library logs to standard error, e.g. when
    // XDG_RUNTIME_DIR is unusable; its syslog target never writes to a console. Set
    // here, on the main thread, before the writer thread loads the library.
    if (!std::getenv("PULSE_LOG_SYSLOG") && !std::getenv("PULSE_LOG_JOURNAL")) setenv("PULSE_LOG_SYSLOG", "1", 0);
}

std::unique_ptr<PcmSink> OpenPulseSink()
{
    const PulseApi* api = Pulse();
    if (!api) return nullptr;
    const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    // All ones leaves the choice to the server; fragsize below matters only for recording.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = BytesOf(kDeviceBufferMs);
    // Playback starts once this much is queued, while tlength is the fill the server aims to keep.
    attr.prebuf = BytesOf(kDeviceStartMs);
    attr.minreq = BytesOf(kDevicePeriodMs);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    // The null server and device names select the defaults, the null channel map the standard one
    // for mono.
    pa_simple* stream =
        api->simpleNew(nullptr, "Kvizor", PA_STREAM_PLAYBACK, nullptr, "PC speaker", &format, nullptr, &attr, &error);
    if (stream) return std::make_unique<PulseSink>(*api, stream);
    return nullptr;
}

}  // namespace kvizor::platform

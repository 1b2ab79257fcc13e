// The ALSA device, through libasound.
#include "library.hpp"
#include "platform/audio_devices.hpp"

#include <alsa/asoundlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kvizor::platform {
namespace {

using live::Bind;

constexpr unsigned kRate = SquareWave::kSampleRate;

// Entry points of libasound, filled in by Alsa(). decltype takes each signature from the header
// without using the function itself, so the table does not need the library at link time.
struct AlsaApi {
    decltype(&snd_pcm_open) open;
    decltype(&snd_pcm_nonblock) nonblock;
    decltype(&snd_pcm_close) close;
    decltype(&snd_pcm_hw_params_malloc) hwMalloc;
    decltype(&snd_pcm_hw_params_free) hwFree;
    decltype(&snd_pcm_hw_params_any) hwAny;
    decltype(&snd_pcm_hw_params_set_rate_resample) hwResample;
    decltype(&snd_pcm_hw_params_set_access) hwAccess;
    decltype(&snd_pcm_hw_params_set_format) hwFormat;
    decltype(&snd_pcm_hw_params_set_channels) hwChannels;
    decltype(&snd_pcm_hw_params_set_rate) hwRate;
    decltype(&snd_pcm_hw_params_set_period_time_near) hwPeriodTime;
    decltype(&snd_pcm_hw_params_set_buffer_time_near) hwBufferTime;
    decltype(&snd_pcm_hw_params_get_period_size) hwPeriodSize;
    decltype(&snd_pcm_hw_params) hwParams;
    decltype(&snd_pcm_sw_params_malloc) swMalloc;
    decltype(&snd_pcm_sw_params_free) swFree;
    decltype(&snd_pcm_sw_params_current) swCurrent;
    decltype(&snd_pcm_sw_params_set_start_threshold) swStartThreshold;
    decltype(&snd_pcm_sw_params_set_avail_min) swAvailMin;
    decltype(&snd_pcm_sw_params) swParams;
    decltype(&snd_pcm_writei) writei;
    decltype(&snd_pcm_recover) recover;
    decltype(&snd_pcm_delay) delay;
};

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Loads the library on the first call and gives the same table, or null, ever after. The
// initialiser of a function static runs once even when threads race, and a failed load is not
// tried again. The library stays loaded, since the table points into it.
const AlsaApi* Alsa()
{
    static const AlsaApi* const api = []() -> const AlsaApi* {
        static AlsaApi a{};
        void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
        if (!library || !Bind(library, "snd_lib_error_set_handler", setErrorHandler)) return nullptr;
        // Before any other call: without it the library prints its errors on standard error.
        setErrorHandler(IgnoreAlsaError);
        // The chain stops at the first name that is missing, and the half-filled table is then
        // withheld.
        const bool bound =
            Bind(library, "snd_pcm_open", a.open) && Bind(library, "snd_pcm_nonblock", a.nonblock) &&
            Bind(library, "snd_pcm_close", a.close) && Bind(library, "snd_pcm_hw_params_malloc", a.hwMalloc) &&
            Bind(library, "snd_pcm_hw_params_free", a.hwFree) && Bind(library, "snd_pcm_hw_params_any", a.hwAny) &&
            Bind(library, "snd_pcm_hw_params_set_rate_resample", a.hwResample) &&
            Bind(library, "snd_pcm_hw_params_set_access", a.hwAccess) &&
            Bind(library, "snd_pcm_hw_params_set_format", a.hwFormat) &&
            Bind(library, "snd_pcm_hw_params_set_channels", a.hwChannels) &&
            Bind(library, "snd_pcm_hw_params_set_rate", a.hwRate) &&
            Bind(library, "snd_pcm_hw_params_set_period_time_near", a.hwPeriodTime) &&
            Bind(library, "snd_pcm_hw_params_set_buffer_time_near", a.hwBufferTime) &&
            Bind(library, "snd_pcm_hw_params_get_period_size", a.hwPeriodSize) &&
            Bind(library, "snd_pcm_hw_params", a.hwParams) && Bind(library, "snd_pcm_sw_params_malloc", a.swMalloc) &&
            Bind(library, "snd_pcm_sw_params_free", a.swFree) &&
            Bind(library, "snd_pcm_sw_params_current", a.swCurrent) &&
            Bind(library, "snd_pcm_sw_params_set_start_threshold", a.swStartThreshold) &&
            Bind(library, "snd_pcm_sw_params_set_avail_min", a.swAvailMin) &&
            Bind(library, "snd_pcm_sw_params", a.swParams) && Bind(library, "snd_pcm_writei", a.writei) &&
            Bind(library, "snd_pcm_recover", a.recover) && Bind(library, "snd_pcm_delay", a.delay);
        return bound ? &a : nullptr;
    }();
    return api;
}

// Owns the open PCM handle and closes it on destruction. The table behind api_ is static in
// Alsa(), so the reference stays valid for the sink's life.
class AlsaSink final : public PcmSink {
public:
    AlsaSink(const AlsaApi& api, snd_pcm_t* pcm) : api_(api), pcm_(pcm) {}
    ~AlsaSink() override { api_.close(pcm_); }

    // Returns true once every sample is taken, or false after an error that recover cannot clear.
    // A write may take fewer frames than offered; with one channel a frame is one sample, so 200
    // taken out of 480 leaves a span of 280 for the next pass.
    bool Write(std::span<const std::int16_t> samples) override
    {
        while (!samples.empty()) {
            const snd_pcm_sframes_t n = api_.writei(pcm_, samples.data(), samples.size());
            if (n >= 0) {
                samples = samples.subspan(static_cast<std::size_t>(n));
                continue;
            }
            // An underrun, a suspend or a signal is recoverable; anything else is the end.
            if (api_.recover(pcm_, static_cast<int>(n), 1) < 0) return false;
        }
        return true;
    }

    std::chrono::nanoseconds Latency() override
    {
        snd_pcm_sframes_t frames = 0;
        // A failed query or a negative delay, as may follow an underrun, counts as no latency.
        if (api_.delay(pcm_, &frames) < 0 || frames < 0) return {};
        // Multiplied before dividing to keep the fraction: 1440 frames at 48000 Hz would give
        // 30,000,000 ns.
        return std::chrono::nanoseconds(frames * 1'000'000'000LL / kRate);
    }

private:
    const AlsaApi& api_;
    snd_pcm_t* pcm_;
};

// Sets the hardware parameters, then the software ones, which need the period size the hardware
// settled on. hwAny starts from all the device can do, each setter narrows that, and hwParams
// installs the result; a refusal anywhere ends the chain.
bool ConfigureAlsa(const AlsaApi& a, snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* hw = nullptr;
    if (a.hwMalloc(&hw) < 0) return false;
    // The two "near" calls write back the values the device settled on, so these cannot be
    // constants. A 30 ms buffer with a 10 ms period would ask for 40000 microseconds.
    unsigned bufferUs = kDeviceBufferMs * 1000 + kDevicePeriodMs * 1000;  // room for one more period
    unsigned periodUs = kDevicePeriodMs * 1000;
    int dir = 0;
    snd_pcm_uframes_t period = 0;
    const bool hwSet = a.hwAny(pcm, hw) >= 0 && a.hwResample(pcm, hw, 1) >= 0 &&
                       a.hwAccess(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                       a.hwFormat(pcm, hw, SND_PCM_FORMAT_S16) >= 0 && a.hwChannels(pcm, hw, 1) >= 0 &&
                       a.hwRate(pcm, hw, kRate, 0) >= 0 && a.hwPeriodTime(pcm, hw, &periodUs, &dir) >= 0 &&
                       a.hwBufferTime(pcm, hw, &bufferUs, &dir) >= 0 && a.hwParams(pcm, hw) >= 0 &&
                       a.hwPeriodSize(hw, &period, &dir) >= 0;
    // Freed before the result is looked at, so that a refusal does not leak it.
    a.hwFree(hw);
    if (!hwSet) return false;
    snd_pcm_sw_params_t* sw = nullptr;
    if (a.swMalloc(&sw) < 0) return false;
    // Left at the full buffer, the start threshold would never be reached at our fill.
    const bool swSet = a.swCurrent(pcm, sw) >= 0 && a.swStartThreshold(pcm, sw, kRate / 1000 * kDeviceStartMs) >= 0 &&
                       a.swAvailMin(pcm, sw, period) >= 0 && a.swParams(pcm, sw) >= 0;
    a.swFree(sw);
    return swSet;
}
}  // namespace

bool AlsaBuilt() { return true; }

// Looks for a playback node by name: pcmC0D0p matches, the capture node pcmC0D0c does not. Without
// /dev/snd the error code takes the failure, the loop has no entries and the answer is false.
bool HasPlaybackCard()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("pcmC") && name.ends_with('p')) return true;
    }
    return false;
}

std::unique_ptr<PcmSink> OpenAlsaSink(const std::string& name)
{
    const AlsaApi* api = Alsa();
    if (!api) return nullptr;
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking, so a device in use does not hold the writer up.
    if (api->open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    // Back to blocking mode, so that Write waits for room instead of failing on a full buffer. No
    // sink owns the handle yet, hence the close by hand.
    if (api->nonblock(pcm, 0) < 0 || !ConfigureAlsa(*api, pcm)) {
        api->close(pcm);
        return nullptr;
    }
    auto sink = std::make_unique<AlsaSink>(*api, pcm);
    // ALSA plays what it is given as it comes (PulseAudio prebuffers by itself): 30 ms of
    // silence first keep 20 to 30 ms in it as the chunks follow one by one.
    const std::vector<std::int16_t> silence(kRate / 1000 * kDeviceBufferMs);
    // On failure the sink's destructor closes the device.
    if (!sink->Write(silence)) return nullptr;
    return sink;
}

}  // namespace kvizor::platform

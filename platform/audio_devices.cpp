/*
 * Opens PulseAudio and ALSA playback streams, as far as each was compiled in, and wraps them as
 * PcmSink objects for 16-bit mono samples. The Open functions set the buffering from the kDevice
 * constants and return null when the library is not built in or the device cannot be used. A sink
 * owns its stream: Write blocks while the device is full, Latency tells how much is still to be
 * heard, and destruction closes the stream without playing out the rest. SilenceAudioLibraries
 * changes settings of the whole process, so it belongs before the first open.
 */
#include "audio_devices.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#ifdef KVIZOR_HAVE_PULSE
#include <pulse/error.h>
#include <pulse/simple.h>
#endif
#ifdef KVIZOR_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace kvizor::platform {
namespace {

constexpr unsigned kRate = SquareWave::kSampleRate;

// Two bytes a sample. At 48000 samples a second, for instance, 10 ms take 48 * 10 * 2 = 960 bytes.
constexpr std::uint32_t BytesOf(unsigned ms) { return kRate / 1000 * ms * 2; }

#ifdef KVIZOR_HAVE_PULSE
class PulseSink final : public PcmSink {
public:
    explicit PulseSink(pa_simple* stream) : stream_(stream) {}
    ~PulseSink() override { pa_simple_free(stream_); }

    bool Write(std::span<const std::int16_t> samples) override
    {
        int error = 0;
        return pa_simple_write(stream_, samples.data(), samples.size_bytes(), &error) == 0;
    }

    std::chrono::nanoseconds Latency() override
    {
        int error = 0;
        const pa_usec_t usec = pa_simple_get_latency(stream_, &error);
        // A failed query counts as nothing left to hear, so nobody waits for it.
        return usec == static_cast<pa_usec_t>(-1) ? std::chrono::nanoseconds{} : std::chrono::microseconds(usec);
    }

private:
    pa_simple* stream_;
};
#endif

#ifdef KVIZOR_HAVE_ALSA
class AlsaSink final : public PcmSink {
public:
    explicit AlsaSink(snd_pcm_t* pcm) : pcm_(pcm) {}
    ~AlsaSink() override { snd_pcm_close(pcm_); }

    bool Write(std::span<const std::int16_t> samples) override
    {
        while (!samples.empty()) {
            // May accept fewer frames than offered, so the rest is offered again. With one channel
            // a frame is one sample, and n counts both.
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples.data(), samples.size());
            if (n >= 0) {
                samples = samples.subspan(static_cast<std::size_t>(n));
                continue;
            }
            // An underrun, a suspend or a signal is recoverable; anything else is the end.
            if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return false;
        }
        return true;
    }

    std::chrono::nanoseconds Latency() override
    {
        snd_pcm_sframes_t frames = 0;
        // After an underrun the delay can be an error or negative; both are reported as zero.
        if (snd_pcm_delay(pcm_, &frames) < 0 || frames < 0) return {};
        return std::chrono::nanoseconds(frames * 1'000'000'000LL / kRate);
    }

private:
    snd_pcm_t* pcm_;
};

// Takes ALSA's error messages and drops them, so that they do not land on the screen.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Sets the format, the buffering and the start threshold on a freshly opened device. False means
// that some step was refused; closing pcm is then left to the caller.
bool ConfigureAlsa(snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = kRate;
    unsigned bufferUs = kDeviceBufferMs * 1000 + kDevicePeriodMs * 1000;  // room for one more period
    unsigned periodUs = kDevicePeriodMs * 1000;
    int dir = 0;
    // The rate has to be met exactly, with ALSA's resampling allowed to help. The period and
    // buffer times may come out as the nearest the device offers, which is why the period is read
    // back below.
    if (snd_pcm_hw_params_any(pcm, hw) < 0 || snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0 || snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0 ||
        snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, &dir) < 0 ||
        snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, &dir) < 0 || snd_pcm_hw_params(pcm, hw) < 0) {
        return false;
    }
    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    // Left at the full buffer, the start threshold would never be reached at our fill.
    return snd_pcm_sw_params_current(pcm, sw) >= 0 &&
           snd_pcm_sw_params_set_start_threshold(pcm, sw, kRate / 1000 * kDeviceStartMs) >= 0 &&
           snd_pcm_sw_params_set_avail_min(pcm, sw, period) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0;
}
#endif

}  // namespace

// Tells what was compiled in, not whether a sound server is running.
bool PulseBuilt()
{
#ifdef KVIZOR_HAVE_PULSE
    return true;
#else
    return false;
#endif
}

bool AlsaBuilt()
{
#ifdef KVIZOR_HAVE_ALSA
    return true;
#else
    return false;
#endif
}

// setenv may not run while another thread reads the environment, so call this before any thread is
// started.
void SilenceAudioLibraries()
{
#ifdef KVIZOR_HAVE_PULSE
    // Unless told otherwise, the client library logs to standard error, e.g. when
    // XDG_RUNTIME_DIR is unusable; its syslog target never writes to a console.
    if (!std::getenv("PULSE_LOG_SYSLOG") && !std::getenv("PULSE_LOG_JOURNAL")) setenv("PULSE_LOG_SYSLOG", "1", 0);
#endif
#ifdef KVIZOR_HAVE_ALSA
    snd_lib_error_set_handler(IgnoreAlsaError);
#endif
}

std::unique_ptr<PcmSink> OpenPulseSink()
{
#ifdef KVIZOR_HAVE_PULSE
    const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    // -1 leaves the choice to the server; fragsize below matters for recording only.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // tlength is the fill the server aims for, prebuf the fill at which playback starts, and
    // minreq the least it asks for at a time.
    attr.tlength = BytesOf(kDeviceBufferMs);
    attr.prebuf = BytesOf(kDeviceStartMs);
    attr.minreq = BytesOf(kDevicePeriodMs);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "Kvizor", PA_STREAM_PLAYBACK, nullptr, "PC speaker", &format, nullptr, &attr, &error);
    if (stream) return std::make_unique<PulseSink>(stream);
#endif
    return nullptr;
}

std::unique_ptr<PcmSink> OpenAlsaSink([[maybe_unused]] const std::string& name)
{
#ifdef KVIZOR_HAVE_ALSA
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking, so a device in use does not hold the writer up.
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    // Back to blocking writes: from here on a full device is meant to hold the writer.
    if (snd_pcm_nonblock(pcm, 0) < 0 || !ConfigureAlsa(pcm)) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    // From here the sink owns pcm, so the failure return below closes it too.
    auto sink = std::make_unique<AlsaSink>(pcm);
    // With nothing in between to read ahead, the device itself holds a period more than
    // the writer keeps ahead of it.
    const std::vector<std::int16_t> silence(kRate / 1000 * (kDeviceStartMs - kDevicePeriodMs));
    // The silence ends one period short of the start threshold, so the device starts once a
    // further period is written. kDeviceStartMs must not be below kDevicePeriodMs, or the unsigned
    // difference wraps.
    if (!sink->Write(silence)) return nullptr;
    return sink;
#else
    return nullptr;
#endif
}

}  // namespace kvizor::platform

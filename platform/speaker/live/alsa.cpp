// The ALSA device, through libasound.
#include "library.hpp"
#include "speaker/audio_devices.hpp"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvizor::platform {
namespace {

using live::Bind;

constexpr unsigned kRate = SquareWave::kSampleRate;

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
    decltype(&snd_pcm_drain) drain;
    decltype(&snd_pcm_state) state;
    decltype(&snd_pcm_wait) wait;
    decltype(&snd_config_update) configUpdate;
    snd_config_t** config;  // the library's own tree, which snd_pcm_open reads
    decltype(&snd_config_search) search;
    decltype(&snd_config_search_definition) searchDefinition;
    decltype(&snd_config_get_string) getString;
    decltype(&snd_config_set_string) setString;
    decltype(&snd_config_delete) remove;
    decltype(&snd_config_iterator_first) first;
    decltype(&snd_config_iterator_next) next;
    decltype(&snd_config_iterator_end) end;
    decltype(&snd_config_iterator_entry) entry;
};

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

const AlsaApi* Alsa()
{
    static const AlsaApi* const api = []() -> const AlsaApi* {
        static AlsaApi a{};
        void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;
        if (!library || !Bind(library, "snd_lib_error_set_handler", setErrorHandler)) return nullptr;
        // Before any other call: without it the library prints its errors on standard error.
        setErrorHandler(IgnoreAlsaError);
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
            Bind(library, "snd_pcm_recover", a.recover) && Bind(library, "snd_pcm_delay", a.delay) &&
            Bind(library, "snd_pcm_drain", a.drain) && Bind(library, "snd_pcm_state", a.state) &&
            Bind(library, "snd_pcm_wait", a.wait) && Bind(library, "snd_config_update", a.configUpdate) &&
            Bind(library, "snd_config", a.config) && Bind(library, "snd_config_search", a.search) &&
            Bind(library, "snd_config_search_definition", a.searchDefinition) &&
            Bind(library, "snd_config_get_string", a.getString) &&
            Bind(library, "snd_config_set_string", a.setString) && Bind(library, "snd_config_delete", a.remove) &&
            Bind(library, "snd_config_iterator_first", a.first) && Bind(library, "snd_config_iterator_next", a.next) &&
            Bind(library, "snd_config_iterator_end", a.end) && Bind(library, "snd_config_iterator_entry", a.entry);
        return bound ? &a : nullptr;
    }();
    return api;
}

class AlsaSink final : public PcmSink {
public:
    AlsaSink(const AlsaApi& api, snd_pcm_t* pcm) : api_(api), pcm_(pcm) {}
    // Closing drops what the device still holds, so it is drained first; for at most as
    // long as a full buffer takes and a little more, so that a device that has stopped
    // does not hold the close up.
    ~AlsaSink() override
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kDeviceBufferMs + 2 * kDevicePeriodMs + 50);
        if (StartDrain()) {
            while (api_.state(pcm_) == SND_PCM_STATE_DRAINING) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0 || api_.wait(pcm_, static_cast<int>(left.count())) < 0) break;
            }
        }
        api_.close(pcm_);
    }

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

    // Asked once the tune is written. The drain starts here: PipeWire, through ALSA's
    // PulseAudio plugin, plays a last part shorter than its period only when the stream
    // drains, and would otherwise play it after a gap, or not at all.
    std::chrono::nanoseconds Latency() override
    {
        snd_pcm_sframes_t frames = 0;
        const bool known = api_.delay(pcm_, &frames) >= 0 && frames >= 0;
        StartDrain();
        return known ? std::chrono::nanoseconds(frames * 1'000'000'000LL / kRate) : std::chrono::nanoseconds();
    }

private:
    // Without blocking; true while the device drains.
    bool StartDrain()
    {
        if (!draining_) draining_ = api_.nonblock(pcm_, 1) >= 0 && api_.drain(pcm_) == -EAGAIN;
        return draining_;
    }

    const AlsaApi& api_;
    snd_pcm_t* pcm_;
    bool draining_ = false;
};

bool ConfigureAlsa(const AlsaApi& a, snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* hw = nullptr;
    if (a.hwMalloc(&hw) < 0) return false;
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

std::optional<std::string> StringAt(const AlsaApi& a, snd_config_t* node, const char* key)
{
    snd_config_t* found = nullptr;
    const char* value = nullptr;
    if (a.search(node, key, &found) < 0 || a.getString(found, &value) < 0 || !value) return std::nullopt;
    return value;
}

// ALSA's PulseAudio plugin adds a hook to ALSA's configuration that, at the first look
// at the configuration for any PCM, loads PulseAudio's client library with some thirty
// more into the program, only to ask whether a server takes clients; if one does, it
// loads the files that make the plugin ALSA's default. The question is asked here in
// the protocol instead, and the hook is turned into ALSA's own loading of those files,
// or taken out, before ALSA runs it.
void AnswerPulseHooks(const AlsaApi& a)
{
    snd_config_t* hooks = nullptr;
    if (a.search(*a.config, "@hooks", &hooks) < 0) return;
    std::optional<bool> answers;
    std::vector<snd_config_t*> unanswered;
    for (auto i = a.first(hooks); i != a.end(hooks); i = a.next(i)) {
        snd_config_t* hook = a.entry(i);
        snd_config_t* func = nullptr;
        const char* name = nullptr;
        if (a.search(hook, "func", &func) < 0 || a.getString(func, &name) < 0 || !name) continue;
        const std::string definition = std::string("hook_func.") + name;
        snd_config_t* defined = nullptr;
        if (a.search(*a.config, definition.c_str(), &defined) < 0 ||
            StringAt(a, defined, "func") != "conf_pulse_hook_load_if_running") {
            continue;
        }
        // The plugin's own hook does nothing inside a PulseAudio server.
        if (!answers) answers = !std::getenv("PULSE_INTERNAL") && PulseServerAnswers();
        if (*answers) {
            a.setString(func, "load");
        } else {
            unanswered.push_back(hook);
        }
    }
    for (snd_config_t* hook : unanswered) a.remove(hook);
}

// Where a PCM of the PulseAudio plugin's type plays, and the PCM it names to fall back on.
struct PulsePcm {
    PulseRoute route;
    std::string fallback;
};

std::optional<PulsePcm> PulsePcmNamed(const AlsaApi& a, const std::string& name)
{
    snd_config_t* definition = nullptr;
    if (a.searchDefinition(*a.config, "pcm", name.c_str(), &definition) < 0) return std::nullopt;
    std::optional<PulsePcm> pulse;
    if (StringAt(a, definition, "type") == "pulse") {
        pulse =
            PulsePcm{{StringAt(a, definition, "server").value_or(""), StringAt(a, definition, "device").value_or("")},
                     StringAt(a, definition, "fallback").value_or("")};
    }
    a.remove(definition);
    return pulse;
}

std::unique_ptr<PcmSink> OpenAlsaPcm(const AlsaApi& api, const std::string& name)
{
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking, so a device in use does not hold the writer up.
    if (api.open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    if (api.nonblock(pcm, 0) < 0 || !ConfigureAlsa(api, pcm)) {
        api.close(pcm);
        return nullptr;
    }
    auto sink = std::make_unique<AlsaSink>(api, pcm);
    // ALSA plays what it is given as it comes (PulseAudio prebuffers by itself): 30 ms of
    // silence first keep 20 to 30 ms in it as the chunks follow one by one.
    const std::vector<std::int16_t> silence(kRate / 1000 * kDeviceBufferMs);
    if (!sink->Write(silence)) return nullptr;
    return sink;
}

std::unique_ptr<PcmSink> OpenConfigured(const AlsaApi& a, const std::string& name, int fallbacks)
{
    if (a.configUpdate() < 0) return nullptr;
    AnswerPulseHooks(a);
    if (const auto pulse = PulsePcmNamed(a, name)) {
        if (auto sink = OpenPulseSink(pulse->route)) return sink;
        // As the plugin does when its server does not answer; a loop of fallbacks ends.
        if (pulse->fallback.empty() || fallbacks >= 8) return nullptr;
        return OpenConfigured(a, pulse->fallback, fallbacks + 1);
    }
    return OpenAlsaPcm(a, name);
}

}  // namespace

bool AlsaBuilt() { return true; }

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
    return api ? OpenConfigured(*api, name, 0) : nullptr;
}

}  // namespace kvizor::platform

/*
 * Turns a sound setting into an output. OpenToneOutput splits the text at its first colon, looks
 * the name up in kChoices and hands the rest to that entry's opener. The openers here pair an
 * output with a refusal text, which stays empty unless a recording was turned down for a stated
 * reason. A setting that matches nothing gives silence, so the caller has an output to play to
 * either way.
 */
#include "platform/tone_outputs.hpp"

#include "platform/audio_devices.hpp"
#include "platform/audio_stream.hpp"
#include "platform/osc_speaker.hpp"
#include "platform/wav_recorder.hpp"

#include <array>

namespace kvizor::platform {
namespace {

class NoOutput final : public ToneOutput {
public:
    void Sound(long long, std::uint32_t) override {}
    void Quiet(long long) override {}
};

OpenedToneOutput Silent() { return {SilentOutput(), {}}; }

OpenedToneOutput Live(SinkOpener open)
{
    // Comes before the opener is handed on, so that the libraries are already silenced when a
    // device is opened through it.
    SilenceAudioLibraries();
    return {StreamingOutput::Live(std::move(open)), {}};
}

OpenedToneOutput OpenAuto(std::string_view, const ToneOutputContext&)
{
    return Live([]() -> std::unique_ptr<PcmSink> {
        if (auto pulse = OpenPulseSink()) return pulse;
        return HasPlaybackCard() ? OpenAlsaSink("default") : nullptr;
    });
}

OpenedToneOutput OpenPulse(std::string_view, const ToneOutputContext&)
{
    return Live([] { return OpenPulseSink(); });
}

OpenedToneOutput OpenAlsa(std::string_view argument, const ToneOutputContext&)
{
    // The lambda keeps its own string, because the argument is only a view into the setting and
    // may be gone by the time the lambda runs.
    return Live(
        [pcm = argument.empty() ? std::string("default") : std::string(argument)] { return OpenAlsaSink(pcm); });
}

OpenedToneOutput OpenWav(std::string_view argument, const ToneOutputContext&)
{
    std::string refusal;
    if (auto recorder = WavRecorder::Create(std::string(argument), refusal))
        return {StreamingOutput::Recording(std::move(recorder)), {}};
    // The refusal may be empty here too: Create gives a reason only for a symbolic link it would
    // not follow.
    return {SilentOutput(), std::move(refusal)};
}

OpenedToneOutput OpenOff(std::string_view, const ToneOutputContext&) { return Silent(); }

constexpr std::array kChoices{
    ToneOutputChoice{"auto", false, OpenAuto},          // PulseAudio, else ALSA's default on a sound card, else silence
    ToneOutputChoice{"off", false, OpenOff},            // silence
    ToneOutputChoice{"pulse", false, OpenPulse},        // PulseAudio only
    ToneOutputChoice{"alsa", true, OpenAlsa},           // ALSA only: "default", or the PCM named
    ToneOutputChoice{"wav", true, OpenWav},             // a recording at the path named
    ToneOutputChoice{"osc", false, OpenOscToneOutput},  // told to the terminal, for kvizor-web's page
};

}  // namespace

std::unique_ptr<ToneOutput> SilentOutput() { return std::make_unique<NoOutput>(); }

std::span<const ToneOutputChoice> ToneOutputChoices() { return kChoices; }

OpenedToneOutput OpenToneOutput(std::string_view setting, const ToneOutputContext& context)
{
    if (setting.empty()) setting = "auto";
    // Only the first colon divides, so "alsa:hw:1,0" gives the name "alsa" and the argument
    // "hw:1,0".
    const auto colon = setting.find(':');
    const std::string_view name = setting.substr(0, colon);
    for (const auto& choice : kChoices) {
        if (choice.name != name) continue;
        // An argument where none is taken spoils the whole setting: "pulse:x" ends in silence, not
        // in PulseAudio.
        if (colon != std::string_view::npos && !choice.takesArgument) break;
        return choice.open(colon == std::string_view::npos ? std::string_view() : setting.substr(colon + 1), context);
    }
    return Silent();
}

}  // namespace kvizor::platform

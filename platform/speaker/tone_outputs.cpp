/*
 * Turns a speaker setting such as "wav:tune.wav" into the output that takes the tones.
 * OpenToneOutput splits the setting, looks the name up in a fixed table and calls that row's
 * opener with the argument. The PulseAudio and ALSA openers only pack up a function that opens the
 * device later, whereas a recording is opened at once, so its failure comes back with the result.
 * A setting that matches no row gives a silent output and a text listing the choices.
 */
#include "speaker/tone_outputs.hpp"

#include "speaker/audio_devices.hpp"
#include "speaker/audio_stream.hpp"
#include "speaker/osc_speaker.hpp"
#include "speaker/wav_recorder.hpp"

#include <array>

namespace kvizor::platform {
namespace {

class NoOutput final : public ToneOutput {
public:
    void Sound(long long, std::uint32_t) override {}
    void Quiet(long long) override {}
};

OpenedToneOutput Silent(std::string problem = {}) { return {SilentOutput(), std::move(problem)}; }

// The opener is handed on, not called here, so a device that is missing leaves the problem text
// empty.
OpenedToneOutput Live(SinkOpener open)
{
    SilenceAudioLibraries();
    return {StreamingOutput::Live(std::move(open)), {}};
}

// A device chosen by name: when it does not open for a tune, the user is told why.
OpenedToneOutput Named(SinkOpener open, std::string whyNot, const ToneOutputContext& context)
{
    // The lambda holds its own copies, so it does not need the context to live on. The text is
    // passed on without being moved out, so a later failure can tell it again.
    return Live([open = std::move(open), whyNot = std::move(whyNot), tell = context.tell] {
        auto sink = open();
        if (!sink && tell) tell(whyNot);
        return sink;
    });
}

OpenedToneOutput OpenAuto(std::string_view, const ToneOutputContext&)
{
    // Unlike Named, this tells the user nothing when no device opens.
    return Live([]() -> std::unique_ptr<PcmSink> {
        if (auto pulse = OpenPulseSink()) return pulse;
        return HasPlaybackCard() ? OpenAlsaSink("default") : nullptr;
    });
}

OpenedToneOutput OpenPulse(std::string_view, const ToneOutputContext& context)
{
    return Named([] { return OpenPulseSink(); },
                 PulseBuilt() ? "silent: no PulseAudio server took the tune" : "silent: built without PulseAudio",
                 context);
}

OpenedToneOutput OpenAlsa(std::string_view argument, const ToneOutputContext& context)
{
    // Both "alsa" and "alsa:" arrive with an empty argument and mean "default".
    std::string pcm = argument.empty() ? std::string("default") : std::string(argument);
    // Built before pcm is moved into the lambda below; afterwards the name would be gone from the
    // message.
    std::string whyNot =
        AlsaBuilt() ? "silent: ALSA could not open the PCM \"" + pcm + "\"" : std::string("silent: built without ALSA");
    return Named([pcm = std::move(pcm)] { return OpenAlsaSink(pcm); }, std::move(whyNot), context);
}

OpenedToneOutput OpenWav(std::string_view argument, const ToneOutputContext&)
{
    if (argument.empty()) return Silent("not recorded: no file named (wav:PATH)");
    std::string problem;
    if (auto recorder = WavRecorder::Create(std::string(argument), problem))
        return {StreamingOutput::Recording(std::move(recorder)), {}};
    return Silent("not recorded: " + problem);
}

OpenedToneOutput OpenOff(std::string_view, const ToneOutputContext&) { return Silent(); }

// The order here is also the order in which NoSuchChoice lists the forms.
constexpr std::array kChoices{
    // PulseAudio, else ALSA's default on a sound card, else silence
    ToneOutputChoice{"auto", false, "auto", OpenAuto},
    ToneOutputChoice{"off", false, "off", OpenOff},              // silence
    ToneOutputChoice{"pulse", false, "pulse", OpenPulse},        // PulseAudio only
    ToneOutputChoice{"alsa", true, "alsa, alsa:PCM", OpenAlsa},  // ALSA only: "default", or the PCM named
    ToneOutputChoice{"wav", true, "wav:PATH", OpenWav},          // a recording at the path named
    ToneOutputChoice{"osc", false, "osc", OpenOscToneOutput},    // told to the terminal, for kvizor-web's page
};

std::string NoSuchChoice()
{
    std::string problem = "silent: no such speaker; the speakers are ";
    for (std::size_t i = 0; i < kChoices.size(); ++i) {
        // With six choices, those at 1 to 4 get a comma in front and the last, at 5, gets " and ".
        if (i > 0) problem += i + 1 < kChoices.size() ? ", " : " and ";
        problem += kChoices[i].forms;
    }
    return problem;
}

}  // namespace

std::unique_ptr<ToneOutput> SilentOutput() { return std::make_unique<NoOutput>(); }

std::span<const ToneOutputChoice> ToneOutputChoices() { return kChoices; }

OpenedToneOutput OpenToneOutput(std::string_view setting, const ToneOutputContext& context)
{
    if (setting.empty()) setting = "auto";
    // Only the first colon splits: "alsa:hw:0,0" gives the name "alsa" and the argument "hw:0,0".
    const auto colon = setting.find(':');
    const std::string_view name = setting.substr(0, colon);
    for (const auto& choice : kChoices) {
        if (choice.name != name) continue;
        // A name that takes no argument but has a colon, as in "off:" or "osc:x", is refused like
        // an unknown one.
        if (colon != std::string_view::npos && !choice.takesArgument) break;
        return choice.open(colon == std::string_view::npos ? std::string_view() : setting.substr(colon + 1), context);
    }
    return Silent(NoSuchChoice());
}

}  // namespace kvizor::platform

// The machine's audio output as a PcmSink: a PulseAudio stream (which also reaches
// PipeWire through pipewire-pulse) or an ALSA PCM, each in a file of its own under
// live/, chosen by the build. The first opening loads the device's library. Opening
// returns null when the device or its library is not there, or the program was built
// without it; nothing is printed either way.
#pragma once

#include "speaker/audio_stream.hpp"

#include <memory>
#include <string>

namespace kvizor::platform {

// What a live device is asked to keep buffered: 30 ms, started at 20 ms, in 10 ms
// periods. The writer hands it each 10 ms chunk once the chunk's time has passed, so the
// sound comes some 20 to 35 ms after the speaker's calls.
inline constexpr unsigned kDeviceBufferMs = 30;
inline constexpr unsigned kDeviceStartMs = 20;  // buffered before it starts to play
inline constexpr unsigned kDevicePeriodMs = 10;

// Whether the program was built with the device (from its library's headers).
bool PulseBuilt();
bool AlsaBuilt();

// Where a PulseAudio stream goes: empty, the server the client library would find and
// that server's default sink.
struct PulseRoute {
    std::string server;  // a server list as in PULSE_SERVER
    std::string sink;
};

std::unique_ptr<PcmSink> OpenPulseSink(const PulseRoute& route = {});
// Whether a server the client library would find takes a client (not whether it plays).
bool PulseServerAnswers();

// ALSA's PCM of that name, e.g. "default". One that ALSA's configuration makes its
// PulseAudio plugin (the default, where that plugin is installed and a server runs) is
// played as a PulseAudio stream to the same server and sink instead: the plugin would
// load PulseAudio's client library, 4 MiB of it, into the program.
std::unique_ptr<PcmSink> OpenAlsaSink(const std::string& pcm);

// Whether the machine has a sound card that plays (a playback PCM under /dev/snd).
// Without one, ALSA's default is tried only when asked for: its library and configuration
// cost 1 MiB, to find no device.
bool HasPlaybackCard();

// Keeps the audio libraries' own messages off the screen. Call on the main thread before
// the first opening: PulseAudio's client reads its log setting from the environment.
void SilenceAudioLibraries();

}  // namespace kvizor::platform

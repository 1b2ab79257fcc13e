// A build without PulseAudio's headers: no PulseAudio device.
#include "platform/audio_devices.hpp"

namespace kvizor::platform {

bool PulseBuilt() { return false; }
void SilenceAudioLibraries() {}
std::unique_ptr<PcmSink> OpenPulseSink() { return nullptr; }

}  // namespace kvizor::platform

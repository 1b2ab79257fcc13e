// A build without PulseAudio's headers: no PulseAudio device.
#include "speaker/audio_devices.hpp"

namespace kvizor::platform {

bool PulseBuilt() { return false; }
void SilenceAudioLibraries() {}
std::unique_ptr<PcmSink> OpenPulseSink(const PulseRoute&) { return nullptr; }
bool PulseServerAnswers() { return false; }

}  // namespace kvizor::platform

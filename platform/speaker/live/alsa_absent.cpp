// A build without ALSA's headers: no ALSA device.
#include "speaker/audio_devices.hpp"

namespace kvizor::platform {

bool AlsaBuilt() { return false; }
std::unique_ptr<PcmSink> OpenAlsaSink(const std::string&) { return nullptr; }
bool HasPlaybackCard() { return false; }

}  // namespace kvizor::platform

// A PulseAudio server of the test's own, in a temporary folder: a null sink "kvz" at
// 48 kHz mono (its monitor then holds exactly the samples the programs send), reached
// through its own socket, and a parec recording of that monitor. The server is either
// PulseAudio itself or PipeWire's pulse server, which most desktops run instead.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvizor::audio_test {

enum class ServerKind { kPulseAudio, kPipeWire };

const char* NameOf(ServerKind kind);  // "pulseaudio", "pipewire"

// Empty when the server of that kind and parec are installed, else what is missing.
std::string MissingPulseTools(ServerKind kind = ServerKind::kPulseAudio);

// Whether ALSA's PulseAudio plugin is installed (Debian's libasound2-plugins), with the
// configuration hook that makes it ALSA's default while a server runs.
bool AlsaPulsePluginInstalled();

class PulseServer {
public:
    // Starts the server and waits until it takes connections; throws std::runtime_error
    // with the server's log when it does not.
    explicit PulseServer(ServerKind kind = ServerKind::kPulseAudio);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    std::string Address() const { return "unix:" + socket_.string(); }
    const std::filesystem::path& Dir() const { return dir_; }
    // To the process that serves the socket, e.g. SIGKILL to make it go away, SIGSTOP to
    // make it hang.
    void Signal(int signal);

private:
    void StartPulseAudio();
    void StartPipeWire();
    [[noreturn]] void Fail(const std::string& what, const std::filesystem::path& log);

    std::filesystem::path dir_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    std::vector<pid_t> helpers_;  // PipeWire's: its bus, the graph and its session manager
};

class MonitorRecording {
public:
    // Records the sink's monitor; returns once the recording has begun.
    explicit MonitorRecording(const PulseServer& server);
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    std::vector<std::int16_t> Stop();

private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

// Runs `argv` with its output to `log` and the environment changed by `env` (NAME=VALUE).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& out,
            const std::filesystem::path& log);

}  // namespace kvizor::audio_test

// A PulseAudio server of the test's own, in a temporary folder: a null sink "kvz" at
// 48 kHz mono (its monitor then holds exactly the samples the programs send), reached
// through its own socket, and a parec recording of that monitor.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvizor::audio_test {

// Empty when pulseaudio and parec are installed, else what is missing.
std::string MissingPulseTools();

class PulseServer {
public:
    // Starts the server and waits until it takes connections; throws std::runtime_error
    // with the server's log when it does not.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    std::string Address() const { return "unix:" + (dir_ / "native").string(); }
    const std::filesystem::path& Dir() const { return dir_; }
    void Signal(int signal);  // e.g. SIGKILL to make it go away, SIGSTOP to make it hang

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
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

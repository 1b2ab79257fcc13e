/*
 * Runs a private sound server in a temporary folder and records what its null sink plays.
 * PulseServer creates the folder, spawns the processes with an environment pointing into it, and
 * polls the sockets until they accept; the PipeWire kind then sets up its sink through pactl.
 * MonitorRecording spawns parec against that server's address and writes into the server's folder,
 * so a recording must be stopped while the server object still lives. Process ids are the shared
 * state: a child is waited for once, and its id is then dropped or set to -1 so that no later kill
 * reaches a reused number.
 */
#include "pulse_server.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tone_analysis.hpp"

extern char** environ;

namespace kvizor::audio_test {
namespace {

using namespace std::chrono_literals;

// For "/usr/bin:/bin" the first pass finds the colon at 8 and tests "/usr/bin"; the second starts
// at 9, finds none, takes the end at 13 and tests "/bin"; the next start, 14, ends the loop. Empty
// entries are skipped.
bool OnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = dirs.substr(at, colon - at);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        at = colon + 1;
    }
    return false;
}

std::filesystem::path MakeTempDir(const char* what)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvizor-" + what + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the pattern itself becomes the path of the new
    // folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return pattern;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A true result also reaps the child. Its id is then free for reuse, so callers must not wait for
// it or kill it afterwards.
bool Exited(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Tries a real connection, because a socket file can exist before its server listens on it. The
// connection is closed at once.
bool Accepts(const std::filesystem::path& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

void Reap(pid_t pid)
{
    int status = 0;
    // A signal can interrupt the wait, which is then begun again; any other error ends the loop.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

void KillAndReap(pid_t pid)
{
    // To kill(), 0 means the caller's process group and -1 every process it may signal, so the "no
    // process" value must stop here.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    Reap(pid);
}

// Asks the process to end, and makes it if it does not within a while.
void EndAndReap(pid_t pid, int signal)
{
    ::kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // Exited has already reaped the child when the loop ends this way; only the timeout path needs
    // KillAndReap.
    while (!Exited(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            KillAndReap(pid);
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

const char* NameOf(ServerKind kind) { return kind == ServerKind::kPipeWire ? "pipewire" : "pulseaudio"; }

// parec is needed for both kinds because MonitorRecording runs it. pactl is needed for PipeWire
// alone, since PulseAudio gets its sink from its command line.
std::string MissingPulseTools(ServerKind kind)
{
    std::string missing;
    if (kind == ServerKind::kPulseAudio && !OnPath("pulseaudio")) missing += "pulseaudio (Debian package pulseaudio) ";
    if (kind == ServerKind::kPipeWire) {
        for (const char* tool : {"pipewire", "pipewire-pulse", "wireplumber"}) {
            if (!OnPath(tool)) missing += std::string(tool) + " (Debian package " + tool + ") ";
        }
        if (!OnPath("dbus-daemon")) missing += "dbus-daemon (Debian package dbus-daemon) ";
        if (!OnPath("pactl")) missing += "pactl (Debian package pulseaudio-utils) ";
    }
    if (!OnPath("parec")) missing += "parec (Debian package pulseaudio-utils) ";
    return missing;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& out,
            const std::filesystem::path& log)
{
    // Keyed by name with the whole NAME=VALUE as the value, so an entry of env replaces the
    // inherited one: HOME=/root followed by HOME=/tmp/x leaves just the latter.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        vars[entry.substr(0, entry.find('='))] = entry;
    }
    for (const auto& entry : env) vars[entry.substr(0, entry.find('='))] = entry;
    std::vector<char*> envp;
    // These pointers lead into the strings held by vars, which must stay unchanged until the spawn
    // is done.
    for (auto& [name, entry] : vars) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The spawn call takes pointers to non-const char, hence a copy of argv that lives as long as
    // argp.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output and log are opened separately, each with its own offset, and emptied at every start;
    // a second run with the same paths replaces the first one's text.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The program is looked up in the caller's PATH, not in the one env may give. The error comes
    // back as the result and not in errno.
    const int error = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

bool AlsaPulsePluginInstalled()
{
    std::error_code error;
    // The plugin lies either directly under the library folder or one level down, as in
    // /usr/lib/x86_64-linux-gnu. The error_code overloads turn a missing folder into an empty
    // listing instead of an exception.
    for (const std::filesystem::path lib : {"/usr/lib", "/usr/lib64"}) {
        if (std::filesystem::exists(lib / "alsa-lib/libasound_module_conf_pulse.so", error)) return true;
        for (const auto& entry : std::filesystem::directory_iterator(lib, error)) {
            if (std::filesystem::exists(entry.path() / "alsa-lib/libasound_module_conf_pulse.so", error)) return true;
        }
    }
    return false;
}

PulseServer::PulseServer(ServerKind kind) : dir_(MakeTempDir("pulse"))
{
    for (const char* sub : {"runtime", "state", "config"}) std::filesystem::create_directory(dir_ / sub);
    if (kind == ServerKind::kPipeWire) {
        StartPipeWire();
    } else {
        StartPulseAudio();
    }
}

// Called while the constructor runs, when a throw means the destructor will not, so it does the
// whole cleanup itself. The log is read first because it lies in the folder removed here.
void PulseServer::Fail(const std::string& what, const std::filesystem::path& log)
{
    const std::string text = ReadText(log);
    KillAndReap(pid_);
    pid_ = -1;
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) KillAndReap(*it);
    helpers_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error(what + ":\n" + text);
}

void PulseServer::StartPulseAudio()
{
    // Set before the spawn, since the command line below and Address() both use it.
    socket_ = dir_ / "native";
    pid_ = Spawn(
        {
            "pulseaudio",
            "-n",  // no default script: only the two modules below
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--disallow-exit",
            "--use-pid-file=no",
            "--system=no",
            "--log-target=stderr",
            // Without norewinds the null sink plays at about a third of real time.
            "--load=module-null-sink sink_name=kvz rate=48000 channels=1 format=s16le norewinds=1",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(),
        },
        {
            "HOME=" + dir_.string(),
            "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
            "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
            "PULSE_STATE_PATH=" + (dir_ / "state").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "DBUS_SESSION_BUS_ADDRESS=disabled:",
        },
        "/dev/null", dir_ / "server.log");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Accepts(socket_)) {
        // Exited has reaped the process; -1 keeps Fail from killing that number again.
        if (Exited(pid_)) pid_ = -1;
        if (pid_ < 0 || std::chrono::steady_clock::now() > deadline)
            Fail("pulseaudio did not start", dir_ / "server.log");
        std::this_thread::sleep_for(10ms);
    }
}

// PipeWire's graph, WirePlumber to link streams to sinks, and pipewire-pulse serving
// PulseAudio's protocol at runtime/pulse/native; WirePlumber wants a session bus, so
// the server has one of its own. The null sink is made as a desktop user would make it.
void PulseServer::StartPipeWire()
{
    const auto runtime = dir_ / "runtime";
    ::chmod(runtime.c_str(), 0700);
    // Must be set before env is built, because PULSE_SERVER takes Address(), which reads it.
    socket_ = runtime / "pulse" / "native";
    const auto bus = runtime / "bus";
    const std::vector<std::string> env{
        "HOME=" + dir_.string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "XDG_STATE_HOME=" + (dir_ / "state").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string(),
        "PIPEWIRE_RUNTIME_DIR=" + runtime.string(),
        "PULSE_SERVER=" + Address(),
    };
    const auto log = dir_ / "server.log";
    // Starts one helper and returns when its socket accepts, so the next can connect to it. The
    // helper enters helpers_ before the wait, so that Fail ends it too on a timeout.
    const auto startAndWait = [&](const std::vector<std::string>& argv, const std::filesystem::path& socket,
                                  const char* name) {
        const pid_t pid = Spawn(argv, env, "/dev/null", dir_ / (std::string(name) + ".log"));
        helpers_.push_back(pid);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!Accepts(socket)) {
            if (Exited(pid)) {
                // Already reaped by Exited, so it is taken off the list before Fail kills what is
                // left there.
                helpers_.pop_back();
                Fail(std::string(name) + " did not start", dir_ / (std::string(name) + ".log"));
            }
            if (std::chrono::steady_clock::now() > deadline)
                Fail(std::string(name) + " did not start", dir_ / (std::string(name) + ".log"));
            std::this_thread::sleep_for(10ms);
        }
    };
    startAndWait({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus.string()}, bus,
                 "dbus-daemon");
    startAndWait({"pipewire"}, runtime / "pipewire-0", "pipewire");
    // No socket to wait for here; the loop on the default sink at the end shows when it has done
    // its part.
    helpers_.push_back(Spawn({"wireplumber"}, env, "/dev/null", dir_ / "wireplumber.log"));
    pid_ = Spawn({"pipewire-pulse"}, env, "/dev/null", log);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Accepts(socket_)) {
        if (Exited(pid_)) pid_ = -1;
        if (pid_ < 0 || std::chrono::steady_clock::now() > deadline) Fail("pipewire-pulse did not start", log);
        std::this_thread::sleep_for(10ms);
    }
    // Runs pactl to its end; its output is kept in pactl.out.
    const auto pactl = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"pactl", "--server=" + Address()};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = Spawn(argv, env, dir_ / "pactl.out", dir_ / "pactl.log");
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        // Death by a signal counts as failure as well as a nonzero exit code. Fail does not
        // return, so the output is read only after success.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("pactl failed", dir_ / "pactl.log");
        return ReadText(dir_ / "pactl.out");
    };
    // The sink has to exist before the next command can name it as the default.
    pactl({"load-module", "module-null-sink", "sink_name=kvz", "rate=48000", "channels=1", "format=s16le"});
    pactl({"set-default-sink", "kvz"});
    // WirePlumber links new streams to the default sink once it has taken it as such.
    while (pactl({"get-default-sink"}) != "kvz\n") {
        // The same deadline as for the socket above: both waits and the pactl runs between them
        // share 10 seconds.
        if (std::chrono::steady_clock::now() > deadline) Fail("the null sink did not become the default", log);
        std::this_thread::sleep_for(10ms);
    }
}

// SIGKILL also ends a process that Signal has stopped with SIGSTOP. Helpers go in reverse order of
// their start, and the folder goes last, when no process of the list can write to it.
PulseServer::~PulseServer()
{
    KillAndReap(pid_);
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) KillAndReap(*it);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Reaches the pulse process alone; the PipeWire helpers keep running.
void PulseServer::Signal(int signal) { ::kill(pid_, signal); }

MonitorRecording::MonitorRecording(const PulseServer& server) : file_(server.Dir() / "monitor.raw")
{
    pid_ = Spawn({"parec", "--server=" + server.Address(), "--device=kvz.monitor", "--rate=48000", "--channels=1",
                  "--format=s16le", "--raw", "--latency-msec=10"},
                 {}, file_, server.Dir() / "parec.log");
    // The sink plays silence while nothing else plays, so the file grows once recording.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::error_code error;
    // 48000 / 100 * 2 is 960 bytes: 480 samples of two bytes, or 10 ms of sound.
    while (std::filesystem::file_size(file_, error) < kRate / 100 * 2) {
        const bool exited = Exited(pid_);
        if (exited || std::chrono::steady_clock::now() > deadline) {
            const std::string log = ReadText(server.Dir() / "parec.log");
            // Killed only if still running, as Exited has otherwise reaped it. The constructor is
            // about to throw, so the destructor will not do this.
            if (!exited) KillAndReap(pid_);
            pid_ = -1;
            throw std::runtime_error("parec did not record:\n" + log);
        }
        std::this_thread::sleep_for(10ms);
    }
}

MonitorRecording::~MonitorRecording() { KillAndReap(pid_); }

// The file is read after parec has ended, so it no longer grows. With pid_ at -1 a second call
// just reads the file again, and the destructor has nothing to kill.
std::vector<std::int16_t> MonitorRecording::Stop()
{
    if (pid_ > 0) EndAndReap(pid_, SIGINT);
    pid_ = -1;
    return ReadRaw(file_);
}

}  // namespace kvizor::audio_test

// kvizor-web's benchmark, on 127.0.0.1 only, bounded in count and time:
//
//   1. a key to its echo through the server, against the same launcher on a local pty,
//      taken in alternation in one run;
//   2. the server's memory and CPU for each idle session;
//   3. many sessions at once, each running kvz10 to its rising tune, every tune's
//      timing as the page schedules it (the program's moments), and how late the tone
//      messages arrive against the page's fixed latency;
//   4. a flood of idle TCP connections from many loopback addresses, the server held to
//      1024 open files: how soon a pupil with the token gets the title screen meanwhile,
//      and the server's CPU;
//   5. one pupil sending keys as fast as the message rate allows: the CPU of the
//      session's programs, and how many of those bytes the server takes;
//   6. the teacher's page with 64 sessions: how soon a pupil's key shows on it, one
//      key at a time and with every pupil typing.
//
// With --today PATH, another build's kvizor-web (today's, say) is measured beside this
// one in 1 to 3: what this build adds to a key's echo, its processor time and memory.
//
//   kvizor_web_bench [--quick] [--keys N] [--idle-sessions N] [--sessions N]
//                    [--teacher-sessions N] [--flood N] [--flood-seconds S]
//                    [--pressure-seconds S] [--today PATH] [--only echo,idle,tunes,flood,keys,teacher]
//
// Figures are printed as Markdown and never judged: the exit status says only whether
// they could be measured.
#include <utility>  // before Asio 1.74, which needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kLauncherPrompt = "N=";
// It ends with the launcher's prompt, so a search for that one succeeds here too. TunePage
// therefore looks for the launcher's prompt first and turns to this one only after it has sent its
// choice.
const std::string kAnswerPrompt = "Введите номер правильного ответа: N=";
constexpr double kPageLatencyMs = 200;  // the page's least lead for tones, kvizor.js
constexpr int kOpeningAtOnce = 16;      // connections not yet upgraded, at most, from the benchmark

// Read from CLOCK_MONOTONIC, which processes of one machine share, because TunePage's arrival
// times are later subtracted from moments that another process wrote into its tone messages.
long long MonotonicNanos()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Interpolates between the two nearest ranks, with p from 0 to 1. For 10, 20, 30, 40, 50 and p =
// 0.9 the rank is 0.9 * 4 = 3.6, so the result is 40 + 10 * 0.6 = 46. The vector is taken by
// value, so sorting leaves the caller's order alone. An empty one gives NAN.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const auto high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// The folder of the running benchmark, without a trailing slash. kvizor-web and kvizor are looked
// for there, so the three programs have to stand side by side, whatever the current directory is.
std::string BinDir()
{
    char path[4096];
    // readlink writes no terminating zero: the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw std::runtime_error("no /proc/self/exe");
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

// The kvizor-web to measure: this build's, or another build's ("today's", to compare).
struct Program {
    std::string path;
    std::string name;
};

// Both benchmarked sides differ in the path alone, so the same measuring functions serve this
// build and the one given with --today.
Program ThisBuild() { return {BinDir() + "/kvizor-web", "this build"}; }

// Whether the program's usage names an option.
bool Understands(const std::string& program, const std::string& option)
{
    // Runs the program with --help, its standard output and error both going into one pipe, and
    // looks for the option as plain text in what it says. A program that cannot be executed writes
    // nothing and so counts as not knowing the option; its exit status is not looked at.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execl(program.c_str(), program.c_str(), "--help", static_cast<char*>(nullptr));
        // Reached only when exec failed. _exit leaves the forked copy without flushing stdio
        // buffers inherited from the benchmark, which would print their contents twice.
        _exit(127);
    }
    // While this end stayed open here, the read loop below would never see the end of the pipe.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // Read to the end before waitpid: a child with more to say than the pipe holds would block on
    // its write while the parent waited for it to exit.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text.find(option) != std::string::npos;
}

// kvizor-web on a free port of 127.0.0.1, its log on a pipe, a data folder of its own
// where it keeps one; with files, its limit of open files (soft and hard) from the start.
// A server with a teacher's page speaks the page's hello first, as its page does.
class Server {
public:
    explicit Server(const std::vector<std::string>& extra, std::optional<rlim_t> files = std::nullopt)
        : Server(ThisBuild(), extra, files)
    {}
    // Returns once the server's port is known from its log, and throws when that does not happen
    // within ten seconds or the log ends first. From then on a thread of its own reads the log, so
    // an object of this class stands for a running server until its destructor.
    Server(const Program& program, const std::vector<std::string>& extra, std::optional<rlim_t> files = std::nullopt)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Port 0 lets the kernel choose a free one; the real number is read back from the server's
        // "listening on" line.
        std::vector<std::string> args = {program.path, "--listen", "127.0.0.1:0"};
#ifdef KVIZOR_WEB_UNLIMITED_MEMORY
        args.insert(args.end(), {"--memory", "0"});
#endif
        if (Understands(program.path, "--data")) {
            // Made by the server itself, as the user it runs its sessions as.
            char folder[] = "/tmp/kvizor-web-bench-XXXXXX";
            if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
            // mkdtemp makes the folder for its owner alone. Others need to pass through it to
            // reach the data folder inside when the server uses another user.
            chmod(folder, 0755);
            data_ = folder;
            args.insert(args.end(), {"--data", data_ + "/data"});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        // The pointers lead into the strings of args, which must not change from here until execv.
        // Everything is built before fork, so the child makes only a few system calls.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // The pipe's descriptors close on exec, but the copy made by dup2 does not. The
            // server's log therefore goes to the pipe through descriptor 2 alone, and a server
            // started later holds no end of this pipe.
            dup2(fds[1], 2);
            // Set in the child, so the limit binds the server from its first instruction and
            // leaves the benchmark's own descriptors unrestricted.
            if (files) {
                const rlimit limit{*files, *files};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        // Leaves the write end to the server's side, so that read returns 0 once the server has
        // ended. Both the start-up loop and the draining thread stop on that.
        close(fds[1]);
        log_ = fds[0];
        std::string text;
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        // A server that makes its own token says so on the line after, then the
        // teacher's address.
        const std::regex token("pupils open http://127\\.0\\.0\\.1:[0-9]+/\\?token=([A-Za-z0-9_~.-]+)");
        const std::regex teacher("the teacher opens http://127\\.0\\.0\\.1:[0-9]+/teacher\\?key=([A-Za-z0-9_~.-]+)");
        const auto deadline = Clock::now() + 10s;
        // Unset until the port is known, then half a second from that moment. A server that prints
        // no token would otherwise hold the constructor for the full ten seconds.
        std::optional<Clock::time_point> tokenDeadline;
        // Goes on until the token is there and, for a server given a data folder, the teacher's
        // key as well. Without a data folder no key is waited for.
        while (Clock::now() < (tokenDeadline ? *tokenDeadline : deadline) &&
               (token_.empty() || (teacherKey_.empty() && !data_.empty()))) {
            char buffer[512];
            pollfd p{log_, POLLIN, 0};
            // The short wait brings the loop back to its deadline even while the log is silent.
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(log_, buffer, sizeof buffer);
            if (n <= 0) break;
            // The searches below run over all the text so far, because one line of the log may
            // arrive in two reads.
            text.append(buffer, static_cast<std::size_t>(n));
            std::smatch m;
            if (port_ == 0 && std::regex_search(text, m, listening)) {
                port_ = std::stoi(m[1]);
                tokenDeadline = Clock::now() + 500ms;
            }
            if (std::regex_search(text, m, token)) token_ = m[1];
            if (std::regex_search(text, m, teacher)) teacherKey_ = m[1];
        }
        if (port_ == 0) throw std::runtime_error(program.path + " did not start: " + text);
        // The log keeps flowing; a thread drains it so that the server never blocks,
        // and keeps its lines.
        drain_ = std::thread([this, text] {
            // Begins with what the constructor has already read, so that a line cut at that point
            // is completed. Those first lines reach lines_ together with the next piece of the
            // log.
            std::string partial = text;
            char buffer[4096];
            for (ssize_t n; (n = read(log_, buffer, sizeof buffer)) > 0;) {
                partial.append(buffer, static_cast<std::size_t>(n));
                // Taken after the blocking read, not around it: LastGroup would otherwise wait for
                // the server's next log line before it could look at the old ones.
                std::lock_guard lock(mutex_);
                for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
                    lines_.push_back(partial.substr(0, nl));
            }
        });
    }
    // The order matters. The server is ended and waited for first, which lets the draining thread
    // reach the end of the pipe; the thread is joined before the descriptor it reads is closed;
    // and the data folder goes last, when the server can no longer write into it.
    ~Server()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        if (drain_.joinable()) drain_.join();
        close(log_);
        if (!data_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(data_, ignored);
        }
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The session's place, with the server's token when it has one.
    std::string Target() const { return token_.empty() ? "/session" : "/session?token=" + token_; }
    // The teacher's page's live updates, for a server that has them.
    std::string TeacherTarget() const { return "/teacher/live?key=" + teacherKey_; }
    bool hasTeacher() const { return !teacherKey_.empty(); }
    // The page's first message for a server that wants one, else empty.
    std::string Hello(int pupil) const
    {
        // For pupil 3 the message is "hname=Bench+3&class=B": an h for the kind of message, then
        // form fields. Having a teacher's key is what marks a server that wants it; for the others
        // the pages see an empty string and send nothing.
        if (teacherKey_.empty()) return "";
        return "hname=Bench+" + std::to_string(pupil) + "&class=B";
    }
    // The process group of the last session started, 0 for none.
    pid_t LastGroup() const
    {
        static const std::regex started("started \\(process group ([0-9]+)\\)$");
        std::lock_guard lock(mutex_);
        pid_t group = 0;
        // The whole list is gone through, so the last match wins. The lines come from the draining
        // thread, which may be a little behind what a page has already shown, so a caller gives it
        // a moment after the session starts.
        for (const auto& line : lines_) {
            std::smatch m;
            if (std::regex_search(line, m, started)) group = static_cast<pid_t>(std::stol(m[1]));
        }
        return group;
    }
    std::size_t LinesWith(const std::string& part) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }

private:
    pid_t pid_ = -1;
    // 0 means that the listening line has not been seen; the constructor does not return normally
    // in that state.
    int port_ = 0;
    int log_ = -1;
    std::string token_;
    std::string teacherKey_;
    // The folder made by mkdtemp, or empty for a program without --data. When set, the constructor
    // also waits for the teacher's key and the destructor removes the folder.
    std::string data_;
    std::thread drain_;
    // Guards lines_, the one member that the draining thread changes. The port, the token and the
    // teacher's key are settled before that thread starts and are read without a lock.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One page's connection with blocking calls, for the key-to-echo figure.
class SyncPage {
public:
    SyncPage(const Server& server, int pupil = 0) : SyncPage(server.port(), server.Target(), server.Hello(pupil)) {}
    // Connects, upgrades and sends the hello before it returns; a failure in these steps throws.
    // After that the object can be read from and written to at once, on the caller's thread.
    SyncPage(int port, const std::string& target, const std::string& hello) : ws_(io_)
    {
        beast::get_lowest_layer(ws_).connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        // Without it the kernel may hold a small message back until earlier data is acknowledged,
        // and that wait would be counted as the server's delay.
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        // Has to be set before the handshake, since it adds a header to the upgrade request: an
        // Origin that names the server's own address, as a browser sends for a page loaded from
        // there.
        ws_.set_option(websocket::stream_base::decorator(
            [host](websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
        ws_.handshake(host, target);
        ws_.binary(true);
        if (!hello.empty()) ws_.write(net::buffer(hello));
    }
    // The leading i marks a message of keys, as h marks the hello. KeyPressure takes this one byte
    // off again when it counts keys.
    void Send(const std::string& keys) { ws_.write(net::buffer("i" + keys)); }
    // The terminal's next bytes; the server's other messages are passed over, the
    // session's number kept.
    std::string Read()
    {
        // Binary messages are the terminal's output and text messages are the server's own. The
        // number is picked up in passing, so id() stays empty until a Read has gone past the
        // session message.
        static const std::regex session("\"t\":\"session\",\"server\":\"[^\"]*\",\"id\":\"([0-9]+)\"");
        for (;;) {
            beast::flat_buffer buffer;
            ws_.read(buffer);
            std::string message = beast::buffers_to_string(buffer.data());
            if (ws_.got_binary()) return message;
            std::smatch m;
            if (std::regex_search(message, m, session)) id_ = m[1];
        }
    }
    const std::string& id() const { return id_; }
    // The output is collected because the text may be split between two messages. There is no time
    // limit here: the wait ends with the text or with an exception from the read when the
    // connection breaks.
    void ReadUntil(const std::string& text)
    {
        std::string all;
        while (all.find(text) == std::string::npos) all += Read();
    }
    void Close()
    {
        // A connection already gone is no error at this point, since the figures have been taken.
        beast::error_code ignored;
        ws_.close(websocket::close_code::normal, ignored);
    }

private:
    // Declared before ws_, which is built on it: members are made in this order and destroyed in
    // the reverse one.
    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    std::string id_;
};

// The same launcher on a pseudo-terminal of this process, in the environment the
// server gives it.
class LocalPty {
public:
    // Starts kvizor directly on the terminal's slave side, with the window of 25 rows and 80
    // columns set before the program can ask for it. The environment and argument arrays are
    // prepared before fork, as in Server.
    LocalPty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master_);
        unlockpt(master_);
        char name[128];
        ptsname_r(master_, name, sizeof name);
        const winsize size{25, 80, 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
        const std::string bin = BinDir();
        std::vector<std::string> env = {"PATH=" + bin + ":/usr/bin:/bin",
                                        "TERM=xterm-256color",
                                        "LANG=C.UTF-8",
                                        "LC_ALL=C.UTF-8",
                                        "HOME=/tmp",
                                        "COMSPEC=/bin/sh",
                                        "KVIZOR_SPEAKER=off"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = bin + "/kvizor";
        char* argv[] = {program.data(), nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            // A new session has no controlling terminal, and only its leader may take one, so
            // setsid has to come before TIOCSCTTY. It also makes pid_ the number of the process
            // group that the destructor kills.
            setsid();
            const int slave = open(name, O_RDWR);
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            dup2(slave, 2);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
    }
    ~LocalPty()
    {
        // The negative number addresses the whole group, so programs that the launcher started in
        // it end too.
        kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        close(master_);
    }
    void Send(const std::string& keys) { [[maybe_unused]] auto n = write(master_, keys.data(), keys.size()); }
    std::string Read()
    {
        char buffer[16384];
        // Five seconds of silence count as a failure, so a launcher that hangs ends the run with a
        // message. SyncPage has no such limit.
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) throw std::runtime_error("the local launcher is silent");
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("the local launcher ended");
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    void ReadUntil(const std::string& text)
    {
        // Kept whole between reads, because the prompt may arrive in two pieces.
        std::string all;
        while (all.find(text) == std::string::npos) all += Read();
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
};

// A key sent, until the first byte of its echo: a digit, then Backspace, so that the
// entry never grows.
template <typename Terminal>
double EchoMs(Terminal& terminal, bool digit)
{
    // The clock starts before the send, so the write itself is part of the figure. The caller
    // alternates digit and Backspace, so the entry holds one digit after an even step and none
    // after an odd one. LocalPty and SyncPage both fit, as each has Send and Read.
    const auto start = Clock::now();
    terminal.Send(digit ? "1" : "\x7f");
    terminal.Read();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// v must hold at least one value, because the maximum is dereferenced. KeyToEcho is sure of that
// through the lower bound on --keys; TeacherPage checks for an empty list before it calls.
void PrintRow(const char* what, const std::vector<double>& v)
{
    std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %zu |\n", what, Percentile(v, 0.5), Percentile(v, 0.9),
                Percentile(v, 0.99), *std::max_element(v.begin(), v.end()), v.size());
}

// Keys through this build's server, today's (when given) and a local pty, in turn.
void KeyToEcho(int keys, const std::optional<Program>& today)
{
    Server server({});
    SyncPage page(server);
    page.ReadUntil(kLauncherPrompt);
    // Built in place inside the optionals, and only when there is another build to compare. The
    // page is declared after its server and so is destroyed before it.
    std::optional<Server> todayServer;
    std::optional<SyncPage> todayPage;
    if (today) {
        todayServer.emplace(*today, std::vector<std::string>{});
        todayPage.emplace(*todayServer);
        todayPage->ReadUntil(kLauncherPrompt);
    }
    LocalPty local;
    local.ReadUntil(kLauncherPrompt);
    // The launcher's questions to the terminal at its start are over after a short wait.
    std::this_thread::sleep_for(500ms);
    std::vector<double> viaServer, viaToday, viaPty;
    // One key goes to each terminal in every round, so a change in the machine's load falls on all
    // of them alike, instead of on the one measured last. All get the same key in a round.
    for (int i = 0; i < keys; ++i) {
        viaPty.push_back(EchoMs(local, i % 2 == 0));
        viaServer.push_back(EchoMs(page, i % 2 == 0));
        if (todayPage) viaToday.push_back(EchoMs(*todayPage, i % 2 == 0));
    }
    page.Close();
    if (todayPage) todayPage->Close();
    // The difference of two medians, not the median of the differences. With 0.9 ms through the
    // server and 0.6 ms on the pty, 0.3 ms is what the server adds.
    const double added = Percentile(viaServer, 0.5) - Percentile(viaPty, 0.5);
    std::printf("#### 1. A key to its echo: the launcher through kvizor-web on loopback, and on a local pty\n\n");
    std::printf("| | median ms | p90 ms | p99 ms | max ms | keys |\n|---|---:|---:|---:|---:|---:|\n");
    PrintRow("through kvizor-web (WebSocket on 127.0.0.1)", viaServer);
    if (today) PrintRow("through today's kvizor-web", viaToday);
    PrintRow("baseline: the same launcher on a local pty", viaPty);
    std::printf("\nAdded by the server at the median: **%.3f ms** (goal < 2 ms: %s).\n", added,
                added < 2.0 ? "met" : "not met");
    if (today) {
        const double more = Percentile(viaServer, 0.5) - Percentile(viaToday, 0.5);
        std::printf("Added against today's server at the median: **%.3f ms** (goal at most 0.1 ms: %s).\n", more,
                    more <= 0.1 ? "met" : "not met");
    }
    std::printf("\n");
}

// A process at one moment. ticks is a running total, of use only as a difference between two
// readings, whereas rssKiB stands for itself.
struct ProcStat {
    long rssKiB = 0;
    long long ticks = 0;
};

// Reads the one process given: for a server's pid, the programs in its sessions are not included.
ProcStat StatOf(pid_t pid)
{
    ProcStat s;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) s.rssKiB = std::stol(line.substr(6));
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    // The name in parentheses may itself hold spaces or a ')', so the fields are counted from the
    // last one; the 2 steps over the bracket and the space after it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Skips fields 3 to 13, eleven words from the state on, which leaves utime and stime, fields
    // 14 and 15, as the next two.
    for (int i = 0; i < 11 && fields >> field; ++i) {}
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    s.ticks = utime + stime;
    return s;
}

// Every page's connection on one io_context, each running kvz10 to its tune.
class TunePage : public std::enable_shared_from_this<TunePage> {
public:
    struct Tone {
        // The moment the program gives for the change, in nanoseconds of the monotonic clock.
        long long nanos;
        // 0 stands for silence; Advance takes a last tone with 0 as the end of the tune.
        unsigned divisor;
        // When the message holding the tone had been read. Tones that come in one message share
        // this value.
        long long arrived;
    };

    TunePage(net::io_context& io, int port, std::string target, std::string hello)
        : ws_(io), port_(port), target_(std::move(target)), hello_(std::move(hello))
    {}

    // opened is called once the page's WebSocket is open, or could not be.
    void Start(std::function<void()> opened = [] {})
    {
        // Kept until the handshake has succeeded or either step has failed. TunesOn uses it to
        // start the next page, so a path that did not call it would leave later pages unstarted.
        opened_ = std::move(opened);
        auto self = shared_from_this();
        beast::get_lowest_layer(ws_).async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)),
            [self](beast::error_code e) {
                if (e) {
                    // Exchanging the function for an empty one before the call makes sure that it
                    // runs once, and lets go of what it captured. It comes before Fail, so that a
                    // page that cannot connect still makes room for the next.
                    std::exchange(self->opened_, [] {})();
                    return self->Fail("connect: " + e.message());
                }
                const std::string host = "127.0.0.1:" + std::to_string(self->port_);
                self->ws_.set_option(websocket::stream_base::decorator(
                    [host](websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
                self->ws_.async_handshake(host, self->target_, [self](beast::error_code e) {
                    std::exchange(self->opened_, [] {})();
                    if (e) return self->Fail("handshake: " + e.message());
                    self->ws_.binary(true);
                    // The hello is queued before the first Read, and so before Advance can send
                    // keys: the server gets it first.
                    if (!self->hello_.empty()) {
                        self->outgoing_.push_back(self->hello_);
                        self->WriteNext();
                    }
                    self->Read();
                });
            });
    }

    bool done() const { return done_; }
    const std::string& failure() const { return failure_; }
    const std::vector<Tone>& tones() const { return tones_; }

private:
    void Fail(const std::string& why)
    {
        // A failed page counts as done too, so that TunesOn does not wait for it until the
        // deadline.
        failure_ = why;
        done_ = true;
    }

    void Read()
    {
        // Just one read is pending at a time, since the next is asked for at the end of this
        // callback. Nothing more is asked for once the page is done.
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code e, std::size_t) {
            if (e) {
                // Advance closes the socket when the tune is over, and an error after that is no
                // failure.
                if (!self->done_) self->Fail("read: " + e.message());
                return;
            }
            // Taken before the message is copied and searched, so that this page's own work is not
            // counted as lateness.
            const long long arrived = MonotonicNanos();
            // The server's own messages are not the screen's.
            if (self->ws_.got_binary()) self->screen_ += beast::buffers_to_string(self->buffer_.data());
            // The buffer is used again by the next read, which appends to it; without this the old
            // message would be delivered a second time.
            self->buffer_.consume(self->buffer_.size());
            self->Advance(arrived);
            if (!self->done_) self->Read();
        });
    }

    void Send(std::string keys)
    {
        outgoing_.push_back("i" + std::move(keys));
        // The entry being written stays at the front until its write is over. A length of one
        // after the push therefore means that nothing was in progress, and a longer queue is taken
        // up by WriteNext's callback. The stream allows one write at a time.
        if (outgoing_.size() == 1) WriteNext();
    }

    void WriteNext()
    {
        ws_.async_write(net::buffer(outgoing_.front()), [self = shared_from_this()](beast::error_code e, std::size_t) {
            self->outgoing_.erase(self->outgoing_.begin());
            if (e) return self->Fail("write: " + e.message());
            if (!self->outgoing_.empty()) self->WriteNext();
        });
    }

    // The run as a pupil types it; the tones taken out of the stream as the page does.
    void Advance(long long arrived)
    {
        static const std::regex tone("\x1b\\]5379;tone;([0-9]+);([0-9]+)\x07");
        // Tones are searched for only from scanned_ on, so none is recorded twice although screen_
        // keeps the whole output.
        std::size_t matched = scanned_;
        for (std::sregex_iterator it(screen_.begin() + static_cast<long>(scanned_), screen_.end(), tone), end;
             it != end; ++it) {
            tones_.push_back({std::stoll((*it)[1]), static_cast<unsigned>(std::stoul((*it)[2])), arrived});
            matched = scanned_ + static_cast<std::size_t>(it->position() + it->length());
        }
        // Next time from after the last tone, or from a sequence not yet whole.
        const auto last = screen_.rfind('\x1b');
        // If the text ends with "\x1b]5379;tone;12", the last escape lies after the last match, so
        // the next search starts from it and finds the tone once the rest has come. If the last
        // escape belongs to a matched tone, or there is none, everything up to the end is finished
        // with.
        scanned_ = std::max(matched, last == std::string::npos || last < matched ? screen_.size() : last);
        // At most one step is taken for each message, and a step whose text is not there yet
        // returns without moving on. The prompts are searched for in the whole output, so one that
        // came earlier still counts.
        switch (step_) {
        case 0:
            if (screen_.find(kLauncherPrompt) == std::string::npos) return;
            Send("10\r");
            break;
        case 1:
            if (screen_.find(kAnswerPrompt) == std::string::npos) return;
            // The five answers go out in one message, typed ahead; nothing more is sent after
            // them.
            Send("2 1\r3 1\r5 1\r1 1\r4\r");
            break;
        case 2:
            // The tune is over when its latest entry is the silence. Until then each message just
            // adds to the list.
            if (tones_.empty() || tones_.back().divisor != 0) return;
            done_ = true;
            // Closed without a WebSocket goodbye. done_ is set first, so no further read is asked
            // for.
            beast::get_lowest_layer(ws_).socket().close();
            return;
        }
        ++step_;
    }

    websocket::stream<beast::tcp_stream> ws_;
    int port_;
    std::string target_;
    std::string hello_;
    std::function<void()> opened_;
    beast::flat_buffer buffer_;
    std::string screen_;
    std::size_t scanned_ = 0;
    int step_ = 0;
    bool done_ = false;
    std::string failure_;
    std::vector<Tone> tones_;
    std::vector<std::string> outgoing_;
};

struct IdleFigures {
    // before is taken with no session open, loaded with all of them at the prompt, and after when
    // they have idled. Memory is compared between the first two and processor time between the
    // last two.
    ProcStat before, loaded, after;
};

// Starts a server of its own and ends it on return, so the two builds are measured one after the
// other and never share a server.
IdleFigures IdleOn(const Program& program, int count, int seconds)
{
    Server server(program, {"--max-sessions", std::to_string(count + 1)});
    IdleFigures f;
    f.before = StatOf(server.pid());
    std::vector<std::unique_ptr<SyncPage>> pages;
    for (int i = 0; i < count; ++i) {
        pages.push_back(std::make_unique<SyncPage>(server, i));
        // Each launcher has reached its prompt before the next page connects, so the sessions
        // start one by one and not in a burst.
        pages.back()->ReadUntil(kLauncherPrompt);
    }
    std::this_thread::sleep_for(1s);  // the launchers' start-up questions are over
    // Taken after the start-up second, so that the work of opening the sessions is left out of the
    // idle CPU figure.
    f.loaded = StatOf(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    f.after = StatOf(server.pid());
    for (auto& page : pages) page->Close();
    return f;
}

void IdleSessions(int count, int seconds, const std::optional<Program>& today)
{
    std::vector<std::pair<std::string, IdleFigures>> runs = {{"this build", IdleOn(ThisBuild(), count, seconds)}};
    if (today) runs.emplace_back("today's", IdleOn(*today, count, seconds));
    const long tick = sysconf(_SC_CLK_TCK);
    std::printf("#### 2. Idle sessions: %d at the launcher's prompt for %d s\n\n", count, seconds);
    std::printf("| |");
    for (const auto& [name, f] : runs) std::printf(" %s |", name.c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < runs.size(); ++i) std::printf("---:|");
    std::printf("\n");
    // Prints one row, calling figure for each run, so the rows stay in step with the heading
    // whether there is one run or two.
    const auto line = [&](const char* what, const auto& figure) {
        std::printf("| %s |", what);
        for (const auto& [name, f] : runs) std::printf(" %s |", figure(f).c_str());
        std::printf("\n");
    };
    const auto text = [](const char* format, auto value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, format, value);
        return std::string(buffer);
    };
    line("server's memory (VmRSS), no session", [&](const IdleFigures& f) { return text("%ld KiB", f.before.rssKiB); });
    line("server's memory with the sessions", [&](const IdleFigures& f) { return text("%ld KiB", f.loaded.rssKiB); });
    line("server's memory per idle session", [&](const IdleFigures& f) {
        return text("%.1f KiB", static_cast<double>(f.loaded.rssKiB - f.before.rssKiB) / count);
    });
    line("server's CPU while they idle, all sessions",
         [&](const IdleFigures& f) { return text("%lld ticks", f.after.ticks - f.loaded.ticks); });
    // With 5 ticks of 1/100 s for 50 sessions over 10 s: 5 * 1000 / 100 = 50 ms, / 50 / 10 = 0.1
    // ms of processor time a second for one session.
    line("server's CPU per idle session", [&](const IdleFigures& f) {
        return text("%.3f ms/s", static_cast<double>(f.after.ticks - f.loaded.ticks) * 1000.0 /
                                     static_cast<double>(tick) / count / seconds);
    });
    std::printf("\n(ticks of 1/%ld s)\n\n", tick);
}

struct TuneRun {
    int count = 0;
    // A page that did not finish has its entry too, with fewer tones, so the size equals count.
    std::vector<std::vector<TunePage::Tone>> tones;  // each page's
    std::string failure;                             // one of them, if any
    double cpuSeconds = 0;                           // the server's, from the first connection to the last tune's end
    // The highest of the readings taken between turns of the event loop, about every 50 ms; a
    // shorter peak may fall between two of them.
    long peakKiB = 0;
    long startKiB = 0;
    double seconds = 0;
};

// Runs one server and all the pages on this thread. The memory and ticks are the server's alone,
// without the programs in its sessions.
TuneRun TunesOn(const Program& program, int count)
{
    Server server(program, {"--max-sessions", std::to_string(count)});
    net::io_context io;
    TuneRun run;
    run.count = count;
    const ProcStat before = StatOf(server.pid());
    run.startKiB = before.rssKiB;
    const auto started = Clock::now();
    std::vector<std::shared_ptr<TunePage>> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back(std::make_shared<TunePage>(io, server.port(), server.Target(), server.Hello(i)));
    // A few connections opening at a time: the server takes only so many from one
    // address before they upgrade, as it would from one school's router.
    std::size_t next = 0;
    // Each page calls this when it has opened or failed, and it then starts one more. The sixteen
    // calls below begin as many chains, so at most sixteen pages are between connecting and
    // upgraded. Past the last page the call does nothing.
    std::function<void()> openNext = [&] {
        if (next < pages.size()) pages[next++]->Start(openNext);
    };
    for (int i = 0; i < kOpeningAtOnce; ++i) openNext();
    // Two minutes bound the run. Pages unfinished by then keep the tones they have, and Tunes
    // counts them as incomplete.
    const auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline &&
           !std::all_of(pages.begin(), pages.end(), [](const auto& p) { return p->done(); })) {
        // The callbacks of the pages run only inside this call. Its length sets how often the
        // server's memory is read.
        io.run_for(50ms);
        run.peakKiB = std::max(run.peakKiB, StatOf(server.pid()).rssKiB);
    }
    const ProcStat after = StatOf(server.pid());
    for (const auto& page : pages) {
        // Collected for failed pages too. When several failed, the message of the last one is
        // kept.
        run.tones.push_back(page->tones());
        if (!page->failure().empty()) run.failure = page->failure();
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The clock tick is the finest step here: at 100 ticks a second, 37 ticks are 0.37 s.
    run.cpuSeconds = static_cast<double>(after.ticks - before.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return run;
}

// Returns whether every run of this build was complete, which becomes the exit status. The goals
// printed on the way have no influence on it, nor have the runs of the other build.
bool Tunes(int count, const std::optional<Program>& today)
{
    const TuneRun run = TunesOn(ThisBuild(), count);
    std::optional<TuneRun> todayRun;
    if (today) todayRun = TunesOn(*today, count);
    std::vector<double> toneErrors, tuneErrors, lateness, firstLate, insideLate, lastLate;
    int complete = 0;
    const std::string& failures = run.failure;
    for (const auto& tones : run.tones) {
        // Five tones give six marks, the sixth being the silence. Marks at 0, 1000, 2000, 3000,
        // 4000 and 5000 ms make five lengths of 1000 ms and a tune of 5000 ms. A run with another
        // number is left out of the timing figures.
        if (tones.size() != 6) continue;
        ++complete;
        for (std::size_t i = 1; i < tones.size(); ++i)
            toneErrors.push_back(std::abs((tones[i].nanos - tones[i - 1].nanos) / 1e6 - 1000.0));
        tuneErrors.push_back(std::abs((tones.back().nanos - tones.front().nanos) / 1e6 - 5000.0));
        for (std::size_t i = 0; i < tones.size(); ++i) {
            // Positive when the message came after the moment it names. The two clock readings
            // come from different processes, which is why MonotonicNanos reads a clock that they
            // share.
            const double late = (tones[i].arrived - tones[i].nanos) / 1e6;
            lateness.push_back(late);
            (i == 0 ? firstLate : i + 1 == tones.size() ? lastLate : insideLate).push_back(late);
        }
    }
    std::printf("#### 3. %d sessions at once, each running kvz10 to its rising tune (5 tones of 1000 ms)\n\n", count);
    std::printf("%d of %d runs complete%s%s.\n\n", complete, count,
                failures.empty() ? "" : "; a failure: ", failures.c_str());
    // With no complete run the lists are empty, and the maximum of an empty list could not be
    // taken.
    if (complete == 0) return false;
    std::printf("| | median | p99 | max | goal |\n|---|---:|---:|---:|---|\n");
    // v must not be empty; the return above sees to that, as a complete run adds to each of the
    // six lists.
    const auto row = [](const char* what, const std::vector<double>& v, const char* goal) {
        std::printf("| %s | %.3f ms | %.3f ms | %.3f ms | %s |\n", what, Percentile(v, 0.5), Percentile(v, 0.99),
                    *std::max_element(v.begin(), v.end()), goal);
    };
    row("each tone's length, off 1000 ms", toneErrors, "within 2 ms");
    row("each tune's length, off 5000 ms", tuneErrors, "within 5 ms");
    row("a tone's message, arrival after its moment", lateness, "under the page's least lead, 200 ms");
    row("&nbsp;&nbsp;the first tone's", firstLate, "");
    row("&nbsp;&nbsp;the four changes of pitch", insideLate, "");
    row("&nbsp;&nbsp;the silence at the end", lastLate, "");
    const double maxTone = *std::max_element(toneErrors.begin(), toneErrors.end());
    const double maxTune = *std::max_element(tuneErrors.begin(), tuneErrors.end());
    const double maxLate = *std::max_element(lateness.begin(), lateness.end());
    std::printf("\nEvery tone within 2 ms: %s; every tune within 5 ms: %s; every message in time for the page: %s.\n\n",
                maxTone <= 2 ? "met" : "not met", maxTune <= 5 ? "met" : "not met",
                maxLate < kPageLatencyMs ? "met" : "not met");

    // What the server spent on them, its copies of the screens included.
    std::printf("The server over the whole run, %d sessions from their start to their tunes' end:\n\n", count);
    std::printf("| | this build |%s\n|---|---:|%s\n", todayRun ? " today's | ratio |" : "",
                todayRun ? "---:|---:|" : "");
    // Without a second figure the row ends after the first, matching the shorter heading. The
    // ratio is this build's over the other's, so 2.00 means twice as much; it is NAN when the
    // other is zero.
    const auto compare = [&](const char* what, double mine, std::optional<double> theirs, const char* unit) {
        std::printf("| %s | %.2f %s |", what, mine, unit);
        if (theirs) std::printf(" %.2f %s | %.2f |", *theirs, unit, *theirs > 0 ? mine / *theirs : NAN);
        std::printf("\n");
    };
    // Applies one field function to the other build's run, or gives nullopt when there is none, so
    // the rows need no test of their own.
    const auto other = [&](auto field) { return todayRun ? std::optional<double>(field(*todayRun)) : std::nullopt; };
    compare("processor time", run.cpuSeconds, other([](const TuneRun& r) { return r.cpuSeconds; }), "s");
    compare("memory (VmRSS) at its peak", run.peakKiB / 1024.0,
            other([](const TuneRun& r) { return r.peakKiB / 1024.0; }), "MiB");
    compare("memory added at its peak, per session", (run.peakKiB - run.startKiB) / static_cast<double>(count),
            other([](const TuneRun& r) { return (r.peakKiB - r.startKiB) / static_cast<double>(r.count); }), "KiB");
    compare("the run's length", run.seconds, other([](const TuneRun& r) { return r.seconds; }), "s");
    const auto completed = [](const TuneRun& r) {
        return static_cast<double>(
            std::count_if(r.tones.begin(), r.tones.end(), [](const auto& t) { return t.size() == 6; }));
    };
    compare("runs complete", completed(run), other(completed), "");
    if (todayRun) {
        // Processor time and peak memory may be up to double the other build's, the bound itself
        // included.
        const bool cpu = run.cpuSeconds <= 2 * todayRun->cpuSeconds;
        const bool memory = run.peakKiB <= 2 * todayRun->peakKiB;
        std::printf("\nProcessor time at most twice today's: %s; memory at most twice today's: %s.\n",
                    cpu ? "met" : "not met", memory ? "met" : "not met");
    }
    std::printf("\n");
    return complete == count;
}

// Many idle TCP connections from loopback addresses 127.0.0.2 and on, each address
// holding its share, each one the server closes made again at once: bounded in time and
// in the connections made.
class Flood {
public:
    // Opens nothing yet: the slots start at -1, which means no connection, and Run fills them.
    Flood(int port, int count, int addresses, long maxConnects)
        : port_(port), fds_(static_cast<std::size_t>(count), -1), addresses_(addresses), maxConnects_(maxConnects)
    {}
    ~Flood()
    {
        // Closes what the flood still holds. held() must be asked for before this.
        for (const int fd : fds_)
            if (fd >= 0) close(fd);
    }

    // Each round fills the empty slots, then waits up to 20 ms for the server to drop something.
    // It is meant to run on a thread of its own; the counters are plain numbers, so they are read
    // after that thread has been joined.
    void Run(Clock::time_point until)
    {
        while (Clock::now() < until) {
            std::vector<pollfd> polled;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                // The budget is for the whole run and not for a round. Once it is used up, slots
                // that the server closes stay empty, and held() shows how many are left.
                if (fds_[i] < 0 && connects_ < maxConnects_) Connect(i);
                // Pushed for empty slots as well, so that an index means the same slot in both
                // lists. poll passes over negative descriptors.
                polled.push_back({fds_[i], POLLIN, 0});
            }
            if (poll(polled.data(), polled.size(), 20) <= 0) continue;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                // The flood sends nothing, so an event means that the connection was closed,
                // refused or answered. In each case the slot is emptied.
                if (polled[i].fd < 0 || polled[i].revents == 0) continue;
                // Closed by the server, or refused: made again on the next round.
                close(fds_[i]);
                // Marks the slot for a new connection in the next round, and keeps the
                // descriptor's number, which the system may give out again, from being closed
                // twice.
                fds_[i] = -1;
                ++dropped_;
            }
        }
    }

    long connects() const { return connects_; }
    long dropped() const { return dropped_; }
    std::size_t held() const
    {
        return static_cast<std::size_t>(std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; }));
    }

private:
    void Connect(std::size_t i)
    {
        // Non-blocking, so that one round can begin many connections without waiting for any of
        // them to be accepted.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000002u + static_cast<unsigned>(i % static_cast<std::size_t>(addresses_)));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EINPROGRESS is the usual answer of a non-blocking connect and counts as made. After
        // another error the slot stays empty and is tried again in the next round.
        if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
            (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            close(fd);
            return;
        }
        fds_[i] = fd;
        ++connects_;
    }

    int port_;
    std::vector<int> fds_;
    int addresses_;
    long maxConnects_;
    long connects_ = 0;
    long dropped_ = 0;
};

// A pupil's page from its connection to the launcher's first prompt (the title screen
// is then whole), in milliseconds; NAN when it did not come within the timeout.
double TitleScreenMs(int port, const std::string& target, const std::string& hello, std::chrono::milliseconds timeout)
{
    // A private event loop for one visit, run on the caller's thread. The callbacks capture the
    // locals by reference, which holds because the loop is run only inside this function.
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::flat_buffer buffer;
    std::string screen;
    bool done = false;
    const auto start = Clock::now();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // Asks for the next message from within its own callback until the prompt is on the screen. An
    // error just stops the chain, so done stays false and the result is NAN after the timeout.
    std::function<void()> read = [&] {
        ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
            if (e) return;
            screen += beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            if (screen.find(kLauncherPrompt) != std::string::npos) done = true;
            else read();
        });
    };
    beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), [&](beast::error_code e) {
            if (e) return;
            ws.set_option(websocket::stream_base::decorator(
                [host](websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
            // The clock has been running since before the connect, so the figure takes in the TCP
            // connection, the upgrade and the launcher's start.
            ws.async_handshake(host, target, [&](beast::error_code e) {
                if (e) return;
                ws.binary(true);
                if (!hello.empty()) ws.async_write(net::buffer(hello), [](beast::error_code, std::size_t) {});
                read();
            });
        });
    while (!done && Clock::now() - start < timeout) io.run_for(10ms);
    // Taken before the socket is closed. The value has the grain of the waiting loop, whose turns
    // last up to 10 ms.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    return done ? ms : NAN;
}

std::string Milliseconds(double ms)
{
    // NAN is how TitleScreenMs reports a page that did not come in time.
    if (std::isnan(ms)) return "no answer";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", ms);
    return text;
}

void ConnectionFlood(int count, int seconds)
{
    constexpr rlim_t kUsualLimit = 1024;
    constexpr int kAddresses = 20;
    constexpr auto kPupilTimeout = 3s;
    // The flood's own descriptors, past the usual limit.
    rlimit own{};
    // Raises the soft limit to the hard one, which needs no privilege. The server is not affected,
    // since it sets its own limit after the fork.
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);

    Server server({}, kUsualLimit);
    // The figure taken with no flood, to compare.
    const double quiet = TitleScreenMs(server.port(), server.Target(), server.Hello(0), kPupilTimeout);
    // The budget of 200 connections for each slot bounds the work if the server closes them at
    // once: 1100 slots may make 220,000 connections in all.
    Flood flood(server.port(), count, kAddresses, 200L * count);
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    const ProcStat before = StatOf(server.pid());
    const auto started = Clock::now();
    std::thread attacker([&] { flood.Run(until); });
    // Pupils one after the other while it lasts, from a second in.
    std::vector<double> pupils;
    // Gives the flood time to fill its slots before the first pupil arrives.
    std::this_thread::sleep_for(1s);
    // A pupil starts only if its whole timeout fits before the end, so no figure is taken with the
    // flood already over. In 8 s they start between second 1 and second 5; the least
    // --flood-seconds of 5 leaves the span from 1 to 2.
    while (Clock::now() + kPupilTimeout < until)
        pupils.push_back(TitleScreenMs(server.port(), server.Target(), server.Hello(0), kPupilTimeout));
    // Joined before the counters and the held connections are read, as the thread changes them
    // without a lock.
    attacker.join();
    const ProcStat after = StatOf(server.pid());
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const long tick = sysconf(_SC_CLK_TCK);
    // A share of one core: 40 ticks of 1/100 s in 8 s are 0.4 / 8 = 0.05, printed as 5 %.
    const double cpu = static_cast<double>(after.ticks - before.ticks) / static_cast<double>(tick) / elapsed;

    std::printf("#### 4. A flood of %d idle connections from %d loopback addresses for %d s, the server at %lu open "
                "files (soft and hard)\n\n",
                count, kAddresses, seconds, static_cast<unsigned long>(kUsualLimit));
    std::printf("| | figure |\n|---|---:|\n");
    std::printf("| a pupil's title screen, no flood | %s |\n", Milliseconds(quiet).c_str());
    int answered = 0;
    for (std::size_t i = 0; i < pupils.size(); ++i) {
        std::printf("| a pupil's title screen during the flood, pupil %zu | %s |\n", i + 1,
                    Milliseconds(pupils[i]).c_str());
        // A pupil without an answer still has its row, and keeps the goal from being met.
        if (!std::isnan(pupils[i])) ++answered;
    }
    std::printf("| connections made by the flood (the server closed %ld) | %ld |\n", flood.dropped(), flood.connects());
    std::printf("| connections held by the flood at its end | %zu |\n", flood.held());
    std::printf("| server's CPU during the flood | %.1f %% of a core |\n\n", 100.0 * cpu);
    std::printf("Every pupil within a second: %s; the server under a tenth of a core: %s.\n\n",
                answered == static_cast<int>(pupils.size()) &&
                        std::all_of(pupils.begin(), pupils.end(), [](double ms) { return ms < 1000; })
                    ? "met"
                    : "not met",
                cpu < 0.1 ? "met" : "not met");
}

// Processor time of every process of a session so far, in ticks: the leader's own and
// that of the programs it has waited for, and the others still running.
long long SessionTicks(pid_t session)
{
    long long total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // /proc has other entries as well; those whose names are all digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream statFile(entry.path() / "stat");
        std::string stat;
        // A process may end between the listing and the read, and is then passed over.
        if (!std::getline(statFile, stat)) continue;
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string state;
        long long ppid = 0, pgrp = 0, sid = 0, skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
        fields >> state >> ppid >> pgrp >> sid;
        if (sid != session) continue;
        // Four fields have been read, 3 to 6, and these seven are 7 to 13, so utime is field 14
        // and cstime field 17.
        for (int i = 0; i < 7; ++i) fields >> skip;
        fields >> utime >> stime >> cutime >> cstime;
        // Programs that have ended and been waited for are gone from /proc, and their time lives
        // on in the leader's cutime and cstime. Those still running are counted by their own
        // entries, so nothing is taken twice. Adding the same fields of other members is left out
        // on purpose of this sum.
        total += utime + stime + (std::stol(name) == session ? cutime + cstime : 0);
    }
    return total;
}

// Bytes the process has read so far, from any file.
long long BytesRead(pid_t pid)
{
    // rchar adds up what read calls returned, those on a terminal included, which is how the keys
    // that reach the launcher show in it.
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("rchar:")) return std::stoll(line.substr(6));
    return 0;
}

// One page sending 18 messages of 4 KB of keys every 100 ms (the message rate's
// allowance), typing and erasing at the launcher's prompt, with its screen read.
void KeyPressure(int seconds)
{
    Server server({});
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // The set-up uses blocking calls; from the first read() on, everything goes through the event
    // loop, so that sending and reading can go on together on one thread.
    beast::get_lowest_layer(ws).connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())));
    ws.set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
    ws.handshake(host, server.Target());
    ws.binary(true);
    if (const std::string hello = server.Hello(0); !hello.empty()) ws.write(net::buffer(hello));
    beast::flat_buffer buffer;
    std::string screen;
    bool open = true;
    // The output has to be taken continuously, or the server's side of the connection would fill
    // up and the test would measure that instead. The end of the connection shows as open turning
    // false.
    std::function<void()> read = [&] {
        ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
            if (e) {
                open = false;
                return;
            }
            screen += beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            read();
        });
    };
    read();
    const auto deadline = Clock::now() + 10s;
    while (screen.find(kLauncherPrompt) == std::string::npos && Clock::now() < deadline) io.run_for(10ms);
    // Leaves time for the launcher's start-up and for the log line with its process group to reach
    // the server object; the short run after it takes in what has arrived meanwhile.
    std::this_thread::sleep_for(500ms);
    io.run_for(10ms);
    // The number is used in two ways below: as the session whose processes are summed, and as the
    // process whose reads are counted.
    const pid_t group = server.LastGroup();
    if (group == 0 || !open) throw std::runtime_error("no session for the key pressure");

    // One i, then groups of two digits and two erasures, so that the entry is empty again after
    // each group. The loop stops at 1 + 4 * 1023 = 4093 bytes, which are 4092 bytes of keys; a
    // batch of 18 offers 73,656.
    std::string keys = "i";
    while (keys.size() + 4 <= 4096) keys += "12\x7f\x7f";
    // A deque, because pushing at its end leaves the front string where it is while a write is
    // still reading from it.
    std::deque<std::string> queue;
    bool writing = false;
    long long written = 0, offered = 0;
    std::function<void()> write = [&] {
        // One write at a time is allowed on the stream. A call while one is in progress does
        // nothing, as the callback starts the next.
        if (writing || queue.empty() || !open) return;
        writing = true;
        ws.async_write(net::buffer(queue.front()), [&](beast::error_code e, std::size_t n) {
            writing = false;
            queue.pop_front();
            if (e) {
                open = false;
                return;
            }
            // The i at the start of the message is not a key and is taken off, as in offered.
            written += static_cast<long long>(n) - 1;
            write();
        });
    };
    // Both readings come before the clock starts, so that the start-up of the session is not
    // charged to the keys.
    const long long before = SessionTicks(group);
    const long long readBefore = BytesRead(group);
    const auto start = Clock::now();
    auto next = start;
    while (Clock::now() - start < std::chrono::seconds(seconds) && open) {
        if (Clock::now() >= next) {
            // No more than one batch waits: what the server does not take is not piled up.
            if (queue.size() < 18)
                for (int i = 0; i < 18; ++i) {
                    queue.push_back(keys);
                    offered += static_cast<long long>(keys.size()) - 1;
                }
            write();
            // Moved on from the planned time and not from now, so that a late round does not shift
            // the ones after it.
            next += 100ms;
        }
        // Both the writes and the reads make progress only in here; the 5 ms bound how late a
        // batch can be noticed.
        io.run_for(5ms);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long long after = SessionTicks(group);
    const long long launcherRead = BytesRead(group) - readBefore;
    const long tick = sysconf(_SC_CLK_TCK);
    const double cpu = static_cast<double>(after - before) / static_cast<double>(tick) / elapsed;
    std::printf("#### 5. One page sending keys at the message rate's allowance (18 messages of 4 KB every 100 ms) "
                "for %d s\n\n",
                seconds);
    std::printf("| | figure |\n|---|---:|\n");
    std::printf("| bytes of keys offered | %lld |\n", offered);
    std::printf("| bytes of keys written to the socket (the kernel holds what the server does not read) | %lld |\n",
                written);
    std::printf("| bytes the launcher read | %lld (%.0f a second) |\n", launcherRead,
                static_cast<double>(launcherRead) / elapsed);
    std::printf("| the session still open at the end | %s |\n", open ? "yes" : "no");
    std::printf("| the session's programs' CPU | %.1f %% of a core |\n\n", 100.0 * cpu);
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
}

// The teacher's page's live updates, read on a thread of their own: when each message
// came that changed a session's screen.
class TeacherWatch {
public:
    // Connects and upgrades on the caller's thread, so a failure throws here. The reader thread
    // starts last, when the stream is ready for it, and from then on it alone reads the stream.
    explicit TeacherWatch(const Server& server) : ws_(io_)
    {
        beast::get_lowest_layer(ws_).connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())));
        const std::string host = "127.0.0.1:" + std::to_string(server.port());
        ws_.set_option(websocket::stream_base::decorator(
            [host](websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
        ws_.handshake(host, server.TeacherTarget());
        reader_ = std::thread([this] { Run(); });
    }
    ~TeacherWatch()
    {
        beast::error_code ignored;
        // Wakes the reader from its blocking read with an error, on which Run returns. Joined
        // without this, the thread might wait for a message that does not come.
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        if (reader_.joinable()) reader_.join();
    }

    // The first update of the session's screen that came after `after`, within timeout.
    std::optional<Clock::time_point> UpdateAfter(const std::string& id, Clock::time_point after,
                                                 std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> found;
        // The condition is tested before the first wait, so an update that came between the key
        // and this call is found as well. The list is in order of arrival, so the first match is
        // the earliest; the comma expression stores it and returns true.
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& [who, at] : updates_)
                if (who == id && at > after) return found = at, true;
            return false;
        });
        return found;
    }

    // Every update from `from` on, for the caller to match with its keys.
    std::vector<std::pair<std::string, Clock::time_point>> UpdatesSince(std::size_t from) const
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock, because the reader goes on adding. A start past the end gives an
        // empty list.
        return {updates_.begin() + static_cast<long>(std::min(from, updates_.size())), updates_.end()};
    }
    std::size_t count() const
    {
        std::lock_guard lock(mutex_);
        return updates_.size();
    }
    long long bytes() const { return bytes_; }

private:
    void Run()
    {
        static const std::regex screen("^\\{\"t\":\"(rows|screen)\",\"server\":\"[^\"]*\",\"id\":\"([0-9]+)\"");
        for (;;) {
            beast::flat_buffer buffer;
            beast::error_code error;
            ws_.read(buffer, error);
            if (error) return;
            // Taken before the message is parsed and before the lock, neither of which belongs to
            // the server's delay.
            const auto at = Clock::now();
            const std::string message = beast::buffers_to_string(buffer.data());
            // Messages of all kinds are counted, also those that the pattern below passes over.
            bytes_ += static_cast<long long>(message.size());
            std::smatch m;
            if (!std::regex_search(message, m, screen)) continue;
            std::lock_guard lock(mutex_);
            updates_.emplace_back(m[2], at);
            changed_.notify_all();
        }
    }

    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // In order of arrival with times that do not go back; both UpdateAfter and the matching in
    // TeacherPage rely on it.
    std::vector<std::pair<std::string, Clock::time_point>> updates_;
    // Atomic because bytes() reads it without the lock while the reader thread adds to it.
    std::atomic<long long> bytes_ = 0;
};

// A class of pupils at the launcher's prompt and the teacher's page: how soon a pupil's
// key shows on it, one key at a time, then with every pupil typing.
void TeacherPage(int count, int rounds, int seconds)
{
    Server server({"--max-sessions", std::to_string(count)});
    if (!server.hasTeacher()) throw std::runtime_error("the server has no teacher's page");
    std::vector<std::unique_ptr<SyncPage>> pupils;
    for (int i = 0; i < count; ++i) {
        pupils.push_back(std::make_unique<SyncPage>(server, i));
        pupils.back()->ReadUntil(kLauncherPrompt);
        // The updates on the teacher's page are told apart by this number, so without it no key
        // could be matched.
        if (pupils.back()->id().empty()) throw std::runtime_error("a pupil's session has no number");
    }
    std::this_thread::sleep_for(500ms);
    TeacherWatch teacher(server);
    std::vector<int> typed(static_cast<std::size_t>(count), 0);
    // Alternates a digit and Backspace for each pupil separately, so an entry holds one digit at
    // most. The count goes on from the first part into the second, which keeps the alternation
    // unbroken.
    const auto key = [&](int pupil) { return typed[static_cast<std::size_t>(pupil)]++ % 2 == 0 ? "1" : "\x7f"; };

    // One key at a time, from each pupil in turn, a little after the last was shown.
    std::vector<double> quiet;
    int missed = 0;
    for (int r = 0; r < rounds; ++r) {
        std::this_thread::sleep_for(60ms);
        const int pupil = r % count;
        // Taken before the send, and given to UpdateAfter as the moment that an update has to be
        // later than; an older update of the same session does not count.
        const auto sent = Clock::now();
        pupils[static_cast<std::size_t>(pupil)]->Send(key(pupil));
        const auto shown = teacher.UpdateAfter(pupils[static_cast<std::size_t>(pupil)]->id(), sent, 2s);
        if (!shown) {
            // A key not shown within two seconds has no time to add, so it is counted apart. One
            // miss is enough to fail the goal at the end.
            ++missed;
            continue;
        }
        quiet.push_back(std::chrono::duration<double, std::milli>(*shown - sent).count());
    }

    // Every pupil a key each 200 ms, their keys spread over the 200 ms.
    const ProcStat before = StatOf(server.pid());
    // Marks where the second part begins in the watcher's list and byte count, both of which run
    // on from the first part.
    const std::size_t firstUpdate = teacher.count();
    const long long firstBytes = teacher.bytes();
    std::vector<std::deque<Clock::time_point>> pending(static_cast<std::size_t>(count));
    std::vector<std::pair<std::string, Clock::time_point>> sends;
    const auto start = Clock::now();
    const auto period = 200ms;
    for (int tick = 0; Clock::now() - start < std::chrono::seconds(seconds); ++tick) {
        const int pupil = tick % count;
        // With 64 pupils, tick 70 is pupil 6 in the second round: 200 ms + 200 * 6 / 64 = 218 ms
        // after the start, whole milliseconds. Times are reckoned from the start, so a late key
        // does not push back the following ones.
        const auto due = start + period * (tick / count) + period * pupil / count;
        std::this_thread::sleep_until(due);
        const auto sent = Clock::now();
        pupils[static_cast<std::size_t>(pupil)]->Send(key(pupil));
        sends.emplace_back(pupils[static_cast<std::size_t>(pupil)]->id(), sent);
    }
    // Gives the updates for the last keys time to arrive before the list is copied. This half
    // second is part of elapsed, and so of the rates.
    std::this_thread::sleep_for(500ms);
    const ProcStat after = StatOf(server.pid());
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Each update answers the oldest key of its session not yet shown.
    std::map<std::string, std::deque<Clock::time_point>> waiting;
    std::vector<std::pair<std::string, Clock::time_point>> events = teacher.UpdatesSince(firstUpdate);
    std::vector<double> busy;
    std::size_t s = 0;
    for (const auto& [id, at] : events) {
        // Merges two lists that are both in order of time: the keys sent before this update, from
        // whichever pupil, move to their session's queue first.
        while (s < sends.size() && sends[s].second < at) {
            waiting[sends[s].first].push_back(sends[s].second);
            ++s;
        }
        // An update for a session with no key waiting adds no figure. With keys at 0 and 200 ms
        // and one update at 210 ms, the figure is 210 ms, from the oldest key, and both keys count
        // as shown.
        auto& queue = waiting[id];
        if (queue.empty()) continue;
        busy.push_back(std::chrono::duration<double, std::milli>(at - queue.front()).count());
        // What came together with it is shown by the same update.
        while (!queue.empty() && queue.front() < at) queue.pop_front();
    }
    // Two kinds are added: keys left in the queues, whose session had no later update, and keys
    // sent after the last update of all, which the merge did not reach.
    std::size_t unshown = 0;
    for (const auto& [id, queue] : waiting) unshown += queue.size();
    unshown += sends.size() - s;
    const long tick = sysconf(_SC_CLK_TCK);

    std::printf("#### 6. The teacher's page with %d sessions at the launcher's prompt\n\n", count);
    std::printf("| | median ms | p90 ms | p99 ms | max ms | keys |\n|---|---:|---:|---:|---:|---:|\n");
    if (!quiet.empty()) PrintRow("a key to its update on the teacher's page, one key at a time", quiet);
    if (!busy.empty()) PrintRow("the same with every pupil typing 5 keys a second", busy);
    std::printf("\n| | figure |\n|---|---:|\n");
    std::printf("| keys of the quiet round never shown within 2 s | %d of %d |\n", missed, rounds);
    std::printf("| keys while every pupil typed, and those never shown | %zu, %zu |\n", sends.size(), unshown);
    std::printf("| bytes to the teacher's page a second while every pupil typed | %.0f |\n",
                static_cast<double>(teacher.bytes() - firstBytes) / elapsed);
    std::printf("| server's CPU while every pupil typed | %.1f %% of a core |\n\n",
                100.0 * static_cast<double>(after.ticks - before.ticks) / static_cast<double>(tick) / elapsed);
    // The worse of the two parts decides. An empty part counts as 0 here, and its missing keys
    // show in missed or unshown, which must both be zero.
    const double worst =
        std::max(quiet.empty() ? 0.0 : Percentile(quiet, 0.99), busy.empty() ? 0.0 : Percentile(busy, 0.99));
    std::printf("Every update within 100 ms of its key (p99): %s.\n\n",
                missed == 0 && unshown == 0 && worst <= 100 ? "met" : "not met");
    for (auto& page : pupils) page->Close();
}

}  // namespace

int main(int argc, char** argv)
{
    int keys = 400;
    int idleSessions = 50;
    int idleSeconds = 10;
    int sessions = 200;
    int flood = 1100;
    int floodSeconds = 8;
    int pressureSeconds = 5;
    int teacherSessions = 64;
    int teacherRounds = 200;
    int teacherSeconds = 5;
    std::optional<Program> today;
    std::string only = "echo,idle,tunes,flood,keys,teacher";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps over the number it reads. A missing or unreadable one gives 0, which the clamps
        // turn into the smallest value allowed.
        const auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        // Options are applied from left to right: a count given after --quick replaces the small
        // one, and a count before it is overwritten.
        if (arg == "--quick") {
            keys = 40;
            idleSessions = 5;
            idleSeconds = 2;
            sessions = 5;
            flood = 300;
            floodSeconds = 5;
            pressureSeconds = 2;
            teacherSessions = 4;
            teacherRounds = 8;
            teacherSeconds = 1;
        } else if (arg == "--keys") {
            keys = std::clamp(value(), 2, 10000);
        } else if (arg == "--idle-sessions") {
            idleSessions = std::clamp(value(), 1, 200);
        } else if (arg == "--sessions") {
            sessions = std::clamp(value(), 1, 200);
        } else if (arg == "--teacher-sessions") {
            teacherSessions = std::clamp(value(), 1, 200);
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--today" && i + 1 < argc) {
            today = Program{argv[++i], "today's"};
        } else if (arg == "--flood") {
            flood = std::clamp(value(), 1, 5000);
        } else if (arg == "--flood-seconds") {
            floodSeconds = std::clamp(value(), 5, 60);
        } else if (arg == "--pressure-seconds") {
            pressureSeconds = std::clamp(value(), 1, 60);
        } else {
            std::fprintf(stderr, "usage: kvizor_web_bench [--quick] [--keys N] [--idle-sessions N] [--sessions N]\n"
                                 "                        [--teacher-sessions N] [--flood N] [--flood-seconds S]\n"
                                 "                        [--pressure-seconds S] [--today PATH-OF-ANOTHER-KVIZOR-WEB]\n"
                                 "                        [--only echo,idle,tunes,flood,keys,teacher]\n");
            return 2;
        }
    }
    // A write to a socket or terminal whose other end has gone then returns an error to the caller
    // instead of ending the benchmark. An ignored signal stays ignored across exec, so the
    // programs started from here begin with it that way too.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::printf("### kvizor-web\n\n- processors (nproc): %u\n", std::thread::hardware_concurrency());
        if (today) std::printf("- today's server, to compare: %s\n", today->path.c_str());
        std::printf("\n");
        // The commas put around both sides make whole names match: "key" in --only does not select
        // keys. Unknown names select nothing and raise no error.
        const auto chosen = [&](const char* name) {
            return ("," + only + ",").find("," + std::string(name) + ",") != std::string::npos;
        };
        if (chosen("echo")) KeyToEcho(keys, today);
        if (chosen("idle")) IdleSessions(idleSessions, idleSeconds, today);
        // Counts as true when the part was not chosen, so leaving it out does not make the exit
        // status 1.
        const bool tunes = !chosen("tunes") || Tunes(sessions, today);
        if (chosen("flood")) ConnectionFlood(flood, floodSeconds);
        if (chosen("keys")) KeyPressure(pressureSeconds);
        if (chosen("teacher")) TeacherPage(teacherSessions, teacherRounds, teacherSeconds);
        // 0 when the chosen parts could be measured, 1 when a tune run was incomplete or an
        // exception ended the benchmark; wrong usage has given 2 above.
        return tunes ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvizor_web_bench: %s\n", e.what());
        return 1;
    }
}

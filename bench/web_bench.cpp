// kvizor-web's benchmark, on 127.0.0.1 only, bounded in count and time:
//
//   1. a key to its echo through the server, against the same launcher on a local pty,
//      taken in alternation in one run;
//   2. the server's memory and CPU for each idle session;
//   3. many sessions at once, each running kvz10 to its rising tune, every tune's
//      timing as the page schedules it (the program's moments), and how late the tone
//      messages arrive against the page's fixed latency.
//
//   kvizor_web_bench [--quick] [--keys N] [--idle-sessions N] [--sessions N]
//
// Figures are printed as Markdown and never judged: the exit status says only whether
// they could be measured.
#include <utility>  // before Asio 1.74, which needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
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

// kAnswerPrompt ends in the same characters, so finding this text does not tell the two prompts
// apart. TunePage looks for it only in its first step.
const std::string kLauncherPrompt = "N=";
const std::string kAnswerPrompt = "Введите номер правильного ответа: N=";
constexpr double kPageLatencyMs = 200;  // the page's fixed latency, kvizor.js

// Arrival times come from here and are set against the moments carried in the tone messages, so
// the two must be readings of the same clock.
long long MonotonicNanos()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// Takes its own copy to sort, so the caller's order is kept. The result is interpolated between
// neighbours: for 1, 2, 3, 10 and p = 0.5 the position is 1.5 and the result 2.5. p must lie
// within 0 to 1; an empty list gives NAN.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const auto high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// The directory of the running executable. The programs under test are started from there,
// whatever the working directory is.
std::string BinDir()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw std::runtime_error("no /proc/self/exe");
    // readlink writes no terminating zero, so the length it returned has to be used.
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

// kvizor-web on a free port of 127.0.0.1, its log on a pipe.
class Server {
public:
    // Returns only once the server has logged its port, so a constructed Server can be connected
    // to at once. Port 0 in the arguments lets the system choose a free one.
    explicit Server(const std::vector<std::string>& extra)
    {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of programs started later. The copy that dup2
        // makes as descriptor 2 does not inherit the flag, so the server keeps its log.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> args = {BinDir() + "/kvizor-web", "--listen", "127.0.0.1:0"};
#ifdef KVIZOR_WEB_UNLIMITED_MEMORY
        args.insert(args.end(), {"--memory", "0"});
#endif
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until execv. The
        // null pointer marks the end of the list.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 2);
            execv(argv[0], argv.data());
            // _exit skips the exit handlers and stdio flush of the copied process, which could
            // otherwise print the benchmark's buffered output a second time.
            _exit(127);
        }
        // While this process held the write end, read would never report the end of the log, and
        // neither the loop below nor the drain thread could notice that the server had ended.
        close(fds[1]);
        log_ = fds[0];
        std::string text;
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        const auto deadline = Clock::now() + 10s;
        // Ends when the port is known, when the log closes or after ten seconds. The short poll
        // lets the deadline be checked even if nothing is logged, and text is gathered because a
        // line may arrive in pieces.
        while (port_ == 0 && Clock::now() < deadline) {
            char buffer[512];
            pollfd p{log_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(log_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            std::smatch m;
            if (std::regex_search(text, m, listening)) port_ = std::stoi(m[1]);
        }
        if (port_ == 0) throw std::runtime_error("kvizor-web did not start: " + text);
        // The log keeps flowing; a thread drains it so that the server never blocks.
        drain_ = std::thread([fd = log_] {
            char buffer[4096];
            while (read(fd, buffer, sizeof buffer) > 0) {}
        });
    }
    // The order matters: the drain thread leaves its loop when the server's end of the pipe
    // closes, so the server has to be gone before the join. The descriptor is closed last, when
    // nothing reads it any more.
    ~Server()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        if (drain_.joinable()) drain_.join();
        close(log_);
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    // Zero means not known yet; the constructor's loop runs on it.
    int port_ = 0;
    int log_ = -1;
    std::thread drain_;
};

// One page's connection with blocking calls, for the key-to-echo figure.
class SyncPage {
public:
    explicit SyncPage(int port) : ws_(io_)
    {
        beast::get_lowest_layer(ws_).connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        // Without this, a small key message might be held back until earlier data is acknowledged,
        // and that wait would be counted as echo time.
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        // The decorator is applied while the handshake request is built, so it must be set
        // beforehand. It makes the Origin header name the same host and port as the request.
        ws_.set_option(websocket::stream_base::decorator(
            [host](websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
        ws_.handshake(host, "/session");
        ws_.binary(true);
    }
    // A message of keys is the letter i followed by the keys themselves; TunePage::Send frames
    // them the same way.
    void Send(const std::string& keys) { ws_.write(net::buffer("i" + keys)); }
    // Returns one whole WebSocket message and blocks until there is one. A failed read throws,
    // which also ends ReadUntil.
    std::string Read()
    {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    void ReadUntil(const std::string& text)
    {
        // Everything read so far is searched, so a prompt split between two messages is still
        // found. Output that follows it in the same message is consumed too.
        std::string all;
        while (all.find(text) == std::string::npos) all += Read();
    }
    void Close()
    {
        beast::error_code ignored;
        // With an error_code the close does not throw; a connection that has already gone is no
        // reason to lose the figures.
        ws_.close(websocket::close_code::normal, ignored);
    }

private:
    // Declared before ws_, which is built on it and must be destroyed first.
    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

// The same launcher on a pseudo-terminal of this process, in the environment the
// server gives it.
class LocalPty {
public:
    LocalPty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master_);
        unlockpt(master_);
        char name[128];
        ptsname_r(master_, name, sizeof name);
        // 25 rows by 80 columns, set before the fork so that the launcher finds the size in place
        // when it starts.
        const winsize size{25, 80, 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
        const std::string bin = BinDir();
        // The environment is complete in itself and replaces the caller's, so settings of the
        // shell that started the benchmark do not reach the launcher.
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
            // A new session has no controlling terminal yet, which is what allows the TIOCSCTTY
            // below to take this one. It also makes the child the leader of a process group
            // numbered by its pid, on which the destructor relies.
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
        // The negative number addresses the whole process group, so children the launcher has left
        // in its group end with it.
        kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        close(master_);
    }
    void Send(const std::string& keys) { [[maybe_unused]] auto n = write(master_, keys.data(), keys.size()); }
    std::string Read()
    {
        char buffer[16384];
        pollfd p{master_, POLLIN, 0};
        // Five seconds without output count as a failure, so a stuck launcher cannot hang the
        // benchmark.
        if (poll(&p, 1, 5000) <= 0) throw std::runtime_error("the local launcher is silent");
        const ssize_t n = read(master_, buffer, sizeof buffer);
        // On Linux, reading the master after the last slave descriptor has closed fails with an
        // error instead of returning 0; both cases end here.
        if (n <= 0) throw std::runtime_error("the local launcher ended");
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    void ReadUntil(const std::string& text)
    {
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
    // The same code times both terminals, which need only Send and a blocking Read. The clock
    // stops at the first output that arrives, so that output must be all the key causes before the
    // next call. 0x7f is what the Backspace key sends.
    const auto start = Clock::now();
    terminal.Send(digit ? "1" : "\x7f");
    terminal.Read();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Measures both routes and prints them side by side. They take turns key by key, so a change in
// the machine's load during the run falls on both alike.
void KeyToEcho(int port, int keys)
{
    Server server({});
    SyncPage page(server.port());
    page.ReadUntil(kLauncherPrompt);
    LocalPty local;
    local.ReadUntil(kLauncherPrompt);
    // The launcher's questions to the terminal at its start are over after a short wait.
    std::this_thread::sleep_for(500ms);
    std::vector<double> viaServer, viaPty;
    for (int i = 0; i < keys; ++i) {
        // Both terminals get the same key in a round: even rounds type the digit, odd rounds erase
        // it.
        viaPty.push_back(EchoMs(local, i % 2 == 0));
        viaServer.push_back(EchoMs(page, i % 2 == 0));
    }
    page.Close();
    (void)port;
    // This is the difference of two medians, not the median of the differences: 0.9 ms through the
    // server and 0.3 ms on the pty make 0.6 ms.
    const double added = Percentile(viaServer, 0.5) - Percentile(viaPty, 0.5);
    std::printf("#### 1. A key to its echo: the launcher through kvizor-web on loopback, and on a local pty\n\n");
    std::printf("| | median ms | p90 ms | p99 ms | max ms | keys |\n|---|---:|---:|---:|---:|---:|\n");
    // The pairs hold pointers, so the lists are not copied into the table loop. max_element needs
    // at least one value, and main asks for no fewer than two keys.
    for (const auto& [what, v] : {std::pair{"through kvizor-web (WebSocket on 127.0.0.1)", &viaServer},
                                  std::pair{"baseline: the same launcher on a local pty", &viaPty}}) {
        std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %zu |\n", what, Percentile(*v, 0.5), Percentile(*v, 0.9),
                    Percentile(*v, 0.99), *std::max_element(v->begin(), v->end()), v->size());
    }
    std::printf("\nAdded by the server at the median: **%.3f ms** (goal < 2 ms: %s).\n\n", added,
                added < 2.0 ? "met" : "not met");
}

struct ProcStat {
    long rssKiB = 0;
    long long ticks = 0;
};

// Reads the figures of the given process alone; the ticks cover all its threads, but not the
// programs it runs as children.
ProcStat StatOf(pid_t pid)
{
    ProcStat s;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) s.rssKiB = std::stol(line.substr(6));
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    // The name in parentheses may itself contain spaces, so counting starts after the last ')' and
    // the space behind it, at field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Eleven words, fields 3 to 13, are passed over, which leaves utime and stime, fields 14 and
    // 15, as the next two.
    for (int i = 0; i < 11 && fields >> field; ++i) {}
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    s.ticks = utime + stime;
    return s;
}

// Every page's connection on one io_context, each running kvz10 to its tune.
class TunePage : public std::enable_shared_from_this<TunePage> {
public:
    // One tone message: nanos is the moment it carries, divisor the pitch, with zero for silence,
    // and arrived the time at which this process read it.
    struct Tone {
        long long nanos;
        unsigned divisor;
        long long arrived;
    };

    TunePage(net::io_context& io, int port) : ws_(io), port_(port) {}

    // The page must already be owned by a shared_ptr, or shared_from_this throws. Each handler
    // holds such a pointer, so the page outlives any operation still pending.
    void Start()
    {
        auto self = shared_from_this();
        // Connect, handshake and first read follow one another, each started by the handler before
        // it. An error on the way goes to Fail and the chain stops.
        beast::get_lowest_layer(ws_).async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)),
            [self](beast::error_code e) {
                if (e) return self->Fail("connect: " + e.message());
                const std::string host = "127.0.0.1:" + std::to_string(self->port_);
                self->ws_.set_option(websocket::stream_base::decorator(
                    [host](websocket::request_type& r) { r.set(beast::http::field::origin, "http://" + host); }));
                self->ws_.async_handshake(host, "/session", [self](beast::error_code e) {
                    if (e) return self->Fail("handshake: " + e.message());
                    self->ws_.binary(true);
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
        failure_ = why;
        // A failed page counts as done too; otherwise Tunes would wait for it until the deadline.
        done_ = true;
    }

    void Read()
    {
        // The next read starts only after this message has been handled, so there is one read at a
        // time and the messages are processed in order.
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code e, std::size_t) {
            if (e) {
                // If the page is already done, the failure recorded first is kept.
                if (!self->done_) self->Fail("read: " + e.message());
                return;
            }
            // Taken before the message is parsed, so the page's own work does not count as
            // lateness.
            const long long arrived = MonotonicNanos();
            self->screen_ += beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            self->Advance(arrived);
            if (!self->done_) self->Read();
        });
    }

    void Send(std::string keys)
    {
        outgoing_.push_back("i" + std::move(keys));
        // A stream allows one write at a time. A single entry after the push means none was under
        // way, so this call starts it; otherwise WriteNext gets to the entry when the earlier ones
        // are finished.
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
        // Matches ESC ] 5379;tone; then the moment in nanoseconds, the divisor and BEL. It is
        // static so that the pattern is compiled once for all pages.
        static const std::regex tone("\x1b\\]5379;tone;([0-9]+);([0-9]+)\x07");
        std::size_t matched = scanned_;
        for (std::sregex_iterator it(screen_.begin() + static_cast<long>(scanned_), screen_.end(), tone), end;
             it != end; ++it) {
            tones_.push_back({std::stoll((*it)[1]), static_cast<unsigned>(std::stoul((*it)[2])), arrived});
            // The match position counts from where this search began, so scanned_ is added to get
            // a position in the whole text.
            matched = scanned_ + static_cast<std::size_t>(it->position() + it->length());
        }
        // Next time from after the last tone, or from a sequence not yet whole.
        const auto last = screen_.rfind('\x1b');
        // If the last tone ended at 60 and an ESC stands at 90 of 100 characters, the next search
        // starts at 90, as that sequence may be incomplete. With no ESC after the tone it starts
        // at 100. No tone is counted twice.
        scanned_ = std::max(matched, last == std::string::npos || last < matched ? screen_.size() : last);
        // Each call takes at most one step, and a step whose text has not arrived yet returns
        // without moving on. The text is kept whole, so a prompt that came in several messages is
        // still found.
        switch (step_) {
        case 0:
            if (screen_.find(kLauncherPrompt) == std::string::npos) return;
            Send("10\r");
            break;
        case 1:
            if (screen_.find(kAnswerPrompt) == std::string::npos) return;
            // The answers to all questions go out together, typed ahead, when the first answer
            // prompt appears.
            Send("2 1\r3 1\r5 1\r1 1\r4\r");
            break;
        case 2:
            // The tune is over when the latest mark is a silence.
            if (tones_.empty() || tones_.back().divisor != 0) return;
            // Set before the socket is closed, so Read starts nothing further on it.
            done_ = true;
            beast::get_lowest_layer(ws_).socket().close();
            return;
        }
        ++step_;
    }

    websocket::stream<beast::tcp_stream> ws_;
    int port_;
    beast::flat_buffer buffer_;
    std::string screen_;
    std::size_t scanned_ = 0;
    int step_ = 0;
    bool done_ = false;
    std::string failure_;
    std::vector<Tone> tones_;
    std::vector<std::string> outgoing_;
};

// Three readings of the server: empty, with all sessions open, and after they have idled. The
// first two give the memory per session, the last two the CPU time, so the cost of opening
// sessions stays out of the CPU figure.
void IdleSessions(int count, int seconds)
{
    Server server({"--max-sessions", std::to_string(count + 1)});
    const ProcStat before = StatOf(server.pid());
    std::vector<std::unique_ptr<SyncPage>> pages;
    for (int i = 0; i < count; ++i) {
        pages.push_back(std::make_unique<SyncPage>(server.port()));
        // Waiting for the prompt here opens the sessions one after another, and all of them have a
        // running launcher before the memory is read.
        pages.back()->ReadUntil(kLauncherPrompt);
    }
    std::this_thread::sleep_for(1s);  // the launchers' start-up questions are over
    const ProcStat loaded = StatOf(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const ProcStat after = StatOf(server.pid());
    const long tick = sysconf(_SC_CLK_TCK);
    std::printf("#### 2. Idle sessions: %d at the launcher's prompt for %d s\n\n", count, seconds);
    std::printf("| | figure |\n|---|---:|\n");
    std::printf("| server's memory (VmRSS), no session | %ld KiB |\n", before.rssKiB);
    std::printf("| server's memory with %d sessions | %ld KiB |\n", count, loaded.rssKiB);
    // From 20000 KiB empty to 25000 KiB with 50 sessions makes 100 KiB each.
    std::printf("| server's memory per idle session | %.1f KiB |\n",
                static_cast<double>(loaded.rssKiB - before.rssKiB) / count);
    std::printf("| server's CPU while they idle, all sessions | %lld ticks of 1/%ld s in %d s |\n",
                after.ticks - loaded.ticks, tick, seconds);
    // 10 ticks of 1/100 s are 100 ms; over 50 sessions and 10 s that is 0.2 ms/s.
    std::printf("| server's CPU per idle session | %.3f ms/s |\n\n",
                static_cast<double>(after.ticks - loaded.ticks) * 1000.0 / static_cast<double>(tick) / count / seconds);
    for (auto& page : pages) page->Close();
}

// Runs all pages at once and judges them together; the result is true only if every run was
// complete.
bool Tunes(int count)
{
    Server server({"--max-sessions", std::to_string(count)});
    net::io_context io;
    std::vector<std::shared_ptr<TunePage>> pages;
    for (int i = 0; i < count; ++i) {
        pages.push_back(std::make_shared<TunePage>(io, server.port()));
        pages.back()->Start();
    }
    const auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline &&
           !std::all_of(pages.begin(), pages.end(), [](const auto& p) { return p->done(); })) {
        // All handlers run on this thread inside run_for, so the pages need no locks. The short
        // slices let the loop check for completion and for the deadline, after which unfinished
        // pages simply count as incomplete.
        io.run_for(50ms);
    }
    std::vector<double> toneErrors, tuneErrors, lateness, firstLate, insideLate, lastLate;
    int complete = 0;
    std::string failures;
    for (const auto& page : pages) {
        const auto& tones = page->tones();
        if (!page->failure().empty()) failures = page->failure();
        // A full tune is six marks: five tones and the closing silence. Any other number leaves
        // the run out of all the figures.
        if (tones.size() != 6) continue;
        ++complete;
        // A tone lasts from its mark to the next, so six marks give five lengths. Marks 1000.4 ms
        // apart are off by 0.4, and the absolute value treats too short and too long alike.
        for (std::size_t i = 1; i < tones.size(); ++i)
            toneErrors.push_back(std::abs((tones[i].nanos - tones[i - 1].nanos) / 1e6 - 1000.0));
        tuneErrors.push_back(std::abs((tones.back().nanos - tones.front().nanos) / 1e6 - 5000.0));
        for (std::size_t i = 0; i < tones.size(); ++i) {
            // Lateness sets the arrival against the program's own moment, while the lengths above
            // use moments alone, so slow delivery does not alter them.
            const double late = (tones[i].arrived - tones[i].nanos) / 1e6;
            lateness.push_back(late);
            (i == 0 ? firstLate : i + 1 == tones.size() ? lastLate : insideLate).push_back(late);
        }
    }
    std::printf("#### 3. %d sessions at once, each running kvz10 to its rising tune (5 tones of 1000 ms)\n\n", count);
    std::printf("%d of %d runs complete%s%s.\n\n", complete, count,
                failures.empty() ? "" : "; a failure: ", failures.c_str());
    // With no complete run the lists are empty, and the maxima below would read past their end.
    if (complete == 0) return false;
    std::printf("| | median | p99 | max | goal |\n|---|---:|---:|---:|---|\n");
    const auto row = [](const char* what, const std::vector<double>& v, const char* goal) {
        std::printf("| %s | %.3f ms | %.3f ms | %.3f ms | %s |\n", what, Percentile(v, 0.5), Percentile(v, 0.99),
                    *std::max_element(v.begin(), v.end()), goal);
    };
    row("each tone's length, off 1000 ms", toneErrors, "within 2 ms");
    row("each tune's length, off 5000 ms", tuneErrors, "within 5 ms");
    row("a tone's message, arrival after its moment", lateness, "under the page's 200 ms");
    row("&nbsp;&nbsp;the first tone's", firstLate, "");
    row("&nbsp;&nbsp;the four changes of pitch", insideLate, "");
    row("&nbsp;&nbsp;the silence at the end", lastLate, "");
    const double maxTone = *std::max_element(toneErrors.begin(), toneErrors.end());
    const double maxTune = *std::max_element(tuneErrors.begin(), tuneErrors.end());
    const double maxLate = *std::max_element(lateness.begin(), lateness.end());
    std::printf("\nEvery tone within 2 ms: %s; every tune within 5 ms: %s; every message in time for the page: %s.\n\n",
                maxTone <= 2 ? "met" : "not met", maxTune <= 5 ? "met" : "not met",
                maxLate < kPageLatencyMs ? "met" : "not met");
    // Goals that were missed are printed but do not change the result.
    return complete == count;
}

}  // namespace

int main(int argc, char** argv)
{
    int keys = 400;
    int idleSessions = 50;
    int idleSeconds = 10;
    int sessions = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps i past the number it reads. A missing or non-numeric value gives 0, which the
        // clamps raise to their lower limit: a bare --keys at the end means 2 keys.
        const auto value = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        // Options apply in order, so --quick overwrites counts given before it, while counts given
        // after it hold.
        if (arg == "--quick") {
            keys = 40;
            idleSessions = 5;
            idleSeconds = 2;
            sessions = 5;
        } else if (arg == "--keys") {
            keys = std::clamp(value(), 2, 10000);
        } else if (arg == "--idle-sessions") {
            idleSessions = std::clamp(value(), 1, 200);
        } else if (arg == "--sessions") {
            sessions = std::clamp(value(), 1, 200);
        } else {
            std::fprintf(stderr, "usage: kvizor_web_bench [--quick] [--keys N] [--idle-sessions N] [--sessions N]\n");
            return 2;
        }
    }
    // Writing to a connection the other side has closed then returns an error that can be
    // reported, instead of ending the process by signal.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::printf("### kvizor-web\n\n- processors (nproc): %u\n\n", std::thread::hardware_concurrency());
        // The parts run one after another, each with a server of its own that is stopped before
        // the next begins. An exception in one skips the rest and gives exit status 1.
        KeyToEcho(0, keys);
        IdleSessions(idleSessions, idleSeconds);
        return Tunes(sessions) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvizor_web_bench: %s\n", e.what());
        return 1;
    }
}

/*
 * Starts a kvizor-web process and talks to it as a browser page would. WebServer forks the program
 * with its standard error on a pipe, a reader thread splits that pipe into lines under a mutex,
 * and the constructor picks the port, the token and the teacher's key out of them. Client has no
 * thread: its reads and writes complete while one of its own methods pumps io_, so its screen
 * stands still between such calls. Binary messages feed the terminal emulator and text messages a
 * list, and the waiting methods search both.
 */
#include "web_client.hpp"

#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvizor::web_test {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Picks the length of the sequence by the size of the code point. For example 0x412 takes two
// bytes: 0xC0 | 0x10 gives D0, and 0x80 | 0x12 gives 92.
void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// What the emulator would answer goes nowhere: the server answers the programs.
void DropAnswer(const char*, size_t, void*) {}

}  // namespace

// The check runs before the clock is looked at, so it runs at least once even with a timeout of
// zero. Nothing is pumped here: a Client does not read while this waits, unless check itself pumps
// it.
bool PollUntil(const std::function<bool()>& check, Timeout timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

WebServer::WebServer(std::vector<std::string> args, std::vector<std::string> env)
    : WebServer(std::move(args), ServerStart{std::move(env)})
{}

// Does not throw when the server fails to start: port() then stays 0, which the tests look at. It
// blocks until the log has told port, pupils' address and teacher's key, or for 10 s.
WebServer::WebServer(std::vector<std::string> args, const ServerStart& start, const std::string& program)
{
    int pipeFds[2];
    // Close-on-exec keeps both ends out of the server, but for the copy that dup2 puts on
    // descriptor 2. On failure pid_ and stderr_ stay -1, and the destructor has nothing to end.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    // A data folder of its own, unless the test gives one: results, token, teacher's key.
    // The server makes it, as the user it runs as (nobody, when the tests run as root).
    if (std::find(args.begin(), args.end(), "--data") == args.end()) {
        char folder[] = "/tmp/kvizor-web-test-XXXXXX";
        // mkdtemp makes the folder with mode 0700; a server that runs as another user could not
        // pass through it to its data.
        if (mkdtemp(folder) != nullptr && chmod(folder, 0755) == 0) {
            dataParent_ = folder;
            data_ = dataParent_ + "/data";
            args.insert(args.begin(), {"--data", data_});
        }
    } else {
        // A test that gives --data must give its value right after it. dataParent_ stays empty, so
        // the destructor leaves the test's folder alone.
        data_ = *(std::find(args.begin(), args.end(), "--data") + 1);
    }
    // Port 0 lets the kernel choose a free port, so servers running side by side do not collide.
    // The log tells which one it was.
    std::vector<std::string> argv = {program, "--listen", "127.0.0.1:0"};
    for (const auto& extra : std::string_view(KVIZOR_WEB_TEST_ARGS).empty() ? std::vector<std::string>{}
                                                                            : std::vector<std::string>{"--memory", "0"})
        argv.push_back(extra);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), start.env.begin(), start.env.end());
    // The pointer arrays are built before the fork: other servers' reader threads may be running,
    // and a child forked from a process with threads must not allocate memory before its exec.
    // They point into argv and environment, which must not change from here on.
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipeFds[1], 2);
        // The limit is set in the child, so the test's own stays as it was. soft_files counts only
        // together with hard_files.
        if (start.hard_files > 0) {
            const rlimit files{start.soft_files, start.hard_files};
            setrlimit(RLIMIT_NOFILE, &files);
        }
        execve(argp[0], argp.data(), envp.data());
        // Reached only when execve failed. _exit keeps the child from running the test's exit
        // handlers and from flushing its copied output buffers.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the pipe, and the join
    // in the destructor would hang.
    close(pipeFds[1]);
    stderr_ = pipeFds[0];
    reader_ = std::thread([this] {
        std::string partial;
        char buffer[4096];
        for (ssize_t n; (n = read(stderr_, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // A line may come in pieces: "liste" and then "ning on ...\n" make one entry. Text
            // with no newline yet stays in partial and out of Log.
            partial.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
                std::lock_guard lock(mutex_);
                lines_.push_back(partial.substr(0, nl));
                partial.erase(0, nl + 1);
            }
        }
    });
    // The address to hand out comes on the line after, with the token the server made
    // or was given.
    // 127.0.0.1 itself, or as an IPv4 address on an IPv6 socket.
    static const std::regex listening("listening on (127\\.0\\.0\\.1|\\[::ffff:127\\.0\\.0\\.1\\]):([0-9]+)$");
    // The token is an optional group. With --no-token it does not match, and m[4] gives an empty
    // string.
    static const std::regex pupils(
        "pupils open http://(127\\.0\\.0\\.1|\\[::ffff:127\\.0\\.0\\.1\\]):([0-9]+)/(\\?token=([A-Za-z0-9._~-]+))?$");
    static const std::regex teacher("the teacher opens http://[^/]+/teacher\\?key=([A-Za-z0-9._~-]+)$");
    bool told = false;
    // The lines come one by one, so all three are waited for; stopping at the port could leave
    // token_ empty. told is kept apart because an empty token may be the right answer.
    PollUntil([&] {
        for (const auto& line : Log()) {
            std::smatch m;
            if (std::regex_search(line, m, listening)) port_ = std::stoi(m[2]);
            if (std::regex_search(line, m, pupils)) {
                told = true;
                token_ = m[4];
            }
            if (std::regex_search(line, m, teacher)) teacherKey_ = m[1];
        }
        return port_ != 0 && told && !teacherKey_.empty();
    });
}

// "/session" becomes "/session?token=T", and "/session?a=1" becomes "/session?a=1&token=T".
std::string WebServer::WithToken(const std::string& target) const
{
    if (token_.empty() || target.find("token=") != std::string::npos) return target;
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + token_;
}

// The order matters: the server's end closes the pipe, which lets the reader finish, and only then
// is the descriptor it reads closed. The folder goes last, when the server no longer writes to it.
WebServer::~WebServer()
{
    Stop();
    if (reader_.joinable()) reader_.join();
    if (stderr_ >= 0) close(stderr_);
    std::error_code ignored;
    if (!dataParent_.empty()) std::filesystem::remove_all(dataParent_, ignored);
}

// Gives 137 (128 + 9) when the signal ended the server, and -1 when none was started. The status
// is kept, so a later Stop or the destructor neither waits again nor signals a pid that may by
// then belong to another process.
int WebServer::Kill()
{
    if (status_) return *status_;
    if (pid_ <= 0) return -1;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
}

// Waits without a time limit until the server is gone. An orderly end gives its own exit status,
// while death by the signal itself gives 143 (128 + 15).
int WebServer::Stop()
{
    if (status_) return *status_;
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
}

// Returns a copy, because the reader thread may add lines at any moment.
std::vector<std::string> WebServer::Log() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string WebServer::LogText() const
{
    std::string text;
    for (const auto& line : Log()) text += line + "\n";
    return text;
}

// A group stays listed after its session has ended, so the count only grows. The tests use the
// number also as the launcher's pid and as its session id.
std::vector<pid_t> WebServer::Groups() const
{
    static const std::regex started("started \\(process group ([0-9]+)\\)$");
    std::vector<pid_t> groups;
    for (const auto& line : Log()) {
        std::smatch m;
        if (std::regex_search(line, m, started)) groups.push_back(static_cast<pid_t>(std::stol(m[1])));
    }
    return groups;
}

bool WebServer::WaitForGroups(std::size_t count, Timeout timeout) const
{
    return PollUntil([&] { return Groups().size() >= count; }, timeout);
}

bool WebServer::WaitForLog(const std::string& part, Timeout timeout) const
{
    return PollUntil([&] { return LogText().find(part) != std::string::npos; }, timeout);
}

bool SessionAlive(pid_t session)
{
    // Zombies count: a process not yet reaped is still left behind.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // A process may end between the listing and the open, and entries that are no processes
        // have no such file. Both fail to read and are passed over.
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // The program's name stands in parentheses and may itself hold spaces or parentheses, so
        // the fields are counted from the last one: state, parent, group, session.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0, pgrp = 0, sid = 0;
        if (fields >> state >> ppid >> pgrp >> sid && sid == session) return true;
    }
    // Signal 0 delivers nothing and only asks whether the process group of that number exists.
    return kill(-session, 0) == 0;
}

namespace {

Opening WithServersToken(const WebServer& server, Opening opening)
{
    if (opening.token) opening.target = server.WithToken(opening.target);
    return opening;
}

}  // namespace

Client::Client(const WebServer& server, const Opening& opening)
    : Client(server.port(), WithServersToken(server, opening))
{}

// The connection and the handshake are done before this returns, but reading and the hello need a
// later pump to complete. A refused opening leaves opened_ false with the HTTP status in status_;
// with no TCP connection status_ stays 0.
Client::Client(int port, const Opening& opening) : ws_(io_)
{
    // RowText and Screen count on these 25 rows and 80 columns.
    vterm_ = vterm_new(25, 80);
    vterm_set_utf8(vterm_, 1);
    vterm_screen_reset(vterm_obtain_screen(vterm_), 1);
    vterm_output_set_callback(vterm_, DropAnswer, nullptr);

    const std::string own = "127.0.0.1:" + std::to_string(port);
    beast::error_code error;
    beast::get_lowest_layer(ws_).expires_after(kTimeout);
    beast::get_lowest_layer(ws_).connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
    if (error) return;
    const std::string origin = opening.origin == "own" ? "http://" + own : opening.origin;
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
        if (!origin.empty()) request.set(http::field::origin, origin);
        else request.erase(http::field::origin);
    }));
    websocket::response_type response;
    ws_.handshake(response, opening.host.empty() ? own : opening.host, opening.target, error);
    status_ = response.result_int();
    opened_ = !error;
    if (!opened_) return;
    // The limit set before the handshake would otherwise end the pending read of a client that
    // stays open longer than 10 s.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.binary(true);
    Read();
    if (!opening.hello.empty()) Queue("h" + opening.hello, true);
}

// Vanish comes first so that the cancelled read finishes while the emulator it may write to still
// exists.
Client::~Client()
{
    if (opened_ && !closed_) Vanish();
    vterm_free(vterm_);
}

// Keeps one read pending: each message that arrives starts the next read, and the first error ends
// the chain. Only a WebSocket close leaves a code and a reason; a connection that broke off sets
// closed_ alone.
void Client::Read()
{
    ws_.async_read(buffer_, [this](beast::error_code error, std::size_t) {
        if (error) {
            closed_ = true;
            if (error == websocket::error::closed) {
                closeCode_ = ws_.reason().code;
                closeReason_ = std::string(ws_.reason().reason.c_str());
            }
            return;
        }
        const std::string bytes = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        if (ws_.got_text()) {
            messages_.push_back(bytes);
        } else {
            raw_ += bytes;
            vterm_input_write(vterm_, bytes.data(), bytes.size());
        }
        Read();
    });
}

void Client::Pump(Timeout slice)
{
    // Once the context has run out of work it counts as stopped, and run_for would return at once
    // without this.
    io_.restart();
    io_.run_for(slice);
}

void Client::Queue(std::string message, bool binary)
{
    if (closed_) return;
    outgoing_.push_back({std::move(message), binary});
    WriteNext();
}

// The stream allows one write at a time. The message stays at the front of the deque until its
// write is done, because the buffer points into it. After an error the rest is dropped, so that
// Flush does not wait for it.
void Client::WriteNext()
{
    if (writing_ || outgoing_.empty() || closed_) return;
    writing_ = true;
    ws_.binary(outgoing_.front().second);
    ws_.async_write(net::buffer(outgoing_.front().first), [this](beast::error_code error, std::size_t) {
        writing_ = false;
        outgoing_.pop_front();
        if (error) outgoing_.clear();
        WriteNext();
    });
}

// Returns once the queue is written to the connection, which does not mean that the server has
// acted on it.
void Client::Flush()
{
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while ((writing_ || !outgoing_.empty()) && !closed_ && std::chrono::steady_clock::now() < deadline) Pump(5ms);
}

void Client::SendBinary(const std::string& message)
{
    Queue(message, true);
    Flush();
}

void Client::SendText(const std::string& message)
{
    Queue(message, false);
    Flush();
}

void Client::SendKeys(const std::string& keys) { SendBinary("i" + keys); }

// Trailing blanks are cut, and empty cells between texts count as spaces so that columns keep
// their places.
std::string Client::RowText(int row) const
{
    const VTermScreen* screen = vterm_obtain_screen(vterm_);
    std::string text;
    for (int col = 0; col < 80; ++col) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
        if (cell.chars[0] == 0) {
            if (cell.width > 0) text += ' ';
            continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) AppendUtf8(text, cell.chars[i]);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Each row ends in a newline, so text that wraps onto the next row is not found as one piece. A
// test can use the newline to ask that nothing follows.
std::string Client::Screen() const
{
    std::string all;
    for (int row = 0; row < 25; ++row) all += RowText(row) + "\n";
    return all;
}

bool Client::ScreenContains(const std::string& text) const { return Screen().find(text) != std::string::npos; }

// Checks once more after the connection closed or time ran out, since the last pump may have
// brought what was awaited.
bool Client::WaitFor(const std::function<bool(const Client&)>& check, Timeout timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check(*this)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline || closed_) return check(*this);
        // The cast rounds down, so 0.4 ms left would become 0; the extra millisecond keeps the
        // slice above zero.
        Pump(std::min<Timeout>(std::chrono::duration_cast<Timeout>(deadline - now) + 1ms, 20ms));
    }
}

bool Client::WaitForText(const std::string& text, Timeout timeout)
{
    return WaitFor([&](const Client& c) { return c.ScreenContains(text); }, timeout);
}

// The check never holds, so the wait ends by the close or the timeout. A connection dropped
// without a close frame gives nullopt too.
std::optional<unsigned> Client::WaitForClose(Timeout timeout)
{
    WaitFor([](const Client&) { return false; }, timeout);
    return closeCode_;
}

namespace {

// The string value of "name":"..." in a message as the server writes it.
std::string FieldOf(const std::string& json, const std::string& name)
{
    // Matches the exact spelling, without spaces. In {"t":"end","why":"idle"} the key "why":"
    // starts at 11 and is 7 long, the closing quote is at 22, and 22 - 11 - 7 leaves the 4 letters
    // of idle.
    const std::string key = "\"" + name + "\":\"";
    const auto at = json.find(key);
    if (at == std::string::npos) return "";
    const auto end = json.find('"', at + key.size());
    return json.substr(at + key.size(), end - at - key.size());
}

}  // namespace

std::string Client::EndedWhy() const
{
    for (const auto& message : messages_)
        if (message.starts_with("{\"t\":\"end\"")) return FieldOf(message, "why");
    return "";
}

// Searches from the newest message back, so the last session message counts.
std::string Client::ResumeKey() const
{
    for (auto m = messages_.rbegin(); m != messages_.rend(); ++m)
        if (m->starts_with("{\"t\":\"session\"")) return FieldOf(*m, "resume");
    return "";
}

bool Client::WaitForMessage(const std::string& part, Timeout timeout)
{
    return WaitFor(
        [&](const Client& c) {
            return std::any_of(c.Messages().begin(), c.Messages().end(),
                               [&](const std::string& m) { return m.find(part) != std::string::npos; });
        },
        timeout);
}

// Goes past the WebSocket layer to the socket. No queued write may be under way, or the bytes
// would land inside its frame; the Send methods flush, which keeps them apart.
void Client::SendRaw(const std::string& bytes)
{
    beast::error_code ignored;
    net::write(beast::get_lowest_layer(ws_).socket(), net::buffer(bytes), ignored);
}

void Client::Vanish()
{
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    closed_ = true;
    // Lets the handler of the cancelled read run now.
    Pump(1ms);
}

void Client::Close()
{
    // Messages queued earlier go out before the close frame.
    Flush();
    bool done = false;
    ws_.async_close(websocket::close_code::normal, [&done](beast::error_code) { done = true; });
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (!done && std::chrono::steady_clock::now() < deadline) Pump(5ms);
    closed_ = true;
}

}  // namespace kvizor::web_test

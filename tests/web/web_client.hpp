// What the server tests share: kvizor-web started on a port of its own on 127.0.0.1,
// with a data folder of its own, its log read line by line (the token it made and the
// teacher's key among it), and WebSocket clients that speak the page's messages and
// read the screen they are sent through libvterm, as the page's terminal does: it
// answers none of the programs' questions, which the server answers itself.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

struct VTerm;

namespace kvizor::web_test {

using namespace std::chrono_literals;
using Timeout = std::chrono::milliseconds;
inline constexpr Timeout kTimeout = std::chrono::seconds(10);

// Polls check every 10 ms until it holds or time runs out.
bool PollUntil(const std::function<bool()>& check, Timeout timeout = kTimeout);

struct ServerStart {
    std::vector<std::string> env;  // NAME=VALUE, besides the test's own environment
    rlim_t soft_files = 0;         // RLIMIT_NOFILE to start it with, when not 0
    rlim_t hard_files = 0;
};

class WebServer {
public:
    explicit WebServer(std::vector<std::string> args = {}, std::vector<std::string> env = {});
    // program: a kvizor-web of the test's own, instead of the build's.
    WebServer(std::vector<std::string> args, const ServerStart& start, const std::string& program = KVIZOR_WEB_PROGRAM);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    int port() const { return port_; }
    // The token of its "pupils open" line, empty when it has none.
    const std::string& token() const { return token_; }
    // The key of its "the teacher opens" line.
    const std::string& teacherKey() const { return teacherKey_; }
    const std::string& dataFolder() const { return data_; }
    // target with the server's token added, unless it names one already.
    std::string WithToken(const std::string& target) const;
    std::vector<std::string> Log() const;
    std::string LogText() const;
    // The process groups of the sessions started, in order, as the log names them.
    std::vector<pid_t> Groups() const;
    bool WaitForGroups(std::size_t count, Timeout timeout = kTimeout) const;
    bool WaitForLog(const std::string& part, Timeout timeout = kTimeout) const;
    pid_t pid() const { return pid_; }
    // SIGTERM, and its exit status.
    int Stop();
    // SIGKILL: it ends without a word and leaves what it had made.
    int Kill();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string token_;
    std::string teacherKey_;
    std::string data_;
    std::string dataParent_;  // made for it, and removed with it
    int stderr_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::optional<int> status_;
};

// Whether any process of the session (the launcher's, with the jobs it started) is
// left, zombies included.
bool SessionAlive(pid_t session);

struct Opening {
    Opening(std::string origin = "own", std::string target = "/session", std::string host = "", bool token = true,
            std::string hello = "name=Pupil")
        : origin(std::move(origin)), target(std::move(target)), host(std::move(host)), token(token),
          hello(std::move(hello))
    {}
    std::string origin;  // "" for none; "own" for the server's own
    std::string target;
    std::string host;   // "" for the server's own
    bool token;         // the server's token added to target (unless it names one)
    std::string hello;  // the page's hello, sent once the WebSocket opens; "" for none
};

class Client {
public:
    // Opens a WebSocket; opened() says whether the server accepted it, status() the
    // HTTP status of its answer.
    explicit Client(const WebServer& server, const Opening& opening = {});
    Client(int port, const Opening& opening);
    ~Client();

    bool opened() const { return opened_; }
    unsigned status() const { return status_; }

    void SendKeys(const std::string& keys);
    void SendBinary(const std::string& message);
    void SendText(const std::string& message);
    // The screen as libvterm shows what the server sent.
    std::string RowText(int row) const;
    bool ScreenContains(const std::string& text) const;
    std::string Screen() const;
    const std::string& Raw() const { return raw_; }
    // Reads for the time given, or until check holds.
    bool WaitFor(const std::function<bool(const Client&)>& check, Timeout timeout = kTimeout);
    bool WaitForText(const std::string& text, Timeout timeout = kTimeout);
    // Until the server closes; its close code, or nullopt when it did not in time.
    std::optional<unsigned> WaitForClose(Timeout timeout = kTimeout);
    std::string closeReason() const { return closeReason_; }
    // The server's JSON messages, in order, and why it said the session ended ("" before).
    const std::vector<std::string>& Messages() const { return messages_; }
    std::string EndedWhy() const;
    // The "resume" of the server's "session" message: what a page comes back with.
    std::string ResumeKey() const;
    bool WaitForMessage(const std::string& part, Timeout timeout = kTimeout);
    // Bytes on the connection as they are, not framed by the client.
    void SendRaw(const std::string& bytes);
    // Drops the connection without a word, as a browser that vanished.
    void Vanish();
    void Close();

private:
    void Read();
    void Pump(Timeout slice);
    void Queue(std::string message, bool binary);
    void WriteNext();
    void Flush();

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    bool opened_ = false;
    unsigned status_ = 0;
    bool closed_ = false;
    std::optional<unsigned> closeCode_;
    std::string closeReason_;
    std::string raw_;
    std::vector<std::string> messages_;
    VTerm* vterm_ = nullptr;
    std::deque<std::pair<std::string, bool>> outgoing_;  // messages, and whether binary
    bool writing_ = false;
};

}  // namespace kvizor::web_test

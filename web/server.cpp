#include "web/server.hpp"

#include "web/messages.hpp"

#include <utility>  // before Asio 1.74, which needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace kvizor::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPendingInput = 64 * 1024;  // keys beyond this are dropped, as a full key queue did
constexpr std::size_t kOutputChunk = 16 * 1024;
constexpr auto kHttpTimeout = std::chrono::seconds(30);
constexpr auto kPingInterval = std::chrono::seconds(30);
// Launchers that end within this of each other are reaped in one pass.
constexpr auto kReapBatch = std::chrono::milliseconds(20);

// The reasons a session ends, as the page reads them from the close frame.
constexpr std::string_view kEnded = "ended";

void Log(const std::string& line)
{
    // One write per line, so that lines of a busy server never mix.
    const std::string text = "kvizor-web: " + line + "\n";
    [[maybe_unused]] const auto n = ::write(2, text.data(), text.size());
}

std::string_view Sv(beast::string_view s) { return {s.data(), s.size()}; }

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool OriginAllowed(std::string_view origin, std::string_view host)
{
    if (host.empty()) return false;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (origin.size() > scheme.size() && EqualNoCase(origin.substr(0, scheme.size()), scheme) &&
            EqualNoCase(origin.substr(scheme.size()), host))
            return true;
    }
    return false;
}

bool IsLoopbackHost(std::string_view host)
{
    std::string_view name = host;
    if (name.starts_with('[')) {
        name = name.substr(0, name.find(']') + 1);
    } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        name = name.substr(0, colon);
    }
    if (EqualNoCase(name, "localhost") || name == "[::1]") return true;
    boost::system::error_code error;
    const auto address = net::ip::make_address_v4(std::string(name), error);
    return !error && address.is_loopback();
}

bool TokenAllowed(std::string_view target, std::string_view token)
{
    if (token.empty()) return true;
    const auto question = target.find('?');
    if (question == std::string_view::npos) return false;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.starts_with("token=")) {
            const std::string_view given = pair.substr(6);
            // Compared in a time that does not tell how much of it was right.
            unsigned char differ = given.size() == token.size() ? 0 : 1;
            for (std::size_t i = 0; i < given.size(); ++i)
                differ |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
            return differ == 0;
        }
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return false;
}

bool LoadAssets(const std::string& folder, Assets& assets, std::string& error)
{
    struct File {
        std::string_view path;
        std::string_view name;
        std::string_view type;
    };
    static constexpr File kFiles[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/kvizor.js", "kvizor.js", "text/javascript; charset=utf-8"},
        {"/kvizor.css", "kvizor.css", "text/css; charset=utf-8"},
        {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
        {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
        {"/DejaVuSansMono.ttf", "DejaVuSansMono.ttf", "font/ttf"},
        {"/notices.txt", "notices.txt", "text/plain; charset=utf-8"},
    };
    for (const auto& file : kFiles) {
        const std::string path = folder + "/" + std::string(file.name);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = "cannot read " + path;
            return false;
        }
        std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        assets[std::string(file.path)] = Asset{std::string(file.type), std::move(body)};
    }
    return true;
}

struct Server::State : std::enable_shared_from_this<Server::State> {
    State(net::io_context& io, Options o, ChildSettings c, Assets a)
        : io(io), options(std::move(o)), child(std::move(c)), assets(std::move(a)), acceptor(io), reaper(io, SIGCHLD),
          reapPass(io), stop(io, SIGINT, SIGTERM)
    {}

    net::io_context& io;
    Options options;
    ChildSettings child;
    Assets assets;
    tcp::acceptor acceptor;
    net::signal_set reaper;
    net::steady_timer reapPass;
    bool reapDue = false;
    net::signal_set stop;
    bool loopback = false;
    std::string bound;  // ADDRESS:PORT, the port the system chose for port 0
    int sessions = 0;
    long long nextId = 0;
    // Every launcher started and not yet reaped, by its process number.
    std::map<pid_t, std::shared_ptr<PtyChild>> children;

    void Accept();
    void Reap();
    void ReapEnded();
    void Collect(pid_t pid);  // reaps it, and is done with its session if it led one
    void WaitForStop();
};

namespace {

// One pupil: the WebSocket, the terminal's master side and the programs behind it.
class PupilSession : public std::enable_shared_from_this<PupilSession> {
public:
    PupilSession(std::shared_ptr<Server::State> server, tcp::socket socket, std::string peer)
        : server_(std::move(server)), ws_(std::move(socket)), peer_(std::move(peer)), pty_(server_->io),
          idle_(server_->io)
    {}

    void Start(http::request<http::empty_body> request)
    {
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = kHttpTimeout;
        timeout.idle_timeout = kPingInterval * 2;
        timeout.keep_alive_pings = true;  // a page that vanished without closing is noticed
        ws_.set_option(timeout);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "kvizor-web"); }));
        ws_.read_message_max(static_cast<std::size_t>(server_->options.max_message));
        ws_.binary(true);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (!error) self->Opened();
        });
    }

private:
    void Opened()
    {
        auto& server = *server_;
        if (server.sessions >= server.options.max_sessions) {
            Log("refused a session from " + peer_ + ": all " + std::to_string(server.options.max_sessions) +
                " sessions taken");
            CloseWith(websocket::close_code::try_again_later, "the class is full: all " +
                                                                  std::to_string(server.options.max_sessions) +
                                                                  " places are taken; try again later");
            return;
        }
        id_ = ++server.nextId;
        child_ = std::make_shared<PtyChild>(server.child);
        if (child_->pid() > 0) server.children[child_->pid()] = child_;
        if (!child_->error().empty()) {
            Log("session " + std::to_string(id_) + " from " + peer_ + " could not start: " + child_->error());
            CloseWith(websocket::close_code::internal_error, "the tests could not be started");
            return;
        }
        ++server.sessions;
        counted_ = true;
        started_ = Clock::now();
        lastMessage_ = started_;
        tokens_ = 2.0 * server.options.messages_per_second;
        tokensAt_ = started_;
        pty_.assign(child_->ReleaseMaster());
        Log("session " + std::to_string(id_) + " from " + peer_ + " started (process group " +
            std::to_string(child_->pid()) + ")");
        ReadPty();
        ReadPage();
        WatchIdle();
    }

    // Screen bytes from the programs to the page, one write at a time: the programs are
    // held up while the page is slow, as a real terminal holds them up.
    void ReadPty()
    {
        pty_.async_read_some(net::buffer(output_), [self = shared_from_this()](beast::error_code error, std::size_t n) {
            if (error) {
                // EIO: every program has let go of the terminal, all its output read.
                self->End(websocket::close_code::normal, std::string(kEnded), "the launcher ended");
                return;
            }
            self->writing_ = true;
            self->ws_.async_write(net::buffer(self->output_.data(), n), [self](beast::error_code error, std::size_t) {
                self->writing_ = false;
                if (error) return self->End(websocket::close_code::going_away, "", "the page went away");
                if (self->closing_) return self->SendClose();
                self->ReadPty();
            });
        });
    }

    void ReadPage()
    {
        ws_.async_read(input_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) {
                if (error == websocket::error::message_too_big)
                    return self->End(websocket::close_code::too_big, "", "a message was too long");
                return self->End(websocket::close_code::going_away, "", "the page closed");
            }
            self->OnMessage();
        });
    }

    void OnMessage()
    {
        if (closing_) return;
        const auto now = Clock::now();
        lastMessage_ = now;
        const double rate = server_->options.messages_per_second;
        tokens_ = std::min(2.0 * rate, tokens_ + rate * std::chrono::duration<double>(now - tokensAt_).count());
        tokensAt_ = now;
        if (tokens_ < 1.0)
            return End(websocket::close_code::policy_error, "too many messages", "too many messages from the page");
        tokens_ -= 1.0;

        const std::string message = beast::buffers_to_string(input_.data());
        input_.consume(input_.size());
        if (!ws_.got_binary())
            return End(websocket::close_code::unknown_data, "binary messages only", "a text message");
        const ClientMessage parsed = ParseClientMessage(message);
        if (const auto* keys = std::get_if<Keys>(&parsed)) {
            const std::size_t room = kMaxPendingInput - std::min(kMaxPendingInput, pendingInput_.size());
            pendingInput_.append(keys->bytes.substr(0, room));
            WritePty();
        } else if (const auto* size = std::get_if<Resize>(&parsed)) {
            if (pty_.is_open()) ResizeTerminal(pty_.native_handle(), size->cols, size->rows);
        } else {
            return End(websocket::close_code::policy_error, "malformed message", "a malformed message");
        }
        ReadPage();
    }

    void WritePty()
    {
        if (ptyWriting_ || pendingInput_.empty() || !pty_.is_open()) return;
        ptyWriting_ = true;
        inFlight_ = std::move(pendingInput_);
        pendingInput_.clear();
        net::async_write(pty_, net::buffer(inFlight_),
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->ptyWriting_ = false;
                             self->inFlight_.clear();
                             if (!error) self->WritePty();
                         });
    }

    void WatchIdle()
    {
        const auto limit = std::chrono::seconds(server_->options.idle_seconds);
        idle_.expires_at(lastMessage_ + limit);
        idle_.async_wait([self = shared_from_this(), limit](beast::error_code error) {
            if (error || self->closing_) return;
            if (Clock::now() - self->lastMessage_ >= limit)
                return self->End(static_cast<websocket::close_code>(4000),
                                 "idle: no key for " + std::to_string(limit.count()) + " s",
                                 "no key from the page for too long");
            self->WatchIdle();
        });
    }

    void End(websocket::close_code code, std::string reason, const std::string& why)
    {
        if (closing_) return;
        closing_ = true;
        idle_.cancel();
        if (child_) child_->KillGroup();
        beast::error_code ignored;
        pty_.close(ignored);
        if (counted_) {
            --server_->sessions;
            counted_ = false;
            const auto seconds = std::chrono::duration<double>(Clock::now() - started_).count();
            char length[32];
            std::snprintf(length, sizeof length, "%.1f", seconds);
            Log("session " + std::to_string(id_) + " ended: " + why + ", after " + length + " s");
        }
        child_.reset();
        closeReason_ = websocket::close_reason(code, reason);
        if (code == websocket::close_code::going_away || code == websocket::close_code::too_big) {
            // The socket is gone, or Beast has already sent its close frame.
            ws_.next_layer().close();
            return;
        }
        if (!writing_) SendClose();
    }

    void CloseWith(websocket::close_code code, const std::string& reason)
    {
        closing_ = true;
        closeReason_ = websocket::close_reason(code, reason);
        SendClose();
    }

    void SendClose()
    {
        ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) {});
    }

    std::shared_ptr<Server::State> server_;
    websocket::stream<beast::tcp_stream> ws_;
    std::string peer_;
    net::posix::stream_descriptor pty_;
    net::steady_timer idle_;
    std::shared_ptr<PtyChild> child_;
    long long id_ = 0;
    bool counted_ = false;
    bool closing_ = false;
    bool writing_ = false;
    bool ptyWriting_ = false;
    websocket::close_reason closeReason_;
    Clock::time_point started_{};
    Clock::time_point lastMessage_{};
    double tokens_ = 0;
    Clock::time_point tokensAt_{};
    std::array<char, kOutputChunk> output_{};
    beast::flat_buffer input_;
    std::string pendingInput_;
    std::string inFlight_;
};

// One HTTP connection: files of the page, or the opening of a pupil's WebSocket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(std::shared_ptr<Server::State> server, tcp::socket socket)
        : server_(std::move(server)), stream_(std::move(socket))
    {
        beast::error_code error;
        const auto remote = stream_.socket().remote_endpoint(error);
        if (!error) peer_ = remote.address().to_string() + ":" + std::to_string(remote.port());
    }

    void Read()
    {
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(0);
        stream_.expires_after(kHttpTimeout);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return;
            self->Handle(self->parser_->release());
        });
    }

private:
    void Handle(http::request<http::empty_body> request)
    {
        const auto& options = server_->options;
        const std::string_view host = Sv(request[http::field::host]);
        if (server_->loopback && !IsLoopbackHost(host))
            return Reply(request, http::status::forbidden, "This server answers only to its own loopback address.\n");

        const std::string_view target = Sv(request.target());
        if (websocket::is_upgrade(request)) {
            if (PathOf(target) != "/session") return Reply(request, http::status::not_found, "No such place.\n");
            if (!OriginAllowed(Sv(request[http::field::origin]), host)) {
                Log("refused a session from " + peer_ + ": a page of another origin");
                return Reply(request, http::status::forbidden, "Only the server's own page may open a session.\n");
            }
            if (!TokenAllowed(target, options.token)) {
                Log("refused a session from " + peer_ + ": no valid token");
                return Reply(request, http::status::forbidden, "This class needs the address with its token.\n");
            }
            stream_.expires_never();
            std::make_shared<PupilSession>(server_, stream_.release_socket(), peer_)->Start(std::move(request));
            return;
        }

        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return Reply(request, http::status::method_not_allowed, "Only GET.\n");
        const std::string_view path = PathOf(target);
        if (path == "/" && !TokenAllowed(target, options.token))
            return Reply(request, http::status::forbidden, "This class needs the address with its token.\n");
        const auto asset = server_->assets.find(path);
        if (asset == server_->assets.end()) return Reply(request, http::status::not_found, "No such file.\n");
        Send(request, http::status::ok, asset->second.type, asset->second.body);
    }

    void Reply(const http::request<http::empty_body>& request, http::status status, std::string text)
    {
        Send(request, status, "text/plain; charset=utf-8", std::move(text));
    }

    void Send(const http::request<http::empty_body>& request, http::status status, std::string type, std::string body)
    {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::server, "kvizor-web");
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-cache");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", "no-referrer");
        response->set("Content-Security-Policy",
                      "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
        const bool head = request.method() == http::verb::head;
        response->body() = std::move(body);
        response->keep_alive(request.keep_alive() && status == http::status::ok);
        response->prepare_payload();
        if (head) response->body().clear();
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                              if (error || !response->keep_alive()) {
                                  beast::error_code ignored;
                                  self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                                  return;
                              }
                              self->Read();
                          });
    }

    std::shared_ptr<Server::State> server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::string peer_ = "?";
};

}  // namespace

void Server::State::Accept()
{
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
        if (!self->acceptor.is_open()) return;
        if (!error) {
            socket.set_option(tcp::no_delay(true));
            std::make_shared<HttpConnection>(self, std::move(socket))->Read();
        }
        self->Accept();
    });
}

void Server::State::Reap()
{
    reaper.async_wait([self = shared_from_this()](beast::error_code error, int) {
        if (error) return;
        // A pass reads the status of every process on the machine. When a class closes
        // its pages together, one pass a moment later takes all their launchers, and the
        // sessions still running are not held up by a pass for each.
        if (!self->reapDue) {
            self->reapDue = true;
            self->reapPass.expires_after(kReapBatch);
            self->reapPass.async_wait([self](beast::error_code error) {
                self->reapDue = false;
                if (!error) self->ReapEnded();
            });
        }
        self->Reap();
    });
}

void Server::State::ReapEnded()
{
    // The launchers that have ended are looked at before they are reaped, so that
    // their sessions can still be killed safely, all in one pass.
    std::vector<pid_t> ended;
    for (const auto& [pid, child] : children) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            ended.push_back(pid);
    }
    KillSessions(ended);
    for (const pid_t pid : ended) Collect(pid);
    // What is left: programs orphaned in this process's care, or a launcher that
    // ended just now.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 || info.si_pid == 0) break;
        if (children.contains(info.si_pid)) KillSessions({info.si_pid});
        Collect(info.si_pid);
    }
}

void Server::State::Collect(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    const auto child = children.find(pid);
    if (child == children.end()) return;
    child->second->Reaped(status);
    children.erase(child);
}

void Server::State::WaitForStop()
{
    stop.async_wait([self = shared_from_this()](beast::error_code error, int) {
        if (error) return;
        Log("stopping: ending " + std::to_string(self->children.size()) + " session(s)");
        beast::error_code ignored;
        self->acceptor.close(ignored);
        std::vector<pid_t> sessions;
        for (const auto& [pid, child] : self->children) {
            child->KillGroup();
            sessions.push_back(pid);
        }
        KillSessions(sessions);
        for (const pid_t pid : sessions) self->Collect(pid);
        self->io.stop();
    });
}

Server::Server(net::io_context& io, Options options, ChildSettings child, Assets assets)
    : state_(std::make_shared<State>(io, std::move(options), std::move(child), std::move(assets)))
{}

Server::~Server()
{
    for (auto& [pid, child] : state_->children) child->KillGroup();
}

bool Server::Listen(std::string& error)
{
    const auto& options = state_->options;
    const std::string where = options.address.find(':') == std::string::npos
                                  ? options.address + ":" + std::to_string(options.port)
                                  : "[" + options.address + "]:" + std::to_string(options.port);
    beast::error_code code;
    const auto address = net::ip::make_address(options.address, code);
    if (code) {
        error = "cannot listen on " + where + ": not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(address, options.port);
    auto& acceptor = state_->acceptor;
    if (acceptor.open(endpoint.protocol(), code) || acceptor.set_option(net::socket_base::reuse_address(true), code) ||
        acceptor.bind(endpoint, code) || acceptor.listen(net::socket_base::max_listen_connections, code)) {
        error = "cannot listen on " + where + ": " + code.message();
        return false;
    }
    state_->loopback = address.is_loopback();
    const auto bound = acceptor.local_endpoint(code);
    state_->bound = (address.is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string()) + ":" +
                    std::to_string(bound.port());
    return true;
}

void Server::Run()
{
    // Told only now, when every check is passed and the first session can start.
    Log("listening on " + state_->bound);
    // Programs that a launcher leaves behind come back to this process, to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    state_->Reap();
    state_->WaitForStop();
    state_->Accept();
    state_->io.run();
}

}  // namespace kvizor::web

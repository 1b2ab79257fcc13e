#include "web/server.hpp"

#include "web/allowance.hpp"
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

constexpr std::size_t kOutputChunk = 16 * 1024;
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

void LogLines(const std::vector<std::string>& lines)
{
    for (const auto& line : lines) Log(line);
}

// A value a peer sent, fit for the log: printable ASCII only, and not too long.
std::string Printable(std::string_view text)
{
    std::string out;
    for (const char c : text.substr(0, 80)) out += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

std::string_view Sv(beast::string_view s) { return {s.data(), s.size()}; }

// Closed with a reset, not the usual goodbye: a connection turned away leaves nothing
// behind on the server (no TIME_WAIT), however many a flood makes.
void Reset(tcp::socket& socket)
{
    beast::error_code ignored;
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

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
    State(net::io_context& io, Options o, ChildSettings c, Assets a, AdmissionLimits l, MachineNames m)
        : io(io), options(std::move(o)), child(std::move(c)), assets(std::move(a)), limits(l), machine(std::move(m)),
          names(options.address, machine, options.hosts), pending(limits), acceptor(io), acceptPause(io),
          turnedAway(kTurnedAwayPerSecond, kTurnedAwayBurst, Clock::now()), reaper(io, SIGCHLD), reapPass(io),
          stop(io, SIGINT, SIGTERM)
    {}

    net::io_context& io;
    Options options;
    ChildSettings child;
    Assets assets;
    // Admission: who may take a descriptor before a session is theirs.
    AdmissionLimits limits;
    MachineNames machine;
    ServerNames names;
    PendingConnections pending;
    tcp::acceptor acceptor;
    net::steady_timer acceptPause;
    Allowance turnedAway;
    // Ten lines of each kind of refusal in ten seconds at most: a flood never floods the log.
    LogLimiter refusedAddress, refusedHost, refusedToken, pushedOut, outOfFiles;
    net::signal_set reaper;
    net::steady_timer reapPass;
    bool reapDue = false;
    net::signal_set stop;
    std::string bound;  // ADDRESS:PORT, the port the system chose for port 0
    std::uint16_t boundPort = 0;
    int sessions = 0;
    long long nextId = 0;
    // Every launcher started and not yet reaped, by its process number.
    std::map<pid_t, std::shared_ptr<PtyChild>> children;

    void Accept();
    void PauseAccepting(const beast::error_code& error);
    // line() is made only when it is logged: a flood's refusals cost no more than that.
    template <typename Line>
    void LogLimited(LogLimiter& limiter, const Line& line)
    {
        long held = 0;
        if (!limiter.Pass(Clock::now(), held)) return;
        Log(line() + (held > 0 ? " (" + std::to_string(held) + " more like it not logged before this)" : ""));
    }
    void Admit(tcp::socket socket);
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
          idle_(server_->io), closingWatch_(server_->io), keyWait_(server_->io),
          messages_(server_->options.messages_per_second, 2.0 * server_->options.messages_per_second, Clock::now()),
          keys_(server_->options.key_bytes_per_second, KeyBurst(server_->options), Clock::now())
    {}

    void Start(http::request<http::empty_body> request)
    {
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = kHandshakeTimeout;  // its own close frame's answer, too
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
        const int places = server.limits.sessions;
        if (server.sessions >= places) {
            Log("refused a session from " + peer_ + ": all " + std::to_string(places) + " sessions taken");
            CloseWith(websocket::close_code::try_again_later,
                      "the class is full: all " + std::to_string(places) + " places are taken; try again later");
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
        pty_.assign(child_->ReleaseMaster());
        Log("session " + std::to_string(id_) + " from " + peer_ + " started (process group " +
            std::to_string(child_->pid()) + ")");
        ReadPty();
        ReadPage();
        WatchIdle();
        WatchClosing();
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
                if (self->unansweredClose_)
                    return self->End(websocket::close_code::going_away, "", "the page did not answer a close");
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
        if (messages_.Available(now) < 1.0)
            return End(websocket::close_code::policy_error, "too many messages", "too many messages from the page");
        messages_.Spend(1.0);

        const std::string message = beast::buffers_to_string(input_.data());
        input_.consume(input_.size());
        if (!ws_.got_binary())
            return End(websocket::close_code::unknown_data, "binary messages only", "a text message");
        const ClientMessage parsed = ParseClientMessage(message);
        if (const auto* keys = std::get_if<Keys>(&parsed)) {
            keysWaiting_.append(keys->bytes);
            // The page is read again once these keys are on their way to the terminal.
            return FeedPty();
        }
        if (const auto* size = std::get_if<Resize>(&parsed)) {
            if (pty_.is_open()) ResizeTerminal(pty_.native_handle(), size->cols, size->rows);
        } else {
            return End(websocket::close_code::policy_error, "malformed message", "a malformed message");
        }
        ReadPage();
    }

    // Keys to the terminal as their allowance lets them: those beyond it wait, and the
    // page's socket is not read meanwhile, so that TCP holds the page's next keys back
    // and nothing is lost.
    void FeedPty()
    {
        if (closing_ || ptyWriting_ || waitingForKeys_ || !pty_.is_open()) return;
        if (keysWaiting_.empty()) return ReadPage();
        const auto now = Clock::now();
        const auto allowed = static_cast<std::size_t>(std::max(0.0, keys_.Available(now)));
        if (allowed == 0) {
            // About ten writes a second while keys wait, whatever the rate.
            const double chunk = std::max(64.0, server_->options.key_bytes_per_second / 10.0);
            waitingForKeys_ = true;
            keyWait_.expires_after(keys_.Until(std::min(chunk, static_cast<double>(keysWaiting_.size())), now));
            keyWait_.async_wait([self = shared_from_this()](beast::error_code error) {
                self->waitingForKeys_ = false;
                if (!error) self->FeedPty();
            });
            return;
        }
        const std::size_t n = std::min(allowed, keysWaiting_.size());
        keys_.Spend(static_cast<double>(n));
        inFlight_.assign(keysWaiting_, 0, n);
        keysWaiting_.erase(0, n);
        ptyWriting_ = true;
        net::async_write(pty_, net::buffer(inFlight_),
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->ptyWriting_ = false;
                             if (!error) self->FeedPty();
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

    // A page that breaks the protocol (a frame without its mask, say) is sent a close
    // frame by Beast, which then waits for the page's answer until its keep-alive timer
    // runs out, up to half a minute; a page that closes by itself is answered the same
    // way. Either way, a close that is not over within kHandshakeTimeout is cut short
    // here, and the session ends with it.
    void WatchClosing()
    {
        closingWatch_.expires_after(kHandshakeTimeout / 2);
        closingWatch_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (error || self->closing_) return;
            if (self->ws_.is_open()) {
                self->seenClosing_ = false;
            } else if (self->seenClosing_) {
                self->unansweredClose_ = true;
                beast::error_code ignored;
                beast::get_lowest_layer(self->ws_).socket().close(ignored);
                return;
            } else {
                self->seenClosing_ = true;
            }
            self->WatchClosing();
        });
    }

    void End(websocket::close_code code, std::string reason, const std::string& why)
    {
        if (closing_) return;
        closing_ = true;
        idle_.cancel();
        closingWatch_.cancel();
        keyWait_.cancel();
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
    net::steady_timer closingWatch_;
    net::steady_timer keyWait_;
    std::shared_ptr<PtyChild> child_;
    long long id_ = 0;
    bool counted_ = false;
    bool closing_ = false;
    bool writing_ = false;
    bool ptyWriting_ = false;
    bool waitingForKeys_ = false;
    bool seenClosing_ = false;      // the WebSocket was closing at the last look
    bool unansweredClose_ = false;  // and was cut short
    websocket::close_reason closeReason_;
    Clock::time_point started_{};
    Clock::time_point lastMessage_{};
    Allowance messages_;
    Allowance keys_;
    std::array<char, kOutputChunk> output_{};
    beast::flat_buffer input_;
    std::string keysWaiting_;  // of the last message, not yet allowed to the terminal
    std::string inFlight_;
};

// One HTTP connection: files of the page, or the opening of a pupil's WebSocket. Until
// it upgrades it is one of the server's pending connections: silent for kRequestTimeout,
// or pushed out by a newcomer when they are all taken, it is closed.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(std::shared_ptr<Server::State> server, tcp::socket socket, std::string address, std::string peer)
        : server_(std::move(server)), stream_(std::move(socket)), address_(std::move(address)), peer_(std::move(peer))
    {}
    ~HttpConnection()
    {
        if (pendingId_ != 0) server_->pending.Leave(pendingId_);
    }

    // Among the pending connections (its address has room: State::Admit), it reads its
    // first request.
    void Start()
    {
        auto& pending = server_->pending;
        const std::size_t before = pending.size();
        pendingId_ = pending.Admit(address_, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->PushedOut();
        });
        if (pendingId_ == 0) return;
        if (pending.size() <= before) {
            server_->turnedAway.Spend(1.0);
            server_->LogLimited(server_->pushedOut, [&] {
                return "closed the oldest waiting connection for one from " + peer_ + ": all " +
                       std::to_string(server_->limits.pending) + " places for connections are taken";
            });
        }
        Read();
    }

private:
    void PushedOut()
    {
        pendingId_ = 0;
        Reset(stream_.socket());
    }

    void Read()
    {
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(0);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return;
            self->Handle(self->parser_->release());
        });
    }

    void Handle(http::request<http::empty_body> request)
    {
        const auto& options = server_->options;
        const std::string_view host = Sv(request[http::field::host]);
        if (!server_->names.Allows(host)) {
            server_->LogLimited(server_->refusedHost, [&] {
                return "refused a request from " + peer_ + " for the name " + Printable(host) +
                       ", not one of this server's (--host adds one)";
            });
            return Reply(request, http::status::forbidden, "This server does not answer to that name.\n");
        }

        const std::string_view target = Sv(request.target());
        if (websocket::is_upgrade(request)) {
            if (PathOf(target) != "/session") return Reply(request, http::status::not_found, "No such place.\n");
            if (!OriginAllowed(Sv(request[http::field::origin]), host)) {
                Log("refused a session from " + peer_ + ": a page of another origin");
                return Reply(request, http::status::forbidden, "Only the server's own page may open a session.\n");
            }
            if (!TokenAllowed(target, options.token)) return RefuseToken(request);
            stream_.expires_never();
            server_->pending.Leave(pendingId_);
            pendingId_ = 0;
            std::make_shared<PupilSession>(server_, stream_.release_socket(), peer_)->Start(std::move(request));
            return;
        }

        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return Reply(request, http::status::method_not_allowed, "Only GET.\n");
        const std::string_view path = PathOf(target);
        if (path == "/" && !TokenAllowed(target, options.token)) return RefuseToken(request);
        const auto asset = server_->assets.find(path);
        if (asset == server_->assets.end()) return Reply(request, http::status::not_found, "No such file.\n");
        Send(request, http::status::ok, asset->second.type, asset->second.body);
    }

    // Who tried is logged; what they tried never is.
    void RefuseToken(const http::request<http::empty_body>& request)
    {
        server_->LogLimited(server_->refusedToken, [&] {
            return "refused " + std::string(websocket::is_upgrade(request) ? "a session" : "the page") + " to " +
                   peer_ + ": no valid token";
        });
        Reply(request, http::status::forbidden, "This class needs the address with its token.\n");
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
        stream_.expires_after(kRequestTimeout);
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
    std::string address_;
    std::string peer_;
    PendingConnections::Id pendingId_ = 0;
};

}  // namespace

void Server::State::Accept()
{
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
        if (!self->acceptor.is_open()) return;
        if (error == net::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system ||
            error == net::error::no_buffer_space || error == net::error::no_memory)
            return self->PauseAccepting(error);
        if (!error) self->Admit(std::move(socket));
        // A flood that is turned away as fast as it reconnects waits in the listen queue.
        const auto now = Clock::now();
        if (self->turnedAway.Available(now) >= 1.0) return self->Accept();
        // Rested for a hundredth of a second's worth at once, not woken for each one.
        self->acceptPause.expires_after(self->turnedAway.Until(kTurnedAwayPerSecond / 100, now));
        self->acceptPause.async_wait([self](beast::error_code error) {
            if (!error && self->acceptor.is_open()) self->Accept();
        });
    });
}

// A connection from an address that has its share of waiting ones is reset at once,
// before anything is made for it.
void Server::State::Admit(tcp::socket socket)
{
    beast::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error) return;
    std::string address = remote.address().to_string();
    std::string peer = (remote.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(remote.port());
    if (!pending.HasRoomFor(address)) {
        turnedAway.Spend(1.0);
        Reset(socket);
        LogLimited(refusedAddress, [&] {
            return "refused a connection from " + peer + ": " + std::to_string(pending.CountFor(address)) +
                   " connections from there wait already";
        });
        return;
    }
    socket.set_option(tcp::no_delay(true), error);
    std::make_shared<HttpConnection>(shared_from_this(), std::move(socket), std::move(address), std::move(peer))
        ->Start();
}

// Out of descriptors: the oldest waiting connection gives its own up for whoever waits
// in the listen queue, and accepting rests a moment rather than failing again at once.
void Server::State::PauseAccepting(const beast::error_code& error)
{
    LogLimited(outOfFiles, [&] {
        return "cannot accept a connection (" + error.message() + "): accepting again in " +
               std::to_string(kAcceptPause.count()) + " ms";
    });
    pending.CloseOldest();
    acceptPause.expires_after(kAcceptPause);
    acceptPause.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error && self->acceptor.is_open()) self->Accept();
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
        self->acceptPause.cancel();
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

Server::Server(net::io_context& io, Options options, ChildSettings child, Assets assets, AdmissionLimits limits,
               MachineNames machine)
    : state_(std::make_shared<State>(io, std::move(options), std::move(child), std::move(assets), limits,
                                     std::move(machine)))
{}

void Server::SessionsIn(const std::string& folder) { state_->child.folder = folder; }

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
    const auto bound = acceptor.local_endpoint(code);
    state_->boundPort = bound.port();
    state_->bound = (address.is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string()) + ":" +
                    std::to_string(bound.port());
    return true;
}

void Server::Run()
{
    // Told only now, when every check is passed and the first session can start.
    Log("listening on " + state_->bound);
    auto addresses = PupilAddresses(state_->options.address, state_->boundPort, state_->machine, state_->options.token);
    for (auto& address : addresses) address = "pupils open " + address;
    LogLines(addresses);
    // Programs that a launcher leaves behind come back to this process, to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    state_->Reap();
    state_->WaitForStop();
    state_->Accept();
    state_->io.run();
}

}  // namespace kvizor::web

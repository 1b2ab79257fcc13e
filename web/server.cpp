/*
 * Serves the pupils' page, the teacher's page and their WebSockets over one port, and reaps the
 * sessions' launcher processes. An accepted socket goes from Accept through Admit to an
 * HttpConnection, which answers requests for files and results, or on an upgrade hands the socket
 * to a PageLink or TeacherLink. They share one State, which the waiting handlers keep alive; news
 * from the district's thread is posted to io before it touches that State. ServeClass comes before
 * JoinDistrict, and Listen must succeed before Run, which blocks until io is stopped.
 */
#include "web/server.hpp"

#include "pupil_session.hpp"
#include "server_state.hpp"
#include "teacher.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace kvizor::web {
namespace {

// Launchers that end within this of each other are reaped in one pass.
constexpr auto kReapBatch = std::chrono::milliseconds(20);

std::string_view Sv(beast::string_view s) { return {s.data(), s.size()}; }

// Closed with a reset, not the usual goodbye: a connection turned away leaves nothing
// behind on the server (no TIME_WAIT), however many a flood makes.
void Reset(tcp::socket& socket)
{
    beast::error_code ignored;
    // Must be set before the close: a linger time of zero is what makes close() send a reset.
    // Errors are ignored, as the other end may be gone already.
    socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

// With no question mark find gives npos and substr keeps the whole target. For /teacher?key=1 the
// path is /teacher, and QueryOf gives key=1.
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }
std::string_view QueryOf(std::string_view target)
{
    const auto question = target.find('?');
    return question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A refusal as a page of its own, in the pupils' language.
std::string RefusalPage(std::string_view text)
{
    return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Квизор</title></head>\n"
           "<body style=\"background:#0000aa;color:#fff;font-family:sans-serif;padding:2em\">\n<p>" +
           std::string(text) + "</p>\n</body></html>\n";
}

constexpr std::string_view kNoToken =
    "Этот класс открывается только по адресу, который дал учитель: в нём есть ключ класса (token).";
constexpr std::string_view kNoTeacherKey =
    "Страница учителя открывается только по адресу с ключом учителя, который сервер напечатал при запуске.";
constexpr std::string_view kWrongName = "Этот сервер не отвечает на такое имя.";
constexpr std::string_view kOtherOrigin = "Открыть сеанс может только страница самого сервера.";
constexpr std::string_view kNoSuchPlace = "Такой страницы здесь нет.";
constexpr std::string_view kOnlyGet = "Здесь можно только смотреть (GET).";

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

bool SameKey(std::string_view given, std::string_view expected)
{
    // With nothing expected only nothing matches; this also keeps the remainder below from
    // dividing by zero.
    if (expected.empty()) return given.empty();
    // Compared in a time that does not tell how much of it was right.
    unsigned char differ = given.size() == expected.size() ? 0 : 1;
    // Every given byte is looked at, with no early exit. The remainder keeps the index inside
    // expected when given is longer: abab against ab finds no differing byte, yet fails because
    // differ began as 1 for the unequal sizes.
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
    return differ == 0;
}

namespace {

// The value of name= in the target's query, as it is (the keys the server makes are
// plain, so a value that needs decoding is no match anyway).
std::optional<std::string_view> RawQueryValue(std::string_view target, std::string_view name)
{
    const auto question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // The character after the name must be =, so tokens=1 is not taken for token. token= gives
        // an empty value, a bare token is passed over, and of two token= pairs the first counts.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
            return pair.substr(name.size() + 1);
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

}  // namespace

bool TokenAllowed(std::string_view target, std::string_view token)
{
    // No token set means that the class is open to all. KeyAllowed takes the opposite side: with
    // no key set, the teacher's page is closed to everyone.
    if (token.empty()) return true;
    const auto given = RawQueryValue(target, "token");
    return given && SameKey(*given, token);
}

bool KeyAllowed(std::string_view target, std::string_view key)
{
    const auto given = RawQueryValue(target, "key");
    return !key.empty() && given && SameKey(*given, key);
}

bool LoadAssets(const std::string& folder, Assets& assets, std::string& error)
{
    struct File {
        std::string_view path;
        std::string_view name;
        std::string_view type;
    };
    // The fixed list of files to load: a request's path is looked up among the loaded assets, and
    // never used to open a file.
    static constexpr File kFiles[] = {
        {"/", "index.html", "text/html; charset=utf-8"},
        {"/kvizor.js", "kvizor.js", "text/javascript; charset=utf-8"},
        {"/kvizor.css", "kvizor.css", "text/css; charset=utf-8"},
        {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
        {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
        {"/DejaVuSansMono.ttf", "DejaVuSansMono.ttf", "font/ttf"},
        {"/notices.txt", "notices.txt", "text/plain; charset=utf-8"},
        {"/favicon.svg", "favicon.svg", "image/svg+xml"},
        {"/teacher", "teacher.html", "text/html; charset=utf-8"},
        {"/teacher.js", "teacher.js", "text/javascript; charset=utf-8"},
        {"/teacher.css", "teacher.css", "text/css; charset=utf-8"},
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

// names is built from the members options and machine, not from the parameters o and m, which have
// been moved from by then. Members are initialised in the order the class declares them, so these
// two must be declared before names, and limits before pending.
Server::State::State(net::io_context& io, Options o, ChildSettings c, Assets a, AdmissionLimits l, MachineNames m)
    : io(io), options(std::move(o)), child(std::move(c)), assets(std::move(a)), limits(l), machine(std::move(m)),
      names(options.address, machine, options.hosts), pending(limits), acceptor(io), acceptPause(io),
      turnedAway(kTurnedAwayPerSecond, kTurnedAwayBurst, Clock::now()), reaper(io, SIGCHLD), reapPass(io),
      stop(io, SIGINT, SIGTERM), lastWords(io)
{
    for (const auto& proxy : options.trusted_proxies) pending.Trust(proxy);
}

template <typename Each>
void Server::State::ForEachTeacher(const Each& each)
{
    // The list holds weak pointers, so it keeps no closed page alive; those that are gone are
    // swept out here, at each piece of news.
    std::erase_if(teachers, [](const auto& teacher) { return teacher.expired(); });
    for (const auto& weak : teachers)
        if (const auto teacher = weak.lock()) each(*teacher);
}

void Server::State::SessionChanged(const PupilSession& session)
{
    ForEachTeacher([&](TeacherLink& teacher) { teacher.SessionChanged(session); });
}

void Server::State::ScreenChanged(const PupilSession& session)
{
    ForEachTeacher([&](TeacherLink& teacher) { teacher.ScreenChanged(session); });
}

void Server::State::SessionGone(long long id)
{
    // The session may be in the middle of a call of its own: it goes once that is over.
    net::post(io, [self = shared_from_this(), id] {
        // Erased before the teachers are told, so none of them finds the session still listed.
        // self keeps the State alive until the posted work has run.
        self->sessions.erase(id);
        self->ForEachTeacher([&](TeacherLink& teacher) { teacher.SessionGone(id); });
    });
}

// Only tells the teachers; KeepResult does the storing. Results reported by the district come in
// here directly.
void Server::State::ResultKept(const TestResult& result)
{
    ForEachTeacher([&](TeacherLink& teacher) { teacher.ResultKept(result); });
}

void Server::State::KeepResult(const TestResult& result)
{
    try {
        // A result that could not be stored is logged and goes no further: neither the district
        // nor the teachers hear of it. With no store set, the teachers are still told.
        if (settings.store) settings.store->Add(result);
    } catch (const StoreError& error) {
        Log("session " + std::to_string(result.session) + ": a result could not be kept: " + error.what());
        return;
    }
    if (district) district->Spooled();
    ResultKept(result);
}

// done runs in one of two ways: with a district, later and from io; without one, before this
// returns. A store that cannot be read is logged and gives an empty list.
void Server::State::ListResults(const ResultQuery& query, std::function<void(std::vector<TestResult>)> done)
{
    if (district) {
        // Posting to io brings the results to the server's thread, where done may use the
        // connection that asked.
        district->List(query, [weak = weak_from_this(), done = std::move(done)](std::vector<TestResult> results, bool) {
            if (const auto self = weak.lock())
                net::post(self->io, [done, results = std::move(results)]() mutable { done(std::move(results)); });
        });
        return;
    }
    std::vector<TestResult> results;
    try {
        if (settings.store) results = settings.store->List(query);
    } catch (const StoreError& error) {
        Log(std::string("the results cannot be read: ") + error.what());
    }
    done(std::move(results));
}

void Server::State::ServersChanged(std::vector<ServerSeen> servers)
{
    if (servers == districtServers) return;
    districtServers = std::move(servers);
    ForEachTeacher([&](TeacherLink& teacher) { teacher.ServersChanged(districtServers); });
}

namespace {

// One HTTP connection: files of the page, the teacher's page and results, or the
// opening of a WebSocket. Until it upgrades it is one of the server's pending
// connections: silent for kRequestTimeout, or pushed out by a newcomer when they are
// all taken, it is closed.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(std::shared_ptr<Server::State> server, tcp::socket socket, std::string address, std::string peer)
        : server_(std::move(server)), stream_(std::move(socket)), address_(std::move(address)), peer_(std::move(peer))
    {}
    ~HttpConnection()
    {
        // Zero means that the connection has no place among the pending ones: it never got one,
        // was pushed out, or was upgraded. Otherwise its place is given back here, however it
        // ended.
        if (pendingId_ != 0) server_->pending.Leave(pendingId_);
    }

    // Among the pending connections (its address has room: State::Admit), it reads its
    // first request.
    void Start()
    {
        auto& pending = server_->pending;
        const std::size_t before = pending.size();
        // The callback holds a weak pointer, so a place in the list does not keep the connection
        // alive. weak_from_this works only on an object already owned by a shared_ptr, which is
        // why this is not done in the constructor.
        pendingId_ = pending.Admit(address_, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->PushedOut();
        });
        if (pendingId_ == 0) return;
        // A new connection normally makes the list one longer. If its size did not grow, the
        // oldest was put out to make room, and that counts as one turned away.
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
        // Cleared so that the destructor does not give back a place that is no longer its own. The
        // reset makes the waiting read or write fail, and its handler then drops the pointer it
        // held to this connection.
        pendingId_ = 0;
        Reset(stream_.socket());
    }

    void Read()
    {
        // A parser takes one message only, so each request on a kept connection gets a new one.
        // buffer_ stays, as it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        // The server takes no request bodies: a request that comes with one fails the read.
        parser_->body_limit(0);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) return;
            self->Handle(self->parser_->release());
        });
    }

    void Handle(http::request<http::empty_body> request)
    {
        auto& server = *server_;
        const std::string_view host = Sv(request[http::field::host]);
        // Checked before anything else, for pages and WebSockets alike. The views host, target and
        // path point into request, so they must not be used once it has been moved on.
        if (!server.names.Allows(host)) {
            server.LogLimited(server.refusedHost, [&] {
                return "refused a request from " + peer_ + " for the name " + Printable(host) +
                       ", not one of this server's (--host adds one)";
            });
            return Refuse(request, http::status::forbidden, kWrongName);
        }

        const std::string_view target = Sv(request.target());
        const std::string_view path = PathOf(target);
        if (websocket::is_upgrade(request)) {
            const bool pupil = path == "/session";
            if (!pupil && path != "/teacher/live") return Refuse(request, http::status::not_found, kNoSuchPlace);
            // Browsers let a page open a WebSocket to another site, and name the page's origin in
            // the request, so the check falls to the server.
            if (!OriginAllowed(Sv(request[http::field::origin]), host)) {
                Log("refused a " + std::string(pupil ? "session" : "teacher's page") + " from " + peer_ +
                    ": a page of another origin");
                return Refuse(request, http::status::forbidden, kOtherOrigin);
            }
            if (pupil && !TokenAllowed(target, server.options.token)) return RefuseToken(request);
            if (!pupil && !KeyAllowed(target, server.settings.teacher_key)) return RefuseKey(request);
            // The timer is switched off and the place given up before the socket leaves this
            // object: from then on the link looks after it, and an open session no longer counts
            // as a waiting connection.
            stream_.expires_never();
            server.pending.Leave(pendingId_);
            pendingId_ = 0;
            if (pupil) std::make_shared<PageLink>(server_, stream_.release_socket(), peer_)->Start(std::move(request));
            else std::make_shared<TeacherLink>(server_, stream_.release_socket(), peer_)->Start(std::move(request));
            return;
        }

        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return Refuse(request, http::status::method_not_allowed, kOnlyGet);
        if (path == "/" && !TokenAllowed(target, server.options.token)) return RefuseToken(request);
        // The key guards the page and whatever lies below /teacher/. The script and style sheet at
        // /teacher.js and /teacher.css are outside that prefix and are served like the pupils'
        // files.
        if (path == "/teacher" || path.starts_with("/teacher/")) {
            if (!KeyAllowed(target, server.settings.teacher_key)) return RefuseKey(request);
            if (path == "/teacher/results.csv") return SendResults(request);
        }
        const auto asset = server.assets.find(path);
        if (asset == server.assets.end()) return Refuse(request, http::status::not_found, kNoSuchPlace);
        Send(request, http::status::ok, asset->second.type, asset->second.body);
    }

    // Who tried is logged; what they tried never is.
    void RefuseToken(const http::request<http::empty_body>& request)
    {
        server_->LogLimited(server_->refusedToken, [&] {
            return "refused " + std::string(websocket::is_upgrade(request) ? "a session" : "the page") + " to " +
                   peer_ + ": no valid token";
        });
        Refuse(request, http::status::forbidden, kNoToken);
    }

    void RefuseKey(const http::request<http::empty_body>& request)
    {
        server_->LogLimited(server_->refusedKey,
                            [&] { return "refused the teacher's page to " + peer_ + ": no valid teacher's key"; });
        Refuse(request, http::status::forbidden, kNoTeacherKey);
    }

    void SendResults(http::request<http::empty_body> request)
    {
        // Worked out before the request is moved into the callback, which needs it for its
        // version, method and keep-alive.
        const auto query = ResultsQuery(QueryOf(Sv(request.target())));
        server_->ListResults(
            query, [self = shared_from_this(), request = std::move(request)](std::vector<TestResult> results) {
                self->Send(request, http::status::ok, "text/csv; charset=utf-8", ResultsCsv(results),
                           "attachment; filename=\"results.csv\"");
            });
    }

    void Refuse(const http::request<http::empty_body>& request, http::status status, std::string_view text)
    {
        Send(request, status, "text/html; charset=utf-8", RefusalPage(text));
    }

    void Send(const http::request<http::empty_body>& request, http::status status, std::string type, std::string body,
              std::string_view disposition = {})
    {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::server, "kvizor-web");
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-cache");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", "no-referrer");
        response->set("Content-Security-Policy",
                      "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
        if (!disposition.empty()) response->set(http::field::content_disposition, std::string(disposition));
        const bool head = request.method() == http::verb::head;
        response->body() = std::move(body);
        // Only a 200 can keep the connection open; after a refusal it closes, and the browser has
        // to come back as a new connection that is counted again.
        response->keep_alive(request.keep_alive() && status == http::status::ok);
        response->prepare_payload();
        // Cleared after prepare_payload has set Content-Length, so that a HEAD reply tells the
        // size that GET would send, with no body.
        if (head) response->body().clear();
        stream_.expires_after(kRequestTimeout);
        // The response is captured by the handler because it must outlive the write, which goes on
        // after Send returns.
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                              if (error || !response->keep_alive()) {
                                  beast::error_code ignored;
                                  // Closes the sending side, so the client sees the end of the
                                  // answer; the socket itself closes when the handler lets go of
                                  // the connection.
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
        // WaitForStop closes the acceptor, which ends the waiting accept with an error; this keeps
        // the chain from starting again.
        if (!self->acceptor.is_open()) return;
        // Trying again at once would fail the same way and spin, so these errors rest first. Other
        // errors, such as a client that gave up while queued, simply lead on to the next accept.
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
        // WNOWAIT leaves the ended process unreaped, so its pid cannot be given to another while
        // KillSessions uses it. With WNOHANG the call succeeds even when nothing has ended; si_pid
        // is then 0, which is why info starts out zeroed and the pid is compared.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            ended.push_back(pid);
    }
    KillSessions(ended);
    for (const pid_t pid : ended) Collect(pid);
    // What is left: programs orphaned in this process's care, or a launcher that
    // ended just now.
    for (;;) {
        siginfo_t info{};
        // Stops when there are no children left (an error) or none has ended (pid 0). Each round
        // collects the process it saw, so the loop moves on.
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 || info.si_pid == 0) break;
        if (children.contains(info.si_pid)) KillSessions({info.si_pid});
        Collect(info.si_pid);
    }
}

void Server::State::Collect(pid_t pid)
{
    int status = 0;
    // Blocks until the process ends. ReapEnded calls this for processes that already have;
    // WaitForStop calls it for launchers right after KillGroup and KillSessions.
    waitpid(pid, &status, 0);
    const auto child = children.find(pid);
    if (child == children.end()) return;
    child->second->Reaped(status);
    children.erase(child);
}

// The pages are told that the server stopped, and the programs end; the server ends
// when their last words are out, or a moment later.
void Server::State::WaitForStop()
{
    stop.async_wait([self = shared_from_this()](beast::error_code error, int) {
        if (error) return;
        Log("stopping: ending " + std::to_string(self->sessions.size()) + " session(s)");
        self->stopping = true;
        beast::error_code ignored;
        self->acceptor.close(ignored);
        self->acceptPause.cancel();
        // A copy, so that the map may change while the sessions are being ended.
        const auto sessions = self->sessions;
        for (const auto& [id, session] : sessions) session->End("stopping", "the server stopped");
        std::vector<pid_t> groups;
        for (const auto& [pid, child] : self->children) {
            child->KillGroup();
            groups.push_back(pid);
        }
        KillSessions(groups);
        // The pids were gathered first because Collect erases from children, which must not happen
        // while the loop above walks it.
        for (const pid_t pid : groups) self->Collect(pid);
        self->lastWords.expires_after(std::chrono::milliseconds(300));
        self->lastWords.async_wait([self](beast::error_code) { self->io.stop(); });
    });
}

Server::Server(net::io_context& io, Options options, ChildSettings child, Assets assets, AdmissionLimits limits,
               MachineNames machine)
    : state_(std::make_shared<State>(io, std::move(options), std::move(child), std::move(assets), limits,
                                     std::move(machine)))
{}

std::uint16_t Server::Port() const { return state_->boundPort; }

// JoinDistrict reads the store and the server's name from these settings, so this has to be called
// before it.
void Server::ServeClass(ClassSettings settings, std::string token)
{
    state_->settings = std::move(settings);
    state_->options.token = std::move(token);
}

bool Server::JoinDistrict(const std::string& connection, const std::string& password, const std::string& address,
                          std::string& error)
{
    // The State owns the District, so callbacks that held a shared pointer to the State would keep
    // both alive for ever.
    const std::weak_ptr<State> weak = state_;
    District::Callbacks callbacks;
    // Each is called on the district's thread, and goes on on the server's.
    callbacks.otherResult = [weak](const TestResult& result) {
        if (const auto self = weak.lock()) net::post(self->io, [self, result] { self->ResultKept(result); });
    };
    callbacks.servers = [weak](std::vector<ServerSeen> servers) {
        if (const auto self = weak.lock())
            net::post(self->io, [self, servers = std::move(servers)]() mutable { self->ServersChanged(servers); });
    };
    callbacks.log = [](const std::string& line) { Log(line); };
    try {
        // The constructor reports failure by throwing StoreError; error then holds its text and no
        // district is set, so results go on being listed from the server's own store.
        state_->district = std::make_unique<District>(connection, password, state_->settings.store,
                                                      ServerSeen{state_->settings.server, address}, callbacks);
    } catch (const StoreError& e) {
        error = e.what();
        return false;
    }
    Log("the results go to the district's database too, kept in this server's own file until it takes them; "
        "the district's other servers reach this one at " +
        address);
    return true;
}

void Server::SessionsIn(const std::string& folder) { state_->child.folder = folder; }

Server::~Server()
{
    state_->district.reset();  // its thread ends before the state it posts to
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
    // With port 0 the system picks a free port, so the real one is read back from the socket; the
    // addresses logged in Run need it.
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
    const auto& options = state_->options;
    std::vector<std::string> lines;
    for (const auto& address : ServerAddresses(options.address, state_->boundPort, state_->machine,
                                               options.token.empty() ? "/" : "/?token=" + options.token))
        lines.push_back("pupils open " + address);
    for (const auto& address : ServerAddresses(options.address, state_->boundPort, state_->machine,
                                               "/teacher?key=" + state_->settings.teacher_key))
        lines.push_back("the teacher opens " + address);
    for (const auto& line : lines) Log(line);
    // Programs that a launcher leaves behind come back to this process, to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Reaping and stopping are set up before the first accept, so no session can start without
    // something waiting to collect its launcher.
    state_->Reap();
    state_->WaitForStop();
    state_->Accept();
    state_->io.run();
}

}  // namespace kvizor::web

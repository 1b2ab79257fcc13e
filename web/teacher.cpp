/*
 * Feeds a teacher's page over a websocket with sessions, screens and results, and takes its
 * requests to end a session. A TeacherLink sends the present state in Opened, then the changes the
 * server reports to it. Unless it was opened with own=1, it also keeps a PeerFeed for each other
 * server, which opens that server's feed with own=1 and relays it; such links follow nobody, so
 * nothing is relayed in circles. Links and feeds each queue their output and write one message at
 * a time, and their handlers hold a shared_ptr to keep them alive. There are no locks, so calls
 * and handlers must not run at the same time.
 */
#include "teacher.hpp"

#include "pupil_session.hpp"
#include "web/json.hpp"
#include "web/messages.hpp"

#include <charconv>
#include <ctime>
#include <sstream>

namespace kvizor::web {
namespace {

// Screens are sent at most this often for each page: a pupil's key shows within it,
// and a class typing at once costs one message a session in each.
constexpr auto kScreenPace = std::chrono::milliseconds(40);
// Also keeps a link between servers from looking idle, as the idle timeouts here are 20 seconds.
constexpr auto kTeacherBeat = std::chrono::seconds(2);
// Bounds only the list sent when a page opens; later results are sent one by one through
// ResultKept.
constexpr std::size_t kResultsShown = 500;
// Lines of a screen beyond this many changed are sent as the whole screen.
constexpr std::size_t kRowsOrScreen = 12;

// "server":S,"id":ID, of this server's session id, for the messages that name one.
std::string SessionNamed(const Server::State& server, long long id)
{
    return "\"server\":" + JsonString(server.settings.server) + ",\"id\":\"" + std::to_string(id) + "\"";
}

std::string ScreenMessage(const Server::State& server, const PupilSession& session)
{
    return "{\"t\":\"screen\"," + SessionNamed(server, session.id()) +
           ",\"screen\":" + session.screen().SnapshotJson() + "}";
}

// The value of the first "name":"..." in a message as the servers write them.
std::string FieldOf(std::string_view json, std::string_view name)
{
    const std::string key = "\"" + std::string(name) + "\":\"";
    const auto at = json.find(key);
    if (at == std::string_view::npos) return "";
    const auto end = json.find('"', at + key.size());
    return std::string(json.substr(at + key.size(), end - at - key.size()));
}

// The UTC offset of the server's clock on that day, at noon.
std::chrono::minutes LocalOffset(std::chrono::year_month_day day)
{
    const auto noon = std::chrono::sys_days(day) + std::chrono::hours(12);
    const std::time_t at = std::chrono::system_clock::to_time_t(noon);
    std::tm local{};
    localtime_r(&at, &local);
    return std::chrono::minutes(local.tm_gmtoff / 60);
}

// Takes exactly YYYY-MM-DD. Each part must be used up by the number, so 2024-0x-01 fails there,
// while 2024-02-30 reads as numbers and is refused by day.ok().
std::optional<std::chrono::year_month_day> ParseDay(std::string_view text)
{
    int y = 0;
    unsigned m = 0, d = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto number = [&](std::string_view part, auto& out) {
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
        return error == std::errc() && end == part.data() + part.size();
    };
    if (!number(text.substr(0, 4), y) || !number(text.substr(5, 2), m) || !number(text.substr(8, 2), d))
        return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!day.ok()) return std::nullopt;
    return day;
}

}  // namespace

std::string ResultJson(const TestResult& r)
{
    std::string answers = "[";
    for (std::size_t i = 0; i < r.answers.size(); ++i) answers += (i ? "," : "") + std::to_string(r.answers[i]);
    answers += ']';
    return "{\"id\":" + JsonString(r.id) + ",\"pupil\":" + JsonString(r.pupil) +
           ",\"class\":" + JsonString(r.schoolClass) + ",\"test\":" + std::to_string(r.test) +
           ",\"answers\":" + answers + ",\"score\":" + (r.score ? std::to_string(*r.score) : "null") +
           ",\"grade\":" + JsonString(r.grade) + ",\"outcome\":" + JsonString(OutcomeName(r.outcome)) +
           ",\"started\":" + JsonString(FormatUtc(r.started)) + ",\"ended\":" + JsonString(FormatUtc(r.ended)) +
           ",\"server\":" + JsonString(r.server) + "}";
}

// A day that does not parse is treated as not given, so the results are then not narrowed by day.
// The offset turns the teacher's local day into a range of UTC times.
ResultQuery ResultsQuery(std::string_view query)
{
    ResultQuery chosen;
    if (const auto className = QueryValue(query, "class")) chosen.schoolClass = *className;
    const auto dayText = QueryValue(query, "day");
    if (const auto day = dayText ? ParseDay(*dayText) : std::nullopt) chosen.ended = Day(*day, LocalOffset(*day));
    // The largest limit stands for all results; SqliteStore cuts it to what SQLite can take.
    chosen.limit = std::numeric_limits<std::size_t>::max();
    return chosen;
}

// Walks backwards: a list that comes newest first, as SqliteStore::List gives it, is written
// oldest first.
std::string ResultsCsv(const std::vector<TestResult>& results)
{
    std::ostringstream out;
    WriteCsvHeader(out);
    for (auto r = results.rbegin(); r != results.rend(); ++r) WriteCsvRow(out, *r);
    return out.str();
}

// Another server's own feed, followed for one teacher's page: its sessions, screens and
// their ends passed on as they come; an end the teacher asks for passed back.
class PeerFeed : public std::enable_shared_from_this<PeerFeed> {
public:
    PeerFeed(std::shared_ptr<Server::State> server, std::weak_ptr<TeacherLink> page, ServerSeen peer)
        : server_(std::move(server)), page_(std::move(page)), peer_(std::move(peer)), resolver_(server_->io),
          retry_(server_->io)
    {}

    void Start() { Connect(); }
    void Stop()
    {
        // Set first: closing the socket makes pending operations end with an error and call Retry,
        // which sees the flag and does not connect again.
        stopped_ = true;
        retry_.cancel();
        Close();
        Forget();
    }
    // Passed on in the short form "end ID", as the peer knows its sessions as its own. Without an
    // open connection the request is dropped, not kept for later.
    void End(const std::string& id)
    {
        if (!open_) return;
        outgoing_.push_back("end " + id);
        WriteNext();
    }

private:
    void Close()
    {
        beast::error_code ignored;
        if (ws_) beast::get_lowest_layer(*ws_).socket().close(ignored);
    }

    void Connect()
    {
        ws_.emplace(server_->io);
        // "http://HOST:PORT", an IPv6 host in brackets.
        std::string_view rest = peer_.address;
        // An address with any other start is not followed, and no retry is set.
        if (!rest.starts_with("http://")) return;
        rest.remove_prefix(7);
        rest = rest.substr(0, rest.find('/'));
        hostPort_ = std::string(rest);
        // Split at the last colon, since an IPv6 host has colons of its own. [HOST]:8080 gives
        // HOST without brackets and port 8080; a name with no colon is kept whole and gets port
        // 80. hostPort_ keeps the brackets, as the handshake needs them.
        const auto colon = rest.rfind(':');
        std::string host(rest.substr(0, colon));
        if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
        const std::string port(colon == std::string_view::npos ? "80" : rest.substr(colon + 1));
        resolver_.async_resolve(
            host, port, [self = shared_from_this()](beast::error_code error, tcp::resolver::results_type found) {
                if (error || self->stopped_) return self->Retry();
                // The 5 seconds cover both the connection and the handshake, since the limit is
                // lifted only when the handshake is done.
                beast::get_lowest_layer(*self->ws_).expires_after(std::chrono::seconds(5));
                beast::get_lowest_layer(*self->ws_)
                    .async_connect(found, [self](beast::error_code error, const tcp::endpoint&) {
                        if (error || self->stopped_) return self->Retry();
                        self->Handshake();
                    });
            });
    }

    void Handshake()
    {
        const std::string origin = "http://" + hostPort_;
        ws_->set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
        // A whole screen arrives as one message. One above 4 MiB makes the read fail, which leads
        // to Retry.
        ws_->read_message_max(4 * 1024 * 1024);
        ws_->async_handshake(hostPort_, "/teacher/live?key=" + server_->settings.teacher_key + "&own=1",
                             [self = shared_from_this()](beast::error_code error) {
                                 if (error || self->stopped_) return self->Retry();
                                 // From here the websocket's own timeout takes over; the limit set
                                 // for connecting would otherwise still cut the stream.
                                 beast::get_lowest_layer(*self->ws_).expires_never();
                                 websocket::stream_base::timeout timeout{};
                                 timeout.idle_timeout = std::chrono::seconds(20);
                                 // Pings keep a quiet but living connection open. A peer that
                                 // answers nothing makes the pending read fail, and so starts
                                 // Retry.
                                 timeout.keep_alive_pings = true;
                                 self->ws_->set_option(timeout);
                                 self->ws_->text(true);
                                 self->open_ = true;
                                 self->Read();
                             });
    }

    // One read is always pending while connected, and each finished one starts the next. This is
    // also where a lost connection is noticed.
    void Read()
    {
        ws_->async_read(input_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error || self->stopped_) return self->Retry();
            std::string message = beast::buffers_to_string(self->input_.data());
            self->input_.consume(self->input_.size());
            self->Pass(std::move(message));
            self->Read();
        });
    }

    void Pass(std::string message)
    {
        // The longest start looked for, {"t":"session", is 14 characters. The closing quote is
        // part of it, so a longer kind with the same beginning does not match. It needs "t" to be
        // the first field of a message.
        const std::string_view kind = std::string_view(message).substr(0, 14);
        const bool session = kind.starts_with("{\"t\":\"session\"");
        const bool gone = kind.starts_with("{\"t\":\"gone\"");
        if (!session && !gone && !kind.starts_with("{\"t\":\"screen\"") && !kind.starts_with("{\"t\":\"rows\""))
            return;  // its hello, its beats: this page has its own
        // Remembered so that Forget can take these sessions off the page if the connection is
        // lost.
        if (session) sessions_.insert(FieldOf(message, "id"));
        if (gone) sessions_.erase(FieldOf(message, "id"));
        // The message goes on unchanged; it already carries the peer's name where the page needs
        // it.
        if (const auto page = page_.lock()) page->Relay(message);
    }

    // The sessions it told of are gone from this page with it, until it is back.
    void Forget()
    {
        const auto page = page_.lock();
        // The page gets the same "gone" message that the peer would have sent. The ids are cleared
        // even when the page no longer exists, so a second call sends nothing.
        for (const auto& id : sessions_)
            if (page) page->Relay("{\"t\":\"gone\",\"server\":" + JsonString(peer_.name) + ",\"id\":\"" + id + "\"}");
        sessions_.clear();
    }

    // Every failure to resolve, connect, shake hands or read ends here. With the feed stopped or
    // its page gone, no timer is set, and the feed is freed when its last handler ends.
    void Retry()
    {
        open_ = false;
        // During a write the front string is still being read by it, so the queue is left for that
        // write's handler to clear.
        if (!writing_) outgoing_.clear();
        Forget();
        if (stopped_ || page_.expired()) return;
        Close();
        // Part of a message may be left from the broken connection and would be taken as the start
        // of the next one.
        input_.consume(input_.size());
        retry_.expires_after(std::chrono::seconds(2));
        retry_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error && !self->stopped_) self->Connect();
        });
    }

    // A websocket stream allows one write at a time, so writing_ guards it, and each finished
    // write starts the next. The string stays at the front until then because the buffer only
    // points to it; adding to the back of a deque does not move it.
    void WriteNext()
    {
        if (writing_ || outgoing_.empty() || !open_) return;
        writing_ = true;
        ws_->async_write(net::buffer(outgoing_.front()),
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->writing_ = false;
                             self->outgoing_.pop_front();
                             if (!self->open_) return self->outgoing_.clear();
                             // After an error nothing more is written; connecting anew is left to
                             // Retry, which the read calls.
                             if (!error) self->WriteNext();
                         });
    }

    std::shared_ptr<Server::State> server_;
    std::weak_ptr<TeacherLink> page_;
    ServerSeen peer_;
    std::string hostPort_;
    tcp::resolver resolver_;
    std::optional<websocket::stream<beast::tcp_stream>> ws_;  // made anew for each connection
    net::steady_timer retry_;
    beast::flat_buffer input_;
    std::deque<std::string> outgoing_;
    // Ids of the peer's sessions that the page has been told of and not yet told are gone.
    std::set<std::string> sessions_;
    bool writing_ = false;
    bool open_ = false;
    bool stopped_ = false;
};

TeacherLink::TeacherLink(std::shared_ptr<Server::State> server, tcp::socket socket, std::string peer)
    : server_(std::move(server)), ws_(std::move(socket)), peer_(std::move(peer)), screens_(server_->io),
      beat_(server_->io)
{}

void TeacherLink::Start(http::request<http::empty_body> request)
{
    const std::string_view target(request.target().data(), request.target().size());
    const auto question = target.find('?');
    // A target ending in ?key=K&own=1 marks another server as the reader. The flag is settled
    // before the accept, since Opened depends on it.
    own_ = question != std::string_view::npos && QueryValue(target.substr(question + 1), "own") == "1";
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kHandshakeTimeout;
    timeout.idle_timeout = std::chrono::seconds(20);
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "kvizor-web"); }));
    // Only short "end" requests are expected from a page; a longer message fails the read and
    // closes the link.
    ws_.read_message_max(256);
    ws_.text(true);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (!error) self->Opened();
    });
}

// The order matters: open_ comes first because Send drops everything before it, and the screens
// are sent before their versions are noted, so later flushes send only lines changed since.
void TeacherLink::Opened()
{
    open_ = true;
    server_->teachers.push_back(weak_from_this());
    Log(std::string(own_ ? "another server's teacher's page follows this one's from "
                         : "the teacher's page opened from ") +
        peer_);
    Send("{\"t\":\"hello\",\"server\":" + JsonString(server_->settings.server) + "}");
    for (const auto& [id, session] : server_->sessions) {
        Send("{\"t\":\"session\",\"session\":" + session->Json() + "}");
        Send(ScreenMessage(*server_, *session));
        shownVersions_[id] = session->screen().version();
    }
    Beat();
    Read();
    // Another server's page gets no result list and no feeds of further servers through this link,
    // only this server's sessions, screens and beats.
    if (own_) return;
    ServersChanged(server_->districtServers);
    ResultQuery newest;
    newest.limit = kResultsShown;
    // The answer may come later, when the page has closed; Send then drops it.
    server_->ListResults(newest, [self = shared_from_this()](std::vector<TestResult> results) {
        std::string message = "{\"t\":\"results\",\"results\":[";
        for (std::size_t i = 0; i < results.size(); ++i) message += (i ? "," : "") + ResultJson(results[i]);
        self->Send(message + "]}");
    });
}

// Brings the feeds in line with the servers now seen, by name. With feeds for A and B and a list
// of B and C, C is started, B is left running and A is stopped. This server itself is skipped, as
// its sessions are sent directly.
void TeacherLink::ServersChanged(const std::vector<ServerSeen>& servers)
{
    if (own_ || !open_) return;
    std::set<std::string> now;
    for (const auto& peer : servers) {
        if (peer.name == server_->settings.server) continue;
        now.insert(peer.name);
        if (feeds_.contains(peer.name)) continue;
        auto feed = std::make_shared<PeerFeed>(server_, weak_from_this(), peer);
        feeds_[peer.name] = feed;
        feed->Start();
    }
    for (auto feed = feeds_.begin(); feed != feeds_.end();) {
        if (now.contains(feed->first)) {
            ++feed;
            continue;
        }
        // Stopped while the page is still open, so that the sessions of that server are taken off
        // it.
        feed->second->Stop();
        feed = feeds_.erase(feed);
    }
}

void TeacherLink::Relay(const std::string& json) { Send(json); }

void TeacherLink::Read()
{
    // Messages that do not begin with "end " are ignored. An error, a closed page included, goes
    // to Gone and no further read is started.
    ws_.async_read(input_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) return self->Gone();
        const std::string message = beast::buffers_to_string(self->input_.data());
        self->input_.consume(self->input_.size());
        if (message.starts_with("end ")) self->OnEnd(std::string_view(message).substr(4));
        self->Read();
    });
}

// "end SERVER ID", or "end ID" for one of this server's own.
void TeacherLink::OnEnd(std::string_view what)
{
    // Split at the last space, so a server's name may hold spaces: "lab 2 17" gives the server
    // "lab 2" and id 17, while "17" alone gives an empty name and so this server.
    const auto space = what.rfind(' ');
    const std::string serverName(space == std::string_view::npos ? std::string_view() : what.substr(0, space));
    const std::string_view number = space == std::string_view::npos ? what : what.substr(space + 1);
    if (!serverName.empty() && serverName != server_->settings.server) {
        // A server that is not followed at the moment has no feed, and the request is dropped.
        if (const auto feed = feeds_.find(serverName); feed != feeds_.end()) feed->second->End(std::string(number));
        return;
    }
    long long id = 0;
    const auto [end, bad] = std::from_chars(number.data(), number.data() + number.size(), id);
    // Text that is no number, or too large for one, is treated like an unknown id, so nothing is
    // ended.
    const auto found = bad == std::errc() ? server_->sessions.find(id) : server_->sessions.end();
    if (found == server_->sessions.end()) return;
    // A copy, not a reference into the map, so that the session outlasts its entry should End lead
    // to its removal.
    const auto session = found->second;
    session->End("teacher", "ended by the teacher from " + peer_);
}

// Version 0 marks a session of which no screen has been sent, which makes FlushScreens send it
// whole. If a timer is already running, the flush is left to it.
void TeacherLink::SessionChanged(const PupilSession& session)
{
    if (!shownVersions_.contains(session.id())) {
        shownVersions_[session.id()] = 0;
        dirty_.insert(session.id());
        if (!flushDue_) FlushScreens();
    }
    Send("{\"t\":\"session\",\"session\":" + session.Json() + "}");
}

// Many changes within one pace cost one flush: dirty_ holds each id once, and flushDue_ allows one
// timer at a time.
void TeacherLink::ScreenChanged(const PupilSession& session)
{
    dirty_.insert(session.id());
    if (flushDue_) return;
    flushDue_ = true;
    // A change after a quiet while goes at once (once the output read with it is taken);
    // those that follow wait for the pace.
    screens_.expires_at(std::max(Clock::now(), lastFlush_ + kScreenPace));
    screens_.async_wait([self = shared_from_this()](beast::error_code error) {
        self->flushDue_ = false;
        // Gone cancels the timer, which arrives here as an error and ends the matter.
        if (!error) self->FlushScreens();
    });
}

// The screens changed since the last look, each as the lines that changed. A page that
// is slow to take them gets them when it is ready, coalesced.
void TeacherLink::FlushScreens()
{
    // Sent once what is queued has gone: WriteNext comes back here.
    if (!open_ || writing_ || !outgoing_.empty()) return;
    lastFlush_ = Clock::now();
    for (const long long id : dirty_) {
        const auto found = server_->sessions.find(id);
        // The session may have ended since it was marked. Checking first also keeps shownVersions_
        // from gaining an entry for it.
        if (found == server_->sessions.end()) continue;
        const SessionScreen& screen = found->second->screen();
        auto& shown = shownVersions_[id];
        if (shown == screen.version()) continue;
        std::string rows;
        std::size_t count = 0;
        for (int row = 0; row < screen.rows(); ++row) {
            // With version 7 shown, lines of version 8 and 9 are sent and those of 7 or less are
            // not. The line's number is the key, as in "3":..., so that the page knows where each
            // belongs.
            if (screen.LineVersion(row) <= shown) continue;
            rows += (count++ ? ",\"" : "\"") + std::to_string(row) + "\":" + screen.LineJson(row);
        }
        // A change can leave count at 0, as when no line has a newer version; the rows message
        // then still brings the cursor.
        if (shown == 0 || count > kRowsOrScreen) {
            Send(ScreenMessage(*server_, *found->second));
        } else {
            Send("{\"t\":\"rows\"," + SessionNamed(*server_, id) + ",\"cursor\":" + screen.CursorJson() +
                 ",\"rows\":{" + rows + "}}");
        }
        shown = screen.version();
    }
    dirty_.clear();
}

// Both records are erased before the message goes, so a waiting flush cannot send a screen after
// it, and the same id would start afresh with a whole screen.
void TeacherLink::SessionGone(long long id)
{
    dirty_.erase(id);
    shownVersions_.erase(id);
    Send("{\"t\":\"gone\"," + SessionNamed(*server_, id) + "}");
}

// Withheld from other servers, as the list of results is in Opened.
void TeacherLink::ResultKept(const TestResult& result)
{
    if (!own_) Send("{\"t\":\"result\",\"result\":" + ResultJson(result) + "}");
}

// Each beat sets the timer for the next. The chain ends when Gone cancels the timer, or at the
// check of open_ if the timer had already run out.
void TeacherLink::Beat()
{
    if (!open_) return;
    Send("{\"t\":\"beat\"}");
    beat_.expires_after(kTeacherBeat);
    beat_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error) self->Beat();
    });
}

// Messages leave in the order they are given. Before the opening and after Gone they are dropped,
// so callers need not check.
void TeacherLink::Send(std::string json)
{
    if (!open_) return;
    outgoing_.push_back(std::move(json));
    WriteNext();
}

void TeacherLink::WriteNext()
{
    if (writing_ || outgoing_.empty()) return;
    writing_ = true;
    // The buffer points into the string at the front of the queue, which therefore stays there
    // until the handler removes it.
    ws_.async_write(net::buffer(outgoing_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->writing_ = false;
        self->outgoing_.pop_front();
        if (!self->open_) return self->outgoing_.clear();
        if (error) return self->Gone();
        // Screens held back while the queue was busy go out now, in their latest state. If a timer
        // is due, it will do this instead.
        if (self->outgoing_.empty() && !self->dirty_.empty() && !self->flushDue_) return self->FlushScreens();
        self->WriteNext();
    });
}

// Called from both the read and the write handler, and works only the first time.
void TeacherLink::Gone()
{
    if (!open_) return;
    // Cleared before the feeds are stopped, so that the "gone" messages they pass on are dropped
    // rather than queued for a closed page.
    open_ = false;
    // What is being written stays until its write ends: its bytes are in use.
    if (!writing_) outgoing_.clear();
    screens_.cancel();
    beat_.cancel();
    // Needed besides dropping the pointers: a feed's pending handlers keep it alive, and it would
    // go on reading from its server.
    for (auto& [name, feed] : feeds_) feed->Stop();
    feeds_.clear();
    Log(std::string(own_ ? "another server's teacher's page stopped following this one's from "
                         : "the teacher's page from ") +
        peer_ + (own_ ? "" : " closed"));
    beast::error_code ignored;
    // Makes the pending read and write end with errors. Their handlers then find open_ false, and
    // the link is freed when the last of them lets go of it.
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace kvizor::web

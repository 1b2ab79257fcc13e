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
constexpr auto kTeacherBeat = std::chrono::seconds(2);
constexpr std::size_t kResultsShown = 500;
// Lines of a screen beyond this many changed are sent as the whole screen.
constexpr std::size_t kRowsOrScreen = 12;

std::string ScreenMessage(const PupilSession& session)
{
    return "{\"t\":\"screen\",\"id\":\"" + std::to_string(session.id()) +
           "\",\"screen\":" + session.screen().SnapshotJson() + "}";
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

std::string ResultsCsv(ResultStore& store, std::string_view query)
{
    std::ostringstream out;
    const auto className = QueryValue(query, "class");
    const auto dayText = QueryValue(query, "day");
    const auto day = dayText ? ParseDay(*dayText) : std::nullopt;
    if (!className && !day) {
        WriteCsv(out, store);
        return out.str();
    }
    ResultQuery chosen;
    if (className) chosen.schoolClass = *className;
    if (day) chosen.ended = Day(*day, LocalOffset(*day));
    chosen.limit = std::numeric_limits<std::size_t>::max();
    auto results = store.List(chosen);
    WriteCsvHeader(out);
    for (auto r = results.rbegin(); r != results.rend(); ++r) WriteCsvRow(out, *r);  // the oldest first
    return out.str();
}

TeacherLink::TeacherLink(std::shared_ptr<Server::State> server, tcp::socket socket, std::string peer)
    : server_(std::move(server)), ws_(std::move(socket)), peer_(std::move(peer)), screens_(server_->io),
      beat_(server_->io)
{}

void TeacherLink::Start(http::request<http::empty_body> request)
{
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kHandshakeTimeout;
    timeout.idle_timeout = std::chrono::seconds(20);
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "kvizor-web"); }));
    ws_.read_message_max(256);
    ws_.text(true);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (!error) self->Opened();
    });
}

void TeacherLink::Opened()
{
    open_ = true;
    server_->teachers.push_back(weak_from_this());
    Log("the teacher's page opened from " + peer_);
    std::string hello = "{\"t\":\"hello\",\"server\":" + JsonString(server_->settings.server) + ",\"sessions\":[";
    bool first = true;
    for (const auto& [id, session] : server_->sessions) {
        hello += (first ? "" : ",") + session->Json();
        first = false;
    }
    hello += "],\"results\":[";
    if (server_->settings.store) {
        try {
            first = true;
            ResultQuery newest;
            newest.limit = kResultsShown;
            for (const auto& result : server_->settings.store->List(newest)) {
                hello += (first ? "" : ",") + ResultJson(result);
                first = false;
            }
        } catch (const StoreError& error) {
            Log("the teacher's page gets no results: " + std::string(error.what()));
        }
    }
    Send(hello + "]}");
    for (const auto& [id, session] : server_->sessions) {
        Send(ScreenMessage(*session));
        shownVersions_[id] = session->screen().version();
    }
    Beat();
    Read();
}

void TeacherLink::Read()
{
    ws_.async_read(input_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) return self->Gone();
        const std::string message = beast::buffers_to_string(self->input_.data());
        self->input_.consume(self->input_.size());
        if (message.starts_with("end ")) {
            long long id = 0;
            const std::string_view number = std::string_view(message).substr(4);
            const auto [end, bad] = std::from_chars(number.data(), number.data() + number.size(), id);
            const auto found = bad == std::errc() ? self->server_->sessions.find(id) : self->server_->sessions.end();
            if (found != self->server_->sessions.end()) {
                const auto session = found->second;
                session->End("teacher", "ended by the teacher from " + self->peer_);
            }
        }
        self->Read();
    });
}

void TeacherLink::SessionChanged(const PupilSession& session)
{
    if (!shownVersions_.contains(session.id())) {
        shownVersions_[session.id()] = 0;
        dirty_.insert(session.id());
        if (!flushDue_) FlushScreens();
    }
    Send("{\"t\":\"session\",\"session\":" + session.Json() + "}");
}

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
        if (found == server_->sessions.end()) continue;
        const SessionScreen& screen = found->second->screen();
        auto& shown = shownVersions_[id];
        if (shown == screen.version()) continue;
        std::string rows;
        std::size_t count = 0;
        for (int row = 0; row < screen.rows(); ++row) {
            if (screen.LineVersion(row) <= shown) continue;
            rows += (count++ ? ",\"" : "\"") + std::to_string(row) + "\":" + screen.LineJson(row);
        }
        if (shown == 0 || count > kRowsOrScreen) {
            Send(ScreenMessage(*found->second));
        } else {
            Send("{\"t\":\"rows\",\"id\":\"" + std::to_string(id) + "\",\"cursor\":" + screen.CursorJson() +
                 ",\"rows\":{" + rows + "}}");
        }
        shown = screen.version();
    }
    dirty_.clear();
}

void TeacherLink::SessionGone(long long id)
{
    dirty_.erase(id);
    shownVersions_.erase(id);
    Send("{\"t\":\"gone\",\"id\":\"" + std::to_string(id) + "\"}");
}

void TeacherLink::ResultKept(const TestResult& result)
{
    Send("{\"t\":\"result\",\"result\":" + ResultJson(result) + "}");
}

void TeacherLink::Beat()
{
    if (!open_) return;
    Send("{\"t\":\"beat\"}");
    beat_.expires_after(kTeacherBeat);
    beat_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error) self->Beat();
    });
}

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
    ws_.async_write(net::buffer(outgoing_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->writing_ = false;
        self->outgoing_.pop_front();
        if (error) return self->Gone();
        if (self->outgoing_.empty() && !self->dirty_.empty() && !self->flushDue_) return self->FlushScreens();
        self->WriteNext();
    });
}

void TeacherLink::Gone()
{
    if (!open_) return;
    open_ = false;
    outgoing_.clear();
    screens_.cancel();
    beat_.cancel();
    Log("the teacher's page from " + peer_ + " closed");
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace kvizor::web

/*
 * Connects a pupil's programs on a pseudo-terminal to a web page over a WebSocket. A PageLink
 * takes the page's hello, makes or finds its PupilSession and attaches to it; from then on keys go
 * from link to session to terminal, and output goes through the report filter and a copy of the
 * screen back to the link. The session holds its link weakly and survives losing it for a grace
 * time, in which a page may come back with the resume key. Pending operations hold shared
 * pointers, so both objects must be owned by a shared_ptr before Start.
 */
#include "pupil_session.hpp"

#include "web/json.hpp"
#include "web/random.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace kvizor::web {
namespace {

// A page's hello must come this soon after its WebSocket opens.
constexpr auto kHelloWait = std::chrono::seconds(5);
// The page hears from the server this often at least, so that it can tell a dead link.
constexpr auto kBeat = std::chrono::seconds(2);
// With no ping answered for this long, the page is gone.
constexpr auto kPageSilence = std::chrono::seconds(10);
// Keys waiting beyond this many bytes hold the page's next message back.
constexpr std::size_t kKeysHeld = 4096;

std::string Seconds(Clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(d).count());
    return text;
}

UtcTime Now() { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); }

long long MonotonicNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::string EndMessage(std::string_view why) { return "{\"t\":\"end\",\"why\":" + JsonString(why) + "}"; }

}  // namespace

// ---------------------------------------------------------------- the session

PupilSession::PupilSession(std::shared_ptr<Server::State> server, long long id, const Hello& pupil, std::string peer)
    : server_(std::move(server)), id_(id), secret_(RandomHex(16)), resume_(std::to_string(id) + "." + RandomHex(16)),
      pupil_(pupil.pupil), className_(pupil.className), peer_(std::move(peer)), pty_(server_->io),
      screen_(server_->child.cols, server_->child.rows), filter_(secret_), grace_(server_->io), idle_(server_->io),
      keyWait_(server_->io),
      keyAllowance_(server_->options.key_bytes_per_second, KeyBurst(server_->options), Clock::now())
{}

PupilSession::~PupilSession()
{
    if (child_) child_->KillGroup();
}

// Not part of the constructor, because the reads and timers begun here need shared_from_this.
bool PupilSession::Start(std::string& error)
{
    ChildSettings settings = server_->child;
    settings.report_secret = secret_;
    child_ = std::make_shared<PtyChild>(settings);
    // Registered even when starting failed after the fork: such a child has a pid and must still
    // be found by the reaper.
    if (child_->pid() > 0) server_->children[child_->pid()] = child_;
    if (!child_->error().empty()) {
        error = child_->error();
        child_.reset();
        return false;
    }
    started_ = lastKey_ = Clock::now();
    pty_.assign(child_->ReleaseMaster());
    Log("session " + std::to_string(id_) + " from " + peer_ + " started (process group " +
        std::to_string(child_->pid()) + ")");
    ReadPty();
    WatchIdle();
    return true;
}

// Makes link the session's only page; an earlier one is closed as "taken". The session message
// goes out before the screen's replay, so the page knows the mode and the key count before it
// draws.
void PupilSession::Attach(const std::shared_ptr<PageLink>& link)
{
    if (ended_) return link->Close("ended");
    if (const auto old = link_.lock(); old && old != link) old->Close("taken");
    const bool waited = link_.expired() && attachedBefore_;
    attachedBefore_ = true;
    link_ = link;
    grace_.cancel();
    if (waited) Log("session " + std::to_string(id_) + ": the page came back from " + link->peer());
    link->SendText(SessionMessage());
    link->SendScreen(screen_.Replay(), [] {});
    server_->SessionChanged(*this);
}

// Only the attached link can detach. One that was replaced or has already detached may still call
// this when its socket fails, and without the test it would cut off its successor and start the
// grace time.
void PupilSession::Detach(const PageLink* link, const std::string& why)
{
    const auto attached = link_.lock();
    if (ended_ || attached.get() != link) return;
    link_.reset();
    const int grace = server_->options.grace_seconds;
    Log("session " + std::to_string(id_) + ": " + why + "; it waits " + std::to_string(grace) +
        " s for the page to come back");
    server_->SessionChanged(*this);
    grace_.expires_after(std::chrono::seconds(grace));
    grace_.async_wait([self = shared_from_this(), grace](beast::error_code error) {
        // Cancelling cannot stop a timer whose handler is already queued, so a page that came back
        // in the meantime is checked for as well.
        if (!error && self->link_.expired())
            self->End("gone", "the page did not come back within " + std::to_string(grace) + " s");
    });
}

std::string PupilSession::SessionMessage() const
{
    return "{\"t\":\"session\",\"server\":" + JsonString(server_->settings.server) + ",\"id\":\"" +
           std::to_string(id_) + "\",\"resume\":" + JsonString(resume_) + ",\"keys\":" + std::to_string(keysReceived_) +
           ",\"mode\":" + std::to_string(mode_) + ",\"test\":" + (test_ ? "true" : "false") + "}";
}

// With no page there the message is dropped; the next page still learns the current mode and
// whether a test runs, since SessionMessage carries both.
void PupilSession::Tell(const std::string& json)
{
    if (const auto link = link_.lock()) link->SendText(json);
}

// Screen bytes from the programs, through the report filter and the screen's copy, to
// the page, one write at a time: the programs are held up while the page is slow, as
// a real terminal holds them up. With no page there, they go on.
void PupilSession::ReadPty()
{
    pty_.async_read_some(net::buffer(output_), [self = shared_from_this()](beast::error_code error, std::size_t n) {
        if (self->ended_) return;
        if (error) {
            // EIO: every program has let go of the terminal, all its output read.
            self->filter_.Finish(self->page_, self->taken_);
            return self->End("ended", "the launcher ended");
        }
        self->OnOutput(std::string_view(self->output_.data(), n));
        if (self->ended_) return;
        // Without a page, or when nothing is left for it to show, no write would call back, so the
        // next read has to start here.
        const auto link = self->link_.lock();
        if (!link || self->page_.empty()) return self->ReadPty();
        link->SendScreen(std::move(self->page_), [self] {
            if (!self->ended_) self->ReadPty();
        });
        self->page_.clear();
    });
}

void PupilSession::OnOutput(std::string_view bytes)
{
    page_.clear();
    taken_.clear();
    filter_.Feed(bytes, page_, taken_);
    // A result is kept before anything that follows it in the stream reaches the page.
    for (const auto& out : taken_) {
        if (const auto* report = std::get_if<Report>(&out)) {
            OnReport(*report);
        } else {
            const auto& rejected = std::get<Rejected>(out);
            server_->LogLimited(server_->refusedReport, [&] {
                return "session " + std::to_string(id_) + ": dropped a report (" +
                       std::string(RejectionName(rejected.why)) + ")";
            });
        }
    }
    // The copy is written even when no page is there, so that a later replay is current. Writing
    // may also produce answers to the programs' questions, which are passed on to the terminal;
    // the version tells whether the screen changed.
    const auto before = screen_.version();
    screen_.Write(page_, answers_);
    if (!answers_.empty()) FeedPty();
    if (screen_.version() != before) server_->ScreenChanged(*this);
}

// Follows a test's course from the programs' reports. Test 3 starts, its answers gather in test_,
// and TestFinished for 3 keeps the result; had test 4 started or the menu returned first, test 3
// would be kept as ended without a result. A finish or stop for another number than the running
// one stores nothing, so every result has a start time.
void PupilSession::OnReport(const Report& report)
{
    const auto setMode = [this](int columns) {
        if (mode_ == columns) return;
        mode_ = columns;
        Tell("{\"t\":\"mode\",\"mode\":" + std::to_string(columns) + "}");
    };
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, TestStarted>) {
                if (test_) Keep(Outcome::EndedWithoutResult, std::nullopt, "", test_->answers);
                shownEnd_.reset();
                test_ = Test{.number = r.test, .question = 0, .answers = {}, .started = Now()};
                setMode(80);  // a test program is in the text mode by the time it starts
                Tell("{\"t\":\"test\",\"running\":true}");
            } else if constexpr (std::is_same_v<R, QuestionShown>) {
                if (test_) test_->question = r.question;
            } else if constexpr (std::is_same_v<R, AnswerGiven>) {
                // At most five answers are gathered. They count only if the test ends without a
                // result, since the finishing and stopping reports bring their own.
                if (test_ && test_->answers.size() < 5) test_->answers.push_back(r.answer);
            } else if constexpr (std::is_same_v<R, TestFinished>) {
                if (test_ && test_->number == r.test)
                    Keep(Outcome::Finished, r.score, std::string(GradeWord(r.grade)), r.answers);
            } else if constexpr (std::is_same_v<R, TestStopped>) {
                if (test_ && test_->number == r.test)
                    Keep(r.reason == StopReason::Break ? Outcome::Break : Outcome::Error106, std::nullopt, "",
                         r.answers);
            } else if constexpr (std::is_same_v<R, BackAtMenu>) {
                if (test_) Keep(Outcome::EndedWithoutResult, std::nullopt, "", test_->answers);
                shownEnd_.reset();
                Tell("{\"t\":\"test\",\"running\":false}");
            } else if constexpr (std::is_same_v<R, ModeShown>) {
                setMode(r.columns);
            }
        },
        report);
    server_->SessionChanged(*this);
}

// The test's end goes into the store at once, before the page is sent what follows.
void PupilSession::Keep(Outcome outcome, std::optional<int> score, std::string grade, std::vector<std::int32_t> answers)
{
    // Needs a running test, whose number and start are read before test_ is cleared. Clearing it
    // is also what keeps a later menu report or End from storing the same test twice.
    TestResult result;
    result.id = NewResultId();
    result.server = server_->settings.server;
    result.session = id_;
    result.pupil = pupil_;
    result.schoolClass = className_;
    result.test = test_->number;
    result.answers = std::move(answers);
    result.score = score;
    result.grade = std::move(grade);
    result.outcome = outcome;
    result.started = test_->started;
    result.ended = Now();
    test_.reset();
    // A test that ended without a result leaves no outcome to show, so Json goes back to "menu"
    // after it.
    if (outcome != Outcome::EndedWithoutResult) shownEnd_ = Ended{result.test, outcome, result.grade};
    Log("session " + std::to_string(id_) + ": test " + std::to_string(result.test) + " " +
        std::string(OutcomeName(outcome)) + (score ? ", score " + std::to_string(*score) : ""));
    server_->KeepResult(result);
}

// Takes keys from the page and calls ready when the page may send more: at once, or from FeedPty
// when the backlog has shrunk. If 5000 bytes come and 500 may go now, 4500 are left, over the 4096
// of kKeysHeld, so ready waits until 404 more have gone. Once the session has ended, ready is not
// called.
void PupilSession::Keys(std::string_view bytes, std::function<void()> ready)
{
    if (ended_) return;
    lastKey_ = Clock::now();
    keysReceived_ += bytes.size();
    keysWaiting_.append(bytes);
    FeedPty();
    if (keysWaiting_.size() <= kKeysHeld) return ready();
    readyForKeys_ = std::move(ready);
}

void PupilSession::Resize(int cols, int rows)
{
    if (ended_ || !pty_.is_open()) return;
    ResizeTerminal(pty_.native_handle(), cols, rows);
    screen_.Resize(cols, rows);
    server_->ScreenChanged(*this);
}

// The terminal's input: the answers to the programs' questions at once, keys as their
// allowance lets them. Keys beyond it wait, and the page's socket is not read
// meanwhile, so that TCP holds its next keys back and nothing is lost.
void PupilSession::FeedPty()
{
    // One write at a time: async_write reads from inFlight_ until it completes, so filling it
    // earlier would corrupt the bytes on their way. The completion calls FeedPty again for
    // whatever gathered meanwhile.
    if (ended_ || ptyWriting_ || !pty_.is_open()) return;
    if (answers_.empty()) {
        if (keysWaiting_.empty() || waitingForKeys_) return;
        const auto now = Clock::now();
        const auto allowed = static_cast<std::size_t>(std::max(0.0, keyAllowance_.Available(now)));
        if (allowed == 0) {
            // About ten writes a second while keys wait, whatever the rate.
            const double chunk = std::max(64.0, server_->options.key_bytes_per_second / 10.0);
            waitingForKeys_ = true;
            // Waits until a worthwhile chunk is allowed, not just one byte. At 2000 bytes a second
            // the chunk is 200, a tenth of a second's worth; at 100 it is the least size of 64;
            // with only 10 bytes waiting it is 10.
            keyWait_.expires_after(keyAllowance_.Until(std::min(chunk, static_cast<double>(keysWaiting_.size())), now));
            keyWait_.async_wait([self = shared_from_this()](beast::error_code error) {
                self->waitingForKeys_ = false;
                if (!error) self->FeedPty();
            });
            return;
        }
        const std::size_t n = std::min(allowed, keysWaiting_.size());
        keyAllowance_.Spend(static_cast<double>(n));
        inFlight_.assign(keysWaiting_, 0, n);
        keysWaiting_.erase(0, n);
        if (keysWaiting_.size() <= kKeysHeld && readyForKeys_) {
            // Taken out and cleared first, so that it runs once. It is posted rather than called
            // so that it cannot come back into FeedPty before inFlight_ is on its way and
            // ptyWriting_ is set.
            auto ready = std::move(readyForKeys_);
            readyForKeys_ = nullptr;
            net::post(server_->io, std::move(ready));
        }
    } else {
        // Answers go ahead of waiting keys and cost no allowance, because a program may be
        // standing still until it has its answer.
        inFlight_ = std::move(answers_);
        answers_.clear();
    }
    ptyWriting_ = true;
    net::async_write(pty_, net::buffer(inFlight_), [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->ptyWriting_ = false;
        if (!error) self->FeedPty();
    });
}

// Keys do not touch the timer; it checks lastKey_ when it fires. With a limit of 600 s and a last
// key at 500 s, it fires at 600, finds 100 s of quiet and sets itself to 1100.
void PupilSession::WatchIdle()
{
    const auto limit = std::chrono::seconds(server_->options.idle_seconds);
    idle_.expires_at(lastKey_ + limit);
    idle_.async_wait([self = shared_from_this(), limit](beast::error_code error) {
        if (error || self->ended_) return;
        if (Clock::now() - self->lastKey_ >= limit)
            return self->End("idle", "no key from the page for " + std::to_string(limit.count()) + " s");
        self->WatchIdle();
    });
}

// Ends the session once, however often it is called. A running test is kept first, while its data
// is there. ended_ is set before the timers, terminal and page are closed, so that a handler which
// still runs finds it set and does nothing more.
void PupilSession::End(std::string_view why, const std::string& told)
{
    if (ended_) return;
    if (test_) Keep(Outcome::EndedWithoutResult, std::nullopt, "", test_->answers);
    ended_ = true;
    grace_.cancel();
    idle_.cancel();
    keyWait_.cancel();
    // The callback holds the link and the link holds this session, so keeping it would keep both
    // alive.
    readyForKeys_ = nullptr;
    if (child_) child_->KillGroup();
    beast::error_code ignored;
    pty_.close(ignored);
    if (const auto link = link_.lock()) link->Close(why);
    link_.reset();
    Log("session " + std::to_string(id_) + " ended: " + told + ", after " + Seconds(Clock::now() - started_) + " s");
    child_.reset();
    server_->SessionGone(id_);
}

std::string PupilSession::Json() const
{
    // The first match wins, so a page lost in mid-test gives "waiting", though the test and its
    // question are still added below.
    const char* state = ended_ ? "ended"
                        : link_.expired() ? "waiting"
                        : test_ ? "test"
                        : shownEnd_ ? "finished"
                                    : "menu";
    std::string json = "{\"id\":\"" + std::to_string(id_) + "\",\"pupil\":" + JsonString(pupil_) +
                       ",\"class\":" + JsonString(className_) + ",\"state\":\"" + state +
                       "\",\"mode\":" + std::to_string(mode_) + ",\"server\":" + JsonString(server_->settings.server);
    if (test_)
        json += ",\"test\":" + std::to_string(test_->number) + ",\"question\":" + std::to_string(test_->question);
    else if (shownEnd_)
        json += ",\"test\":" + std::to_string(shownEnd_->test) + ",\"outcome\":\"" +
                std::string(OutcomeName(shownEnd_->outcome)) + "\",\"grade\":" + JsonString(shownEnd_->grade);
    return json + "}";
}

// ---------------------------------------------------------------- the page's link

PageLink::PageLink(std::shared_ptr<Server::State> server, tcp::socket socket, std::string peer)
    : server_(std::move(server)), ws_(std::move(socket)), peer_(std::move(peer)), helloWait_(server_->io),
      beat_(server_->io), messageWait_(server_->io), closingWatch_(server_->io),
      messages_(server_->options.messages_per_second, 2.0 * server_->options.messages_per_second, Clock::now())
{}

void PageLink::Start(http::request<http::empty_body> request)
{
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kHandshakeTimeout;  // its own close frame's answer, too
    timeout.idle_timeout = kPageSilence;
    timeout.keep_alive_pings = true;  // a page that vanished without closing is noticed
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "kvizor-web"); }));
    ws_.read_message_max(static_cast<std::size_t>(server_->options.max_message));
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
        if (!error) self->AwaitHello();
    });
}

void PageLink::AwaitHello()
{
    // A connection that says nothing must not stay open, so the wait runs beside the read. Its
    // handler looks at session_ and closing_ because the cancel can come too late to stop it.
    helloWait_.expires_after(kHelloWait);
    helloWait_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error && !self->session_ && !self->closing_) self->Close("malformed");
    });
    ws_.async_read(input_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->helloWait_.cancel();
        if (error || self->closing_) return;
        const std::string message = beast::buffers_to_string(self->input_.data());
        self->input_.consume(self->input_.size());
        const ClientMessage parsed = ParseClientMessage(message);
        const auto* hello = std::get_if<Hello>(&parsed);
        if (!self->ws_.got_binary() || hello == nullptr) {
            Log("refused a session from " + self->peer_ + ": the page's first message was not its hello");
            return self->Close("malformed");
        }
        self->OnHello(*hello);
    });
}

// Takes up an old session or starts a new one. A resume key that begins with "12." names session
// 12, but the whole key must match; when it does not, or the session has ended, the page gets a
// new session as if it had sent no key.
void PageLink::OnHello(const Hello& hello)
{
    auto& server = *server_;
    if (server.stopping) return Close("stopping");
    // A page that comes back names its session by number and proves it with its key.
    if (!hello.resume.empty()) {
        const auto dot = hello.resume.find('.');
        long long id = 0;
        const auto [end, bad] = std::from_chars(hello.resume.data(), hello.resume.data() + dot, id);
        const auto found =
            dot == std::string::npos || bad != std::errc() ? server.sessions.end() : server.sessions.find(id);
        if (found != server.sessions.end() && !found->second->ended() &&
            SameKey(hello.resume, found->second->resumeKey())) {
            session_ = found->second;
        }
    }
    if (!session_) {
        // Sessions waiting for their page still hold a place, since they stay in the map until
        // they end.
        const int places = server.limits.sessions;
        if (static_cast<int>(server.sessions.size()) >= places) {
            Log("refused a session from " + peer_ + ": all " + std::to_string(places) + " sessions taken");
            return Close("full");
        }
        auto session = std::make_shared<PupilSession>(server_, ++server.nextId, hello, peer_);
        std::string error;
        if (!session->Start(error)) {
            Log("session " + std::to_string(session->id()) + " from " + peer_ + " could not start: " + error);
            return Close("failed");
        }
        server.sessions[session->id()] = session;
        session_ = std::move(session);
    }
    session_->Attach(shared_from_this());
    if (closing_) return;
    Beat();
    WatchClosing();
    ReadPage();
}

void PageLink::ReadPage()
{
    ws_.async_read(input_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        if (error) {
            if (error == websocket::error::message_too_big) return self->Lost("a message from the page was too long");
            if (error == beast::error::timeout) return self->Lost("the page stopped answering (timed out)");
            if (self->seenClosing_) return self->Lost("the page did not answer a close");
            return self->Lost("the page closed");
        }
        self->OnMessage();
    });
}

void PageLink::OnMessage()
{
    if (closing_ || !session_) return;
    const std::string message = beast::buffers_to_string(input_.data());
    input_.consume(input_.size());
    if (!ws_.got_binary()) return Refuse("a text message from the page");
    const ClientMessage parsed = ParseClientMessage(message);
    // Messages past their allowance wait, as keys do: TCP holds the page back.
    const auto next = [self = shared_from_this()] {
        // Runs when the message has been dealt with, which for keys is when their backlog allows;
        // so a key message passes both limits before the next read.
        const auto now = Clock::now();
        if (self->messages_.Available(now) >= 1.0) return self->ReadPage();
        self->messageWait_.expires_after(self->messages_.Until(1.0, now));
        self->messageWait_.async_wait([self](beast::error_code error) {
            if (!error && !self->closing_) self->ReadPage();
        });
    };
    messages_.Available(Clock::now());
    messages_.Spend(1.0);
    if (const auto* keys = std::get_if<Keys>(&parsed)) return session_->Keys(keys->bytes, next);
    if (const auto* size = std::get_if<Resize>(&parsed)) {
        session_->Resize(size->cols, size->rows);
        return next();
    }
    Refuse("a malformed message from the page");
}

// A page that breaks the protocol is told so and closed; its session waits for it.
void PageLink::Refuse(const std::string& why)
{
    // Detached here with the true reason, so the grace time starts now; if Lost follows when the
    // socket closes, the link is no longer the attached one and Detach does nothing.
    if (session_) session_->Detach(this, why);
    Close("malformed");
}

void PageLink::Lost(const std::string& why)
{
    // A broken connection can fail both the pending read and the pending write; the first to
    // report gives the reason and the other returns here.
    if (lost_) return;
    lost_ = true;
    closing_ = true;
    beat_.cancel();
    closingWatch_.cancel();
    messageWait_.cancel();
    if (session_) session_->Detach(this, why);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

void PageLink::Beat()
{
    if (closing_) return;
    SendText("{\"t\":\"beat\",\"at\":" + std::to_string(MonotonicNanos()) +
             ",\"keys\":" + std::to_string(session_->keysReceived()) + "}");
    beat_.expires_after(kBeat);
    beat_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error) self->Beat();
    });
}

void PageLink::SendText(std::string json)
{
    if (closing_) return;
    outgoing_.push_back({true, std::move(json), nullptr});
    WriteNext();
}

void PageLink::SendScreen(std::string bytes, std::function<void()> written)
{
    // The callback runs even though nothing is sent: the session reads the terminal again only
    // from there, so dropping it would stall the programs while the session waits for a page.
    if (closing_) return written();
    outgoing_.push_back({false, std::move(bytes), std::move(written)});
    WriteNext();
}

void PageLink::WriteNext()
{
    // Beast allows one write at a time, and the payload stays at the front of the queue until its
    // write completes because the buffer points into it.
    if (writing_ || outgoing_.empty()) return;
    if (closing_ && outgoing_.front().text) {
        outgoing_.pop_front();
        return WriteNext();
    }
    writing_ = true;
    ws_.text(outgoing_.front().text);
    ws_.async_write(net::buffer(outgoing_.front().payload),
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                        self->writing_ = false;
                        // Taken out before the pop destroys it, and called even after an error,
                        // since the session's next read hangs on it.
                        auto done = std::move(self->outgoing_.front().written);
                        self->outgoing_.pop_front();
                        if (done) done();
                        if (error) {
                            // Nothing more goes out; those who wait for their bytes are let go.
                            self->closing_ = true;
                            // closing_ is already set, so a callback that sends again is answered
                            // directly by SendScreen and does not grow the queue during this walk.
                            for (auto& left : self->outgoing_)
                                if (left.written) left.written();
                            self->outgoing_.clear();
                            return self->Lost("the page went away");
                        }
                        if (self->closing_ && self->outgoing_.empty() && !self->lost_) {
                            self->lost_ = true;
                            self->ws_.async_close(self->closeReason_, [self](beast::error_code) {});
                            return;
                        }
                        self->WriteNext();
                    });
}

void PageLink::Close(std::string_view why)
{
    if (closing_) return;
    // The end is said first, in the page's own words from its reason, then the close.
    outgoing_.push_back({true, EndMessage(why), nullptr});
    WriteNext();
    closing_ = true;
    beat_.cancel();
    messageWait_.cancel();
    // These three reasons close with the normal code; others, such as "full" or "malformed", close
    // with policy_error.
    const bool normal = why == "ended" || why == "taken" || why == "teacher";
    closeReason_ = websocket::close_reason(normal ? websocket::close_code::normal : websocket::close_code::policy_error,
                                           std::string(why));
    if (!writing_ && outgoing_.empty() && !lost_) {
        lost_ = true;
        ws_.async_close(closeReason_, [self = shared_from_this()](beast::error_code) {});
    }
}

// A page that breaks the protocol (a frame without its mask, say) is sent a close
// frame by Beast, which then waits for the page's answer until its keep-alive timer
// runs out; a page that closes by itself is answered the same way. Either way, a close
// that is not over within kHandshakeTimeout is cut short here.
void PageLink::WatchClosing()
{
    // Looks twice per kHandshakeTimeout and acts when two looks in a row find the stream not open.
    // A close that starts just after a look is cut short a whole timeout later, one that starts
    // just before a look after half of it.
    closingWatch_.expires_after(kHandshakeTimeout / 2);
    closingWatch_.async_wait([self = shared_from_this()](beast::error_code error) {
        if (error || self->lost_) return;
        if (self->ws_.is_open()) {
            self->seenClosing_ = false;
        } else if (self->seenClosing_) {
            return self->Lost("the page did not answer a close");
        } else {
            self->seenClosing_ = true;
        }
        self->WatchClosing();
    });
}

}  // namespace kvizor::web

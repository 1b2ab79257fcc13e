// A pupil's session and the page's connection to it.
//
// The session is the programs on their pseudo-terminal, the server's copy of the screen
// and the test under way, and it outlives the page's connections: a page that goes away
// (a reload, a closed tab, a dropped link) leaves it waiting for the grace period, and a
// page that comes back with the session's key takes it up again, drawn from the copy.
//
// What the server sends a page, as JSON text messages besides the terminal's bytes:
//   {"t":"session","server":"NAME","id":"7","resume":"7.KEY","keys":N,"mode":40,"test":false}
//       the session taken up: the key to come back with, the key bytes the server has
//       of it, the display's mode and whether a test runs; the screen's replay follows
//   {"t":"beat","at":NANOS,"keys":N}  every two seconds: the link is alive; the server's
//       monotonic clock (the programs' tones are timed on it) and the key bytes it has
//   {"t":"mode","mode":40}            the display's mode changed (40 or 80 columns)
//   {"t":"test","running":true}       a test began or ended
//   {"t":"end","why":"ended"}         the session is over, before the close; why is one
//       of ended, full, idle, taken, teacher, stopping, failed, malformed
#pragma once

#include "server_state.hpp"
#include "web/messages.hpp"
#include "web/report_filter.hpp"
#include "web/session_screen.hpp"

#include <deque>
#include <functional>
#include <optional>

namespace kvizor::web {

class PageLink;

class PupilSession : public std::enable_shared_from_this<PupilSession> {
public:
    PupilSession(std::shared_ptr<Server::State> server, long long id, const Hello& pupil, std::string peer);
    ~PupilSession();

    // Starts the programs; false, with error set, when they could not be.
    bool Start(std::string& error);

    long long id() const { return id_; }
    const std::string& resumeKey() const { return resume_; }
    const std::string& pupil() const { return pupil_; }
    const std::string& className() const { return className_; }
    const SessionScreen& screen() const { return screen_; }
    bool ended() const { return ended_; }
    // The key bytes taken from the pages so far.
    std::uint64_t keysReceived() const { return keysReceived_; }

    // A page takes the session up; a page that had it is told it was taken.
    void Attach(const std::shared_ptr<PageLink>& link);
    // The page's link is gone: the session waits for it the grace period.
    void Detach(const PageLink* link, const std::string& why);
    // Keys from the page; ready is called once the session takes more.
    void Keys(std::string_view bytes, std::function<void()> ready);
    void Resize(int cols, int rows);
    // Ends the programs and the session; `why` is told to the page, `told` logged.
    void End(std::string_view why, const std::string& told);

    // For the teacher's page: {"id","pupil","class","state","test","question","mode"}.
    std::string Json() const;

private:
    struct Test {
        int number = 0;
        int question = 0;
        std::vector<std::int32_t> answers;
        UtcTime started{};
    };

    void ReadPty();
    void OnOutput(std::string_view bytes);
    void OnReport(const Report& report);
    void Keep(Outcome outcome, std::optional<int> score, std::string grade, std::vector<std::int32_t> answers);
    void FeedPty();
    void WatchIdle();
    void Tell(const std::string& json);
    std::string SessionMessage() const;

    std::shared_ptr<Server::State> server_;
    long long id_;
    std::string secret_;  // the programs' reports carry it
    std::string resume_;  // ID.KEY: what a page comes back with
    std::string pupil_;
    std::string className_;
    std::string peer_;
    std::shared_ptr<PtyChild> child_;
    net::posix::stream_descriptor pty_;
    SessionScreen screen_;
    ReportFilter filter_;
    std::weak_ptr<PageLink> link_;
    net::steady_timer grace_;
    net::steady_timer idle_;
    net::steady_timer keyWait_;
    Allowance keyAllowance_;
    Clock::time_point started_{};
    Clock::time_point lastKey_{};
    std::optional<Test> test_;
    // The test whose end is on the screen now, until the pupil leaves it.
    struct Ended {
        int test = 0;
        Outcome outcome{};
        std::string grade;
    };
    std::optional<Ended> shownEnd_;
    int mode_ = 40;
    bool ended_ = false;
    bool attachedBefore_ = false;  // a page had the session: the next is one coming back
    // The terminal's input: what libvterm answers for the programs goes first, keys at
    // their allowance's pace.
    std::string answers_;
    std::string keysWaiting_;
    std::string inFlight_;
    bool ptyWriting_ = false;
    bool waitingForKeys_ = false;
    std::uint64_t keysReceived_ = 0;
    std::function<void()> readyForKeys_;
    std::array<char, 16 * 1024> output_{};
    std::string page_;
    std::vector<TakenOut> taken_;
};

// One connection of a pupil's page: its hello, then keys and resizes to the session it
// takes up, the session's screen and messages back to it, in order.
class PageLink : public std::enable_shared_from_this<PageLink> {
public:
    PageLink(std::shared_ptr<Server::State> server, tcp::socket socket, std::string peer);

    void Start(http::request<http::empty_body> request);
    const std::string& peer() const { return peer_; }

    void SendText(std::string json);
    // The terminal's bytes; written is called once they are on their way, or the link is gone.
    void SendScreen(std::string bytes, std::function<void()> written);
    // Tells the page why, and closes.
    void Close(std::string_view why);

private:
    struct Outgoing {
        bool text;
        std::string payload;
        std::function<void()> written;
    };

    void AwaitHello();
    void OnHello(const Hello& hello);
    void ReadPage();
    void OnMessage();
    void Lost(const std::string& why);
    void Refuse(const std::string& why);
    void Beat();
    void WriteNext();
    void WatchClosing();

    std::shared_ptr<Server::State> server_;
    websocket::stream<beast::tcp_stream> ws_;
    std::string peer_;
    std::shared_ptr<PupilSession> session_;
    beast::flat_buffer input_;
    net::steady_timer helloWait_;
    net::steady_timer beat_;
    net::steady_timer messageWait_;
    net::steady_timer closingWatch_;
    Allowance messages_;
    std::deque<Outgoing> outgoing_;
    bool writing_ = false;
    bool closing_ = false;
    bool lost_ = false;
    bool seenClosing_ = false;
    websocket::close_reason closeReason_;
};

}  // namespace kvizor::web

// The teacher's page: every pupil's session live and the class's results, pushed over
// a WebSocket of its own, and the results as CSV. Opened with the teacher's key, which
// no pupil's token opens.
//
// What the server sends the teacher's page, as JSON text messages:
//   {"t":"hello","server":NAME}                    first; the sessions and results follow
//   {"t":"session","session":SESSION}              new, or its pupil, state or mode changed
//   {"t":"screen","server":S,"id":ID,"screen":SCREEN}   a session's whole screen
//   {"t":"rows","server":S,"id":ID,"cursor":[r,c],"rows":{"N":LINE,...}}   lines that changed
//   {"t":"gone","server":S,"id":ID}
//   {"t":"results","results":[RESULT...]}          the newest results, once, after hello
//   {"t":"result","result":RESULT}                 a test ended, on any server of the district
//   {"t":"beat"}
// SESSION is PupilSession::Json (with its "server"), SCREEN SessionScreen::SnapshotJson,
// LINE one of its lines. A session is known by its server and its id together. The page
// sends "end SERVER ID" to end a session, on whichever server of the district it runs.
//
// In a district each server's teacher's page shows the sessions of every server: it
// follows the others' own feeds (/teacher/live?key=KEY&own=1, their sessions only) and
// passes on what they say.
#pragma once

#include "server_state.hpp"

#include <deque>
#include <map>
#include <set>
#include <unordered_map>

namespace kvizor::web {

class PeerFeed;

// A result as the teacher's page reads it: {"id","pupil","class","test","answers",
// "score","grade","outcome","started","ended","server"}.
std::string ResultJson(const TestResult& result);

class TeacherLink : public std::enable_shared_from_this<TeacherLink> {
public:
    TeacherLink(std::shared_ptr<Server::State> server, tcp::socket socket, std::string peer);

    void Start(http::request<http::empty_body> request);

    void SessionChanged(const PupilSession& session);
    void ScreenChanged(const PupilSession& session);
    void SessionGone(long long id);
    void ResultKept(const TestResult& result);
    void ServersChanged(const std::vector<ServerSeen>& servers);
    // What another server's own feed says, for this page as it is.
    void Relay(const std::string& json);

private:
    void Opened();
    void Read();
    void OnEnd(std::string_view what);
    void Send(std::string json);
    void WriteNext();
    void FlushScreens();
    void Beat();
    void Gone();

    std::shared_ptr<Server::State> server_;
    websocket::stream<beast::tcp_stream> ws_;
    std::string peer_;
    bool own_ = false;  // this server's sessions only: another server's page follows it
    beast::flat_buffer input_;
    net::steady_timer screens_;
    net::steady_timer beat_;
    std::deque<std::string> outgoing_;
    bool writing_ = false;
    bool open_ = false;
    bool flushDue_ = false;
    Clock::time_point lastFlush_{};
    std::set<long long> dirty_;
    std::unordered_map<long long, std::uint64_t> shownVersions_;  // of each session's screen, as last sent
    std::map<std::string, std::shared_ptr<PeerFeed>> feeds_;      // by server name
};

// The results as CSV, for /teacher/results.csv: query's class= and day=YYYY-MM-DD
// (the server's local day) choose among them; every result when neither is given.
ResultQuery ResultsQuery(std::string_view query);
// The results, given newest first, as CSV, the oldest first.
std::string ResultsCsv(const std::vector<TestResult>& results);

}  // namespace kvizor::web

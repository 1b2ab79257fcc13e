// The teacher's page: every pupil's session live and the class's results, pushed over
// a WebSocket of its own, and the results as CSV. Opened with the teacher's key, which
// no pupil's token opens.
//
// What the server sends the teacher's page, as JSON text messages:
//   {"t":"hello","server":NAME,"sessions":[SESSION...],"results":[RESULT...]}
//   {"t":"session","session":SESSION}          new, or its pupil, state or mode changed
//   {"t":"screen","id":ID,"screen":SCREEN}     a session's whole screen
//   {"t":"rows","id":ID,"cursor":[r,c],"rows":{"N":LINE,...}}   the lines that changed
//   {"t":"gone","id":ID}
//   {"t":"result","result":RESULT}
//   {"t":"beat"}
// SESSION is PupilSession::Json, SCREEN SessionScreen::SnapshotJson, LINE one of its
// lines. The page sends "end ID" to end a session.
#pragma once

#include "server_state.hpp"

#include <deque>
#include <set>
#include <unordered_map>

namespace kvizor::web {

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

private:
    void Opened();
    void Read();
    void Send(std::string json);
    void WriteNext();
    void FlushScreens();
    void Beat();
    void Gone();

    std::shared_ptr<Server::State> server_;
    websocket::stream<beast::tcp_stream> ws_;
    std::string peer_;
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
};

// The results as CSV, for /teacher/results.csv: query's class= and day=YYYY-MM-DD
// (the server's local day) choose among them.
std::string ResultsCsv(ResultStore& store, std::string_view query);

}  // namespace kvizor::web

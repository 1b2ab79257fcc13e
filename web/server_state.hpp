// What the server's parts share: its options, the admission of connections, the
// pupils' sessions, the teachers' pages and the result store, all on one thread.
#pragma once

#include "web/admission.hpp"
#include "web/allowance.hpp"
#include "web/district.hpp"
#include "web/log.hpp"
#include "web/names.hpp"
#include "web/options.hpp"
#include "web/pty_child.hpp"
#include "web/result_store.hpp"
#include "web/server.hpp"

#include <utility>  // before Asio 1.74, which needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvizor::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

class PupilSession;
class TeacherLink;

struct Server::State : std::enable_shared_from_this<Server::State> {
    State(net::io_context& io, Options o, ChildSettings c, Assets a, AdmissionLimits l, MachineNames m);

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
    LogLimiter refusedAddress, refusedHost, refusedToken, refusedKey, pushedOut, outOfFiles, refusedReport;
    net::signal_set reaper;
    net::steady_timer reapPass;
    bool reapDue = false;
    net::signal_set stop;
    net::steady_timer lastWords;
    bool stopping = false;
    std::string bound;  // ADDRESS:PORT, the port the system chose for port 0
    std::uint16_t boundPort = 0;

    // The class: its sessions by number, the teachers watching, the results, and the
    // district it may be part of, with the district's servers as last heard of.
    ClassSettings settings;
    std::unique_ptr<District> district;
    std::vector<ServerSeen> districtServers;
    long long nextId = 0;
    std::map<long long, std::shared_ptr<PupilSession>> sessions;
    std::vector<std::weak_ptr<TeacherLink>> teachers;
    // Every launcher started and not yet reaped, by its process number.
    std::map<pid_t, std::shared_ptr<PtyChild>> children;

    // line() is made only when it is logged: a flood's refusals cost no more than that.
    template <typename Line>
    void LogLimited(LogLimiter& limiter, const Line& line)
    {
        long held = 0;
        if (!limiter.Pass(Clock::now(), held)) return;
        Log(line() + (held > 0 ? " (" + std::to_string(held) + " more like it not logged before this)" : ""));
    }

    // What the sessions tell the teachers' pages.
    void SessionChanged(const PupilSession& session);
    void ScreenChanged(const PupilSession& session);
    void SessionGone(long long id);
    void ResultKept(const TestResult& result);
    // A test's end: kept in the server's own file before this returns, handed on to the
    // district's database later, and told to the teachers.
    void KeepResult(const TestResult& result);
    // The results the query asks for, the district's where there is one, to done on this
    // thread: at once from the server's own file, later from the district's database.
    void ListResults(const ResultQuery& query, std::function<void(std::vector<TestResult>)> done);
    void ServersChanged(std::vector<ServerSeen> servers);
    template <typename Each>
    void ForEachTeacher(const Each& each);

    void Accept();
    void PauseAccepting(const beast::error_code& error);
    void Admit(tcp::socket socket);
    void Reap();
    void ReapEnded();
    void Collect(pid_t pid);  // reaps it, and is done with its session if it led one
    void WaitForStop();
};

// Whether `given` is `expected`, in a time that tells nothing of how much was right.
bool SameKey(std::string_view given, std::string_view expected);

}  // namespace kvizor::web

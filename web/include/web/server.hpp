// The classroom server: the page and its files over HTTP, each pupil's session over a
// WebSocket with the programs of PtyChild behind it, and the teacher's page with the
// class's screens and results. One thread runs everything.
#pragma once

#include "web/admission.hpp"
#include "web/names.hpp"
#include "web/options.hpp"
#include "web/pty_child.hpp"
#include "web/sqlite_store.hpp"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace kvizor::web {

struct Asset {
    std::string type;
    std::string body;
};
using Assets = std::map<std::string, Asset, std::less<>>;  // by request path: "/", "/xterm.js", ...

// The page's files from folder; false, with error set, when one is missing.
bool LoadAssets(const std::string& folder, Assets& assets, std::string& error);

// The checks of a WebSocket's opening, each a pure function for the tests. (The Host
// of every request is checked by ServerNames.)
bool OriginAllowed(std::string_view origin, std::string_view host);
bool TokenAllowed(std::string_view target, std::string_view token);  // ?token= in the target
bool KeyAllowed(std::string_view target, std::string_view key);      // ?key= in the target

// What makes the sessions a class: where their results go (the server's own file, and
// in a district the spool of the district's database), the name the results carry of
// the server that ran them, and the key of the teacher's page.
struct ClassSettings {
    std::shared_ptr<SqliteStore> store;
    std::string server;
    std::string teacher_key;
};

class Server {
public:
    // limits: how its descriptors are shared (LimitsForFiles); machine: the names it
    // answers to and hands out besides its listening address and --host's.
    Server(boost::asio::io_context& io, Options options, ChildSettings child, Assets assets, AdmissionLimits limits,
           MachineNames machine);
    ~Server();
    // Binds and listens; false, with error set, when it cannot.
    bool Listen(std::string& error);
    std::uint16_t Port() const;  // once it listens
    // Where the sessions' folders are made (the server's own folder), before Run.
    void SessionsIn(const std::string& folder);
    // The class's results and teacher's key, and the pupils' token (empty: none), before Run.
    void ServeClass(ClassSettings settings, std::string token);
    // Hands the results on to a district's PostgreSQL database and takes part in its
    // teachers' pages, after ServeClass; false, with error set, when the database is
    // out of reach or refuses. address: where the district's other servers reach this one.
    bool JoinDistrict(const std::string& connection, const std::string& password, const std::string& address,
                      std::string& error);
    // Says where it listens and the addresses to hand out, then serves until SIGINT or
    // SIGTERM, then ends every session's programs.
    void Run();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kvizor::web

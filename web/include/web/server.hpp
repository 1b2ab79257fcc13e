// The classroom server: the page and its files over HTTP, and each pupil's session over
// a WebSocket, with the programs of PtyChild behind it. One thread runs everything.
#pragma once

#include "web/admission.hpp"
#include "web/names.hpp"
#include "web/options.hpp"
#include "web/pty_child.hpp"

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

class Server {
public:
    // limits: how its descriptors are shared (LimitsForFiles); machine: the names it
    // answers to and hands out besides its listening address and --host's.
    Server(boost::asio::io_context& io, Options options, ChildSettings child, Assets assets, AdmissionLimits limits,
           MachineNames machine);
    ~Server();
    // Binds and listens; false, with error set, when it cannot.
    bool Listen(std::string& error);
    // Where the sessions' folders are made (the server's own folder), before Run.
    void SessionsIn(const std::string& folder);
    // Says where it listens and the addresses to hand out, then serves until SIGINT or
    // SIGTERM, then ends every session's programs.
    void Run();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kvizor::web

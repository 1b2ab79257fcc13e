// The classroom server: the page and its files over HTTP, and each pupil's session over
// a WebSocket, with the programs of PtyChild behind it. One thread runs everything.
#pragma once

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

// The checks of a WebSocket's opening, each a pure function for the tests.
bool OriginAllowed(std::string_view origin, std::string_view host);
bool IsLoopbackHost(std::string_view host);                          // "localhost", "127.0.0.1:8080", "[::1]:80", ...
bool TokenAllowed(std::string_view target, std::string_view token);  // ?token= in the target

class Server {
public:
    Server(boost::asio::io_context& io, Options options, ChildSettings child, Assets assets);
    ~Server();
    // Binds and listens; false, with error set, when it cannot.
    bool Listen(std::string& error);
    // Says where it listens, then serves until SIGINT or SIGTERM, then ends every
    // session's programs.
    void Run();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kvizor::web

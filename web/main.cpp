// kvizor-web: the launcher and its tests for a class of browsers.
#include "web/options.hpp"
#include "web/server.hpp"

#include "platform/process.hpp"

#include <boost/asio/io_context.hpp>

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace {

// The page's files: share/kvizor/web beside bin/, as in the build folder and the package.
std::string AssetFolder(const std::string& binDir) { return binDir + "/../share/kvizor/web"; }

}  // namespace

int main(int argc, char** argv)
{
    using namespace kvizor::web;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParsedOptions parsed = ParseOptions(args);
    if (parsed.help) {
        std::cout << Usage();
        return 0;
    }
    if (parsed.version) {
        std::cout << "kvizor-web " KVIZOR_VERSION "\n";
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "kvizor-web: " << parsed.error << " (kvizor-web --help tells the options)\n";
        return 2;
    }

    const std::string binDir = kvizor::platform::OwnDirectory();
    ChildSettings child;
    child.program = binDir + "/kvizor";
    child.bin_dir = binDir;
    child.cpu_seconds = parsed.options->cpu_seconds;
    child.memory_mib = parsed.options->memory_mib;
    if (binDir.empty() || access(child.program.c_str(), X_OK) != 0) {
        std::cerr << "kvizor-web: no launcher beside this program: " << child.program << "\n";
        return 1;
    }
    Assets assets;
    std::string error;
    if (!LoadAssets(AssetFolder(binDir), assets, error)) {
        std::cerr << "kvizor-web: the page's files are missing: " << error << "\n";
        return 1;
    }

    std::signal(SIGPIPE, SIG_IGN);
    boost::asio::io_context io;
    Server server(io, *parsed.options, child, std::move(assets));
    if (!server.Listen(error)) {
        std::cerr << "kvizor-web: " << error << "\n";
        return 2;
    }
    server.Run();
    return 0;
}

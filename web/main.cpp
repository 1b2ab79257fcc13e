// kvizor-web: the launcher and its tests for a class of browsers.
#include "web/account.hpp"
#include "web/options.hpp"
#include "web/server.hpp"

#include "platform/process.hpp"

#include <boost/asio/io_context.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace {

// The page's files: share/kvizor/web beside bin/, as in the build folder and the package.
std::string AssetFolder(const std::string& binDir) { return binDir + "/../share/kvizor/web"; }

// What each session needs of the account the server runs as: the launcher to run, and
// a private folder of its own to make in the temporary folder.
bool SessionsCanStart(const std::string& launcher, const std::string& user, std::string& error)
{
    if (access(launcher.c_str(), X_OK) != 0) {
        error = "the launcher " + launcher + " cannot be run by " + user + " (every folder above it must let it in)";
        return false;
    }
    std::error_code code;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(code);
    std::string folder = (temporary / "kvizor-web-XXXXXX").string();
    if (code || mkdtemp(folder.data()) == nullptr) {
        const char* const variable = std::getenv("TMPDIR");
        error = "the sessions' folders cannot be made in " +
                (code ? std::string(variable != nullptr ? variable : "the temporary folder") : temporary.string()) +
                " by " + user;
        return false;
    }
    rmdir(folder.c_str());
    return true;
}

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
    Options options = *parsed.options;
    std::string error;
    // Read once, and gone from the environment before anything else can see it.
    const char* const tokenVariable = std::getenv(kTokenVariable);
    const bool tokenResolved = ResolveToken(options, tokenVariable, error);
    unsetenv(kTokenVariable);
    if (!tokenResolved) {
        std::cerr << "kvizor-web: " << error << "\n";
        return 2;
    }
    Account account;
    if (!ChooseAccount(options.user, account, error)) {
        std::cerr << "kvizor-web: " << error << "\n";
        return 2;
    }

    const std::string binDir = kvizor::platform::OwnDirectory();
    ChildSettings child;
    child.program = binDir + "/kvizor";
    child.bin_dir = binDir;
    child.cpu_seconds = options.cpu_seconds;
    child.memory_mib = options.memory_mib;
    if (binDir.empty() || access(child.program.c_str(), X_OK) != 0) {
        std::cerr << "kvizor-web: no launcher beside this program: " << child.program << "\n";
        return 1;
    }
    Assets assets;
    if (!LoadAssets(AssetFolder(binDir), assets, error)) {
        std::cerr << "kvizor-web: the page's files are missing: " << error << "\n";
        return 1;
    }

    std::signal(SIGPIPE, SIG_IGN);
    boost::asio::io_context io;
    Server server(io, options, child, std::move(assets));
    if (!server.Listen(error)) {
        std::cerr << "kvizor-web: " << error << "\n";
        return 2;
    }
    // Root is needed, if at all, only for a port below 1024: given up once it listens.
    if (!BecomeAccount(account, error) ||
        !SessionsCanStart(child.program, account.change ? "user " + account.name : "this user", error)) {
        std::cerr << "kvizor-web: " << error << "\n";
        return 1;
    }
    if (account.change)
        std::cerr << "kvizor-web: the sessions run as user " + account.name + " (uid " + std::to_string(account.uid) +
                         ")\n";
    server.Run();
    return 0;
}

// kvizor-web: the launcher and its tests for a class of browsers.
#include "web/account.hpp"
#include "web/admission.hpp"
#include "web/names.hpp"
#include "web/options.hpp"
#include "web/server.hpp"
#include "web/server_folder.hpp"
#include "web/sqlite_store.hpp"

#include "jobs/process.hpp"

#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The page's files: share/kvizor/web beside bin/, as in the build folder and the package.
std::string AssetFolder(const std::string& binDir) { return binDir + "/../share/kvizor/web"; }

// What each session needs of the account the server runs as: the launcher to run, and
// the server's own folder to make in the temporary folder, for the sessions' folders.
bool SessionsCanStart(const std::string& launcher, const std::string& user, kvizor::web::ServerFolder& folder,
                      std::string& error)
{
    if (access(launcher.c_str(), X_OK) != 0) {
        error = "the launcher " + launcher + " cannot be run by " + user + " (every folder above it must let it in)";
        return false;
    }
    std::error_code code;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(code);
    std::string ignored;
    if (code || !folder.Make(temporary.string(), ignored)) {
        const char* const variable = std::getenv("TMPDIR");
        error = "the sessions' folders cannot be made in " +
                (code ? std::string(variable != nullptr ? variable : "the temporary folder") : temporary.string()) +
                " by " + user;
        return false;
    }
    return true;
}

// Started as root for another account, the data folder is made that account's, so that
// the server can keep its results there once it has given root up.
bool PrepareDataFolder(const std::string& folder, const kvizor::web::Account& account, std::string& error)
{
    std::error_code code;
    if (std::filesystem::exists(folder, code)) return true;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), code);
    if (mkdir(folder.c_str(), 0700) != 0 || chown(folder.c_str(), account.uid, account.gid) != 0) {
        error = "cannot make the data folder " + folder + " for user " + account.name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// What the class keeps in the data folder: the results, the teacher's key, and the
// pupils' token when none was given.
bool OpenClass(const kvizor::web::Options& options, const std::string& folder, std::uint16_t port,
               const kvizor::web::MachineNames& machine, kvizor::web::ClassSettings& settings, std::string& token,
               std::string& error)
{
    using namespace kvizor::web;
    try {
        settings.store = SqliteStore::Open(folder);
    } catch (const StoreError& e) {
        error = std::string("the results cannot be kept: ") + e.what();
        return false;
    }
    const std::string keyFile = options.teacher_key_file.empty() ? folder + "/teacher-key" : options.teacher_key_file;
    if (!ReadOrMakeKeyFile(keyFile, settings.teacher_key, error)) return false;
    // A class is never open to anyone who reaches it unless the teacher says so.
    if (token.empty() && !options.no_token && !ReadOrMakeKeyFile(folder + "/token", token, error)) return false;
    settings.server =
        !options.name.empty()
            ? options.name
            : (machine.host_name.empty() ? std::string("kvizor-web") : machine.host_name) + ":" + std::to_string(port);
    return true;
}

// Where the district's other servers reach this one: its listening address, or, when it
// listens on all of the machine's, the machine's first address.
std::string DistrictAddress(const kvizor::web::Options& options, std::uint16_t port,
                            const kvizor::web::MachineNames& machine)
{
    if (!options.district_address.empty()) return options.district_address;
    const auto addresses = kvizor::web::ServerAddresses(options.address, port, machine, "");
    if (addresses.empty()) return "http://127.0.0.1:" + std::to_string(port);
    // For all addresses the host name comes first, then the addresses.
    return addresses.size() > 1 && !machine.host_name.empty() ? addresses[1] : addresses.front();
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
    // Read before root is given up, as the token file is; never on the command line.
    std::string databasePassword;
    if (!options.database_password_file.empty() &&
        !ReadSecretFile(options.database_password_file, databasePassword, error)) {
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
    // The programs keep the limit of open files the server was started with.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    child.open_files = files.rlim_cur;
    if (binDir.empty() || access(child.program.c_str(), X_OK) != 0) {
        std::cerr << "kvizor-web: no launcher beside this program: " << child.program << "\n";
        return 1;
    }
    Assets assets;
    if (!LoadAssets(AssetFolder(binDir), assets, error)) {
        std::cerr << "kvizor-web: the page's files are missing: " << error << "\n";
        return 1;
    }

    // A class's every connection and terminal is a descriptor: as many as the system allows.
    const AdmissionLimits limits = LimitsForFiles(RaiseOpenFileLimit(), options.max_sessions);
    if (limits.sessions == 0) {
        std::cerr << "kvizor-web: too few open files allowed (ulimit -n) for even one session\n";
        return 1;
    }
    if (limits.sessions < options.max_sessions)
        std::cerr << "kvizor-web: the open files allowed (ulimit -n) have room for " << limits.sessions
                  << " sessions, fewer than --max-sessions " << options.max_sessions << "\n";

    std::signal(SIGPIPE, SIG_IGN);
    boost::asio::io_context io;
    ServerFolder folder;  // removed after the server has ended every session
    const MachineNames machine = FindMachineNames();
    const std::string data = options.data_dir.empty() ? DefaultDataFolder(geteuid() == 0) : options.data_dir;
    Server server(io, options, child, std::move(assets), limits, machine);
    if (!server.Listen(error)) {
        std::cerr << "kvizor-web: " << error << "\n";
        return 2;
    }
    // Root is needed, if at all, only for a port below 1024: given up once it listens.
    if ((account.change && !PrepareDataFolder(data, account, error)) || !BecomeAccount(account, error) ||
        !SessionsCanStart(child.program, account.change ? "user " + account.name : "this user", folder, error)) {
        std::cerr << "kvizor-web: " << error << "\n";
        return 1;
    }
    ClassSettings settings;
    std::string token = options.token;
    if (!OpenClass(options, data, server.Port(), machine, settings, token, error)) {
        std::cerr << "kvizor-web: " << error << "\n";
        return 1;
    }
    server.SessionsIn(folder.path());
    server.ServeClass(std::move(settings), token);
    if (!options.database.empty() && !server.JoinDistrict(options.database, databasePassword,
                                                          DistrictAddress(options, server.Port(), machine), error)) {
        std::cerr << "kvizor-web: " << error << "\n";
        return 2;
    }
    if (account.change)
        std::cerr << "kvizor-web: the sessions run as user " + account.name + " (uid " + std::to_string(account.uid) +
                         ")\n";
    server.Run();
    return 0;
}

/*
 * Turns the command line into checked options and reads or makes the secrets that go with them.
 * ParseOptions looks only at the form and range of the arguments and opens no file. ResolveToken
 * then needs its result, to weigh the token options against the environment and read the token
 * file. Token, password and key files go through the same checks in ReadPrivateFile, and their
 * readers set the result only on success. Failures come back as a message for the user, not as
 * exceptions.
 */
#include "web/options.hpp"

#include "web/names.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvizor::web {
namespace {

// The whole text must be a number within low and high, both included. "12s" fails because end
// stops short, an overflowing number by error, and "+5" because from_chars takes no plus sign. On
// failure out is left alone.
bool ParseInt(std::string_view text, int low, int high, int& out)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
    out = value;
    return true;
}

}  // namespace

bool ParseListen(std::string_view text, std::string& address, std::uint16_t& port)
{
    // The last colon splits off the port, as an IPv6 address has colons too: "[::1]:8080" gives
    // address "::1", without brackets, and port 8080. Whether the host part is a real address is
    // not checked here.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        // Without brackets "::1:8080" could be an address alone or an address and a port, so it is
        // refused.
        return false;
    }
    int number = 0;
    // Port 0 is let through; bind takes it as a request for any free port.
    if (!ParseInt(text.substr(colon + 1), 0, 65535, number)) return false;
    address = std::string(host);
    port = static_cast<std::uint16_t>(number);
    return true;
}

// These characters need no escaping in a URL, so a token that passes can stand in a query as it
// is. What MakeToken produces passes too, since its alphabet is a subset.
bool PlainToken(std::string_view token)
{
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '~' || c == '-';
    });
}

bool MakeToken(std::string& token, std::string& error)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned char random[16];
    // getrandom may be interrupted by a signal or return fewer bytes than asked for, so the loop
    // goes on until all 16 are filled.
    for (std::size_t got = 0; got < sizeof random;) {
        const ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot make a token: getrandom: ") + std::strerror(errno);
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    // Six bits a character: 21 whole ones, and the last two bits in the 22nd.
    token.clear();
    unsigned bits = 0;
    int held = 0;
    for (const unsigned char byte : random) {
        // Bits already used stay above the held ones and are masked off by & 63, so bits needs no
        // clearing. A first byte FF gives held 8, writes (FF >> 2) & 63 = 63, which is '_', and
        // leaves two bits for the next byte.
        bits = (bits << 8) | byte;
        for (held += 8; held >= 6; held -= 6) token += kAlphabet[(bits >> (held - 6)) & 63];
    }
    // 16 bytes are 128 bits, and 21 * 6 = 126 of them are written by now. The last two are moved
    // up by four, so the final character is one of A, Q, g and w.
    if (held > 0) token += kAlphabet[(bits << (6 - held)) & 63];
    return true;
}

namespace {

// A file that only its owner may read or write, its text without the one newline an
// editor or echo leaves at its end. `what` names it in the errors.
bool ReadPrivateFile(const std::string& path, const std::string& what, std::string& text, std::string& error)
{
    constexpr std::size_t kLongest = 4096;
    // Without O_NONBLOCK, opening a FIFO would hang until a writer came, before the check below
    // could refuse it. O_NOCTTY keeps a terminal at this path from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read " + what + " " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    // An empty error means success from here on, so a message left by an earlier call would make a
    // good file fail.
    error.clear();
    // The open descriptor is examined, not the path, so the file that is checked is also the one
    // that is read, even if the path is replaced meanwhile.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = what + " " + path + " is not a regular file";
    } else if ((status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        // Anyone who can read it knows the secret; anyone who can write it can set it.
        error = what + " " + path + " may be read or written by others: chmod 600 it";
    } else {
        // The room beyond kLongest shows that a file is too long without reading all of it. The
        // limit counts the ending newline: 4096 bytes with it pass, 4097 do not.
        char buffer[kLongest + 2];
        std::size_t got = 0;
        for (ssize_t n; got < sizeof buffer && (n = read(fd, buffer + got, sizeof buffer - got)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                error = "cannot read " + what + " " + path + ": " + std::strerror(errno);
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        text.assign(buffer, got);
        if (error.empty() && text.size() > kLongest) error = what + " " + path + " is too long";
    }
    // The branches above only set error and do not return, so that the descriptor is closed on all
    // of these paths.
    close(fd);
    if (!error.empty()) return false;
    // Just one line end goes: "abc\n\n" keeps a newline, which both PlainToken and ReadSecretFile
    // then refuse.
    if (text.ends_with("\r\n")) text.resize(text.size() - 2);
    else if (text.ends_with('\n')) text.pop_back();
    if (text.empty()) {
        error = what + " " + path + " is empty";
        return false;
    }
    return true;
}

}  // namespace

bool ReadTokenFile(const std::string& path, std::string& token, std::string& error)
{
    std::string text;
    if (!ReadPrivateFile(path, "the token file", text, error)) return false;
    if (!PlainToken(text)) {
        error = "the token file " + path + " must hold one token of letters, digits and . _ ~ - only";
        return false;
    }
    token = std::move(text);
    return true;
}

bool ReadSecretFile(const std::string& path, std::string& secret, std::string& error)
{
    std::string text;
    if (!ReadPrivateFile(path, "the password file", text, error)) return false;
    // A password may hold blanks and other bytes that a token may not. A zero byte is refused
    // because it would cut the password short wherever it is handled as a C string.
    if (text.find('\0') != std::string::npos || text.find('\n') != std::string::npos) {
        error = "the password file " + path + " must hold the password alone, on one line";
        return false;
    }
    secret = std::move(text);
    return true;
}

bool ResolveToken(Options& options, const char* fromEnvironment, std::string& error)
{
    // Each source counts as 0 or 1, so --token together with the variable gives 2 and is refused
    // rather than ranked. The variable counts as soon as it is set, even when empty.
    const int given = !options.token.empty() + !options.token_file.empty() + (fromEnvironment != nullptr);
    if (given > 1) {
        error =
            std::string("the token is given more than once: give one of --token, --token-file and ") + kTokenVariable;
        return false;
    }
    if (given > 0 && options.no_token) {
        error = std::string("--no-token with a token: give one of them (--token, --token-file or ") + kTokenVariable +
                "), or --no-token alone";
        return false;
    }
    if (!options.token_file.empty()) return ReadTokenFile(options.token_file, options.token, error);
    if (fromEnvironment != nullptr) {
        // Set but empty is a mistake (a variable that was meant to hold it), never "no token".
        if (!PlainToken(fromEnvironment)) {
            error = std::string("bad ") + kTokenVariable + ": give letters, digits and . _ ~ - only";
            return false;
        }
        options.token = fromEnvironment;
    }
    // With no source at all this is still a success and leaves options.token empty; no_token tells
    // whether that was asked for. A token from --token was already checked by ParseOptions.
    return true;
}

bool ReadOrMakeKeyFile(const std::string& path, std::string& key, std::string& error)
{
    struct stat status {};
    // lstat does not follow links, so a link to nowhere counts as present and ends in a read error
    // instead of a new key. Errors other than ENOENT go the same way, and the message then comes
    // from the failed open.
    if (lstat(path.c_str(), &status) == 0 || errno != ENOENT) return ReadTokenFile(path, key, error);
    std::string made;
    if (!MakeToken(made, error)) return false;
    // O_EXCL makes this fail if another process created the file since the lstat, so an existing
    // key is not overwritten. Mode 0600 is what ReadPrivateFile demands when the file is read at
    // the next start.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::string line = made + "\n";
    // A short write counts as a failure. fsync comes before success is reported, so a key already
    // handed out is not lost in a crash. The newline is taken off again on reading, so both ways
    // give the same key.
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
    close(fd);
    if (!written) {
        error = "cannot write " + path;
        // A part of a key left behind could pass as a whole one at the next start.
        unlink(path.c_str());
        return false;
    }
    key = std::move(made);
    return true;
}

std::string DefaultDataFolder(bool startedAsRoot)
{
    // For root neither variable is looked at, so the folder does not depend on whose environment
    // the program was started from.
    if (startedAsRoot) return "/var/lib/kvizor-web";
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and HOME is tried next. If that
    // is missing or relative too, the folder is ./.local/share/kvizor-web under the working
    // directory.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::string(data) + "/kvizor-web";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] == '/' ? home : ".") + "/.local/share/kvizor-web";
}

// The text is written by hand and not built from the tables in ParseOptions, so a new option or a
// changed default has to be entered here as well.
std::string_view Usage()
{
    return "usage: kvizor-web [--listen ADDRESS:PORT] [--token-file PATH | --token TOKEN | --no-token]\n"
           "                  [--host NAME]... [--user NAME] [--max-sessions N] [--idle SECONDS]\n"
           "                  [--cpu SECONDS] [--memory MIB] [--max-message BYTES]\n"
           "                  [--rate MESSAGES_PER_SECOND] [--key-rate BYTES_PER_SECOND]\n"
           "                  [--grace SECONDS] [--data DIR] [--teacher-key-file PATH]\n"
           "                  [--database CONNECTION [--database-password-file PATH]\n"
           "                   [--name NAME] [--district-address URL]]\n"
           "                  [--trusted-proxy ADDRESS]...\n"
           "\n"
           "With no token given it keeps one in the data folder (made the first time), and\n"
           "prints the addresses to hand out, the teacher's page among them. The token\n"
           "may also come from the environment, KVIZOR_WEB_TOKEN. A --token on the command line\n"
           "shows in ps to every user of the machine; --token-file (readable by its owner only)\n"
           "or KVIZOR_WEB_TOKEN keep it to the teacher. --no-token opens the class to anyone.\n"
           "It answers only to its own names and addresses; --host NAME adds one.\n"
           "Started as root, it runs as --user NAME (nobody by default) once it listens.\n"
           "A pupil's session waits --grace seconds (120) for a page that went away to come\n"
           "back. Results go to DIR/results.sqlite; the teacher's page opens with the key in\n"
           "--teacher-key-file (DIR/teacher-key by default, made when missing).\n"
           "In a district: --database CONNECTION (a libpq connection string; its password\n"
           "in --database-password-file PATH, or in PGPASSFILE), --name NAME,\n"
           "--district-address http://HOST:PORT, and --trusted-proxy ADDRESS for the proxy.\n";
}

ParsedOptions ParseOptions(const std::vector<std::string_view>& args)
{
    ParsedOptions parsed;
    Options options;
    struct Number {
        std::string_view name;
        // Points into the local options above, so a number lands there at once and reaches the
        // caller only with the copy at the end.
        int* field;
        int low;
        int high;
    };
    // One row for each whole-number option, with both limits included: --idle goes up to 7 * 24 *
    // 3600 = 604800 seconds, a week, and --memory alone may be 0. A new row is enough for the
    // option to be recognised, checked and stored.
    const Number numbers[] = {
        {"--max-sessions", &options.max_sessions, 1, 10000},
        {"--idle", &options.idle_seconds, 1, 7 * 24 * 3600},
        {"--cpu", &options.cpu_seconds, 1, 24 * 3600},
        {"--memory", &options.memory_mib, 0, 1 << 20},
        {"--max-message", &options.max_message, 16, 1 << 20},
        {"--rate", &options.messages_per_second, 1, 100000},
        {"--key-rate", &options.key_bytes_per_second, 16, 1 << 20},
        {"--grace", &options.grace_seconds, 1, 24 * 3600},
    };
    const auto isNumber = [&](std::string_view arg) {
        return std::any_of(std::begin(numbers), std::end(numbers), [arg](const Number& n) { return n.name == arg; });
    };
    // Options that take a text. A name missing here is refused as unknown, even if it has a branch
    // of its own further down.
    constexpr std::string_view kWithValue[] = {
        "--listen",
        "--token",
        "--token-file",
        "--user",
        "--host",
        "--data",
        "--teacher-key-file",
        "--database",
        "--database-password-file",
        "--name",
        "--district-address",
        "--trusted-proxy",
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Ends the parsing at once: what follows is not looked at, but a mistake before it has
        // already been reported.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
        if (arg == "--version") {
            parsed.version = true;
            return parsed;
        }
        if (arg == "--no-token") {
            options.no_token = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            parsed.error = "unknown argument " + std::string(arg);
            return parsed;
        }
        // Comes before the test for a missing value, so a mistyped option at the end of the line
        // is called unknown and not short of a value.
        if (std::find(std::begin(kWithValue), std::end(kWithValue), arg) == std::end(kWithValue) && !isNumber(arg)) {
            parsed.error = "unknown option " + std::string(arg);
            return parsed;
        }
        if (i + 1 >= args.size()) {
            parsed.error = std::string(arg) + " needs a value";
            return parsed;
        }
        // Steps over the value, so the loop does not read it as an option. It is taken as it
        // stands, even when it begins with "--".
        const std::string_view value = args[++i];
        if (arg == "--listen") {
            if (!ParseListen(value, options.address, options.port)) {
                parsed.error = "bad --listen " + std::string(value) + ": give ADDRESS:PORT, e.g. 0.0.0.0:8080";
                return parsed;
            }
        } else if (arg == "--token") {
            if (!PlainToken(value)) {
                // The value is not repeated in the message, as it may be a real secret with one
                // wrong character, and messages end up in logs.
                parsed.error = "bad --token: give letters, digits and . _ ~ - only";
                return parsed;
            }
            options.token = std::string(value);
        } else if (arg == "--host") {
            if (!PlainHostName(value)) {
                parsed.error = "bad --host " + std::string(value) +
                               ": give a host name or an address, with no port, e.g. class.example";
                return parsed;
            }
            // Repeated --host options add up, as do those for proxies; for the other options with
            // a value the last one wins.
            options.hosts.emplace_back(value);
        } else if (value.empty()) {
            // --listen, --token and --host, handled above, refuse an empty value with messages of
            // their own. The text options below depend on this branch, since an empty string in
            // Options can also mean that the option was not given, as ResolveToken takes it for
            // token_file.
            parsed.error = std::string(arg) + " needs a value";
            return parsed;
        } else if (arg == "--token-file") {
            options.token_file = std::string(value);
        } else if (arg == "--user") {
            options.user = std::string(value);
        } else if (arg == "--data") {
            options.data_dir = std::string(value);
        } else if (arg == "--teacher-key-file") {
            options.teacher_key_file = std::string(value);
        } else if (arg == "--database") {
            options.database = std::string(value);
        } else if (arg == "--database-password-file") {
            options.database_password_file = std::string(value);
        } else if (arg == "--name") {
            if (!PlainToken(value)) {
                parsed.error = "bad --name " + std::string(value) + ": give letters, digits and . _ ~ - only";
                return parsed;
            }
            options.name = std::string(value);
        } else if (arg == "--district-address") {
            if (!value.starts_with("http://") || value.size() <= 7) {
                parsed.error = "bad --district-address " + std::string(value) + ": give http://HOST:PORT";
                return parsed;
            }
            options.district_address = std::string(value);
        } else if (arg == "--trusted-proxy") {
            in6_addr v6{};
            in_addr v4{};
            const std::string address(value);
            // Either family will do, but IPv6 without brackets, as inet_pton takes none. The
            // address is kept in the spelling given, not in a canonical one.
            if (inet_pton(AF_INET, address.c_str(), &v4) != 1 && inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
                parsed.error = "bad --trusted-proxy " + address + ": give the proxy's IP address";
                return parsed;
            }
            options.trusted_proxies.push_back(address);
        }
        // Number options match no branch above and are stored here. Text options pass through
        // without effect, as their names are not in the table.
        for (const auto& number : numbers) {
            if (arg != number.name) continue;
            if (!ParseInt(value, number.low, number.high, *number.field)) {
                parsed.error = "bad " + std::string(arg) + " " + std::string(value) + ": give a whole number from " +
                               std::to_string(number.low) + " to " + std::to_string(number.high);
                return parsed;
            }
        }
    }
    // Reached only when all arguments were good; after an error, --help or --version the caller
    // gets Options as it was first built. Conflicts between token options are not looked for here
    // but in ResolveToken.
    parsed.options = options;
    return parsed;
}

}  // namespace kvizor::web

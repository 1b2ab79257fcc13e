// The command line of kvizor-web.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvizor::web {

struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8080;
    std::string token;               // empty: none given, and one is made at the start unless no_token
    std::string token_file;          // --token-file: the token is read from it by ResolveToken
    bool no_token = false;           // --no-token: the class open to anyone who reaches the server
    std::vector<std::string> hosts;  // --host: names the server answers to besides its own
    std::string user;                // --user: the account the sessions run as, when started as root
    int max_sessions = 64;
    int idle_seconds = 30 * 60;      // no key from the page for this long ends the session
    int cpu_seconds = 600;           // RLIMIT_CPU of each program of a session
    int memory_mib = 512;            // RLIMIT_AS of each program of a session; 0: none
    int max_message = 4096;          // bytes in one message from the page
    int messages_per_second = 200;   // on average; twice as many may come at once
    int key_bytes_per_second = 512;  // keys to a session's terminal, on average; see KeyBurst
    int grace_seconds = 120;         // a session whose page has gone waits this long for it
    std::string data_dir;            // --data: the results and the teacher's key; empty: DefaultDataFolder
    std::string teacher_key_file;    // --teacher-key-file; empty: teacher-key in the data folder
    // A district of servers: the PostgreSQL database they share, this server's name
    // among them (empty: its host name and port) and the address they reach it at
    // (empty: its own from --listen, or the machine's first when it listens on all).
    std::string database;
    std::string database_password_file;  // read at the start, before root is given up
    std::string name;
    std::string district_address;
    // Proxies in front of the server (nginx): their many connections are not capped as
    // one address's.
    std::vector<std::string> trusted_proxies;
};

// Keys a session's terminal may take at once, beyond its rate: a screenful typed ahead,
// the page's answers to the programs' questions, a short paste.
inline int KeyBurst(const Options& options) { return std::max(4096, options.key_bytes_per_second); }

struct ParsedOptions {
    std::optional<Options> options;  // empty when the program should stop
    std::string error;               // what was wrong, when options is empty and it is not --help
    bool help = false;
    bool version = false;
};

ParsedOptions ParseOptions(const std::vector<std::string_view>& args);

// The environment variable that may hold the token instead of the command line.
inline constexpr const char* kTokenVariable = "KVIZOR_WEB_TOKEN";

// Whether a token is one the page can put in its address as it is: letters, digits
// and . _ ~ - only, at least one.
bool PlainToken(std::string_view token);

// Sets options.token from the one place that gives it: --token, --token-file, or
// fromEnvironment (KVIZOR_WEB_TOKEN's value, null when unset). False, with error set,
// when more than one gives it or the one given is not a plain token.
bool ResolveToken(Options& options, const char* fromEnvironment, std::string& error);

// A token for a class that was given none: 128 bits of the system's random source in
// URL-safe base64 (22 characters). False, with error set, when there is no randomness.
bool MakeToken(std::string& token, std::string& error);

// A token file: a regular file, readable and writable by its owner alone, holding the
// token and at most one newline after it.
bool ReadTokenFile(const std::string& path, std::string& token, std::string& error);

// A secret of any bytes but NUL, in a file as ReadTokenFile's: the database's password.
bool ReadSecretFile(const std::string& path, std::string& secret, std::string& error);

// A key kept in a file of the server's own: read from path, or, when there is no such
// file, made (MakeToken) and written to it, readable by its owner alone. Never follows
// a link at path.
bool ReadOrMakeKeyFile(const std::string& path, std::string& key, std::string& error);

// Where the results and the teacher's key are kept when --data names no folder: the
// package's /var/lib/kvizor-web for a server started as root, else the user's own
// $XDG_DATA_HOME/kvizor-web (~/.local/share/kvizor-web).
std::string DefaultDataFolder(bool startedAsRoot);

// "ADDRESS:PORT", with an IPv6 address in brackets: "[::1]:8080".
bool ParseListen(std::string_view text, std::string& address, std::uint16_t& port);

std::string_view Usage();

}  // namespace kvizor::web

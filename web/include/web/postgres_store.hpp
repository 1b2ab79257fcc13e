// The result store in a PostgreSQL database, a district's one gradebook for all its
// servers, through libpq. The same schema and migrations as the SQLite file's, run at
// start in transactions that servers starting together take turns at.
//
// The connection is a libpq connection string, as PostgreSQL's own tools take it
// ("postgresql://kvizor@db.example/kvizor", or "host=... dbname=..."); its password
// comes from a file (the server's --database-password-file, read at its start, or
// libpq's own password file: PGPASSFILE, passfile=, ~/.pgpass), never from the command
// line: a string that holds one is refused. One connection, for one thread.
#pragma once

#include "web/result_store.hpp"

#include <memory>
#include <span>
#include <string>
#include <vector>

struct pg_conn;

namespace kvizor::web {

struct ServerSeen {
    std::string name;
    std::string address;  // "http://HOST:PORT", where its peers reach it
    friend bool operator==(const ServerSeen&, const ServerSeen&) = default;
};

class PostgresStore final : public ResultStore {
public:
    // Connects within connectSeconds and brings the schema up to date. Throws
    // StoreError: a password in the string, no connection (a wrong password, no server
    // there), or a schema newer than this program's.
    static std::unique_ptr<PostgresStore> Open(const std::string& connection, const std::string& password = "",
                                               int connectSeconds = 5);
    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    bool Add(const TestResult& result) override;
    std::vector<TestResult> List(const ResultQuery& query) override;
    void ForEach(const std::function<void(const TestResult&)>& each) override;

    // Adds them in one transaction and tells every server listening (Listen) the ids
    // of those that were new; gives how many were.
    std::size_t AddAll(std::span<const TestResult> results);
    std::optional<TestResult> Find(const std::string& id);

    // The district's servers: this one seen now, and those seen since `since`.
    void Seen(const ServerSeen& server, UtcTime now);
    std::vector<ServerSeen> ServersSeenSince(UtcTime since);

    // New results of any server, as their ids: Listen once, then wait on Socket() and
    // read what came with Notified().
    void Listen();
    int Socket() const;
    std::vector<std::string> Notified();

    int SchemaVersion();
    // Whether the connection still holds; false after an error that broke it.
    bool Connected() const;

private:
    explicit PostgresStore(pg_conn* connection) : connection_(connection) {}
    void Migrate();

    pg_conn* connection_;
};

// The channel of the notifications of new results.
inline constexpr const char* kResultsChannel = "kvizor_results";

// What is wrong with a connection string for a server's command line, or nothing: a
// password in it, or a string libpq cannot read.
std::optional<std::string> ConnectionProblem(const std::string& connection);

}  // namespace kvizor::web

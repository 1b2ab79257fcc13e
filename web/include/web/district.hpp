// A server's part in a district: its results handed on from its own SQLite file (the
// spool) to the district's PostgreSQL database, the district's results read for the
// teacher's page, new results of the other servers heard of, and the other servers
// found. All of it on a thread of its own with a connection of its own, so that a
// slow or stopped database never holds up a pupil's key: results wait in the spool
// and go on, each exactly once, when the database is back.
#pragma once

#include "web/postgres_store.hpp"
#include "web/sqlite_store.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kvizor::web {

class District {
public:
    struct Callbacks {
        // Each called on the district's thread: the server posts them to its own.
        std::function<void(const TestResult&)> otherResult;    // a result of another server
        std::function<void(std::vector<ServerSeen>)> servers;  // the servers of the district now
        std::function<void(const std::string&)> log;           // a line for the log
    };

    // Connects at once, so that a wrong password or a database out of reach is known at
    // the start: throws StoreError then. self: this server, as its peers see it.
    District(const std::string& connection, std::string password, std::shared_ptr<SqliteStore> spool, ServerSeen self,
             Callbacks callbacks);
    ~District();
    District(const District&) = delete;
    District& operator=(const District&) = delete;

    // A result is in the spool: to be handed on.
    void Spooled();
    // The district's results as the query asks, given to done on the district's
    // thread; from the spool, with district false, while the database is out of reach.
    void List(ResultQuery query, std::function<void(std::vector<TestResult> results, bool district)> done);

    struct Counts {
        std::uint64_t handedOn = 0;  // results the database took from this server
        std::uint64_t outages = 0;   // times it went out of reach
    };
    Counts counts() const;

private:
    void Run();
    bool Connect();
    void HandOn();
    void Serve(std::unique_lock<std::mutex>& lock);
    void Heard();
    void Lost(const std::string& why);

    std::string connection_;
    std::string password_;
    std::shared_ptr<SqliteStore> spool_;
    ServerSeen self_;
    Callbacks callbacks_;
    std::unique_ptr<PostgresStore> database_;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::deque<std::pair<ResultQuery, std::function<void(std::vector<TestResult>, bool)>>> queries_;
    bool stopping_ = false;
    bool spooled_ = true;  // what a former run left in the spool goes first
    Counts counts_;
    std::thread thread_;
};

}  // namespace kvizor::web

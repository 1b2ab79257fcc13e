/*
 * Runs one thread that owns the database connection; callers only set a flag or queue a query
 * under mutex_ and write a byte to the pipe that wakes it. Each round of Run reconnects if due,
 * hands on the spool's results, exchanges news of the servers, passes on other servers' results
 * and answers queries. A StoreError in the database's part of a round drops the connection through
 * Lost, and a later round opens a new one. HandOn and Lost lock mutex_ themselves, so they must be
 * called without it.
 */
#include "web/district.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kvizor::web {
namespace {

using Steady = std::chrono::steady_clock;

// A server is told the district's servers this often, and counts as gone when it has
// not been heard of for three times as long.
constexpr auto kSeenEvery = std::chrono::seconds(5);
constexpr auto kGoneAfter = std::chrono::seconds(15);
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(5);
constexpr int kReconnectSeconds = 3;
constexpr std::size_t kBatch = 500;

UtcTime NowUtc() { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); }

}  // namespace

District::District(const std::string& connection, std::string password, std::shared_ptr<SqliteStore> spool,
                   ServerSeen self, Callbacks callbacks)
    : connection_(connection), password_(std::move(password)), spool_(std::move(spool)), self_(std::move(self)),
      callbacks_(std::move(callbacks))
{
    database_ = PostgresStore::Open(connection_, password_);
    database_->Listen();
    // Non-blocking at both ends: a write to a full pipe fails instead of holding up the caller,
    // with bytes enough there to wake the thread, and the draining read in Run ends once the pipe
    // is empty.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw StoreError("cannot make the district's wake-up pipe");
    // Started last, as Run uses database_ and the pipe at once; from here on database_ is that
    // thread's alone and needs no lock.
    thread_ = std::thread([this] { Run(); });
}

District::~District()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    [[maybe_unused]] const auto n = write(wake_[1], "x", 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
}

void District::Spooled()
{
    {
        const std::lock_guard lock(mutex_);
        spooled_ = true;
    }
    [[maybe_unused]] const auto n = write(wake_[1], "x", 1);
}

void District::List(ResultQuery query, std::function<void(std::vector<TestResult>, bool)> done)
{
    {
        const std::lock_guard lock(mutex_);
        queries_.emplace_back(std::move(query), std::move(done));
    }
    [[maybe_unused]] const auto n = write(wake_[1], "x", 1);
}

District::Counts District::counts() const
{
    const std::lock_guard lock(mutex_);
    return counts_;
}

void District::Run()
{
    auto retryAt = Steady::now();
    Steady::duration retry = kFirstRetry;
    auto seenAt = Steady::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = Steady::now();
        // Taken and cleared before the lock is let go, so a Spooled during HandOn sets it again
        // and brings another round without a wait.
        const bool handOn = spooled_;
        spooled_ = false;
        lock.unlock();
        if (!database_ && now >= retryAt) {
            if (Connect()) {
                retry = kFirstRetry;
                seenAt = now;
                lock.lock();
                spooled_ = true;  // all that waited goes now
                lock.unlock();
            } else {
                retryAt = now + retry;
                retry = std::min<Steady::duration>(retry * 2, kLastRetry);
            }
        }
        if (database_) {
            try {
                if (handOn) HandOn();
                if (now >= seenAt) {
                    database_->Seen(self_, NowUtc());
                    const auto servers = database_->ServersSeenSince(NowUtc() - kGoneAfter);
                    if (callbacks_.servers) callbacks_.servers(servers);
                    seenAt = now + kSeenEvery;
                }
                Heard();
            } catch (const StoreError& error) {
                Lost(error.what());
                retryAt = Steady::now() + retry;
            }
        }
        lock.lock();
        Serve(lock);
        if (stopping_ || spooled_) continue;
        // Woken by a new result, a query, a notification, or the next thing due.
        auto until = seenAt;
        if (!database_) until = retryAt;
        // A due time already past gives 0, since poll takes a negative timeout as no limit.
        const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now()),
                                     std::chrono::milliseconds(0), std::chrono::milliseconds(1000));
        lock.unlock();
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {database_ ? database_->Socket() : -1, POLLIN, 0}};
        poll(fds, database_ ? 2 : 1, static_cast<int>(wait.count()));
        char drain[64];
        // The bytes carry nothing: each flag or query is set under the lock before its byte is
        // written, so the next round sees it even when several bytes are drained at once.
        while (read(wake_[0], drain, sizeof drain) > 0) {}
        lock.lock();
    }
}

bool District::Connect()
{
    try {
        database_ = PostgresStore::Open(connection_, password_, kReconnectSeconds);
        database_->Listen();
        if (callbacks_.log) callbacks_.log("the district's database is reached again");
        return true;
    } catch (const StoreError&) {
        // Open may have worked and Listen failed; a database_ that is set must be one that
        // listens.
        database_.reset();
        return false;
    }
}

// What waits in the spool goes on, the oldest first. The database keeps each once,
// however often it is sent: a result whose note in the spool was lost goes again.
void District::HandOn()
{
    for (;;) {
        const auto batch = spool_->NotHandedOn(kBatch);
        if (batch.empty()) return;
        // Sent before it is noted: the other way round, a failure between the two would leave
        // results marked that the database never got.
        database_->AddAll(batch);
        std::vector<std::string> ids;
        for (const auto& result : batch) ids.push_back(result.id);
        spool_->HandedOn(ids);
        const std::lock_guard lock(mutex_);
        counts_.handedOn += batch.size();
        // A short batch is the last: 1200 results go as 500, 500 and 200, while 1000 take a third,
        // empty read to end.
        if (batch.size() < kBatch) return;
    }
}

void District::Heard()
{
    for (const auto& id : database_->Notified()) {
        const auto result = database_->Find(id);
        if (result && result->server != self_.name && callbacks_.otherResult) callbacks_.otherResult(*result);
    }
}

// The queries waiting, each answered from the database or, while it is out of reach,
// from the spool. Called and left with the lock held.
void District::Serve(std::unique_lock<std::mutex>& lock)
{
    while (!queries_.empty()) {
        auto [query, done] = std::move(queries_.front());
        queries_.pop_front();
        // Let go while the stores and done run, so that callers of List need not wait for them and
        // done may call it; a query added then is served in this same loop.
        lock.unlock();
        std::vector<TestResult> results;
        bool district = false;
        if (database_) {
            try {
                results = database_->List(query);
                district = true;
            } catch (const StoreError& error) {
                Lost(error.what());
            }
        }
        // Also reached when the database failed just now, so the query is still answered; if the
        // spool fails too, done gets an empty list.
        if (!district) {
            try {
                results = spool_->List(query);
            } catch (const StoreError& error) {
                if (callbacks_.log) callbacks_.log(std::string("the spool cannot be read: ") + error.what());
            }
        }
        done(std::move(results), district);
        lock.lock();
    }
}

void District::Lost(const std::string& why)
{
    // With the connection already dropped there is nothing to do, so one outage is counted and
    // logged once.
    if (!database_) return;
    database_.reset();
    {
        const std::lock_guard lock(mutex_);
        ++counts_.outages;
    }
    if (callbacks_.log)
        callbacks_.log("the district's database is out of reach (" + why +
                       "); the results wait in this server's spool until it is back");
}

}  // namespace kvizor::web

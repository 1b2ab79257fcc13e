/*
 * Keeps test results and a list of servers in a PostgreSQL database, over one libpq connection
 * that the store owns. Open checks the connection string, connects and migrates the schema before
 * it hands the store out, so the queries can count on their tables. Run and Command turn a failed
 * statement into StoreError, and result rows come back through ReadRow. Adding a result also
 * notifies a channel: a store that has called Listen waits for input on Socket and then collects
 * the new ids with Notified.
 */
#include "web/postgres_store.hpp"

#include <libpq-fe.h>

#include <limits>
#include <utility>

namespace kvizor::web {
namespace {

// ReadRow reads these by position and AddAll binds $1 to $12 in the same order, so a column added
// or moved here must change in both.
constexpr std::string_view kColumns =
    "id, server, session, pupil, class, test, answers, score, grade, outcome, started, ended";
// Servers starting together migrate one at a time.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(5379)";

// A result of libpq's, cleared whatever way its use ends.
struct Result {
    PGresult* result;
    explicit Result(PGresult* r) : result(r) {}
    ~Result() { PQclear(result); }
    Result(Result&& other) noexcept : result(std::exchange(other.result, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    operator PGresult*() const { return result; }
};

std::string Message(pg_conn* connection)
{
    // Copied at once, because libpq owns the text and may overwrite it on the next call. Its
    // messages end in a newline and can span several lines; what is returned is a single line fit
    // for a StoreError.
    std::string message = PQerrorMessage(connection);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    for (char& c : message)
        if (c == '\n') c = ' ';
    return message;
}

// Runs sql with its parameters (nullptr for NULL), as text; throws unless it ends as wanted.
Result Run(pg_conn* connection, const std::string& sql, const std::vector<const char*>& parameters,
           const std::string& what, ExecStatusType wanted = PGRES_TUPLES_OK)
{
    // Null types leave the server to infer them, and null lengths are right because text
    // parameters end at their NUL. The pointers must stay valid until this returns, so callers
    // keep the strings alive.
    Result result(PQexecParams(connection, sql.c_str(), static_cast<int>(parameters.size()), nullptr, parameters.data(),
                               nullptr, nullptr, 0));
    if (PQresultStatus(result) != wanted && !(wanted == PGRES_TUPLES_OK && PQresultStatus(result) == PGRES_COMMAND_OK))
        throw StoreError(what + ": " + Message(connection));
    return result;
}

void Command(pg_conn* connection, const std::string& sql, const std::string& what)
{
    Result result(PQexec(connection, sql.c_str()));
    if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK)
        throw StoreError(what + ": " + Message(connection));
}

std::string Text(PGresult* result, int row, int column)
{
    return {PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column))};
}

TestResult ReadRow(PGresult* rows, int row)
{
    TestResult result;
    result.id = Text(rows, row, 0);
    result.server = Text(rows, row, 1);
    result.session = std::stoll(Text(rows, row, 2));
    result.pupil = Text(rows, row, 3);
    result.schoolClass = Text(rows, row, 4);
    result.test = std::stoi(Text(rows, row, 5));
    const auto answers = ParseAnswersText(Text(rows, row, 6));
    if (!PQgetisnull(rows, row, 7)) result.score = std::stoi(Text(rows, row, 7));
    result.grade = Text(rows, row, 8);
    const auto outcome = OutcomeNamed(Text(rows, row, 9));
    const auto started = ParseUtc(Text(rows, row, 10));
    const auto ended = ParseUtc(Text(rows, row, 11));
    if (!answers || !outcome || !started || !ended)
        throw StoreError("the result " + result.id + " in the district's database is damaged");
    result.answers = *answers;
    result.outcome = *outcome;
    result.started = *started;
    result.ended = *ended;
    return result;
}

std::vector<TestResult> ReadRows(PGresult* rows)
{
    std::vector<TestResult> results;
    for (int row = 0; row < PQntuples(rows); ++row) results.push_back(ReadRow(rows, row));
    return results;
}

int LatestVersion() { return ResultMigrations().back().version; }

// The transaction is rolled back unless it was committed.
class Transaction {
public:
    Transaction(pg_conn* connection, const std::string& what) : connection_(connection), what_(what)
    {
        Command(connection_, "BEGIN", what_);
    }
    ~Transaction()
    {
        if (!done_) PQclear(PQexec(connection_, "ROLLBACK"));
    }
    void Commit()
    {
        Command(connection_, "COMMIT", what_);
        done_ = true;
    }

private:
    pg_conn* connection_;
    std::string what_;
    bool done_ = false;
};

}  // namespace

std::optional<std::string> ConnectionProblem(const std::string& connection)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (options == nullptr) {
        std::string message = error != nullptr ? error : "it cannot be read";
        PQfreemem(error);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        return "the database's connection string: " + message;
    }
    bool password = false;
    // PQconninfoParse lists the options it knows and leaves those absent from the string without a
    // value, so only a password written in the string itself counts; an empty one does not.
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option)
        if (std::string_view(option->keyword) == "password" && option->val != nullptr && option->val[0] != '\0')
            password = true;
    PQconninfoFree(options);
    if (password)
        return "the database's connection string holds a password, which every user of the machine sees in ps: "
               "put it in a password file (PGPASSFILE or passfile=) instead";
    return std::nullopt;
}

std::unique_ptr<PostgresStore> PostgresStore::Open(const std::string& connection, const std::string& password,
                                                   int connectSeconds)
{
    if (const auto problem = ConnectionProblem(connection)) throw StoreError(*problem);
    const std::string timeout = std::to_string(connectSeconds);
    // With expand_dbname set to 1, the connection string in dbname is expanded in place and later
    // entries win over it, so the timeout and name here override those the string gives. The
    // arrays end at the first null keyword: without a password the fourth entry is already the
    // end, and libpq looks for one elsewhere, such as a password file.
    const char* keywords[] = {"dbname", "connect_timeout", "application_name", password.empty() ? nullptr : "password",
                              nullptr};
    const char* values[] = {connection.c_str(), timeout.c_str(), "kvizor-web", password.c_str(), nullptr};
    pg_conn* raw = PQconnectdbParams(keywords, values, 1);
    if (raw == nullptr) throw StoreError("cannot reach the district's database: out of memory");
    if (PQstatus(raw) != CONNECTION_OK) {
        const std::string message = Message(raw);
        PQfinish(raw);
        throw StoreError("cannot reach the district's database: " + message);
    }
    PQsetNoticeProcessor(
        raw, [](void*, const char*) {}, nullptr);  // "already exists" and the like
    // The store owns the connection from here, so if Migrate throws, the destructor closes it.
    std::unique_ptr<PostgresStore> store(new PostgresStore(raw));
    store->Migrate();
    return store;
}

PostgresStore::~PostgresStore() { PQfinish(connection_); }

// Applies one migration per transaction and goes round until the database is at the latest
// version. From version 0 with two migrations known, the first pass applies 1, the second applies
// 2, and the third finds nothing to do and returns. Versions must rise by one: with a gap, no step
// would match version + 1 and the loop would not end.
void PostgresStore::Migrate()
{
    const std::string what = "cannot bring the district's database up to date";
    for (;;) {
        Transaction transaction(connection_, what);
        // Taken before the table is created or the version read, and held until the transaction
        // ends, so a server that waited here sees the version the other one committed.
        Command(connection_, kMigrationLock, what);
        Command(connection_,
                "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied TEXT NOT NULL)",
                what);
        const Result found(PQexec(connection_, "SELECT coalesce(max(version), 0) FROM schema_migrations"));
        if (PQresultStatus(found) != PGRES_TUPLES_OK) throw StoreError(what + ": " + Message(connection_));
        const int version = std::stoi(Text(found, 0, 0));
        if (version > LatestVersion())
            throw StoreError("the district's database has schema version " + std::to_string(version) +
                             ", newer than the " + std::to_string(LatestVersion()) + " this program knows");
        if (version == LatestVersion()) {
            transaction.Commit();
            return;
        }
        for (const auto& migration : ResultMigrations()) {
            if (migration.version != version + 1) continue;
            Command(connection_, std::string(migration.sql),
                    what + " (step " + std::to_string(migration.version) + ")");
            const std::string number = std::to_string(migration.version);
            const std::string applied =
                FormatUtc(std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
            // Recorded in the same transaction as the step itself, so a failure undoes both and
            // the next start can try the step again.
            Run(connection_, "INSERT INTO schema_migrations (version, applied) VALUES ($1::integer, $2)",
                {number.c_str(), applied.c_str()}, what, PGRES_COMMAND_OK);
        }
        transaction.Commit();
    }
}

int PostgresStore::SchemaVersion()
{
    const Result found(PQexec(connection_, "SELECT coalesce(max(version), 0) FROM schema_migrations"));
    if (PQresultStatus(found) != PGRES_TUPLES_OK)
        throw StoreError("cannot read the district's schema: " + Message(connection_));
    return std::stoi(Text(found, 0, 0));
}

// Tells the state libpq last saw, without asking the server, so a dropped link shows only after
// some call has failed on it.
bool PostgresStore::Connected() const { return PQstatus(connection_) == CONNECTION_OK; }

bool PostgresStore::Add(const TestResult& result) { return AddAll(std::span(&result, 1)) == 1; }

std::size_t PostgresStore::AddAll(std::span<const TestResult> results)
{
    const std::string what = "cannot add results to the district's database";
    // Checked before the transaction opens, so one unfit result refuses the whole batch with
    // nothing written.
    for (const auto& result : results)
        if (const auto problem = ResultProblem(result)) throw StoreError("a result not kept: it needs " + *problem);
    Transaction transaction(connection_, what);
    std::size_t added = 0;
    for (const auto& r : results) {
        const std::string session = std::to_string(r.session);
        const std::string test = std::to_string(r.test);
        const std::string answers = AnswersText(r.answers);
        const std::string score = r.score ? std::to_string(*r.score) : "";
        const std::string outcome(OutcomeName(r.outcome));
        const std::string started = FormatUtc(r.started);
        const std::string ended = FormatUtc(r.ended);
        const Result inserted =
            Run(connection_,
                "INSERT INTO results (" + std::string(kColumns) +
                    ") VALUES ($1, $2, $3::bigint, $4, $5, $6::integer, $7, $8::integer, $9, $10, $11, $12)"
                    " ON CONFLICT (id) DO NOTHING",
                {r.id.c_str(), r.server.c_str(), session.c_str(), r.pupil.c_str(), r.schoolClass.c_str(), test.c_str(),
                 answers.c_str(), r.score ? score.c_str() : nullptr, r.grade.c_str(), outcome.c_str(), started.c_str(),
                 ended.c_str()},
                what, PGRES_COMMAND_OK);
        // A result whose id is already there changes no row, so it is neither counted nor
        // announced. Three results of which one is known return 2 and send two notices; adding the
        // same batch again returns 0.
        if (std::string_view(PQcmdTuples(inserted)) != "1") continue;
        ++added;
        // Told at the commit, to every server listening.
        Run(connection_, "SELECT pg_notify($1, $2)", {kResultsChannel, r.id.c_str()}, what);
    }
    transaction.Commit();
    return added;
}

std::vector<TestResult> PostgresStore::List(const ResultQuery& query)
{
    const std::string from = query.ended ? FormatUtc(query.ended->from) : "";
    const std::string before = query.ended ? FormatUtc(query.ended->before) : "";
    // LIMIT takes a signed bigint here, so a larger limit, such as 2^64 - 1, is cut to
    // 9223372036854775807 instead of failing the cast.
    const std::string limit = std::to_string(
        std::min<std::uint64_t>(query.limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    // A NULL parameter switches its condition off, so one statement serves every mix of filters.
    // The range takes in its start and leaves out its end, so neighbouring ranges share no result.
    // Times are compared as text, which follows time only while FormatUtc writes them in a form
    // that sorts that way; the id settles equal times.
    const Result rows =
        Run(connection_,
            "SELECT " + std::string(kColumns) +
                " FROM results WHERE ($1::text IS NULL OR class = $1) AND ($2::text IS NULL OR ended "
                ">= $2) AND ($3::text IS NULL OR ended < $3) ORDER BY ended DESC, id DESC LIMIT "
                "$4::bigint",
            {query.schoolClass ? query.schoolClass->c_str() : nullptr, query.ended ? from.c_str() : nullptr,
             query.ended ? before.c_str() : nullptr, limit.c_str()},
            "cannot list the results of the district's database");
    return ReadRows(rows);
}

void PostgresStore::ForEach(const std::function<void(const TestResult&)>& each)
{
    const Result rows = Run(connection_, "SELECT " + std::string(kColumns) + " FROM results ORDER BY ended, id", {},
                            "cannot read the results of the district's database");
    // The whole result is already in memory by now, so the callback may use this store's
    // connection. A damaged row throws after the earlier ones have been handed over.
    for (int row = 0; row < PQntuples(rows); ++row) each(ReadRow(rows, row));
}

std::optional<TestResult> PostgresStore::Find(const std::string& id)
{
    const Result rows = Run(connection_, "SELECT " + std::string(kColumns) + " FROM results WHERE id = $1",
                            {id.c_str()}, "cannot read a result of the district's database");
    if (PQntuples(rows) == 0) return std::nullopt;
    return ReadRow(rows, 0);
}

void PostgresStore::Seen(const ServerSeen& server, UtcTime now)
{
    const std::string seen = FormatUtc(now);
    Run(connection_,
        "INSERT INTO servers (name, address, seen) VALUES ($1, $2, $3)"
        " ON CONFLICT (name) DO UPDATE SET address = excluded.address, seen = excluded.seen",
        {server.name.c_str(), server.address.c_str(), seen.c_str()},
        "cannot note this server in the district's database", PGRES_COMMAND_OK);
}

std::vector<ServerSeen> PostgresStore::ServersSeenSince(UtcTime since)
{
    const std::string from = FormatUtc(since);
    const Result rows = Run(connection_, "SELECT name, address FROM servers WHERE seen >= $1 ORDER BY name",
                            {from.c_str()}, "cannot read the district's servers");
    std::vector<ServerSeen> servers;
    for (int row = 0; row < PQntuples(rows); ++row) servers.push_back({Text(rows, row, 0), Text(rows, row, 1)});
    return servers;
}

void PostgresStore::Listen()
{
    // LISTEN takes a name and no parameter, hence the joined string. An unquoted name is folded to
    // lower case while pg_notify uses its text as given, so kResultsChannel must be lower case for
    // the two to meet.
    Command(connection_, std::string("LISTEN ") + kResultsChannel, "cannot listen for the district's results");
}

int PostgresStore::Socket() const { return PQsocket(connection_); }

std::vector<std::string> PostgresStore::Notified()
{
    // Takes in whatever has arrived without waiting for more. Notices that came during another
    // command are already queued in libpq, and the loop drains them too, so a call while the
    // socket is quiet can still return ids.
    if (PQconsumeInput(connection_) == 0) throw StoreError("the district's database went: " + Message(connection_));
    std::vector<std::string> ids;
    while (PGnotify* notify = PQnotifies(connection_)) {
        ids.emplace_back(notify->extra);
        PQfreemem(notify);
    }
    return ids;
}

}  // namespace kvizor::web

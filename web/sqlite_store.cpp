/*
 * Keeps test results in one SQLite file inside a private data folder. Open takes a fixed path:
 * folder, file, connection, a read-only look at the schema, write-ahead log, migrations, then the
 * prepared statements; only after that is a store handed out. The public methods share one
 * connection and its prepared statements, so they take mutex_ before touching either. SQLite
 * failures become StoreError carrying SQLite's own message. Results also form a spool: NotHandedOn
 * gives those not yet passed on, and HandedOn marks them so that they are not given again.
 */
#include "web/sqlite_store.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kvizor::web {
namespace {

namespace fs = std::filesystem;

// How long a call waits for a lock held by another connection, such as another server on the same
// file, before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;
// ReadRow takes its columns by position, and the INSERT binds ?1 to ?12 by it too, so a change of
// order here must be made in ReadRow and Add as well.
constexpr std::string_view kColumns =
    "id, server, session, pupil, class, test, answers, score, grade, outcome, started, ended";

std::string Quoted(const fs::path& path) { return std::string(1, '"').append(path.string()).append(1, '"'); }

// db is null when SQLite could not even allocate a connection, so there is no handle to ask for a
// message. Call it straight after the failing call: the next call on the connection replaces the
// message.
[[noreturn]] void Fail(sqlite3* db, const std::string& what)
{
    throw StoreError(what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// Runs SQL that returns nothing of interest; sqlite3_exec accepts several statements in one
// string, stopping at the first that fails.
void Exec(sqlite3* db, const std::string& sql, const std::string& what)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return;
    // SQLite owns the message buffer, so the text is copied before it is freed, and the throw
    // comes last so that the buffer is not leaked.
    const std::string reason = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw StoreError(what + ": " + reason);
}

// For statements used once: finalized at the end of the scope, also when a step throws.
struct Finalized {
    sqlite3_stmt* statement = nullptr;
    ~Finalized() { sqlite3_finalize(statement); }
};

// A statement prepared for use again: given back ready, whatever way its use ends.
struct ResetAfter {
    sqlite3_stmt* statement;
    ~ResetAfter()
    {
        // The reset ends the statement's hold on the database. Clearing the bindings turns every
        // parameter back to NULL, which List relies on for filters left out and Add for a missing
        // score.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

sqlite3_stmt* PrepareOrFail(sqlite3* db, std::string_view sql, const std::string& what)
{
    sqlite3_stmt* statement = nullptr;
    // The length is passed, so sql need not end in NUL. The PERSISTENT flag tells SQLite that the
    // statement will be kept for long and used often.
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK)
        Fail(db, what);
    return statement;
}

// The one integer that a query gives, or nothing for no row or NULL.
std::optional<std::int64_t> QueryNumber(sqlite3* db, const std::string& sql, const std::string& what)
{
    Finalized query{PrepareOrFail(db, sql, what)};
    const int step = sqlite3_step(query.statement);
    if (step == SQLITE_DONE) return std::nullopt;
    if (step != SQLITE_ROW) Fail(db, what);
    // An aggregate such as max() over an empty table still gives one row, holding NULL, so that
    // case is told apart from the number 0.
    if (sqlite3_column_type(query.statement, 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(query.statement, 0);
}

// Counts on ResultMigrations being non-empty and in ascending order of version.
int LatestVersion() { return ResultMigrations().back().version; }

std::string NowUtc()
{
    return FormatUtc(std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()));
}

void BindText(sqlite3_stmt* statement, int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may pass temporaries such as
    // FormatUtc(...) that are gone before the step.
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The view points into SQLite's memory and holds only until the statement is stepped, reset or
// finalized, so callers must copy what they keep. NULL gives an empty view. The text is asked for
// before its byte count, since asking for it may convert the value.
std::string_view ColumnText(sqlite3_stmt* statement, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text != nullptr ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                           : std::string_view();
}

// Turns the current row into a result. Text that does not parse back into answers, outcome or
// times throws with the result's id, so one damaged row ends the whole reading instead of being
// left out.
TestResult ReadRow(sqlite3_stmt* row, const fs::path& file)
{
    TestResult result;
    result.id = ColumnText(row, 0);
    result.server = ColumnText(row, 1);
    result.session = sqlite3_column_int64(row, 2);
    result.pupil = ColumnText(row, 3);
    result.schoolClass = ColumnText(row, 4);
    result.test = sqlite3_column_int(row, 5);
    const auto answers = ParseAnswersText(ColumnText(row, 6));
    // NULL means no score, which differs from a score of 0, so the optional stays empty.
    if (sqlite3_column_type(row, 7) != SQLITE_NULL) result.score = sqlite3_column_int(row, 7);
    result.grade = ColumnText(row, 8);
    const auto outcome = OutcomeNamed(ColumnText(row, 9));
    const auto started = ParseUtc(ColumnText(row, 10));
    const auto ended = ParseUtc(ColumnText(row, 11));
    if (!answers || !outcome || !started || !ended)
        throw StoreError("the result " + result.id + " in " + Quoted(file) + " is damaged");
    result.answers = *answers;
    result.outcome = *outcome;
    result.started = *started;
    result.ended = *ended;
    return result;
}

// The folder as the caller names it, made private when it is made here.
void MakeFolder(const fs::path& folder)
{
    std::error_code error;
    if (fs::is_directory(folder, error)) return;
    if (fs::exists(folder, error)) throw StoreError("the data folder " + Quoted(folder) + " is not a folder");
    // Parents get the usual permissions; only the last folder is made with 0700. An error here is
    // not looked at, because mkdir below then fails and gives the reason.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
    // EEXIST is accepted because another process may have made the folder since the checks above.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw StoreError("cannot make the data folder " + Quoted(folder) + ": " + std::strerror(errno));
}

// The file made private when it is made here; an existing one must be SQLite's.
void MakeOrCheckFile(const fs::path& file)
{
    // O_EXCL makes creation and the test for existence one step, so the file has mode 0600 from
    // its first moment and an existing one is never truncated. O_NOFOLLOW refuses a symbolic link
    // as the last part of the path.
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        close(fd);
        return;
    }
    if (errno != EEXIST) throw StoreError("cannot make " + Quoted(file) + ": " + std::strerror(errno));
    const int existing = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (existing < 0) throw StoreError("cannot open " + Quoted(file) + ": " + std::strerror(errno));
    static constexpr char kMagic[] = "SQLite format 3";  // and its NUL: the first 16 bytes
    char header[sizeof kMagic] = {};
    const ssize_t got = read(existing, header, sizeof header);
    close(existing);
    if (got == 0) return;  // empty: SQLite takes it as a new database
    // The magic is 15 characters and a NUL, 16 bytes. A file of 5 bytes gives got = 5 and is
    // refused before its content matters.
    if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof header) != 0)
        throw StoreError(Quoted(file) + " is not an SQLite database; it is left as it is");
}

// The version of the schema that the database holds, reading only.
int FoundVersion(sqlite3* db, const fs::path& file)
{
    const std::string what = "cannot read " + Quoted(file);
    const auto tables = QueryNumber(db, "SELECT count(*) FROM sqlite_master", what);
    const auto ours =
        QueryNumber(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'", what);
    if (ours.value_or(0) == 0) {
        if (tables.value_or(0) != 0)
            throw StoreError(Quoted(file) + " holds another program's tables; it is left as it is");
        return 0;
    }
    const int version =
        static_cast<int>(QueryNumber(db, "SELECT max(version) FROM schema_migrations", what).value_or(0));
    if (version > LatestVersion())
        throw StoreError(Quoted(file) + " has schema version " + std::to_string(version) + ", newer than the " +
                         std::to_string(LatestVersion()) + " this program knows; it is left as it is");
    return version;
}

// Each step has its own transaction, together with the row that records it. If step 3 fails, steps
// 1 and 2 stay committed and the next start resumes at 3. A step's SQL must not begin or end a
// transaction itself.
void Migrate(sqlite3* db, const fs::path& file)
{
    const std::string what = "cannot bring the schema of " + Quoted(file) + " up to date";
    Exec(db, "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied TEXT NOT NULL)", what);
    for (const Migration& migration : ResultMigrations()) {
        // Each step once: another server on the same file may have run it meanwhile.
        Exec(db, "BEGIN IMMEDIATE", what);
        try {
            const auto done = QueryNumber(db, "SELECT max(version) FROM schema_migrations", what).value_or(0);
            if (done < migration.version) {
                Exec(db, std::string(migration.sql), what + " (step " + std::to_string(migration.version) + ")");
                Exec(db,
                     "INSERT INTO schema_migrations (version, applied) VALUES (" + std::to_string(migration.version) +
                         ", '" + NowUtc() + "')",
                     what);
            }
            Exec(db, "COMMIT", what);
        } catch (const StoreError&) {
            // The outcome of the rollback is ignored, so that the error that led here is the one
            // thrown.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

}  // namespace

std::unique_ptr<SqliteStore> SqliteStore::Open(const fs::path& folder)
{
    MakeFolder(folder);
    const fs::path file = folder / kFileName;
    MakeOrCheckFile(file);

    sqlite3* db = nullptr;
    // No CREATE flag: MakeOrCheckFile has already made the file with its permissions. NOMUTEX
    // leaves out SQLite's own lock on the connection, which makes mutex_ in the methods necessary.
    const int opened =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually gives a handle even when opening fails. The store owns it before the check,
    // and Fail reads the message before unwinding closes it.
    std::unique_ptr<SqliteStore> store(new SqliteStore(db, file));  // closes the connection on every way out
    if (opened != SQLITE_OK) Fail(db, "cannot open " + Quoted(file));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);

    // Nothing is written before the file is known to be this program's, of a version it knows.
    FoundVersion(db, file);
    const std::string what = "cannot set up " + Quoted(file);
    {
        Finalized journal{PrepareOrFail(db, "PRAGMA journal_mode = WAL", what)};
        if (sqlite3_step(journal.statement) != SQLITE_ROW) Fail(db, what);
        if (ColumnText(journal.statement, 0) != "wal") throw StoreError(what + ": it takes no write-ahead log");
    }
    // With a write-ahead log, NORMAL does not sync at each commit: a power cut may lose the latest
    // commits but does not corrupt the database.
    Exec(db, "PRAGMA synchronous = NORMAL", what);
    Migrate(db, file);
    // Must follow Migrate, since preparing a statement fails when its tables do not exist.
    store->Prepare();
    return store;
}

SqliteStore::SqliteStore(sqlite3* db, fs::path file) : db_(db), file_(std::move(file)) {}

SqliteStore::~SqliteStore()
{
    // Statements go before the connection: sqlite3_close_v2 keeps a connection open as long as one
    // of its statements is left.
    sqlite3_finalize(insert_);
    sqlite3_finalize(list_);
    sqlite3_finalize(all_);
    sqlite3_finalize(notHandedOn_);
    sqlite3_finalize(handedOn_);
    sqlite3_close_v2(db_);
}

void SqliteStore::Prepare()
{
    const std::string what = "cannot prepare the statements on " + Quoted(file_);
    insert_ =
        PrepareOrFail(db_,
                      "INSERT INTO results (" + std::string(kColumns) +
                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT (id) DO NOTHING",
                      what);
    // A NULL parameter switches its condition off. The range takes in ?2 and leaves out ?3, so
    // adjoining ranges share no result. Times are compared as text, which needs FormatUtc to write
    // them so that they sort by time. The id settles the order of equal times.
    list_ = PrepareOrFail(db_,
                          "SELECT " + std::string(kColumns) +
                              " FROM results WHERE (?1 IS NULL OR class = ?1) AND (?2 IS NULL OR ended >= ?2)"
                              " AND (?3 IS NULL OR ended < ?3) ORDER BY ended DESC, id DESC LIMIT ?4",
                          what);
    all_ = PrepareOrFail(db_, "SELECT " + std::string(kColumns) + " FROM results ORDER BY ended, id", what);
    notHandedOn_ = PrepareOrFail(db_,
                                 "SELECT " + std::string(kColumns) +
                                     " FROM results WHERE id NOT IN (SELECT id FROM handed_on) ORDER BY ended, id"
                                     " LIMIT ?1",
                                 what);
    handedOn_ = PrepareOrFail(db_, "INSERT INTO handed_on (id) VALUES (?1) ON CONFLICT (id) DO NOTHING", what);
}

// Oldest first. The rows stay in the spool until HandedOn names them, so a caller that fails in
// between gets the same ones again.
std::vector<TestResult> SqliteStore::NotHandedOn(std::size_t limit)
{
    const std::lock_guard lock(mutex_);
    // Declared after the lock, so it is destroyed first: the statement is reset while mutex_ is
    // still held. The other methods keep the same order.
    ResetAfter reset{notHandedOn_};
    const auto most = static_cast<std::uint64_t>(std::numeric_limits<sqlite3_int64>::max());
    // A size_t above the signed maximum would turn negative in the cast, and SQLite reads a
    // negative LIMIT as none; it is cut to the maximum first.
    sqlite3_bind_int64(notHandedOn_, 1, static_cast<sqlite3_int64>(std::min<std::uint64_t>(limit, most)));
    std::vector<TestResult> results;
    int step;
    while ((step = sqlite3_step(notHandedOn_)) == SQLITE_ROW) results.push_back(ReadRow(notHandedOn_, file_));
    if (step != SQLITE_DONE) Fail(db_, "cannot read the spool of " + Quoted(file_));
    return results;
}

// All ids are noted or none. An id noted before is passed over without error, so the same list can
// be given twice.
void SqliteStore::HandedOn(const std::vector<std::string>& ids)
{
    const std::lock_guard lock(mutex_);
    const std::string what = "cannot note the results handed on in " + Quoted(file_);
    Exec(db_, "BEGIN IMMEDIATE", what);
    try {
        for (const auto& id : ids) {
            // Inside the loop, so that the statement is reset before the next id is bound and
            // before COMMIT.
            ResetAfter reset{handedOn_};
            BindText(handedOn_, 1, id);
            if (sqlite3_step(handedOn_) != SQLITE_DONE) Fail(db_, what);
        }
        Exec(db_, "COMMIT", what);
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Returns true for a new result and false when its id is already there; the kept row is then left
// unchanged. A result that ResultProblem objects to throws before the lock is taken.
bool SqliteStore::Add(const TestResult& result)
{
    if (const auto problem = ResultProblem(result)) throw StoreError("a result not kept: it needs " + *problem);
    const std::lock_guard lock(mutex_);
    ResetAfter reset{insert_};
    BindText(insert_, 1, result.id);
    BindText(insert_, 2, result.server);
    sqlite3_bind_int64(insert_, 3, result.session);
    BindText(insert_, 4, result.pupil);
    BindText(insert_, 5, result.schoolClass);
    sqlite3_bind_int(insert_, 6, result.test);
    BindText(insert_, 7, AnswersText(result.answers));
    if (result.score) sqlite3_bind_int(insert_, 8, *result.score);
    BindText(insert_, 9, result.grade);
    BindText(insert_, 10, OutcomeName(result.outcome));
    BindText(insert_, 11, FormatUtc(result.started));
    BindText(insert_, 12, FormatUtc(result.ended));
    if (sqlite3_step(insert_) != SQLITE_DONE) Fail(db_, "cannot add the result " + result.id + " to " + Quoted(file_));
    // The count belongs to the connection, so it is read while the lock is still held. A conflict
    // on id leaves it at 0.
    return sqlite3_changes(db_) > 0;
}

// Newest first, up to query.limit. A filter that is not set stays unbound and so matches
// everything.
std::vector<TestResult> SqliteStore::List(const ResultQuery& query)
{
    const std::lock_guard lock(mutex_);
    ResetAfter reset{list_};
    if (query.schoolClass) BindText(list_, 1, *query.schoolClass);
    if (query.ended) {
        BindText(list_, 2, FormatUtc(query.ended->from));
        BindText(list_, 3, FormatUtc(query.ended->before));
    }
    const auto most = static_cast<std::uint64_t>(std::numeric_limits<sqlite3_int64>::max());
    sqlite3_bind_int64(list_, 4, static_cast<sqlite3_int64>(std::min<std::uint64_t>(query.limit, most)));
    std::vector<TestResult> results;
    int step;
    while ((step = sqlite3_step(list_)) == SQLITE_ROW) results.push_back(ReadRow(list_, file_));
    if (step != SQLITE_DONE) Fail(db_, "cannot list the results of " + Quoted(file_));
    return results;
}

// Oldest first, one row in memory at a time. The callback runs under mutex_, so other calls on the
// store wait for the whole walk, and the callback must not call the store itself. What it throws
// passes through, with the statement reset and the lock released.
void SqliteStore::ForEach(const std::function<void(const TestResult&)>& each)
{
    const std::lock_guard lock(mutex_);
    ResetAfter reset{all_};
    int step;
    while ((step = sqlite3_step(all_)) == SQLITE_ROW) each(ReadRow(all_, file_));
    if (step != SQLITE_DONE) Fail(db_, "cannot read the results of " + Quoted(file_));
}

// Asks the database rather than LatestVersion(), and gives 0 when no step is recorded.
int SqliteStore::SchemaVersion()
{
    const std::lock_guard lock(mutex_);
    return static_cast<int>(
        QueryNumber(db_, "SELECT max(version) FROM schema_migrations", "cannot read " + Quoted(file_)).value_or(0));
}

}  // namespace kvizor::web

// The class's results in their SQLite file: the schema made and brought up to date,
// results added, listed, filtered and exported, kept once, kept through a SIGKILL, and
// a file that is not the store's left alone.
#include "web/result_store.hpp"
#include "web/sqlite_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kvizor::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;
using namespace std::string_literals;

class DataFolder {
public:
    // The process id keeps test programs running side by side apart, and the counter does so for
    // tests within one process. Anything left under the same name by a killed run is removed, and
    // the folder is not created again: Open has to make it. Tests that plant a file first call
    // create_directories themselves.
    DataFolder()
        : path_(fs::temp_directory_path() /
                ("kvizor-results-" + std::to_string(getpid()) + "-" + std::to_string(++count_)))
    {
        fs::remove_all(path_);
    }
    ~DataFolder() { fs::remove_all(path_); }
    const fs::path& Path() const { return path_; }
    fs::path File() const { return path_ / SqliteStore::kFileName; }

private:
    static inline int count_ = 0;
    fs::path path_;
};

// The parts are added to midnight as plain durations, so millis may run past one second: 8, 15,
// 30250 means 08:15:30.250. That is how tests give seconds without a parameter of their own.
UtcTime At(int year, unsigned month, unsigned day, int hour, int minute, int millis = 0)
{
    return sys_days(year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)}) +
           hours(hour) + minutes(minute) + milliseconds(millis);
}

// A result the store accepts as it is. The start is derived from the end, five minutes earlier, so
// an end of 09:00 also fixes 08:55 as the start that the export test expects.
TestResult Finished(std::string id, std::string pupil, std::string schoolClass, UtcTime ended)
{
    TestResult r;
    r.id = std::move(id);
    r.server = "school-2790";
    r.session = 7;
    r.pupil = std::move(pupil);
    r.schoolClass = std::move(schoolClass);
    r.test = 10;
    r.answers = {2, 7, 5, -3, 4};
    r.score = 3;
    r.grade = "УДОВЛЕТВОРИТЕЛЬНО";
    r.outcome = Outcome::Finished;
    r.started = ended - 5min;
    r.ended = ended;
    return r;
}

// Score and grade are emptied because Add refuses a score on a test that did not finish. The class
// is fixed at 7Б, and the filter cases of the listing test count on that.
TestResult Stopped(std::string id, Outcome outcome, std::vector<std::int32_t> answers, UtcTime ended)
{
    TestResult r = Finished(std::move(id), "Петров", "7Б", ended);
    r.outcome = outcome;
    r.answers = std::move(answers);
    r.score.reset();
    r.grade.clear();
    return r;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The database opened directly, for what the store does not show.
class Direct {
public:
    // SQLite creates a missing file here but not a missing folder, so the folder must exist before
    // a test builds a database by hand.
    explicit Direct(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK); }
    ~Direct() { sqlite3_close(db_); }
    void Exec(const std::string& sql)
    {
        char* message = nullptr;
        // The message is streamed only when the check fails, and within this statement, so it is
        // still allocated when read. sqlite3_free accepts null, which is what success leaves.
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << sql << ": " << (message ? message : "");
        sqlite3_free(message);
    }
    // Reads the first column of each row as text, so integer versions compare with std::to_string
    // and an SQL NULL becomes the word NULL. If the statement does not compile it stays null,
    // stepping it gives an error code instead of a row, and the result is empty.
    std::vector<std::string> Column(const std::string& sql)
    {
        std::vector<std::string> values;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            // SQLite owns the text and may drop it at the next step, so it is copied at once.
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(statement);
        return values;
    }

private:
    sqlite3* db_ = nullptr;
};

// Keeps the order of the results, so comparing ids checks the sorting as well as the selection.
std::vector<std::string> Ids(const std::vector<TestResult>& results)
{
    std::vector<std::string> ids;
    for (const auto& r : results) ids.push_back(r.id);
    return ids;
}

TEST(ResultTimes, AreIso8601InUtcWithMillisecondsAndReadBackStrictly)
{
    EXPECT_EQ(FormatUtc(At(2025, 3, 1, 8, 15, 30250)), "2025-03-01T08:15:30.250Z");
    EXPECT_EQ(FormatUtc(UtcTime{}), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(ParseUtc("2025-03-01T08:15:30.250Z"), At(2025, 3, 1, 8, 15, 30250));
    // Each string breaks one rule: no milliseconds, a space for the T, a day that February lacks,
    // hour 24, no Z, and an offset in place of the Z.
    for (const char* bad : {"2025-03-01T08:15:30Z", "2025-03-01 08:15:30.250Z", "2025-02-30T08:15:30.250Z",
                            "2025-03-01T24:00:00.000Z", "2025-03-01T08:15:30.250", "2025-03-01T08:15:30.250+03"})
        EXPECT_FALSE(ParseUtc(bad)) << bad;
    // A school day at UTC+3 begins at 21:00 UTC the day before.
    const TimeRange day = Day(year_month_day{2025y, March, 1d}, 3h);
    EXPECT_EQ(FormatUtc(day.from), "2025-02-28T21:00:00.000Z");
    // The range ends at the very instant the next day begins, so neighbouring days leave no gap
    // between them.
    EXPECT_EQ(FormatUtc(day.before), "2025-03-01T21:00:00.000Z");
}

TEST(ResultIds, AreRandom128BitHex)
{
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewResultId();
        // Thirty-two hex digits of four bits each make the 128 bits. With that many, a repeat
        // among a thousand ids is so unlikely that one would point to the generator.
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(SqliteStore, AnEmptyFolderGetsThePrivateFileAndTheWholeSchemaOnceOnly)
{
    DataFolder data;
    // Under this mask ordinary creation would give 0644 for a file and 0755 for a folder, so the
    // stricter modes checked below must come from the store. The mask belongs to the whole
    // process, hence it is put back afterwards.
    const auto oldMask = umask(022);
    {
        auto store = SqliteStore::Open(data.Path());
        EXPECT_EQ(store->SchemaVersion(), ResultMigrations().back().version);
        // The write comes before the permission checks, and the store stays open through them:
        // SQLite removes the -wal and -shm files when the last connection closes cleanly.
        EXPECT_TRUE(store->Add(Finished(NewResultId(), "Иванова", "7Б", At(2025, 3, 1, 9, 0))));
        // The log and its index take the file's permissions.
        for (const auto& path :
             {data.File(), fs::path(data.File().string() + "-wal"), fs::path(data.File().string() + "-shm")}) {
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        }
        struct stat folder {};
        ASSERT_EQ(stat(data.Path().c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
    }
    umask(oldMask);
    {
        // A second Open must find the schema complete and leave the stored result in place.
        auto again = SqliteStore::Open(data.Path());
        EXPECT_EQ(again->SchemaVersion(), ResultMigrations().back().version);
        EXPECT_EQ(again->List({}).size(), 1u);
    }
    Direct db(data.File());
    std::vector<std::string> versions;
    for (const auto& m : ResultMigrations()) versions.push_back(std::to_string(m.version));
    // The list must match exactly, so a migration skipped or recorded under a wrong number fails
    // here.
    EXPECT_EQ(db.Column("SELECT version FROM schema_migrations ORDER BY version"), versions);
    // WAL mode is recorded in the database file itself, so a new connection that never asked for
    // it still reports it.
    EXPECT_EQ(db.Column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST(SqliteStore, ADatabaseOfAnOlderSchemaIsBroughtUpToDateWithItsResultsKept)
{
    DataFolder data;
    fs::create_directories(data.Path());
    // Must equal the row inserted by hand below: an end of 10:00:00.125 gives a start of
    // 09:55:00.125. The 125 milliseconds show that fractions survive the upgrade.
    const TestResult kept = Finished("old-1", "Сидоров", "8А", At(2025, 2, 1, 10, 0, 125));
    {
        Direct db(data.File());
        db.Exec("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied TEXT NOT NULL)");
        // Only the first migration is applied and recorded, which leaves a database at version 1
        // for Open to bring forward.
        db.Exec(std::string(ResultMigrations()[0].sql));
        db.Exec("INSERT INTO schema_migrations VALUES (1, '2025-01-01T00:00:00.000Z')");
        // No column names are given, so the values follow the column order of the first migration.
        // The inner scope then closes this connection before the store opens the file.
        db.Exec("INSERT INTO results VALUES ('old-1', 'school-2790', 7, 'Сидоров', '8А', 10, '2,7,5,-3,4', 3, "
                "'УДОВЛЕТВОРИТЕЛЬНО', 'finished', '2025-02-01T09:55:00.125Z', '2025-02-01T10:00:00.125Z')");
    }
    auto store = SqliteStore::Open(data.Path());
    EXPECT_EQ(store->SchemaVersion(), ResultMigrations().back().version);
    EXPECT_EQ(store->List({}), std::vector<TestResult>{kept});
    Direct db(data.File());
    // Listing would return the same rows without an index, so a missing one would show only in
    // SQLite's own catalogue.
    EXPECT_EQ(
        db.Column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'results_by_%' ORDER BY name"),
        (std::vector<std::string>{"results_by_class", "results_by_end"}));
}

TEST(SqliteStore, ListsTheNewestFirstByClassAndByDayWithALimit)
{
    DataFolder data;
    auto store = SqliteStore::Open(data.Path());
    // The ends sit on the edges of 1 March at UTC+3, which runs from 21:00 UTC on 28 February to
    // 21:00 UTC on 1 March. "e" is one millisecond too early for it and "f" falls within its last
    // millisecond.
    const std::vector<TestResult> results = {
        Finished("a", "Иванова", "7Б", At(2025, 3, 1, 9, 0)),
        Finished("b", "Петров", "7А", At(2025, 3, 1, 9, 5)),
        Stopped("c", Outcome::Break, {}, At(2025, 3, 1, 9, 10)),
        Stopped("d", Outcome::Error106, {2, 3}, At(2025, 3, 2, 8, 0)),
        Stopped("e", Outcome::EndedWithoutResult, {1}, At(2025, 2, 28, 20, 59, 59999)),  // 23:59:59.999 at UTC+3
        Finished("f", "Без класса", "", At(2025, 3, 1, 20, 59, 59999)),
        Finished("g", "Тот же миг", "7Б", At(2025, 3, 1, 9, 0)),  // the same end as "a": by id then
    };
    for (const auto& r : results) EXPECT_TRUE(store->Add(r)) << r.id;
    const auto byClass = [](std::string c) { return ResultQuery{std::move(c), std::nullopt, 100}; };
    const TimeRange march1 = Day(year_month_day{2025y, March, 1d}, 3h);
    struct Case {
        ResultQuery query;
        std::vector<std::string> ids;
    };
    // Equal ends go by descending id, so "g" comes before "a". No class means no filter, while an
    // empty class picks only results without one, here "f". The limit cuts after sorting, so 2
    // gives "d" and "f", and 0 gives nothing rather than everything.
    const std::vector<Case> cases = {
        {{}, {"d", "f", "c", "b", "g", "a", "e"}},
        {byClass("7Б"), {"d", "c", "g", "a", "e"}},
        {byClass(""), {"f"}},
        {byClass("7В"), {}},
        {{std::nullopt, march1, 100}, {"f", "c", "b", "g", "a"}},
        {{"7Б", march1, 100}, {"c", "g", "a"}},
        {{std::nullopt, std::nullopt, 2}, {"d", "f"}},
        {{std::nullopt, std::nullopt, 0}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Ids(store->List(c.query)), c.ids);
    // Every field comes back as it went in.
    for (const auto& r : results) {
        // Whole results are compared, so a field lost or altered on the way through the database
        // fails even where the ids were right.
        const auto listed = store->List({});
        EXPECT_NE(std::find(listed.begin(), listed.end(), r), listed.end()) << r.id;
    }
}

TEST(SqliteStore, AResultAddedTwiceIsKeptOnceAsFirstWritten)
{
    DataFolder data;
    auto store = SqliteStore::Open(data.Path());
    const TestResult first = Finished("same", "Иванова", "7Б", At(2025, 3, 1, 9, 0));
    TestResult second = first;
    // Only the pupil differs, so the final listing tells which of the two was kept.
    second.pupil = "Другая";
    EXPECT_TRUE(store->Add(first));
    EXPECT_FALSE(store->Add(second));
    // A second store on the same file, opened while the first is still open, must refuse the id
    // too. The check therefore cannot rest on what one store object remembers.
    EXPECT_FALSE(SqliteStore::Open(data.Path())->Add(first));
    EXPECT_EQ(store->List({}), std::vector<TestResult>{first});
}

TEST(SqliteStore, AResultThatNoStoreCouldKeepIsRefusedWithItsReason)
{
    DataFolder data;
    auto store = SqliteStore::Open(data.Path());
    const UtcTime at = At(2025, 3, 1, 9, 0);
    std::vector<std::pair<std::string, TestResult>> cases;
    // Starts from a valid result with a fresh id and changes one thing, so the refusal can have no
    // other cause. The first argument is a piece of the message that the error must contain.
    const auto add = [&](std::string why, auto change) {
        TestResult r = Finished(NewResultId(), "Иванова", "7Б", at);
        change(r);
        cases.emplace_back(std::move(why), std::move(r));
    };
    add("an id", [](TestResult& r) { r.id.clear(); });
    add("a test", [](TestResult& r) { r.test = 0; });
    add("five answers", [](TestResult& r) { r.answers = {1, 2, 3, 4, 5, 6}; });
    add("a score", [](TestResult& r) { r.score = 6; });
    add("a score", [](TestResult& r) { r.score.reset(); });
    // The score of the finished result is left in place, and that is what makes this one invalid.
    add("no score", [](TestResult& r) { r.outcome = Outcome::Break; });
    add("UTF-8", [](TestResult& r) { r.pupil = "\xcf\xe5\xf2\xf0\xee\xe2"; });  // code page 1251
    // The s suffix keeps the zero byte and what follows it. Without it the literal would end at
    // "7", a valid class, and nothing would be refused.
    add("UTF-8", [](TestResult& r) { r.schoolClass = "7\0Б"s; });
    for (const auto& [why, result] : cases) {
        try {
            // A return value of false would not do: the test demands a StoreError, and any other
            // exception escapes the catch and fails it.
            store->Add(result);
            ADD_FAILURE() << "kept, though it needs " << why;
        } catch (const StoreError& error) {
            EXPECT_NE(std::string(error.what()).find(why), std::string::npos) << error.what();
        }
    }
    EXPECT_TRUE(store->List({}).empty());
}

// A reader of RFC 4180, to read the export back.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text)
{
    // Begins with one empty row, and each CRLF opens another. After a well-formed text the last
    // row is therefore an empty extra, checked and dropped at the end.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    // Stays true after a closing quote, so a quote opens a quoted field only at its very start.
    // One that turns up later, outside quotes, reaches the check below.
    bool fieldStarted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Two quotes in a row inside a quoted field stand for one, so the next character is
            // looked at before the field is closed: "a""b" reads as a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && !fieldStarted) {
            quoted = fieldStarted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
            fieldStarted = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(field);
            field.clear();
            fieldStarted = false;
            rows.emplace_back();
            ++i;
        } else {
            EXPECT_NE(c, '"') << "a quote inside an unquoted field";
            EXPECT_NE(c, '\n') << "a bare line feed outside quotes";
            field += c;
            fieldStarted = true;
        }
    }
    EXPECT_FALSE(quoted) << "the export ends inside quotes";
    // Text after the last CRLF would still be waiting in the field or the row, so both must be
    // empty.
    EXPECT_TRUE(rows.back().empty() && field.empty()) << "the last line has no CRLF";
    rows.pop_back();
    return rows;
}

TEST(ResultExport, IsCsvWithAwkwardNamesQuotedAndFormulasDisarmed)
{
    DataFolder data;
    auto store = SqliteStore::Open(data.Path());
    struct Name {
        std::string typed;
        std::string exported;
    };
    // An apostrophe goes in front of a name that begins with =, +, -, @ or a tab. An equals sign
    // further on, as in a=b, changes nothing, and quotes, commas and line breaks come back as
    // typed.
    const std::vector<Name> names = {
        {"Иванова Мария", "Иванова Мария"},
        {"O\"Brien \"Jr\"", "O\"Brien \"Jr\""},
        {"Smith, John", "Smith, John"},
        {"two\nlines", "two\nlines"},
        {"cr\r\nlf", "cr\r\nlf"},
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tTab", "'\tTab"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The minute grows with the index, so the order of adding is also the order of ends. The
        // class holds a comma, quotes and an equals sign that is not its first character, so it
        // needs quoting but no apostrophe.
        TestResult r = Finished("id" + std::to_string(i), names[i].typed, "7Б, \"=гр\"", At(2025, 3, 1, 9, int(i)));
        if (i == 1) {
            r.outcome = Outcome::Break;
            r.answers.clear();
            r.score.reset();
            r.grade.clear();
        }
        ASSERT_TRUE(store->Add(r));
    }
    std::ostringstream out;
    WriteCsv(out, *store);
    const auto rows = ReadCsv(out.str());
    ASSERT_EQ(rows.size(), names.size() + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"pupil", "class", "test", "score", "grade", "ended", "answers",
                                                 "outcome", "started", "server", "session", "id"}));
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Row 0 is the header, so result i is in row i + 1. The export runs oldest first here, the
        // reverse of List.
        const auto& row = rows[i + 1];
        ASSERT_EQ(row.size(), 12u) << i;
        EXPECT_EQ(row[0], names[i].exported);
        EXPECT_EQ(row[1], "7Б, \"=гр\"");
        EXPECT_EQ(row[11], "id" + std::to_string(i));
    }
    // The answers are joined by commas into one field, which therefore has to be quoted in the
    // file to keep the row at twelve fields.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Иванова Мария", "7Б, \"=гр\"", "10", "3", "УДОВЛЕТВОРИТЕЛЬНО",
                                                 "2025-03-01T09:00:00.000Z", "2,7,5,-3,4", "finished",
                                                 "2025-03-01T08:55:00.000Z", "school-2790", "7", "id0"}));
    // A test that did not finish: no score, no grade.
    EXPECT_EQ(std::vector(rows[2].begin() + 2, rows[2].begin() + 8),
              (std::vector<std::string>{"10", "", "", "2025-03-01T09:01:00.000Z", "", "break"}));
}

// A child adds results one after another and says each id once its Add has returned;
// it is killed the moment the parent hears one, maybe in the middle of the next.
TEST(SqliteStore, EveryResultWhoseAddReturnedIsThereAfterASigkill)
{
    DataFolder data;
    // This store is a temporary and closes at once, so no SQLite connection is open in the parent
    // when it forks. SQLite does not allow a connection to be carried across a fork.
    SqliteStore::Open(data.Path());  // the schema made beforehand: each child only adds
    constexpr int kRounds = 200;
    std::vector<std::string> told;
    // One deadline covers all the rounds together. It uses the steady clock, which a change of the
    // system time does not move.
    const auto deadline = steady_clock::now() + 60s;
    for (int round = 0; round < kRounds; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            try {
                auto store = SqliteStore::Open(data.Path());
                // The loop has no end: the child leaves through _exit or the signal. _exit skips
                // destructors and exit handlers, so the copied test program does not clean up or
                // report on the parent's behalf.
                for (int n = 0;; ++n) {
                    const std::string id = "r" + std::to_string(round) + "-" + std::to_string(n);
                    store->Add(Finished(id, "Ученик " + id, "7Б", At(2025, 3, 1, 9, 0, round * 100 + n)));
                    const std::string line = id + "\n";
                    // Written only after Add has returned, so an id in the pipe is a promise that
                    // its result is stored. Swapping the two would make the test report losses
                    // that are none.
                    if (write(pipeFds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
                }
            } catch (...) {
                _exit(2);
            }
        }
        // With the parent's copy of the write end closed, read returns 0 once the child is gone.
        // While it stayed open, a child that died early would never show as the end of the pipe.
        close(pipeFds[1]);
        std::string heard;
        while (heard.find('\n') == std::string::npos) {
            pollfd p{pipeFds[0], POLLIN, 0};
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            ASSERT_GT(left, 0) << "round " << round << ": no add returned in time";
            ASSERT_GE(poll(&p, 1, static_cast<int>(left)), 0);
            char buffer[256];
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            // An end of file leaves the loop without a complete line. The status check below then
            // tells what happened: exit code 2 for an exception, 3 for a failed write.
            if (n <= 0) break;
            heard.append(buffer, static_cast<std::size_t>(n));
        }
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so its file locks are released before the next
        // round opens the database.
        waitpid(child, &status, 0);
        close(pipeFds[0]);
        // Death by SIGKILL is required. A child that ended by itself would not have tested the
        // interruption.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << ": status " << status;
        // Whatever it told, line by line, before it was killed.
        std::istringstream lines(heard);
        // A last piece without its line feed ends the stream and is left out: "r0-0\nr0-" counts
        // r0-0 alone.
        for (std::string id; std::getline(lines, id);)
            if (!lines.eof()) told.push_back(id);
        ASSERT_FALSE(told.empty());
    }
    // Opening now must also recover whatever the last killed child left in the log.
    auto store = SqliteStore::Open(data.Path());
    std::set<std::string> kept;
    store->ForEach([&kept](const TestResult& r) { kept.insert(r.id); });
    // Checked in one direction only: a result may be stored although its child was killed before
    // it could say so, but none that was announced may be absent.
    for (const auto& id : told) EXPECT_TRUE(kept.count(id)) << id << " lost";
    EXPECT_GE(told.size(), static_cast<std::size_t>(kRounds));
    Direct db(data.File());
    // SQLite answers with the single row "ok" when it finds no damage, and with a row for each
    // problem otherwise.
    EXPECT_EQ(db.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST(SqliteStore, AFileThatIsNotTheStoresIsRefusedClearlyAndLeftAsItIs)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"not SQLite", [](const fs::path& file) { std::ofstream(file) << "pupil,score\nИванова,5\n"; },
         "is not an SQLite database"},
        {"a short file", [](const fs::path& file) { std::ofstream(file) << "SQLite"; }, "is not an SQLite database"},
        {"a newer schema",
         [](const fs::path& file) {
             Direct db(file);
             db.Exec("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied TEXT NOT NULL)");
             // Versions 1 and 2 are present beside 99, so the highest recorded version has to
             // decide, and the message must name it.
             db.Exec("INSERT INTO schema_migrations VALUES (1, 'x'), (2, 'x'), (99, 'x')");
         },
         "has schema version 99, newer than the " + std::to_string(ResultMigrations().back().version) +
             " this program knows"},
        {"another program's database",
         [](const fs::path& file) {
             // The connection closes when the lambda returns, so the file has its final bytes
             // before the test takes its copy.
             Direct db(file);
             db.Exec("CREATE TABLE marks (pupil TEXT, mark INTEGER)");
         },
         "holds another program's tables"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataFolder data;
        fs::create_directories(data.Path());
        c.make(data.File());
        const std::string before = ReadAll(data.File());
        try {
            SqliteStore::Open(data.Path());
            ADD_FAILURE() << "opened";
        } catch (const StoreError& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(c.said), std::string::npos) << what;
            // The message must carry the full path, so that whoever reads it knows which file to
            // move or restore.
            EXPECT_NE(what.find(data.File().string()), std::string::npos) << what;
        }
        // Turning on WAL mode rewrites part of a database's header, so an Open that did this
        // before deciding to refuse would show up as changed bytes.
        EXPECT_EQ(ReadAll(data.File()), before);
        EXPECT_FALSE(fs::exists(data.File().string() + "-wal"));
    }
}

}  // namespace
}  // namespace kvizor::web

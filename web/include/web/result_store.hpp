// The class's gradebook: one record for each test a pupil ended on kvizor-web, behind
// one interface that each store implements (SQLite now, sqlite_store.hpp; a shared
// database server later, with the SQLite file as the spool of what it has not taken
// yet). Every record carries an id made by the server, so that a result written twice,
// to the spool and again, is kept once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvizor::web {

using UtcTime = std::chrono::sys_time<std::chrono::milliseconds>;

// ISO 8601 in UTC with milliseconds, "2025-03-01T08:15:30.250Z": the form stored, which
// sorts as the times do.
std::string FormatUtc(UtcTime time);
std::optional<UtcTime> ParseUtc(std::string_view text);

enum class Outcome : std::uint8_t {
    Finished,            // the result was shown
    Break,               // stopped by Ctrl-Break
    Error106,            // stopped by a malformed number
    EndedWithoutResult,  // the program ended without a word (killed, or its session closed)
};
std::string_view OutcomeName(Outcome outcome);  // "finished", "break", "error106", "ended-without-result"
std::optional<Outcome> OutcomeNamed(std::string_view name);

struct TestResult {
    std::string id;      // unique, from the server (NewResultId)
    std::string server;  // the server that ran the session
    std::int64_t session = 0;
    std::string pupil;
    std::string schoolClass;            // may be empty
    int test = 0;                       // 1 to 10
    std::vector<std::int32_t> answers;  // 0 to 5, question by question
    std::optional<int> score;           // 0 to 5; none for a test that did not finish
    std::string grade;                  // the grade's word; empty for a test that did not finish
    Outcome outcome = Outcome::Finished;
    UtcTime started{};
    UtcTime ended{};
    friend bool operator==(const TestResult&, const TestResult&) = default;
};

// The answers as stored: the decimals joined by commas, "" for none.
std::string AnswersText(const std::vector<std::int32_t>& answers);
std::optional<std::vector<std::int32_t>> ParseAnswersText(std::string_view text);

// What is wrong with a result that no store takes, or nothing.
std::optional<std::string> ResultProblem(const TestResult& result);

// 128 random bits as 32 lowercase hexadecimal digits.
std::string NewResultId();

struct TimeRange {
    UtcTime from;    // at or after
    UtcTime before;  // and before
};
// A calendar day on a clock `utcOffset` ahead of UTC (the school's), as a range of UTC times.
TimeRange Day(std::chrono::year_month_day day, std::chrono::minutes utcOffset = {});

struct ResultQuery {
    std::optional<std::string> schoolClass;  // this class only ("" for pupils given none)
    std::optional<TimeRange> ended;          // ended within
    std::size_t limit = 100;
};

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The schema as numbered steps, each run once, in order, in a transaction of its own;
// the versions run are kept in the table schema_migrations. Plain SQL that a database
// server's store can share.
struct Migration {
    int version;
    std::string_view sql;
};
std::span<const Migration> ResultMigrations();

class ResultStore {
public:
    virtual ~ResultStore() = default;

    // Adds the result, written for good when the call returns. False when one with its
    // id is kept already, which stays as it was. Throws StoreError.
    virtual bool Add(const TestResult& result) = 0;
    // The newest first (by their end, then id), as the query asks. Throws StoreError.
    virtual std::vector<TestResult> List(const ResultQuery& query) = 0;
    // Every result, the oldest first, one at a time: for the export. Throws StoreError.
    virtual void ForEach(const std::function<void(const TestResult&)>& each) = 0;
};

// The export as CSV (RFC 4180: CRLF line ends; a field with a comma, a quote, CR or LF
// quoted, its quotes doubled), a first line naming the columns. A name of a pupil or a
// class that begins with = + - @, a tab or CR gets a leading ', deliberately, so that a
// spreadsheet shows it as text instead of running it as a formula.
inline constexpr std::array<std::string_view, 12> kCsvColumns = {
    "pupil", "class", "test", "score", "grade", "ended", "answers", "outcome", "started", "server", "session", "id"};
void WriteCsvHeader(std::ostream& out);
void WriteCsvRow(std::ostream& out, const TestResult& result);
void WriteCsv(std::ostream& out, ResultStore& store);

}  // namespace kvizor::web

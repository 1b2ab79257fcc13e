/*
 * Turns test results into text and back, checks them, and holds the schema they are stored under.
 * Times, outcomes and answers each have a writer and a matching reader, and the reader gives
 * nullopt for text that is not in the expected form. The CSV export uses the same writers: a store
 * hands over its results, and each becomes one row, quoted where needed. Nothing here keeps state
 * between calls, so their order does not matter.
 */
#include "web/result_store.hpp"

#include "web/random.hpp"
#include "web/utf8_text.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <ostream>
#include <sys/random.h>
#include <system_error>

namespace kvizor::web {
namespace {

using namespace std::chrono;

// The names are stored text: the CHECK on the outcome column below lists the same four. A new
// outcome needs its entry here, a larger array size and a further migration that widens the CHECK,
// or the database refuses the row.
constexpr std::array<std::pair<Outcome, std::string_view>, 4> kOutcomes{{
    {Outcome::Finished, "finished"},
    {Outcome::Break, "break"},
    {Outcome::Error106, "error106"},
    {Outcome::EndedWithoutResult, "ended-without-result"},
}};

// The schema, step by step. Times are text in FormatUtc's form, answers the decimals
// joined by commas: the same in every store.
constexpr std::array<Migration, 4> kMigrations{{
    {1, R"(CREATE TABLE results (
    id TEXT PRIMARY KEY,
    server TEXT NOT NULL,
    session BIGINT NOT NULL,
    pupil TEXT NOT NULL,
    class TEXT NOT NULL,
    test INTEGER NOT NULL CHECK (test >= 1),
    answers TEXT NOT NULL,
    score INTEGER CHECK (score BETWEEN 0 AND 5),
    grade TEXT NOT NULL,
    outcome TEXT NOT NULL CHECK (outcome IN ('finished', 'break', 'error106', 'ended-without-result')),
    started TEXT NOT NULL,
    ended TEXT NOT NULL
))"},
    // The teacher's page lists the newest first, of one class or of all.
    {2, R"(CREATE INDEX results_by_end ON results (ended, id);
CREATE INDEX results_by_class ON results (class, ended, id))"},
    // A server's own store is the spool of a district's database: the results it has
    // handed on to it. (The district's own database keeps none.)
    {3, R"(CREATE TABLE handed_on (
    id TEXT PRIMARY KEY REFERENCES results (id)
))"},
    // The servers of a district, each with the address its peers reach it at, and when
    // it was last heard of.
    {4, R"(CREATE TABLE servers (
    name TEXT PRIMARY KEY,
    address TEXT NOT NULL,
    seen TEXT NOT NULL
))"},
}};

// Quotes a field only when a comma, quote or line break in it would break the row, and doubles the
// quotes inside: a"b becomes "a""b". An answers field such as 1,3,2 is quoted for its commas.
std::string CsvField(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Typed by people: never a formula in a spreadsheet.
std::string NameField(std::string_view name)
{
    // Only the first character decides. The apostrophe goes in before the quoting, so =1+2 becomes
    // '=1+2, and -a,b becomes "'-a,b".
    if (!name.empty() && std::string_view("=+-@\t\r").find(name.front()) != std::string_view::npos)
        return CsvField(std::string(1, '\'').append(name));
    return CsvField(name);
}

}  // namespace

// Each part has a fixed width with leading zeros, so for years 0000 to 9999 the text sorts in the
// order of time, which an index on ended relies on.
std::string FormatUtc(UtcTime time)
{
    // Rounds down rather than towards zero, so the time of day is never negative: one second
    // before 1970 gives 1969-12-31 and 23:59:59.
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%03lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    return text;
}

std::optional<UtcTime> ParseUtc(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != kForm.size()) return std::nullopt;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const year_month_day date{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                              day(static_cast<unsigned>(number(8, 2)))};
    const int h = number(11, 2), m = number(14, 2), s = number(17, 2);
    // The shape alone lets 2023-02-30 or 24:00:00 through; these are refused here, and so is a
    // leap second's :60.
    if (!date.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
    return sys_days(date) + hours(h) + minutes(m) + seconds(s) + milliseconds(number(20, 3));
}

std::string_view OutcomeName(Outcome outcome)
{
    for (const auto& [known, name] : kOutcomes)
        if (known == outcome) return name;
    return "?";
}

std::optional<Outcome> OutcomeNamed(std::string_view name)
{
    for (const auto& [outcome, known] : kOutcomes)
        if (known == name) return outcome;
    return std::nullopt;
}

// Returns the first problem found, worded for a message, or nullopt. The limits on test and score
// repeat the CHECKs of the results table, so a result that passes here does not fail those.
std::optional<std::string> ResultProblem(const TestResult& r)
{
    if (r.id.empty() || r.id.size() > 200) return "an id of 1 to 200 bytes";
    for (const auto& [field, text] : {std::pair<const char*, const std::string&>{"id", r.id},
                                      {"server", r.server},
                                      {"pupil", r.pupil},
                                      {"class", r.schoolClass},
                                      {"grade", r.grade}})
        if (!ValidUtf8(text)) return std::string("the ") + field + " is not UTF-8 text";
    if (r.test < 1) return "a test's number";
    if (r.answers.size() > 5) return "at most five answers";
    const bool finished = r.outcome == Outcome::Finished;
    if (finished && (!r.score || *r.score < 0 || *r.score > 5 || r.grade.empty()))
        return "a finished test with a score from 0 to 5 and a grade";
    if (!finished && (r.score || !r.grade.empty())) return "a test that did not finish with no score and no grade";
    return std::nullopt;
}

std::string NewResultId() { return RandomHex(16); }

// utcOffset is how far local time is ahead of UTC: for 10 May at +180 minutes the range runs from
// 9 May 21:00 to 10 May 21:00 UTC.
TimeRange Day(year_month_day date, minutes utcOffset)
{
    const UtcTime from = sys_days(date) - utcOffset;
    return {from, from + days(1)};
}

std::span<const Migration> ResultMigrations() { return kMigrations; }

std::string AnswersText(const std::vector<std::int32_t>& answers)
{
    std::string text;
    for (const auto answer : answers) {
        if (!text.empty()) text += ',';
        text += std::to_string(answer);
    }
    return text;
}

// Reads what AnswersText writes: "3,-1,12" gives three numbers, and empty text gives an empty
// list, not a failure. An empty part, as in "1,,2" or "1,", is refused.
std::optional<std::vector<std::int32_t>> ParseAnswersText(std::string_view text)
{
    std::vector<std::int32_t> answers;
    if (text.empty()) return answers;
    for (;;) {
        const auto comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        const bool negative = part.starts_with('-');
        if (negative) part.remove_prefix(1);
        // Ten digits are enough for every 32-bit number, and the limit keeps value far from
        // overflowing its 64 bits.
        if (part.empty() || part.size() > 10) return std::nullopt;
        std::int64_t value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        if (negative) value = -value;
        // Checked after the sign is applied, because the range is not symmetric: -2147483648
        // passes and 2147483648 does not.
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        answers.push_back(static_cast<std::int32_t>(value));
        if (comma == std::string_view::npos) return answers;
        text.remove_prefix(comma + 1);
    }
}

void WriteCsvHeader(std::ostream& out)
{
    for (std::size_t i = 0; i < kCsvColumns.size(); ++i) out << (i ? "," : "") << kCsvColumns[i];
    out << "\r\n";
}

void WriteCsvRow(std::ostream& out, const TestResult& r)
{
    // The fields must follow the order of kCsvColumns, since nothing else ties a value to its
    // heading. A missing score leaves its field empty.
    out << NameField(r.pupil) << ',' << NameField(r.schoolClass) << ',' << r.test << ','
        << (r.score ? std::to_string(*r.score) : "") << ',' << CsvField(r.grade) << ',' << FormatUtc(r.ended) << ','
        << CsvField(AnswersText(r.answers)) << ',' << OutcomeName(r.outcome) << ',' << FormatUtc(r.started) << ','
        << NameField(r.server) << ',' << r.session << ',' << NameField(r.id) << "\r\n";
}

void WriteCsv(std::ostream& out, ResultStore& store)
{
    WriteCsvHeader(out);
    store.ForEach([&out](const TestResult& result) { WriteCsvRow(out, result); });
}

}  // namespace kvizor::web

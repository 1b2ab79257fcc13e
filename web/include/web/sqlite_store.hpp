// The result store in one SQLite file, results.sqlite in the server's data folder.
//
// WAL mode with synchronous=NORMAL: a result is in the write-ahead log, handed to the
// kernel, when Add returns, so it survives the server's end by any signal, SIGKILL
// included; only a crash of the whole machine or its power may lose the last ones.
// The folder and the file are made private (0700, 0600) when this makes them; the
// log and its index take the file's permissions. One connection, its statements
// prepared once; calls from several threads take turns.
#pragma once

#include "web/result_store.hpp"

#include <filesystem>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

namespace kvizor::web {

class SqliteStore final : public ResultStore {
public:
    static constexpr std::string_view kFileName = "results.sqlite";

    // Opens the store in `folder`, making what is missing, and brings its schema up to
    // date. Throws StoreError, writing nothing, for a file that is not SQLite, one that
    // holds another program's tables, or one whose schema is newer than this program's.
    static std::unique_ptr<SqliteStore> Open(const std::filesystem::path& folder);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    bool Add(const TestResult& result) override;
    std::vector<TestResult> List(const ResultQuery& query) override;
    void ForEach(const std::function<void(const TestResult&)>& each) override;

    int SchemaVersion();
    const std::filesystem::path& File() const { return file_; }

    // As the spool of a district's database: the oldest results not yet handed on to
    // it, at most `limit`, and the note that these have been.
    std::vector<TestResult> NotHandedOn(std::size_t limit);
    void HandedOn(const std::vector<std::string>& ids);

private:
    SqliteStore(sqlite3* db, std::filesystem::path file);
    void Prepare();

    std::mutex mutex_;
    sqlite3* db_;
    std::filesystem::path file_;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* list_ = nullptr;
    sqlite3_stmt* all_ = nullptr;
    sqlite3_stmt* notHandedOn_ = nullptr;
    sqlite3_stmt* handedOn_ = nullptr;
};

}  // namespace kvizor::web

// What the database benchmarks share: checking a bare SQLite call, a
// temporary folder for their database files, a new file with its schema, and
// the bare connection that a benchmark's baseline reads through.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace bench_support {

// Throws SQLite's message when `rc` is an error.
inline void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// A folder /tmp/fennimar-bench-<name>-XXXXXX, removed with its files at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string& name) {
        std::string pattern = "/tmp/fennimar-bench-" + name + "-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Opens (creates) the file at `path` and runs `schema` in it; the caller
// closes the handle.
inline sqlite3* OpenWithSchema(const std::string& path, const char* schema) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Check(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), db);
    return db;
}

// The bare calls: prepare, bind, step, copy every column. Opened as the data
// manager opens its file (no per-call locking).
class BareDb {
public:
    using Rows = std::vector<std::vector<std::string>>;

    explicit BareDb(const std::string& path) {
        Check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                              nullptr),
              db_);
    }
    ~BareDb() { sqlite3_close(db_); }
    BareDb(const BareDb&) = delete;
    BareDb& operator=(const BareDb&) = delete;

    sqlite3* db() const { return db_; }

    // `texts` bound in order, then `integer` when it is not negative.
    Rows Run(const std::string& sql, std::initializer_list<std::string_view> texts,
             int integer = -1) {
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr),
              db_);
        int k = 0;
        for (std::string_view t : texts)
            sqlite3_bind_text(st, ++k, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        if (integer >= 0) sqlite3_bind_int(st, ++k, integer);
        Rows out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* text = sqlite3_column_text(st, c);
                row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        Check(rc, db_);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace bench_support

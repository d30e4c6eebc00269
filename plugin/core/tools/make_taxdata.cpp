// Build tool: creates the empty message database template from the schema.
// Usage: vostry_make_taxdata <output file>
// An existing output file is replaced only once the new one is complete.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "plugin/core/TaxDataManager.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <database file>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path target = argv[1];
    const std::filesystem::path temp = target.string() + ".build";
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* error = nullptr;
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, vostry::kTaxDataSchemaSql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error ? error : sqlite3_errmsg(db));
        sqlite3_free(error);
        sqlite3_close(db);
        std::filesystem::remove(temp, ignored);
        return 1;
    }
    if (sqlite3_close(db) != SQLITE_OK) {
        std::fprintf(stderr, "%s: the database cannot be closed\n", argv[0]);
        return 1;
    }
    std::filesystem::rename(temp, target, ignored);
    if (ignored) {
        std::fprintf(stderr, "%s: %s\n", argv[0], ignored.message().c_str());
        return 1;
    }
    return 0;
}

// Build tool: creates Fennimar's shipped database file from the schema.
// Usage: fennimar_make_db <output file>
// An existing output file is replaced only once the new one is complete.
#include <cstdio>
#include <filesystem>
#include <string>

#include "client/db/Sqlitedb.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <database file>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path target = argv[1];
    const std::filesystem::path temp = target.string() + ".build";
    try {
        std::filesystem::remove(temp);
        {
            SqliteDb db;
            db.OpenFile(temp.string());
            db.CloseFile();
        }
        std::filesystem::rename(temp, target);
    } catch (const std::exception& e) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}

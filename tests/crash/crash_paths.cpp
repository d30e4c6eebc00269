#include "crash_paths.h"

#include <stdexcept>

#include "client/db/Sqlitedb.h"
#include "client/login/TaxpayerDownload.h"

namespace crash_test {

namespace {

constexpr char kRegistrationNo[] = "440301123456789";
constexpr char kLoginName[] = "zhangwei";

const char* const kDownloadTables[] = {"KVB_TAXPAYER_USER", "KVB_TAXPAYER", "KVB_TAXPAYER_CLIENT",
                                       "KVB_DUTYORGAN"};

int Count(SqliteDb& db, const char* table) {
    return db.QueryInteger(std::string("SELECT COUNT(*) FROM ") + table);
}

// The taxpayer download: the local copy is emptied (one transaction, as a
// fresh install would be) and downloaded anew with its user sync.
void RunDownload(const Context& context) {
    {
        SqliteDb db;
        db.OpenFile(context.databasePath);
        Transaction tx(db);
        for (const char* table : kDownloadTables)
            db.RunStatement(std::string("DELETE FROM ") + table);
        tx.Commit();
    }
    if (!offline::DownloadTaxpayerData(kRegistrationNo, kLoginName))
        throw std::runtime_error("the download failed");
}

// The four tables hold the whole reply or nothing of it.
std::string CheckDownload(SqliteDb& db, SqliteDb& reference) {
    bool none = true, all = true;
    std::string counts;
    for (const char* table : kDownloadTables) {
        const int n = Count(db, table);
        const int full = Count(reference, table);
        none = none && n == 0;
        all = all && n == full;
        counts += std::string(table) + "=" + std::to_string(n) + "/" + std::to_string(full) + " ";
    }
    if (none || all) return {};
    return "the download is partly stored: " + counts;
}

}  // namespace

const std::vector<Path>& Paths() {
    static const std::vector<Path> paths = {
        {"download", RunDownload, CheckDownload},
    };
    return paths;
}

const Path* FindPath(const std::string& name) {
    for (const Path& path : Paths()) {
        if (name == path.name) return &path;
    }
    return nullptr;
}

}  // namespace crash_test

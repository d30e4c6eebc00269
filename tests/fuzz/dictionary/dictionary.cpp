// The dictionary file and the server list, whatever bytes they hold: a file
// that reads gives rows that the import stores one for one, values unchanged
// (an empty value as NULL), and the in-place mark of an imported file changes
// nothing but the mark.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/db/Sqlitedb.h"
#include "client/startup/DictionaryImport.h"
#include "client/startup/ServerProbe.h"
#include "fuzz/memory_budget.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the XML tree, the rows and the in-memory database they are stored in:
// about 170 bytes for each byte of a list of empty rows (the densest).
constexpr fuzz::MemoryBudget kBudget{512, 4 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    static SqliteDb* db = [] {
        auto* opened = new SqliteDb;
        opened->OpenFile(":memory:");
        return opened;
    }();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto list = startup::ParseServerList(bytes)) {
        if (!list->found && !list->urls.empty()) std::abort();
    }

    auto dictionary = startup::ParseDictionary(bytes);
    if (!dictionary) return 0;
    // The in-place mark gives the same document marked as imported.
    if (auto marked = startup::MarkImportedBytes(bytes)) {
        auto again = startup::ParseDictionary(*marked);
        if (!dictionary->Due() || !again || again->updated != "0" ||
            again->rows != dictionary->rows)
            std::abort();
    }
    startup::ReplaceDictionary(*db, dictionary->rows);
    if (db->QueryInteger("SELECT COUNT(*) FROM KVB_DICTIONARY") !=
        static_cast<int>(dictionary->rows.size()))
        std::abort();
    if (!dictionary->rows.empty()) {
        const auto& first = dictionary->rows.front();
        SqliteQuery q = db->RunQuery("SELECT * FROM KVB_DICTIONARY ORDER BY rowid LIMIT 1");
        for (size_t i = 0; i < first.size(); ++i) {
            const char* stored = q.ColumnTextByName(startup::kDictionaryColumns[i]);
            if (first[i].empty() ? stored != nullptr : (!stored || first[i] != stored))
                std::abort();
        }
    }
    return 0;
}

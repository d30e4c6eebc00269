// The software list reader (SoftMgr.xml of the user's folder): whatever the
// file holds, reading it never fails an item, keeps every number inside its
// range, and a stored password value decodes without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_budget.h"
#include "plugin/core/SoftManagerFile.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the XML tree of the list and its items (about 150 bytes for each empty
// item, the densest).
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<vostry::TSoftInfo> list;
    if (vostry::CSoftManagerFile::ParseList(bytes, list)) {
        for (const vostry::TSoftInfo& item : list) {
            if (item.type < 0 || item.type > 2 || item.pathtype < 0 || item.pathtype > 2)
                std::abort();
            if (item.type == 0 && (!item.fields.empty() || item.pathtype != 0)) std::abort();
            for (const vostry::TFieldInfo& field : item.fields) {
                if (field.type < 0 || field.type > 2) std::abort();
            }
            (void)vostry::GetSoftIconUrl(item, true);
        }
    }
    // The scrambler both ways: stored letters decode to as many bytes as they
    // have pairs, and those bytes scramble back to letters that decode to them.
    const uint16_t key = vostry::FieldScrambleKey();
    const std::string clear = vostry::DecodeFieldBytes(bytes, key);
    if (clear.size() != size / 2) std::abort();
    if (vostry::DecodeFieldBytes(vostry::EncodeFieldBytes(clear, key), key) != clear) std::abort();
    return 0;
}

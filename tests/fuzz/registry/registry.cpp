// The registry file parser, on the text (UTF-8) and the regedit (UTF-16 LE
// with byte order mark) forms: whatever it reads it writes in a form that
// reads back to the same tree, so a second rewrite changes nothing.
#include "platform/registry/registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "support/fixtures/quiet_log.h"

using platform::registry::Hive;
using platform::registry::RewriteHiveText;

// What a run may hold: the tree and its rewritten text. Every level of a key is a section of
// its own, so deep keys write far more than they read: the rewrite stops
// at kMaxFileBytes (16 MiB), and the base holds that text as it grows.
constexpr fuzz::MemoryBudget kBudget{64, 64 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto once = RewriteHiveText(Hive::CurrentUser, bytes);
    if (!once) return 0;
    auto twice = RewriteHiveText(Hive::CurrentUser, *once);
    if (!twice || *twice != *once) {
        std::fprintf(stderr, "rewrite is not stable:\n--- once\n%s\n--- twice\n%s\n", once->c_str(),
                     twice ? twice->c_str() : "(refused)");
        std::abort();
    }
    return 0;
}

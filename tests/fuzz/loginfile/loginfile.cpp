// The login file UserInfo.xml as the program reads it at start: any bytes give
// the default login or none, and the texts of a login are valid UTF-8.
#include "client/login/LoginFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/text/text.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the XML tree of the file (up to 100 bytes a byte) and the login read.
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto login = LoginFile::ReadDefaultFromBytes(bytes)) {
        for (const auto* text : {&login->taxRegisterNo, &login->loginName, &login->password}) {
            if (!platform::text::IsValidUtf8(*text)) std::abort();
        }
    }
    return 0;
}

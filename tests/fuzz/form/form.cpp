// Form/URL decoding of whatever arrives: never fails, and what it decodes to
// is a fixed point of encoding and decoding again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/text/text.h"

// What a run may hold: the decoded text and its encoding (three bytes a byte).
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    using platform::text::FormEncode;
    using platform::text::UrlDecode;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string decoded = UrlDecode(bytes);
    if (decoded.size() > bytes.size()) std::abort();  // decoding never grows a text
    if (bytes.find_first_of("%+") == std::string_view::npos && decoded != bytes) std::abort();
    if (UrlDecode(FormEncode(decoded)) != decoded) std::abort();
    return 0;
}

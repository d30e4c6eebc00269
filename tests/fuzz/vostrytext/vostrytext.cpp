// The plug-in's text helpers on outside texts (URL parts, mail headers, HTML
// bodies, date texts): no read past the end, cuts on whole characters, bounded
// results.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_budget.h"
#include "platform/clock/clock.h"
#include "platform/text/text.h"
#include "plugin/core/VostryUtils.h"

// What a run may hold: the decoded, cut and split texts.
constexpr fuzz::MemoryBudget kBudget{64, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    if (size == 0) return 0;
    const size_t max = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // A copy on the heap of exactly the text's bytes, so that a read past its
    // end is caught.
    const std::vector<char> exact(text.begin(), text.end());
    const std::string_view bounded(exact.data(), exact.size());
    const std::string decoded = vostry::URLDecode(bounded);
    if (decoded.size() > bounded.size()) std::abort();
    if (vostry::URLDecode(vostry::URLEncode(bounded)) != bounded) {
        // Only white space does not come back (it travels as "+").
        if (bounded.find_first_of(" \t\n\v\f\r") == std::string_view::npos) std::abort();
    }

    const std::string_view cut = vostry::CutToGbkWidth(bounded, max);
    if (vostry::GbkWidth(cut) > max) std::abort();
    if (platform::text::IsValidUtf8(bounded) && !platform::text::IsValidUtf8(cut)) std::abort();

    const std::string shortened = vostry::ShortenText(max, bounded);
    const std::string_view body = std::string_view(shortened).ends_with("...")
                                      ? std::string_view(shortened).substr(0, shortened.size() - 3)
                                      : std::string_view(shortened);
    if (vostry::GbkWidth(body) > max) std::abort();
    if (platform::text::IsValidUtf8(bounded) && !platform::text::IsValidUtf8(shortened))
        std::abort();

    std::vector<std::string> pieces;
    vostry::SplitString(bounded, bounded.substr(0, max % 4), pieces);
    for (const auto& piece : pieces)
        if (piece.empty()) std::abort();

    // The batch reader of stored dates reads every text as ParseDateTime
    // does (a fixed clock, so that "no moment" gives the same time twice).
    {
        const platform::clock::ScopedFakeClock clock;
        vostry::DateTimeBatch batch;
        const vostry::Time once = vostry::ParseDateTime(bounded);
        if (batch.Parse(bounded) != once || batch.Parse(bounded) != once) std::abort();
    }
    return 0;
}

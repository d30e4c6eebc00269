// Receivers texts: a preset text of the chooser read into rows and written
// back never gains entries (a name cannot add a receiver), and the expansion
// over the tax service takes any reply. Input: the receivers text, then
// optionally a NUL and the reply that every request of the service gets.
#include "plugin/core/Receivers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "plugin/core/ReceiverLists.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the receivers' rows, their text and the expansion's replies.
constexpr fuzz::MemoryBudget kBudget{128, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string text(input.substr(0, nul));
    const std::string reply =
        nul == std::string_view::npos ? "" : std::string(input.substr(nul + 1));

    vostry::CSelectUserLists lists;
    lists.FillChosen(text);
    const std::string result = lists.Result();
    vostry::CSelectUserLists again;
    again.FillChosen(result);
    if (again.chosen.size() > lists.chosen.size()) std::abort();

    vostry::CTaxServiceClient client("http://127.0.0.1:9/");
    int requests = 0;
    client.SetFetcher([&](const std::string&) -> std::optional<std::string> {
        if (++requests > 64) return std::nullopt;
        return reply;
    });
    vostry::ResolveReceivers(client, "officer", text);
    return 0;
}

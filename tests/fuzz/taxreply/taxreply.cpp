// A reply of the JSON tax service, as the network delivers it, read by each
// of the five requests: nothing throws, a failure names its reason and
// leaves the caller's records as they were, and a list is appended whole up
// to the cap on its items (two here).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/memory_budget.h"
#include "plugin/core/TaxServiceClient.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the JSON tree of the reply (about 50 bytes for each "0,", the densest).
constexpr fuzz::MemoryBudget kBudget{128, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    constexpr size_t kMaxItems = 2;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    vostry::CTaxServiceClient client("http://service.invalid/");
    client.SetFetcher([&](const std::string&) { return reply; });
    client.SetMaxListItems(kMaxItems);

    vostry::SUserInfo user;
    user.Name = "before";
    if (client.GetUserSettings("u", user)) {
        if (user.UserId != "u") std::abort();
    } else if (user.Name != "before" || client.GetLastError().empty()) {
        std::abort();
    }

    vostry::SUserInfo officer;
    officer.Name = "before";
    if (client.GetTaxOffice("u", officer)) {
        if (officer.OrgTaxFlag != 1) std::abort();
    } else if (officer.Name != "before" || client.GetLastError().empty()) {
        std::abort();
    }

    std::vector<vostry::SCorpInfo> corps(1);
    if (client.GetCorpList("u", corps)) {
        if (corps.size() > 1 + kMaxItems) std::abort();
    } else if (corps.size() != 1 || client.GetLastError().empty()) {
        std::abort();
    }

    std::vector<vostry::SUserInfo> users;
    if (client.GetCorpUsers("1", users)) {
        if (users.size() > kMaxItems) std::abort();
    } else if (!users.empty() || client.GetLastError().empty()) {
        std::abort();
    }

    vostry::SCorpInfo corp;
    corp[vostry::SCorpInfo::kPhone] = "before";
    if (client.GetCorpDetails(corp, "1", "")) {
        if (corp[vostry::SCorpInfo::kCorpId] != "1") std::abort();
    } else if (corp[vostry::SCorpInfo::kPhone] != "before" || client.GetLastError().empty()) {
        std::abort();
    }
    return 0;
}

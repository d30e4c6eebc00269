// The element list that a login page's script hands back (a page can send
// anything): any bytes give a list, and the walk over it never fills an
// element that is not fillable nor goes past the list; the values reach the
// page's script only as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/memory_budget.h"
#include "plugin/softmgr/SoftManagerRun.h"

// What a run may hold: the element list of the JSON (about 80 bytes for each "{},").
constexpr fuzz::MemoryBudget kBudget{256, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string json(reinterpret_cast<const char*>(data), size);
    const std::vector<vostry::LoginElement> elements =
        vostry::CSoftManagerRunWeb::ParseElements(json);
    vostry::TSoftInfo item;
    item.type = 1;
    item.fields = {{0, "", "", "user\"</script>"}, {1, "", "", "pw\xe2\x80\xa8"}};
    item.enterbtn = size % 2 ? "" : "submit";
    const vostry::LoginPlan plan = vostry::CSoftManagerRunWeb::PlanLogin(item, elements);
    for (const auto& [index, value] : plan.fills) {
        if (index < 0 || static_cast<size_t>(index) >= elements.size()) std::abort();
        if (!elements[static_cast<size_t>(index)].fillable) std::abort();
    }
    if (plan.click >= static_cast<int>(elements.size())) std::abort();
    const std::string script =
        vostry::CSoftManagerRunWeb::ApplyPlanScript(plan, "http://127.0.0.1:80");
    // No value as raw text (its quote would end the string) and no line
    // separator in the script.
    if (script.find("user\"<") != std::string::npos) std::abort();
    if (script.find("\xe2\x80\xa8") != std::string::npos) std::abort();
    return 0;
}

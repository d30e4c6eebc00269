// The arguments a page sends with a window.external call: whatever text
// arrives, decoding ends with values or an error (never an exception or a
// crash), and what it gives can be read and encoded back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/memory_budget.h"
#include "platform/browser/script_object.h"
#include "platform/browser/script_value.h"

namespace {

namespace am = platform::automation;
using platform::browser::ScriptObject;

// Reads a value the way a command does: every property by name and by id.
void Walk(const am::Variant& value, int depth) {
    if (depth > platform::browser::kMaxScriptArgDepth + 1) std::abort();
    if (value.type() != am::Variant::Type::Object) return;
    auto* object = dynamic_cast<ScriptObject*>(value.AsObject().get());
    if (!object) std::abort();
    for (const std::string& name : object->Names()) {
        auto item = object->Get(name);
        if (!item) std::abort();
        std::vector<int32_t> ids;
        if (am::Failed(object->GetIDsOfNames({name}, ids))) std::abort();
        am::DispParams none;
        am::Variant got;
        if (am::Failed(object->Invoke(ids.at(0), am::DISPATCH_PROPERTYGET, &none, &got)))
            std::abort();
        Walk(*item, depth + 1);
    }
    if (object->IsArray() && !object->Get("length")) std::abort();
}

}  // namespace

// What a run may hold: a tree of values, about 100 bytes for each of "0," (the densest).
constexpr fuzz::MemoryBudget kBudget{256, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<am::Variant> args;
    std::string error;
    if (platform::browser::DecodeScriptArgs(text, args, error)) {
        for (const am::Variant& arg : args) {
            Walk(arg, 1);
            if (platform::browser::EncodeScriptValue(arg).empty()) std::abort();
        }
    } else if (error.empty() || !args.empty()) {
        std::abort();
    }
    if (auto object = ScriptObject::Parse(text))
        Walk(am::Variant(am::Ref<am::Dispatch>(object)), 1);
    return 0;
}

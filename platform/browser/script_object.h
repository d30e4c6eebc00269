// A snapshot of a script object or array that a page passed as an argument.
// The page serializes the value when it makes the call; here it is rebuilt as
// an automation object that answers property gets by name, by index ("0",
// "1", ...) and, for arrays, "length" - what readers of script arrays ask.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/automation.h"

namespace platform::browser {

class ScriptObject : public automation::Dispatch {
public:
    // Builds the snapshot from JSON text holding an object or an array;
    // nested objects and arrays become ScriptObjects too. Null on bad input.
    static automation::Ref<ScriptObject> Parse(const std::string& json);

    bool IsArray() const { return array_; }
    // Arrays: the element count. Objects: the number of properties.
    size_t Length() const { return members_.size(); }
    // A property by name ("0", "1", ... for array elements; "length" for arrays).
    std::optional<automation::Variant> Get(const std::string& name) const;
    // Property names in order (array indices as decimal text).
    std::vector<std::string> Names() const;

    automation::HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                                      std::vector<int32_t>& ids) override;
    automation::HRESULT Invoke(int32_t dispId, uint16_t flags, const automation::DispParams* params,
                               automation::Variant* result) override;
    CallForm FormOf(int32_t) const override { return CallForm::WithResult; }

private:
    friend class ScriptObjectBuilder;
    ScriptObject() = default;
    int32_t LengthId() const { return static_cast<int32_t>(members_.size()) + 1; }
    std::optional<size_t> IndexOf(const std::string& name) const;

    bool array_ = false;
    std::vector<std::pair<std::string, automation::Variant>> members_;
};

}  // namespace platform::browser

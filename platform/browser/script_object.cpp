/*
 * Turns parsed JSON into ScriptObject snapshots and serves them through the automation dispatch
 * interface. Parse reads the text with the shared depth limit. ScriptObjectBuilder then fills
 * members_ recursively through FromJsonValue, which turns nested objects and arrays into further
 * ScriptObjects. Lookups map a name to a position in members_; GetIDsOfNames hands out that
 * position plus one as the dispatch id, and Invoke maps it back, so both rely on members_ staying
 * as built.
 */
#include "platform/browser/script_object.h"

#include <charconv>

#include "platform/browser/script_json.h"
#include "platform/browser/script_value.h"

namespace platform::browser {

using automation::DispParams;
using automation::HRESULT;
using automation::Ref;
using automation::Variant;

// A friend of ScriptObject, so it can use the private constructor and fill array_ and members_,
// which the public interface never changes.
class ScriptObjectBuilder {
public:
    static Ref<ScriptObject> Build(const Json::Value& json) {
        Ref<ScriptObject> obj = Ref<ScriptObject>::Adopt(new ScriptObject());
        if (json.isArray()) {
            obj->array_ = true;
            // Elements are named by their decimal index, which keeps "0", "1", ... in step with
            // IndexOf's array path.
            obj->members_.reserve(json.size());
            for (Json::ArrayIndex i = 0; i < json.size(); ++i)
                obj->members_.emplace_back(std::to_string(i), detail::FromJsonValue(json[i]));
        } else {
            for (const std::string& name : json.getMemberNames())
                obj->members_.emplace_back(name, detail::FromJsonValue(json[name]));
        }
        return obj;
    }
};

namespace detail {

Variant FromJsonValue(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return Variant::MakeNull();
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            // Only integers that fit in int32 become I4; 3000000000 or 2.5 becomes Double.
            if (value.isInt()) return Variant(static_cast<int32_t>(value.asInt()));
            return Variant(value.asDouble());
        case Json::stringValue:
            return Variant(value.asString());
        case Json::booleanValue:
            return Variant(value.asBool());
        case Json::arrayValue:
        case Json::objectValue:
            return Variant(Ref<automation::Dispatch>(ScriptObjectBuilder::Build(value)));
    }
    return Variant();
}

}  // namespace detail

Ref<ScriptObject> ScriptObject::Parse(const std::string& json) {
    Json::Value root;
    if (!detail::ReadJson(json, root, nullptr, kMaxScriptArgDepth)) return {};
    // A bare scalar such as "5" parses but is neither object nor array, so it also yields an empty
    // Ref.
    if (!root.isObject() && !root.isArray()) return {};
    return ScriptObjectBuilder::Build(root);
}

std::optional<size_t> ScriptObject::IndexOf(const std::string& name) const {
    if (array_) {
        // Only the canonical decimal form names an element ("1", not "01").
        if (name.empty() || (name.size() > 1 && name[0] == '0')) return std::nullopt;
        size_t index = 0;
        // from_chars also rejects a sign and trailing text, so "-1" and "1x" name no element; the
        // index must also be below the element count.
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), index);
        if (ec != std::errc() || end != name.data() + name.size() || index >= members_.size())
            return std::nullopt;
        return index;
    }
    for (size_t i = 0; i < members_.size(); ++i)
        if (members_[i].first == name) return i;
    return std::nullopt;
}

std::optional<Variant> ScriptObject::Get(const std::string& name) const {
    if (array_ && name == "length") return Variant(static_cast<int32_t>(members_.size()));
    auto index = IndexOf(name);
    if (!index) return std::nullopt;
    return members_[*index].second;
}

std::vector<std::string> ScriptObject::Names() const {
    std::vector<std::string> names;
    names.reserve(members_.size());
    for (const auto& m : members_) names.push_back(m.first);
    return names;
}

HRESULT ScriptObject::GetIDsOfNames(const std::vector<std::string>& names,
                                    std::vector<int32_t>& ids) {
    if (names.empty()) return automation::E_INVALIDARG;
    // Only the first name is resolved; the ids for any further names stay -1.
    ids.assign(names.size(), -1);
    const std::string& name = names[0];
    if (array_ && name == "length") {
        // Length gets the id one past the last element. With three elements, the elements are 1 to
        // 3 and length is 4, so 0 is never handed out.
        ids[0] = LengthId();
        return automation::S_OK;
    }
    auto index = IndexOf(name);
    if (!index) return automation::DISP_E_UNKNOWNNAME;
    ids[0] = static_cast<int32_t>(*index) + 1;
    return automation::S_OK;
}

HRESULT ScriptObject::Invoke(int32_t dispId, uint16_t flags, const DispParams* params,
                             Variant* result) {
    if (!(flags & automation::DISPATCH_PROPERTYGET)) return automation::DISP_E_MEMBERNOTFOUND;
    // A property get with arguments is refused; a null params counts as no arguments.
    if (params && !params->args.empty()) return automation::DISP_E_BADPARAMCOUNT;
    const Variant* value = nullptr;
    Variant length;
    if (array_ && dispId == LengthId()) {
        length = Variant(static_cast<int32_t>(members_.size()));
        value = &length;
    } else if (dispId >= 1 && static_cast<size_t>(dispId) <= members_.size()) {
        value = &members_[static_cast<size_t>(dispId) - 1].second;
    } else {
        return automation::DISP_E_MEMBERNOTFOUND;
    }
    if (result) *result = *value;
    return automation::S_OK;
}

}  // namespace platform::browser

// Stand-ins for what a page hands the PrintX object: script objects and
// arrays (read by name through Dispatch), and an event sink that records
// what it receives.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/automation.h"

namespace printx_test {

namespace pa = platform::automation;

// A script object: named properties, read with DISPATCH_PROPERTYGET.
class ScriptObject : public pa::Dispatch {
public:
    explicit ScriptObject(std::vector<std::pair<std::string, pa::Variant>> properties)
        : properties_(std::move(properties)) {}

    pa::HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                              std::vector<int32_t>& ids) override {
        ids.assign(names.size(), -1);
        for (size_t i = 0; i < properties_.size(); ++i) {
            if (!names.empty() && properties_[i].first == names[0]) {
                ids[0] = static_cast<int32_t>(i);
                return pa::S_OK;
            }
        }
        return pa::DISP_E_UNKNOWNNAME;
    }
    pa::HRESULT Invoke(int32_t id, uint16_t flags, const pa::DispParams*,
                       pa::Variant* result) override {
        if (!(flags & pa::DISPATCH_PROPERTYGET)) return pa::DISP_E_MEMBERNOTFOUND;
        if (id < 0 || static_cast<size_t>(id) >= properties_.size()) {
            return pa::DISP_E_MEMBERNOTFOUND;
        }
        if (result) *result = properties_[id].second;
        return pa::S_OK;
    }

private:
    std::vector<std::pair<std::string, pa::Variant>> properties_;
};

inline pa::Variant Object(std::vector<std::pair<std::string, pa::Variant>> properties) {
    return pa::Variant(pa::Ref<pa::Dispatch>::Adopt(new ScriptObject(std::move(properties))));
}

// A script array object: "length" and the elements "0", "1", ...; without
// `withLength` it has no "length".
inline pa::Variant ArrayObject(const std::vector<pa::Variant>& elements, bool withLength = true) {
    std::vector<std::pair<std::string, pa::Variant>> properties;
    for (size_t i = 0; i < elements.size(); ++i) {
        properties.emplace_back(std::to_string(i), elements[i]);
    }
    if (withLength) properties.emplace_back("length", static_cast<int32_t>(elements.size()));
    return Object(std::move(properties));
}

// A page field element: {pageName, pageText, and whatever else is given}.
inline pa::Variant Field(const std::string& name, const std::string& text,
                         std::vector<std::pair<std::string, pa::Variant>> more = {}) {
    more.emplace_back("pageName", name);
    more.emplace_back("pageText", text);
    return Object(std::move(more));
}

// Records every event call: its DISPID and its arguments in script order.
class RecordingSink : public pa::Dispatch {
public:
    struct Call {
        int32_t dispId;
        std::vector<pa::Variant> args;
    };
    pa::HRESULT GetIDsOfNames(const std::vector<std::string>&, std::vector<int32_t>&) override {
        return pa::DISP_E_UNKNOWNNAME;
    }
    pa::HRESULT Invoke(int32_t id, uint16_t, const pa::DispParams* params, pa::Variant*) override {
        Call call{id, {}};
        if (params) call.args.assign(params->args.rbegin(), params->args.rend());
        calls.push_back(std::move(call));
        return pa::S_OK;
    }
    std::vector<Call> calls;
};

// Calls a method by name as a script would (arguments in script order).
inline pa::HRESULT CallByName(pa::Dispatch& object, const std::string& name,
                              std::vector<pa::Variant> args, pa::Variant* result = nullptr,
                              uint16_t flags = pa::DISPATCH_METHOD) {
    std::vector<int32_t> ids;
    const pa::HRESULT hr = object.GetIDsOfNames({name}, ids);
    if (pa::Failed(hr)) return hr;
    pa::DispParams params;
    params.args.assign(args.rbegin(), args.rend());
    return object.Invoke(ids[0], flags, &params, result);
}

}  // namespace printx_test

/*
 * Implements the out-of-line parts of the automation base types: interface lookup by name for
 * Unknown and Dispatch, and Variant's special members, null value, clearing and equality. Dispatch
 * answers "IDispatch" itself and hands every other name to Unknown, so a Dispatch also answers
 * "IUnknown".
 */
#include "platform/automation/automation.h"

namespace platform::automation {

HRESULT Unknown::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == "IUnknown") {
        *out = static_cast<Unknown*>(this);
        // Each successful lookup adds a reference that the caller must Release.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    // The out pointer was cleared before failing, so a caller that checks only the pointer sees no
    // interface.
    return E_NOINTERFACE;
}

HRESULT Dispatch::QueryInterface(const IID& iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == "IDispatch") {
        *out = static_cast<Dispatch*>(this);
        AddRef();
        return S_OK;
    }
    return Unknown::QueryInterface(iid, out);
}

Variant::Variant(const Variant& o) = default;
Variant::Variant(Variant&& o) noexcept = default;
Variant& Variant::operator=(const Variant& o) = default;
Variant& Variant::operator=(Variant&& o) noexcept = default;
Variant::~Variant() = default;

Variant Variant::MakeNull() {
    Variant v;
    // NullTag is the second alternative, so type() reports Null; a default Variant holds monostate
    // and reports Empty.
    v.v_ = NullTag{};
    return v;
}

void Variant::Clear() { v_ = std::monostate{}; }

bool Variant::operator==(const Variant& o) const {
    // Different kinds never compare equal, so I4 1 and Double 1.0 differ.
    if (type() != o.type()) return false;
    switch (type()) {
        case Type::Empty:
        case Type::Null:
            return true;
        case Type::I4:
            return AsI4() == o.AsI4();
        case Type::Double:
            return AsDouble() == o.AsDouble();
        case Type::Bool:
            return AsBool() == o.AsBool();
        case Type::String:
            return AsString() == o.AsString();
        case Type::Array:
            // Vector equality compares element by element through this same operator, so nested
            // arrays compare recursively.
            return AsArray() == o.AsArray();
        case Type::Object:
            // Objects are equal when they are the same object.
            return AsObject().get() == o.AsObject().get();
    }
    return false;
}

}  // namespace platform::automation

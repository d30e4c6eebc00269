// Automation objects: reference-counted objects, variants, and dispatch by
// name and number with HRESULT values. This is the contract between the
// pages' script bridge and the objects the pages talk to (window.external,
// the print control).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform::automation {

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);

inline bool Succeeded(HRESULT hr) { return hr >= 0; }
inline bool Failed(HRESULT hr) { return hr < 0; }

// Invoke flags.
constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;

// Interface identifiers are plain names here ("IUnknown", "IDispatch", ...).
using IID = std::string;

// Base of every reference-counted object. A new object starts with a count of
// one, owned by whoever created it; Release at zero deletes it.
class Unknown {
public:
    virtual ~Unknown() = default;
    virtual HRESULT QueryInterface(const IID& iid, void** out);
    virtual uint32_t AddRef() { return ++refs_; }
    virtual uint32_t Release() {
        uint32_t n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    uint32_t RefCount() const { return refs_.load(); }

protected:
    std::atomic<uint32_t> refs_{1};
};

// Holds one reference; copies add one, destruction releases one.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already owns (a new object's first one).
    static Ref Adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    static Ref Share(T* p) {
        if (p) p->AddRef();
        return Adopt(p);
    }
    Ref(const Ref& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    Ref(const Ref<U>& o) : p_(o.get()) {
        if (p_) p_->AddRef();
    }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

class Dispatch;

// A variant: what crosses between a page's script and an automation object.
// Strings are UTF-8. Arrays are one-dimensional with lower bound 0.
class Variant {
public:
    enum class Type { Empty, Null, I4, Double, Bool, String, Array, Object };

    Variant() = default;
    // Copies, moves and the destructor are defined once, in automation.cpp:
    // every user of this header would otherwise compile std::variant's
    // machinery for them again.
    Variant(const Variant& o);
    Variant(Variant&& o) noexcept;
    Variant& operator=(const Variant& o);
    Variant& operator=(Variant&& o) noexcept;
    ~Variant();
    Variant(int32_t v) : v_(v) {}
    Variant(double v) : v_(v) {}
    Variant(bool v) : v_(v) {}
    Variant(std::string v) : v_(std::move(v)) {}
    Variant(const char* v) : v_(std::string(v)) {}
    Variant(std::vector<Variant> v) : v_(std::move(v)) {}
    Variant(Ref<Dispatch> v) : v_(std::move(v)) {}
    static Variant MakeNull();

    Type type() const { return static_cast<Type>(v_.index()); }
    bool IsEmpty() const { return type() == Type::Empty; }
    bool IsString() const { return type() == Type::String; }

    int32_t AsI4() const { return std::get<int32_t>(v_); }
    double AsDouble() const { return std::get<double>(v_); }
    bool AsBool() const { return std::get<bool>(v_); }
    const std::string& AsString() const { return std::get<std::string>(v_); }
    const std::vector<Variant>& AsArray() const { return std::get<std::vector<Variant>>(v_); }
    const Ref<Dispatch>& AsObject() const { return std::get<Ref<Dispatch>>(v_); }

    void Clear();

    bool operator==(const Variant& o) const;

private:
    struct NullTag {
        bool operator==(const NullTag&) const { return true; }
    };
    std::variant<std::monostate, NullTag, int32_t, double, bool, std::string, std::vector<Variant>,
                 Ref<Dispatch>>
        v_;
};

// The parameter block of one call. As with COM, args holds the script's
// arguments in reverse: the last script argument comes first.
struct DispParams {
    std::vector<Variant> args;
};

// An object that scripts call by name. GetIDsOfNames maps the first name to
// a dispatch id; Invoke carries out a call. result is null when the caller
// does not want a result.
class Dispatch : public Unknown {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;
    virtual HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                                  std::vector<int32_t>& ids) = 0;
    virtual HRESULT Invoke(int32_t dispId, uint16_t flags, const DispParams* params,
                           Variant* result) = 0;

    // A script cannot tell whether its caller uses a result, so a bridge asks
    // the object which form a member was made for and calls it in that form.
    enum class CallForm { WithResult, WithoutResult };
    virtual CallForm FormOf(int32_t dispId) const { return CallForm::WithResult; }

    // True for a member that scripts read as a property ("obj.Name", no
    // call): a bridge then invokes it with DISPATCH_PROPERTYGET and hands the
    // page its value instead of a function.
    virtual bool IsPropertyGet(int32_t dispId) const { return false; }

    // After an Invoke that answered DISP_E_EXCEPTION: a text for the page
    // that says what went wrong. Empty after a call that did not fail so.
    virtual std::string LastErrorText() const { return {}; }
};

}  // namespace platform::automation

#include "client/commands/MyCommandHandler.h"

#include <charconv>
#include <exception>
#include <iterator>
#include <new>
#include <optional>

#include "platform/log/log.h"

namespace pa = platform::automation;
using pa::HRESULT;
using pa::Variant;

namespace {

using Texts = std::vector<std::string>;

constexpr const char* kParamCount = "ERROR:PARAMCOUNT";
constexpr const char* kParamType = "ERROR:PARAMTYPE";

// One call as a command's handler sees it.
struct Call {
    MyCommandHandler& h;
    uint16_t flags;
    const std::vector<Variant>& args;  // the last script argument first
    Variant* result;                   // null: called without a result

    size_t Count() const { return args.size(); }
    // Script argument k (from 1).
    const Variant& Arg(size_t k) const { return args[args.size() - k]; }
    void Set(Variant value) const {
        if (result) *result = std::move(value);
    }
};

// A script argument as text: strings as they are, anything else the empty
// text (and `typeError` set).
std::string Text(const Variant& v, bool& typeError) {
    if (v.IsString()) return v.AsString();
    typeError = true;
    return {};
}

// All arguments as texts in script order; false when one is not a string.
bool AllTexts(const std::vector<Variant>& args, Texts& texts) {
    texts.clear();
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        if (!it->IsString()) return false;
        texts.push_back(it->AsString());
    }
    return true;
}

Variant PortList(const std::vector<std::string>& ports) {
    std::vector<Variant> items;
    items.reserve(ports.size());
    for (const auto& p : ports) items.emplace_back(p);
    return Variant(std::move(items));
}

// A decimal integer, with at most one leading sign; anything else is none.
std::optional<int32_t> FieldNumber(const std::string& s) {
    int32_t field = 0;
    const char* begin = s.data();
    if (s.size() > 1 && s[0] == '+' && s[1] != '-') ++begin;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), field);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return field;
}

// ---- Argument rules that several commands share ----

// 1 when done, 0 when not: refused unless called with `count` arguments. An
// argument that is no text answers 0 without acting: a download, the
// remembered login or a login would act on texts the page never gave.
HRESULT Login(const Call& c, size_t count, bool (*act)(MyCommandHandler&, const Texts&)) {
    c.Set(int32_t{1});
    if (c.Count() != count) {
        c.Set(int32_t{0});
        return pa::E_INVALIDARG;
    }
    Texts t;
    bool typeError = false;
    for (size_t k = 1; k <= count; ++k) t.push_back(Text(c.Arg(k), typeError));
    if (typeError || !act(c.h, t)) c.Set(int32_t{0});
    return pa::S_OK;
}

// Refused unless called with `count` texts; then `act` with them in script
// order.
HRESULT WithTexts(const Call& c, size_t count, void (*act)(MyCommandHandler&, const Texts&)) {
    Texts t;
    if (c.Count() != count || !AllTexts(c.args, t)) return pa::E_INVALIDARG;
    act(c.h, t);
    return pa::S_OK;
}

// Result 0 and refused unless called with `count` texts; then the result is
// `act`'s number.
HRESULT NumberOfTexts(const Call& c, size_t count,
                      int32_t (*act)(MyCommandHandler&, const Texts&)) {
    c.Set(int32_t{0});
    Texts t;
    if (c.Count() != count || !AllTexts(c.args, t)) return pa::E_INVALIDARG;
    c.Set(act(c.h, t));
    return pa::S_OK;
}

// A text answer from two texts: "ERROR:PARAMCOUNT" or "ERROR:PARAMTYPE" and
// refused when the arguments (or `act`, answering none) say so.
HRESULT TextOfTwoTexts(const Call& c,
                       std::optional<std::string> (*act)(MyCommandHandler&, const Texts&)) {
    c.Set(std::string());
    if (c.Count() != 2) {
        c.Set(kParamCount);
        return pa::E_INVALIDARG;
    }
    Texts t;
    std::optional<std::string> answer;
    if (AllTexts(c.args, t)) answer = act(c.h, t);
    if (!answer) {
        c.Set(kParamType);
        return pa::E_INVALIDARG;
    }
    c.Set(std::move(*answer));
    return pa::S_OK;
}

// ---- The commands' handlers ----

HRESULT GetUserInfo(const Call& c) {
    return Login(c, 2, [](MyCommandHandler& h, const Texts& t) {
        return h.DownloadTaxpayerData(t[0], t[1]);
    });
}

HRESULT PrinterState(const Call& c) {
    c.Set(int32_t{1});
    if (c.Count() != 1) {
        c.Set(int32_t{0});
        return pa::E_INVALIDARG;
    }
    bool typeError = false;
    const std::string port = Text(c.Arg(1), typeError);
    const int32_t state = typeError ? 0 : 1;
    c.Set(state);
    // Read-only: the check runs on the empty text too.
    c.Set(c.h.CheckPrinterState(port, state));
    return pa::S_OK;
}

HRESULT GetUserInfo3(const Call& c) {
    return Login(c, 3, [](MyCommandHandler& h, const Texts& t) {
        return h.SaveLoginToUserInfoFile(t[0], t[1], t[2]);
    });
}

HRESULT LoginFennimar(const Call& c) {
    return Login(
        c, 3, [](MyCommandHandler& h, const Texts& t) { return h.LoginOffline(t[0], t[1], t[2]); });
}

HRESULT GetPrinterPort(const Call& c) {
    c.Set(Variant());
    c.Set(PortList(c.h.ProbePrinterPorts()));
    return pa::S_OK;
}

HRESULT SelPrinter(const Call& c) {
    c.Set(Variant());
    if (c.Count() != 1) return pa::E_INVALIDARG;
    bool typeError = false;
    const std::string type = Text(c.Arg(1), typeError);
    std::string deviceId;
    if (!c.h.LoadPosPrinterSettings(type, deviceId)) return pa::S_OK;
    c.Set(PortList(c.h.ProbePosPrinterPorts(deviceId)));
    return pa::S_OK;
}

HRESULT YvReport(const Call& c) {
    c.Set(int32_t{1});
    c.Set(int32_t{c.h.PreviewReport() ? 1 : 0});
    return pa::S_OK;
}

HRESULT TestPrinterType(const Call& c) {
    c.Set(int32_t{0});
    if (c.Count() != 1) return pa::E_INVALIDARG;
    bool typeError = false;
    const std::string type = Text(c.Arg(1), typeError);
    int32_t answer = 0;
    if (c.h.CheckPrinterType(type) != 0) answer = c.h.CheckPrinterType(type) == 1 ? 1 : 0;
    c.Set(answer);
    return pa::S_OK;
}

HRESULT SetIEVersion(const Call& c) {
    if (c.Count() != 1) return pa::E_INVALIDARG;
    bool typeError = false;
    c.h.ShowIEVersion(Text(c.Arg(1), typeError));
    return pa::S_OK;
}

HRESULT SelectClient(const Call& c) {
    c.h.ListClientTerminals();
    return pa::S_OK;
}

HRESULT DoEntertainmentInvoice(const Call& c) {
    return WithTexts(c, 1,
                     [](MyCommandHandler& h, const Texts& t) { h.PrepareInvoiceNumber(t[0]); });
}

HRESULT SubmitInvoice(const Call& c) {
    // Only a method call submits; reading or setting a property named so
    // does nothing.
    if (!(c.flags & pa::DISPATCH_METHOD)) return pa::S_OK;
    if (c.Count() != 3) return pa::E_INVALIDARG;
    if (c.Arg(1).type() != Variant::Type::Object || !c.Arg(2).IsString() || !c.Arg(3).IsString()) {
        return pa::E_INVALIDARG;
    }
    c.h.SubmitInvoicePages(c.Arg(3).AsString(), c.Arg(2).AsString(), c.Arg(1).AsObject());
    return pa::S_OK;
}

HRESULT DoQueryInvoice(const Call& c) {
    return NumberOfTexts(
        c, 2, [](MyCommandHandler& h, const Texts& t) { return h.ShowInvoiceDetail(t[0], t[1]); });
}

HRESULT ShowUpdateClientWindow(const Call& c) {
    return WithTexts(c, 2, [](MyCommandHandler& h, const Texts& t) {
        h.ShowSubmitOfflineDataWindow(t[0], t[1]);
    });
}

HRESULT UpdateTaxpayerClientInvoiceNo(const Call& c) {
    return WithTexts(c, 7, [](MyCommandHandler& h, const Texts& t) {
        h.RecordOnlineInvoiceNumber(t[0], t[1], t[2], t[3], t[4], t[5], t[6]);
    });
}

HRESULT DetectQueryInvoice(const Call& c) {
    return TextOfTwoTexts(c, [](MyCommandHandler& h, const Texts& t) {
        return std::optional<std::string>(h.GetInvoiceState(t[0], t[1]));
    });
}

HRESULT UpdateFreezeTaxpayer(const Call& c) {
    return WithTexts(c, 3, [](MyCommandHandler& h, const Texts& t) {
        h.SetTaxpayerFreezeState(t[0], t[1], t[2]);
    });
}

// (trade, invoice type, amount) reach the check as ("1", invoice type,
// trade, "", amount).
HRESULT CheckComputationAmount(const Call& c) {
    return NumberOfTexts(c, 3, [](MyCommandHandler& h, const Texts& t) {
        return h.CheckAndAddInvoiceAmount("1", t[1], t[0], std::string(), t[2]);
    });
}

// (offset, page size, ...) reach the list as (page size, offset, ...).
HRESULT QueryInvoice2(const Call& c) {
    return WithTexts(c, 8, [](MyCommandHandler& h, const Texts& t) {
        h.WriteInvoiceListJson(t[1], t[0], t[2], t[3], t[4], t[5], t[6], t[7]);
    });
}

HRESULT InvoiceCancel(const Call& c) {
    return NumberOfTexts(
        c, 2, [](MyCommandHandler& h, const Texts& t) { return h.VoidInvoice(t[0], t[1]); });
}

// Six keys, of which 4 and 6 carry data; an error in field 4 ends the text
// there.
HRESULT CKeyNativeReadData(const Call& c) {
    std::string answer = "{'1':'','2':'','3':'','4':'" + c.h.ReadKeyField(4);
    if (answer.find("ERROR") == std::string::npos) {
        answer += "','5':'','6':'" + c.h.ReadKeyField(6) + "'}";
    }
    c.Set(std::move(answer));
    return pa::S_OK;
}

// The field number is a decimal integer; anything else is as wrong as an
// argument that is no text.
HRESULT CKeyNativeWriteData(const Call& c) {
    return TextOfTwoTexts(c, [](MyCommandHandler& h, const Texts& t) {
        const auto field = FieldNumber(t[0]);
        return field ? std::optional<std::string>(h.WriteKeyData(*field, t[1])) : std::nullopt;
    });
}

HRESULT InvoiceBlankCancel(const Call& c) {
    return WithTexts(c, 6, [](MyCommandHandler& h, const Texts& t) {
        h.CancelBlankInvoices(t[0], t[1], t[2], t[3], t[4], t[5]);
    });
}

HRESULT GetJSESSIONID(const Call& c) {
    c.h.RefreshSessionCookie();
    return pa::S_OK;
}

// ---- The command table ----

// The calling form a command is made for; in the other form a call does
// nothing. "Always" commands run in both.
enum class Runs { Always, WithResult, WithoutResult };

// What a command answers when its implementation fails with an exception:
// the value its own failures give.
struct Failure {
    enum class Kind { Number, Text, Empty } kind;
    int32_t number = 0;
    const char* text = nullptr;

    Variant Value() const {
        switch (kind) {
            case Kind::Number:
                return Variant(number);
            case Kind::Text:
                return Variant(text);
            case Kind::Empty:
                break;
        }
        return Variant();
    }
};
constexpr Failure Answers(int32_t number) { return {Failure::Kind::Number, number}; }
constexpr Failure Answers(const char* text) { return {Failure::Kind::Text, 0, text}; }
constexpr Failure kAnswersNothing{Failure::Kind::Empty};

struct Command {
    int32_t id;  // the dispatch id that pages get from GetIDsOfNames
    const char* name;
    Runs runs;
    Failure failure;  // never seen when the command runs without a result
    HRESULT (*run)(const Call&);
};

// One row per command, in number order. Names and numbers are the contract
// with the pages: a new command takes the next number. Its handler is above,
// its implementation in DocHostUIHandlerImpl.cpp.
constexpr Command kCommands[] = {
    {1, "GetUserInfo", Runs::Always, Answers(0), GetUserInfo},
    {2, "PrinterState", Runs::Always, Answers(0), PrinterState},
    {3, "GetUserInfo3", Runs::Always, Answers(0), GetUserInfo3},
    {4, "LoginFennimar", Runs::Always, Answers(0), LoginFennimar},
    {5, "GetPrinterPort", Runs::WithResult, kAnswersNothing, GetPrinterPort},
    {6, "SelPrinter", Runs::WithResult, kAnswersNothing, SelPrinter},
    {7, "yvReport", Runs::WithResult, Answers(0), YvReport},
    {8, "TestPrinterType", Runs::WithResult, Answers(0), TestPrinterType},
    {9, "SetIEVersion", Runs::WithoutResult, Answers(0), SetIEVersion},
    {10, "selectClient", Runs::WithoutResult, Answers(0), SelectClient},
    {11, "doEntertainmentInvoice", Runs::WithoutResult, Answers(0), DoEntertainmentInvoice},
    {12, "submitInvoice", Runs::WithoutResult, Answers(0), SubmitInvoice},
    {13, "doQueryInvoice", Runs::WithResult, Answers(-1), DoQueryInvoice},
    {14, "showUpdateClientWindow", Runs::WithoutResult, Answers(0), ShowUpdateClientWindow},
    {15, "UpdateTaxpayerClientInvoiceNo", Runs::WithoutResult, Answers(0),
     UpdateTaxpayerClientInvoiceNo},
    {16, "DetectQueryInvoice", Runs::WithResult, Answers("-1"), DetectQueryInvoice},
    {17, "UpdateFreezeTaxpayer", Runs::WithoutResult, Answers(0), UpdateFreezeTaxpayer},
    {18, "checkComputationAmount", Runs::WithResult, Answers(-1), CheckComputationAmount},
    {19, "QueryInvoice2", Runs::WithoutResult, Answers(0), QueryInvoice2},
    {20, "invoiceCancel", Runs::WithResult, Answers(0), InvoiceCancel},
    {21, "CKeyNative_readData", Runs::WithResult, Answers("ERROR"), CKeyNativeReadData},
    {22, "CKeyNative_writeData", Runs::WithResult, Answers("ERROR"), CKeyNativeWriteData},
    {23, "invoiceBlankCancel", Runs::WithoutResult, Answers(0), InvoiceBlankCancel},
    {24, "getJSESSIONID", Runs::WithoutResult, Answers(0), GetJSESSIONID},
};

// Row k holds command k + 1, so a number finds its row directly.
constexpr bool NumberedInOrder() {
    for (size_t i = 0; i < std::size(kCommands); ++i) {
        if (kCommands[i].id != static_cast<int32_t>(i + 1)) return false;
    }
    return true;
}
static_assert(NumberedInOrder(), "the command rows are numbered 1, 2, 3, ... in order");

const Command* Find(int32_t dispId) {
    if (dispId < 1 || dispId > static_cast<int32_t>(std::size(kCommands))) return nullptr;
    return &kCommands[dispId - 1];
}

}  // namespace

int32_t MyCommandHandler::CommandId(std::string_view name) {
    for (const auto& c : kCommands) {
        if (name == c.name) return c.id;
    }
    return 0;
}

const char* MyCommandHandler::CommandName(int32_t dispId) {
    const Command* c = Find(dispId);
    return c ? c->name : nullptr;
}

HRESULT MyCommandHandler::GetIDsOfNames(const std::vector<std::string>& names,
                                        std::vector<int32_t>& ids) {
    if (names.empty()) return pa::E_NOTIMPL;
    const int32_t id = CommandId(names[0]);
    if (id == 0) return pa::E_NOTIMPL;
    if (ids.empty()) ids.resize(1);
    ids[0] = id;
    return pa::S_OK;
}

pa::Dispatch::CallForm MyCommandHandler::FormOf(int32_t dispId) const {
    const Command* c = Find(dispId);
    return c && c->runs == Runs::WithoutResult ? CallForm::WithoutResult : CallForm::WithResult;
}

HRESULT MyCommandHandler::Invoke(int32_t dispId, uint16_t flags, const DispParams* params,
                                 Variant* result) {
    if (!params) return pa::E_INVALIDARG;
    const Command* command = Find(dispId);
    if (!command) return pa::DISP_E_MEMBERNOTFOUND;
    if ((command->runs == Runs::WithResult && !result) ||
        (command->runs == Runs::WithoutResult && result)) {
        return pa::S_OK;  // not the form the command was made for
    }

    // An implementation may run page scripts and so let the page call in
    // again; the error text is set when this call ends.
    const Call call{*this, flags, params->args, result};
    std::string error;
    HRESULT hr;
    try {
        hr = command->run(call);
    } catch (const std::bad_alloc&) {
        call.Set(command->failure.Value());
        error = std::string(command->name) + ": out of memory";
        hr = pa::E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        call.Set(command->failure.Value());
        error = std::string(command->name) + ": " + e.what();
        hr = pa::DISP_E_EXCEPTION;
    } catch (...) {
        call.Set(command->failure.Value());
        error = std::string(command->name) + ": unknown error";
        hr = pa::DISP_E_EXCEPTION;
    }
    if (!error.empty()) platform::log::Error("window.external", error);
    lastError_ = std::move(error);
    return hr;
}

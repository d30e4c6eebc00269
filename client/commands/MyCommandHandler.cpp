#include "client/commands/MyCommandHandler.h"

#include <charconv>
#include <exception>
#include <new>

#include "platform/log/log.h"

namespace pa = platform::automation;
using pa::HRESULT;
using pa::Variant;

namespace {

struct CommandInfo {
    const char* name;
    // With or without a result; "always" commands run in both forms.
    enum Runs { Always, WithResult, WithoutResult } runs;
};

// Table order is the numbering: entry k is command k + 1.
constexpr CommandInfo kCommands[MyCommandHandler::kCommandCount] = {
    {"GetUserInfo", CommandInfo::Always},
    {"PrinterState", CommandInfo::Always},
    {"GetUserInfo3", CommandInfo::Always},
    {"LoginFennimar", CommandInfo::Always},
    {"GetPrinterPort", CommandInfo::WithResult},
    {"SelPrinter", CommandInfo::WithResult},
    {"yvReport", CommandInfo::WithResult},
    {"TestPrinterType", CommandInfo::WithResult},
    {"SetIEVersion", CommandInfo::WithoutResult},
    {"selectClient", CommandInfo::WithoutResult},
    {"doEntertainmentInvoice", CommandInfo::WithoutResult},
    {"submitInvoice", CommandInfo::WithoutResult},
    {"doQueryInvoice", CommandInfo::WithResult},
    {"showUpdateClientWindow", CommandInfo::WithoutResult},
    {"UpdateTaxpayerClientInvoiceNo", CommandInfo::WithoutResult},
    {"DetectQueryInvoice", CommandInfo::WithResult},
    {"UpdateFreezeTaxpayer", CommandInfo::WithoutResult},
    {"checkComputationAmount", CommandInfo::WithResult},
    {"QueryInvoice2", CommandInfo::WithoutResult},
    {"invoiceCancel", CommandInfo::WithResult},
    {"CKeyNative_readData", CommandInfo::WithResult},
    {"CKeyNative_writeData", CommandInfo::WithResult},
    {"invoiceBlankCancel", CommandInfo::WithoutResult},
    {"getJSESSIONID", CommandInfo::WithoutResult},
};

constexpr const char* kParamCount = "ERROR:PARAMCOUNT";
constexpr const char* kParamType = "ERROR:PARAMTYPE";

// What a command answers when its implementation fails with an exception:
// the value its own failures give.
Variant FailureValue(int32_t dispId) {
    using C = MyCommandHandler;
    switch (dispId) {
        case C::kGetPrinterPort:
        case C::kSelPrinter:
            return Variant();
        case C::kDoQueryInvoice:
        case C::kCheckComputationAmount:
            return Variant(int32_t{-1});
        case C::kDetectQueryInvoice:
            return Variant("-1");
        case C::kCKeyNativeReadData:
        case C::kCKeyNativeWriteData:
            return Variant("ERROR");
        default:
            return Variant(int32_t{0});
    }
}

void Set(Variant* result, Variant value) {
    if (result) *result = std::move(value);
}

// A script argument as text: strings as they are, anything else the empty
// text (and `typeError` set).
std::string Text(const Variant& v, bool& typeError) {
    if (v.IsString()) return v.AsString();
    typeError = true;
    return {};
}

// All arguments as texts in script order; false when one is not a string.
bool AllTexts(const std::vector<Variant>& args, std::vector<std::string>& texts) {
    texts.clear();
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        if (!it->IsString()) return false;
        texts.push_back(it->AsString());
    }
    return true;
}

// Script argument k (from 1): the parameters hold them last first.
const Variant& Arg(const std::vector<Variant>& args, size_t k) { return args[args.size() - k]; }

Variant PortList(const std::vector<std::string>& ports) {
    std::vector<Variant> items;
    items.reserve(ports.size());
    for (const auto& p : ports) items.emplace_back(p);
    return Variant(std::move(items));
}

}  // namespace

const char* MyCommandHandler::CommandName(int32_t dispId) {
    if (dispId < 1 || dispId > kCommandCount) return nullptr;
    return kCommands[dispId - 1].name;
}

HRESULT MyCommandHandler::GetIDsOfNames(const std::vector<std::string>& names,
                                        std::vector<int32_t>& ids) {
    if (names.empty()) return pa::E_NOTIMPL;
    for (int32_t i = 0; i < kCommandCount; ++i) {
        if (names[0] == kCommands[i].name) {
            if (ids.empty()) ids.resize(1);
            ids[0] = i + 1;
            return pa::S_OK;
        }
    }
    return pa::E_NOTIMPL;
}

pa::Dispatch::CallForm MyCommandHandler::FormOf(int32_t dispId) const {
    if (dispId >= 1 && dispId <= kCommandCount &&
        kCommands[dispId - 1].runs == CommandInfo::WithoutResult) {
        return CallForm::WithoutResult;
    }
    return CallForm::WithResult;
}

HRESULT MyCommandHandler::Invoke(int32_t dispId, uint16_t flags, const DispParams* params,
                                 Variant* result) {
    if (!params) return pa::E_INVALIDARG;
    if (dispId < 1 || dispId > kCommandCount) return pa::DISP_E_MEMBERNOTFOUND;
    const auto runs = kCommands[dispId - 1].runs;
    if ((runs == CommandInfo::WithResult && !result) ||
        (runs == CommandInfo::WithoutResult && result)) {
        return pa::S_OK;  // not the form the command was made for
    }

    // An implementation may run page scripts and so let the page call in
    // again; the error text is set when this call ends.
    std::string error;
    HRESULT hr;
    try {
        hr = Run(dispId, flags, params->args, result);
    } catch (const std::bad_alloc&) {
        Set(result, FailureValue(dispId));
        error = std::string(kCommands[dispId - 1].name) + ": out of memory";
        hr = pa::E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        Set(result, FailureValue(dispId));
        error = std::string(kCommands[dispId - 1].name) + ": " + e.what();
        hr = pa::DISP_E_EXCEPTION;
    } catch (...) {
        Set(result, FailureValue(dispId));
        error = std::string(kCommands[dispId - 1].name) + ": unknown error";
        hr = pa::DISP_E_EXCEPTION;
    }
    if (!error.empty()) platform::log::Error("window.external", error);
    lastError_ = std::move(error);
    return hr;
}

HRESULT MyCommandHandler::Run(int32_t dispId, uint16_t flags, const std::vector<Variant>& args,
                              Variant* result) {
    const size_t n = args.size();
    std::vector<std::string> t;

    switch (dispId) {
        case kGetUserInfo:
        case kGetUserInfo3:
        case kLoginFennimar:
            return RunLoginCommand(dispId, args, result);
        case kPrinterState:
        case kGetPrinterPort:
        case kSelPrinter:
        case kYvReport:
        case kTestPrinterType:
            return RunPrinterCommand(dispId, args, result);
        case kDetectQueryInvoice:
        case kCKeyNativeWriteData:
        case kCKeyNativeReadData:
            return RunTextCommand(dispId, args, result);
        case kSetIEVersion: {
            if (n != 1) return pa::E_INVALIDARG;
            bool typeError = false;
            ShowIEVersion(Text(Arg(args, 1), typeError));
            return pa::S_OK;
        }
        case kSelectClient:
            ListClientTerminals();
            return pa::S_OK;
        case kGetJSESSIONID:
            RefreshSessionCookie();
            return pa::S_OK;
        case kDoEntertainmentInvoice:
            if (n != 1 || !AllTexts(args, t)) return pa::E_INVALIDARG;
            PrepareInvoiceNumber(t[0]);
            return pa::S_OK;
        case kSubmitInvoice: {
            // Only a method call submits; reading or setting a property
            // named so does nothing.
            if (!(flags & pa::DISPATCH_METHOD)) return pa::S_OK;
            if (n != 3) return pa::E_INVALIDARG;
            if (Arg(args, 1).type() != Variant::Type::Object || !Arg(args, 2).IsString() ||
                !Arg(args, 3).IsString()) {
                return pa::E_INVALIDARG;
            }
            SubmitInvoicePages(Arg(args, 3).AsString(), Arg(args, 2).AsString(),
                               Arg(args, 1).AsObject());
            return pa::S_OK;
        }
        case kDoQueryInvoice:
        case kInvoiceCancel: {
            Set(result, int32_t{0});
            if (n != 2 || !AllTexts(args, t)) return pa::E_INVALIDARG;
            Set(result, dispId == kDoQueryInvoice ? ShowInvoiceDetail(t[0], t[1])
                                                  : VoidInvoice(t[0], t[1]));
            return pa::S_OK;
        }
        case kShowUpdateClientWindow:
            if (n != 2 || !AllTexts(args, t)) return pa::E_INVALIDARG;
            ShowSubmitOfflineDataWindow(t[0], t[1]);
            return pa::S_OK;
        case kUpdateTaxpayerClientInvoiceNo:
            if (n != 7 || !AllTexts(args, t)) return pa::E_INVALIDARG;
            RecordOnlineInvoiceNumber(t[0], t[1], t[2], t[3], t[4], t[5], t[6]);
            return pa::S_OK;
        case kUpdateFreezeTaxpayer:
            if (n != 3 || !AllTexts(args, t)) return pa::E_INVALIDARG;
            SetTaxpayerFreezeState(t[0], t[1], t[2]);
            return pa::S_OK;
        case kQueryInvoice2:
            if (n != 8 || !AllTexts(args, t)) return pa::E_INVALIDARG;
            WriteInvoiceListJson(t[1], t[0], t[2], t[3], t[4], t[5], t[6], t[7]);
            return pa::S_OK;
        case kInvoiceBlankCancel:
            if (n != 6 || !AllTexts(args, t)) return pa::E_INVALIDARG;
            CancelBlankInvoices(t[0], t[1], t[2], t[3], t[4], t[5]);
            return pa::S_OK;
        case kCheckComputationAmount:
            Set(result, int32_t{0});
            if (n != 3 || !AllTexts(args, t)) return pa::E_INVALIDARG;
            Set(result, CheckAndAddInvoiceAmount("1", t[1], t[0], std::string(), t[2]));
            return pa::S_OK;
    }
    return pa::DISP_E_MEMBERNOTFOUND;
}

// GetUserInfo, GetUserInfo3 and LoginFennimar: 1 when done, 0 when not.
HRESULT MyCommandHandler::RunLoginCommand(int32_t dispId, const std::vector<Variant>& args,
                                          Variant* result) {
    const size_t n = args.size();
    Set(result, int32_t{1});
    const size_t want = dispId == kGetUserInfo ? 2 : 3;
    if (n != want) {
        Set(result, int32_t{0});
        return pa::E_INVALIDARG;
    }
    std::vector<std::string> t;
    bool typeError = false;
    for (size_t k = 1; k <= n; ++k) t.push_back(Text(Arg(args, k), typeError));
    if (typeError) {
        // Run with an empty text in place of a wrong argument, and a
        // download, the remembered login or a login would act on texts the
        // page never gave: answer 0 and leave them alone.
        Set(result, int32_t{0});
        return pa::S_OK;
    }
    bool ok;
    if (dispId == kGetUserInfo) {
        ok = DownloadTaxpayerData(t[0], t[1]);
    } else if (dispId == kGetUserInfo3) {
        ok = SaveLoginToUserInfoFile(t[0], t[1], t[2]);
    } else {
        ok = LoginOffline(t[0], t[1], t[2]);
    }
    if (!ok) Set(result, int32_t{0});
    return pa::S_OK;
}

// The printer commands.
HRESULT MyCommandHandler::RunPrinterCommand(int32_t dispId, const std::vector<Variant>& args,
                                            Variant* result) {
    const size_t n = args.size();
    switch (dispId) {
        case kPrinterState: {
            int32_t state = 1;
            Set(result, state);
            if (n != 1) {
                Set(result, int32_t{0});
                return pa::E_INVALIDARG;
            }
            bool typeError = false;
            const std::string port = Text(Arg(args, 1), typeError);
            if (typeError) state = 0;
            Set(result, state);
            // Read-only: the check runs on the empty text too.
            state = CheckPrinterState(port, state);
            Set(result, state);
            return pa::S_OK;
        }
        case kGetPrinterPort: {
            Set(result, Variant());
            Set(result, PortList(ProbePrinterPorts()));
            return pa::S_OK;
        }
        case kSelPrinter: {
            Set(result, Variant());
            if (n != 1) return pa::E_INVALIDARG;
            bool typeError = false;
            const std::string type = Text(Arg(args, 1), typeError);
            std::string deviceId;
            if (!LoadPosPrinterSettings(type, deviceId)) return pa::S_OK;
            Set(result, PortList(ProbePosPrinterPorts(deviceId)));
            return pa::S_OK;
        }
        case kYvReport: {
            Set(result, int32_t{1});
            Set(result, int32_t{PreviewReport() ? 1 : 0});
            return pa::S_OK;
        }
        case kTestPrinterType: {
            Set(result, int32_t{0});
            if (n != 1) return pa::E_INVALIDARG;
            bool typeError = false;
            const std::string type = Text(Arg(args, 1), typeError);
            int32_t answer = 0;
            if (CheckPrinterType(type) != 0) answer = CheckPrinterType(type) == 1 ? 1 : 0;
            Set(result, answer);
            return pa::S_OK;
        }
    }
    return pa::DISP_E_MEMBERNOTFOUND;
}

// The commands that answer a text: "ERROR..." when they fail.
HRESULT MyCommandHandler::RunTextCommand(int32_t dispId, const std::vector<Variant>& args,
                                         Variant* result) {
    const size_t n = args.size();
    std::vector<std::string> t;
    switch (dispId) {
        case kDetectQueryInvoice:
        case kCKeyNativeWriteData: {
            Set(result, std::string());
            if (n != 2) {
                Set(result, kParamCount);
                return pa::E_INVALIDARG;
            }
            if (!AllTexts(args, t)) {
                Set(result, kParamType);
                return pa::E_INVALIDARG;
            }
            if (dispId == kDetectQueryInvoice) {
                Set(result, GetInvoiceState(t[0], t[1]));
                return pa::S_OK;
            }
            // The field number is a decimal integer; anything else is as
            // wrong as an argument that is no text.
            int32_t field = 0;
            const std::string& s = t[0];
            const char* begin = s.data();
            if (s.size() > 1 && s[0] == '+' && s[1] != '-') ++begin;
            auto [end, ec] = std::from_chars(begin, s.data() + s.size(), field);
            if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
                Set(result, kParamType);
                return pa::E_INVALIDARG;
            }
            Set(result, WriteKeyData(field, t[1]));
            return pa::S_OK;
        }
        case kCKeyNativeReadData: {
            std::string answer = "{'1':'','2':'','3':'','4':'" + ReadKeyField(4);
            if (answer.find("ERROR") == std::string::npos) {
                answer += "','5':'','6':'" + ReadKeyField(6) + "'}";
            }
            Set(result, std::move(answer));
            return pa::S_OK;
        }
    }
    return pa::DISP_E_MEMBERNOTFOUND;
}

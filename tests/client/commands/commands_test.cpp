/*
 * Tests for the script command table of MyCommandHandler. Names map to ids 1 to 24, each id has a
 * call form with or without a result, and Invoke checks the argument count and types, calls one or
 * more virtual implementation members, and writes either the answer or a failure value. Recorder
 * overrides every implementation member to log a Call and answer with configurable values; its
 * hook can throw or call back into the handler. Params reverses script order because dispatcher
 * arrays run last to first. CommandRows is indexed by id minus 1 throughout, so its order must
 * follow the ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

#include "client/commands/MyCommandHandler.h"

namespace pa = platform::automation;
using pa::Variant;
using C = MyCommandHandler;

namespace {

// One recorded implementation call with its arguments as text. The defaulted == lets whole
// sequences of calls be compared, and the << below prints them in failure messages.
struct Call {
    std::string member;
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
};

// Prints a Call as member("a", "b"), so a failed comparison shows which calls were made.
std::ostream& operator<<(std::ostream& os, const Call& c) {
    os << c.member << "(";
    for (size_t i = 0; i < c.args.size(); ++i) os << (i ? ", " : "") << '"' << c.args[i] << '"';
    return os << ")";
}

// Records every implementation call and answers with configured values.
class Recorder : public MyCommandHandler {
public:
    std::vector<Call> calls;
    // ok answers the bool members, number the int members and text the string members, so a test
    // can change an answer without a new class.
    bool ok = true;
    int32_t number = 7;
    std::string text = "TEXT";
    // Answers for CheckPrinterType in call order: the nth call gets the nth value, and 0 once the
    // list runs out.
    std::vector<int32_t> printerAnswers{1, 1};
    std::function<void(const std::string&)> hook;  // run at the start of each call
    // Raw pointer to the object handed to SubmitInvoicePages; a test compares it with kPage for
    // identity.
    const Dispatch* submitted = nullptr;

    bool DownloadTaxpayerData(const std::string& a, const std::string& b) override {
        // The comma operator records the call first and then returns ok.
        return Rec("DownloadTaxpayerData", {a, b}), ok;
    }
    bool SaveLoginToUserInfoFile(const std::string& a, const std::string& b,
                                 const std::string& c) override {
        return Rec("SaveLoginToUserInfoFile", {a, b, c}), ok;
    }
    bool LoginOffline(const std::string& a, const std::string& b, const std::string& c) override {
        return Rec("LoginOffline", {a, b, c}), ok;
    }
    // Answering result + 10 exposes the starting value the command passed: the table's 11 means it
    // passed 1, and the non-text case's 10 means it passed 0.
    int32_t CheckPrinterState(const std::string& port, int32_t result) override {
        Rec("CheckPrinterState", {port, std::to_string(result)});
        return result + 10;  // shows what the check started from
    }
    std::vector<std::string> ProbePrinterPorts() override {
        return Rec("ProbePrinterPorts", {}), std::vector<std::string>{"COM3", "LPT1"};
    }
    // The fixed device id handed back here is what the table expects ProbePosPrinterPorts to
    // receive, which shows that the command passes one member's output on to the next.
    bool LoadPosPrinterSettings(const std::string& type, std::string& deviceId) override {
        Rec("LoadPosPrinterSettings", {type});
        deviceId = "VID_0483&PID_5740";
        return ok;
    }
    std::vector<std::string> ProbePosPrinterPorts(const std::string& deviceId) override {
        return Rec("ProbePosPrinterPorts", {deviceId}), std::vector<std::string>{"COM4"};
    }
    bool PreviewReport() override { return Rec("PreviewReport", {}), ok; }
    int32_t CheckPrinterType(const std::string& type) override {
        // Earlier calls are counted before Rec adds this one, so the first call gets
        // printerAnswers[0]. With {0, 1} the first call gets 0.
        const size_t n = std::count_if(calls.begin(), calls.end(), [](const Call& c) {
            return c.member == "CheckPrinterType";
        });
        Rec("CheckPrinterType", {type});
        return n < printerAnswers.size() ? printerAnswers[n] : 0;
    }
    void ShowIEVersion(const std::string& a) override { Rec("ShowIEVersion", {a}); }
    void ListClientTerminals() override { Rec("ListClientTerminals", {}); }
    void PrepareInvoiceNumber(const std::string& a) override { Rec("PrepareInvoiceNumber", {a}); }
    void SubmitInvoicePages(const std::string& kind, const std::string& form,
                            const pa::Ref<Dispatch>& pages) override {
        // submitted is stored before Rec, so it is set even when the hook throws.
        submitted = pages.get();
        Rec("SubmitInvoicePages", {kind, form, pages ? "<object>" : "<null>"});
    }
    int32_t ShowInvoiceDetail(const std::string& a, const std::string& b) override {
        return Rec("ShowInvoiceDetail", {a, b}), number;
    }
    void ShowSubmitOfflineDataWindow(const std::string& a, const std::string& b) override {
        Rec("ShowSubmitOfflineDataWindow", {a, b});
    }
    void RecordOnlineInvoiceNumber(const std::string& a, const std::string& b, const std::string& c,
                                   const std::string& d, const std::string& e, const std::string& f,
                                   const std::string& g) override {
        Rec("RecordOnlineInvoiceNumber", {a, b, c, d, e, f, g});
    }
    std::string GetInvoiceState(const std::string& a, const std::string& b) override {
        return Rec("GetInvoiceState", {a, b}), text;
    }
    void SetTaxpayerFreezeState(const std::string& a, const std::string& b,
                                const std::string& c) override {
        Rec("SetTaxpayerFreezeState", {a, b, c});
    }
    int32_t CheckAndAddInvoiceAmount(const std::string& a, const std::string& b,
                                     const std::string& c, const std::string& d,
                                     const std::string& e) override {
        return Rec("CheckAndAddInvoiceAmount", {a, b, c, d, e}), number;
    }
    void WriteInvoiceListJson(const std::string& a, const std::string& b, const std::string& c,
                              const std::string& d, const std::string& e, const std::string& f,
                              const std::string& g, const std::string& h) override {
        Rec("WriteInvoiceListJson", {a, b, c, d, e, f, g, h});
    }
    int32_t VoidInvoice(const std::string& a, const std::string& b) override {
        return Rec("VoidInvoice", {a, b}), number;
    }
    // Field 4 answers field4, so tests can make it empty or an error text; every other field
    // answers "F" plus its number.
    std::string ReadKeyField(int32_t field) override {
        Rec("ReadKeyField", {std::to_string(field)});
        return field == 4 ? field4 : "F" + std::to_string(field);
    }
    std::string WriteKeyData(int32_t field, const std::string& data) override {
        return Rec("WriteKeyData", {std::to_string(field), data}), text;
    }
    void CancelBlankInvoices(const std::string& a, const std::string& b, const std::string& c,
                             const std::string& d, const std::string& e,
                             const std::string& f) override {
        Rec("CancelBlankInvoices", {a, b, c, d, e, f});
    }
    void RefreshSessionCookie() override { Rec("RefreshSessionCookie", {}); }

    std::string field4 = "F4";

private:
    // The call is recorded before the hook runs, so a throwing hook still leaves the call in
    // calls. One test relies on this to know that a member was reached.
    void Rec(const std::string& member, std::vector<std::string> args) {
        calls.push_back({member, std::move(args)});
        if (hook) hook(member);
    }
};

// A dispatch object that knows no names and no members; it only serves as the page object passed
// to submitInvoice.
class Page : public pa::Dispatch {
public:
    pa::HRESULT GetIDsOfNames(const std::vector<std::string>&, std::vector<int32_t>&) override {
        return pa::DISP_E_UNKNOWNNAME;
    }
    pa::HRESULT Invoke(int32_t, uint16_t, const pa::DispParams*, Variant*) override {
        return pa::DISP_E_MEMBERNOTFOUND;
    }
};

// Parameters in the dispatcher's order from script arguments in script order.
pa::DispParams Params(std::vector<Variant> scriptArgs) {
    // Script arguments (a, b, c) become the dispatcher's {c, b, a}.
    return pa::DispParams{{scriptArgs.rbegin(), scriptArgs.rend()}};
}

std::vector<Variant> Texts(std::initializer_list<const char*> texts) {
    std::vector<Variant> v;
    for (const char* t : texts) v.emplace_back(t);
    return v;
}

// The answer shape of the port commands: one Variant holding an array of text Variants.
Variant Ports(std::initializer_list<const char*> ports) {
    std::vector<Variant> v;
    for (const char* p : ports) v.emplace_back(p);
    return Variant(std::move(v));
}

const Variant kNoResult = Variant::MakeNull();  // marks "no result variant" in tables

// Adopt takes over the single reference from new; all tests share this one object.
const pa::Ref<pa::Dispatch> kPage = pa::Ref<pa::Dispatch>::Adopt(new Page());

// One command called in its own form with good arguments.
struct Row {
    const char* name;
    int32_t id;
    bool always;  // runs with and without a result
    // The form FormOf must report. Rows with it call Invoke with a result pointer, the others with
    // nullptr.
    bool withResult;
    std::vector<Variant> args;  // script order
    Variant expected;           // kNoResult: the command takes no result
    std::vector<Call> calls;
};

std::vector<Row> CommandRows() {
    // Rows whose calls differ from their arguments: PrinterState starts its check from 1;
    // GetPrinterPort and CKeyNative_readData ignore their argument; TestPrinterType asks twice;
    // checkComputationAmount reorders its texts and adds "1" and an empty text; QueryInvoice2
    // swaps its first two; submitInvoice reverses its three; CKeyNative_readData reads only fields
    // 4 and 6 and leaves 1, 2, 3 and 5 empty in its answer.
    return {
        {"GetUserInfo",
         1,
         true,
         true,
         Texts({"R1", "L1"}),
         int32_t{1},
         {{"DownloadTaxpayerData", {"R1", "L1"}}}},
        {"PrinterState",
         2,
         true,
         true,
         Texts({"LPT1"}),
         int32_t{11},
         {{"CheckPrinterState", {"LPT1", "1"}}}},
        {"GetUserInfo3",
         3,
         true,
         true,
         Texts({"R1", "L1", "P1"}),
         int32_t{1},
         {{"SaveLoginToUserInfoFile", {"R1", "L1", "P1"}}}},
        {"LoginFennimar",
         4,
         true,
         true,
         Texts({"R1", "L1", "密码"}),
         int32_t{1},
         {{"LoginOffline", {"R1", "L1", "密码"}}}},
        {"GetPrinterPort",
         5,
         false,
         true,
         Texts({"ignored"}),
         Ports({"COM3", "LPT1"}),
         {{"ProbePrinterPorts", {}}}},
        {"SelPrinter",
         6,
         false,
         true,
         Texts({"POS58"}),
         Ports({"COM4"}),
         {{"LoadPosPrinterSettings", {"POS58"}}, {"ProbePosPrinterPorts", {"VID_0483&PID_5740"}}}},
        {"yvReport", 7, false, true, {}, int32_t{1}, {{"PreviewReport", {}}}},
        {"TestPrinterType",
         8,
         false,
         true,
         Texts({"HP"}),
         int32_t{1},
         {{"CheckPrinterType", {"HP"}}, {"CheckPrinterType", {"HP"}}}},
        {"SetIEVersion",
         9,
         false,
         false,
         Texts({"IE8.0"}),
         kNoResult,
         {{"ShowIEVersion", {"IE8.0"}}}},
        {"selectClient", 10, false, false, {}, kNoResult, {{"ListClientTerminals", {}}}},
        {"doEntertainmentInvoice",
         11,
         false,
         false,
         Texts({"T9"}),
         kNoResult,
         {{"PrepareInvoiceNumber", {"T9"}}}},
        {"submitInvoice",
         12,
         false,
         false,
         {Variant(kPage), Variant("form"), Variant("kind")},
         kNoResult,
         {{"SubmitInvoicePages", {"kind", "form", "<object>"}}}},
        {"doQueryInvoice",
         13,
         false,
         true,
         Texts({"C1", "N1"}),
         int32_t{7},
         {{"ShowInvoiceDetail", {"C1", "N1"}}}},
        {"showUpdateClientWindow",
         14,
         false,
         false,
         Texts({"R1", "X"}),
         kNoResult,
         {{"ShowSubmitOfflineDataWindow", {"R1", "X"}}}},
        {"UpdateTaxpayerClientInvoiceNo",
         15,
         false,
         false,
         Texts({"T", "N", "C", "Y", "R", "U", "100.5"}),
         kNoResult,
         {{"RecordOnlineInvoiceNumber", {"T", "N", "C", "Y", "R", "U", "100.5"}}}},
        {"DetectQueryInvoice",
         16,
         false,
         true,
         Texts({"C1", "N1"}),
         "TEXT",
         {{"GetInvoiceState", {"C1", "N1"}}}},
        {"UpdateFreezeTaxpayer",
         17,
         false,
         false,
         Texts({"R1", "U", "1"}),
         kNoResult,
         {{"SetTaxpayerFreezeState", {"R1", "U", "1"}}}},
        {"checkComputationAmount",
         18,
         false,
         true,
         Texts({"trade", "type", "99.00"}),
         int32_t{7},
         {{"CheckAndAddInvoiceAmount", {"1", "type", "trade", "", "99.00"}}}},
        {"QueryInvoice2",
         19,
         false,
         false,
         Texts({"20", "10", "tax", "n1", "n2", "payer", "d1", "d2"}),
         kNoResult,
         {{"WriteInvoiceListJson", {"10", "20", "tax", "n1", "n2", "payer", "d1", "d2"}}}},
        {"invoiceCancel",
         20,
         false,
         true,
         Texts({"C1", "N1"}),
         int32_t{7},
         {{"VoidInvoice", {"C1", "N1"}}}},
        {"CKeyNative_readData",
         21,
         false,
         true,
         Texts({"ignored"}),
         "{'1':'','2':'','3':'','4':'F4','5':'','6':'F6'}",
         {{"ReadKeyField", {"4"}}, {"ReadKeyField", {"6"}}}},
        {"CKeyNative_writeData",
         22,
         false,
         true,
         Texts({"3", "data"}),
         "TEXT",
         {{"WriteKeyData", {"3", "data"}}}},
        {"invoiceBlankCancel",
         23,
         false,
         false,
         Texts({"s", "e", "c", "t", "k", "d"}),
         kNoResult,
         {{"CancelBlankInvoices", {"s", "e", "c", "t", "k", "d"}}}},
        {"getJSESSIONID", 24, false, false, {}, kNoResult, {{"RefreshSessionCookie", {}}}},
    };
}

}  // namespace

// For each row the name, the id and the form must agree in every lookup. Invoking in the row's own
// form must make exactly the row's calls, give its answer and leave no error text.
TEST(CommandTable, EveryCommandByNameFormArgumentsAndResult) {
    const auto rows = CommandRows();
    ASSERT_EQ(rows.size(), 24u);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto h = pa::Ref<Recorder>::Adopt(new Recorder());
        std::vector<int32_t> ids;
        // Only the first name's id is checked; a second name in the list does not make the lookup
        // fail.
        ASSERT_EQ(h->GetIDsOfNames({row.name, "ignored"}, ids), pa::S_OK);
        EXPECT_EQ(ids[0], row.id);
        EXPECT_EQ(C::CommandId(row.name), row.id);
        EXPECT_STREQ(C::CommandName(row.id), row.name);
        EXPECT_EQ(h->FormOf(row.id), row.withResult ? pa::Dispatch::CallForm::WithResult
                                                    : pa::Dispatch::CallForm::WithoutResult);

        const auto params = Params(row.args);
        // The result starts as "untouched", so a command that never writes it would be caught.
        Variant result("untouched");
        EXPECT_EQ(
            h->Invoke(row.id, pa::DISPATCH_METHOD, &params, row.withResult ? &result : nullptr),
            pa::S_OK);
        EXPECT_EQ(h->calls, row.calls);
        if (row.withResult) {
            EXPECT_EQ(result, row.expected);
        }
        EXPECT_EQ(h->LastErrorText(), "");

        // The other form: "always" commands run again, the others do nothing.
        h->calls.clear();
        Variant other("untouched");
        EXPECT_EQ(
            h->Invoke(row.id, pa::DISPATCH_METHOD, &params, row.withResult ? nullptr : &other),
            pa::S_OK);
        if (row.always) {
            EXPECT_EQ(h->calls, row.calls);
        } else {
            EXPECT_TRUE(h->calls.empty());
            EXPECT_EQ(other, Variant("untouched"));
        }
    }
}

TEST(CommandTable, SubmitInvoiceHandsOverThePageObject) {
    auto h = pa::Ref<Recorder>::Adopt(new Recorder());
    // The page is the first script argument but reaches SubmitInvoicePages last, after kind and
    // form.
    auto params = Params({Variant(kPage), Variant("form"), Variant("kind")});
    ASSERT_EQ(h->Invoke(C::CommandId("submitInvoice"), pa::DISPATCH_METHOD, &params, nullptr),
              pa::S_OK);
    // Pointer equality shows the member got the very object the script passed.
    EXPECT_EQ(h->submitted, kPage.get());
    // Read as a property, it submits nothing.
    h->calls.clear();
    // The same id invoked as a property read returns S_OK but calls no member.
    ASSERT_EQ(h->Invoke(C::CommandId("submitInvoice"), pa::DISPATCH_PROPERTYGET, &params, nullptr),
              pa::S_OK);
    EXPECT_TRUE(h->calls.empty());
}

// Lookups are case-sensitive: the lower-case and upper-case spellings, an empty name and an empty
// list all fail. 0 and 25 lie outside 1 to 24, so CommandId gives 0 and CommandName gives null.
TEST(CommandTable, NamesAndNumbersOutsideTheTable) {
    auto h = pa::Ref<Recorder>::Adopt(new Recorder());
    std::vector<int32_t> ids;
    EXPECT_EQ(h->GetIDsOfNames({"getjsessionid"}, ids), pa::E_NOTIMPL);
    EXPECT_EQ(h->GetIDsOfNames({"GETUSERINFO"}, ids), pa::E_NOTIMPL);
    EXPECT_EQ(h->GetIDsOfNames({""}, ids), pa::E_NOTIMPL);
    EXPECT_EQ(h->GetIDsOfNames({}, ids), pa::E_NOTIMPL);
    ASSERT_EQ(h->GetIDsOfNames({"getJSESSIONID"}, ids), pa::S_OK);
    EXPECT_EQ(ids[0], 24);
    EXPECT_EQ(C::CommandId("getjsessionid"), 0);
    EXPECT_EQ(C::CommandId(""), 0);
    EXPECT_EQ(C::CommandName(0), nullptr);
    EXPECT_EQ(C::CommandName(25), nullptr);

    pa::DispParams none;
    Variant r;
    EXPECT_EQ(h->Invoke(0, pa::DISPATCH_METHOD, &none, &r), pa::DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(h->Invoke(25, pa::DISPATCH_METHOD, &none, &r), pa::DISP_E_MEMBERNOTFOUND);
    // Missing parameters are refused with E_INVALIDARG before any member runs.
    EXPECT_EQ(h->Invoke(1, pa::DISPATCH_METHOD, nullptr, &r), pa::E_INVALIDARG);
    EXPECT_TRUE(h->calls.empty());
}

TEST(CommandTable, WrongArgumentCountIsRefused) {
    // Each checked command called with one argument too many, with a result
    // where it takes one: refused, nothing run, the result as far as set.
    struct Case {
        int32_t id;
        size_t goodCount;
        Variant expected;  // kNoResult: called without a result
    } cases[] = {
        {1, 2, int32_t{0}},          {2, 1, int32_t{0}},  {3, 3, int32_t{0}},
        {4, 3, int32_t{0}},          {6, 1, Variant()},   {8, 1, int32_t{0}},
        {9, 1, kNoResult},           {11, 1, kNoResult},  {12, 3, kNoResult},
        {13, 2, int32_t{0}},         {14, 2, kNoResult},  {15, 7, kNoResult},
        {16, 2, "ERROR:PARAMCOUNT"}, {17, 3, kNoResult},  {18, 3, int32_t{0}},
        {19, 8, kNoResult},          {20, 2, int32_t{0}}, {22, 2, "ERROR:PARAMCOUNT"},
        {23, 6, kNoResult},
    };
    for (const auto& c : cases) {
        // Every case is tried with one argument fewer and one more than goodCount, so for
        // goodCount 1 that means none and two. Int commands are left at 0, SelPrinter at an empty
        // Variant, and the two text commands at ERROR:PARAMCOUNT.
        for (size_t count : {c.goodCount - 1, c.goodCount + 1}) {
            SCOPED_TRACE(std::string(C::CommandName(c.id)) + " with " + std::to_string(count));
            auto h = pa::Ref<Recorder>::Adopt(new Recorder());
            // Every argument is the text "x", so only the count is wrong.
            const auto params = Params(std::vector<Variant>(count, Variant("x")));
            Variant result("untouched");
            const bool withResult = !(c.expected == kNoResult);
            EXPECT_EQ(h->Invoke(c.id, pa::DISPATCH_METHOD, &params, withResult ? &result : nullptr),
                      pa::E_INVALIDARG);
            EXPECT_TRUE(h->calls.empty());
            if (withResult) {
                EXPECT_EQ(result, c.expected);
            }
        }
    }
}

TEST(CommandTable, ArgumentThatIsNoText) {
    // The last script argument is a number in place of a text.
    struct Case {
        int32_t id;
        pa::HRESULT hr;
        Variant expected;  // kNoResult: called without a result
        std::vector<Call> calls;
    };
    const std::vector<Case> cases = {
        // Commands that store or act on the texts: answer 0, run nothing.
        {1, pa::S_OK, int32_t{0}, {}},
        {3, pa::S_OK, int32_t{0}, {}},
        {4, pa::S_OK, int32_t{0}, {}},
        // Read-only checks run on the empty text.
        {2, pa::S_OK, int32_t{10}, {{"CheckPrinterState", {"", "0"}}}},
        {6,
         pa::S_OK,
         Ports({"COM4"}),
         {{"LoadPosPrinterSettings", {""}}, {"ProbePosPrinterPorts", {"VID_0483&PID_5740"}}}},
        {8, pa::S_OK, int32_t{1}, {{"CheckPrinterType", {""}}, {"CheckPrinterType", {""}}}},
        {9, pa::S_OK, kNoResult, {{"ShowIEVersion", {""}}}},
        // The others refuse.
        {11, pa::E_INVALIDARG, kNoResult, {}},
        {12, pa::E_INVALIDARG, kNoResult, {}},
        {13, pa::E_INVALIDARG, int32_t{0}, {}},
        {14, pa::E_INVALIDARG, kNoResult, {}},
        {15, pa::E_INVALIDARG, kNoResult, {}},
        {16, pa::E_INVALIDARG, "ERROR:PARAMTYPE", {}},
        {17, pa::E_INVALIDARG, kNoResult, {}},
        {18, pa::E_INVALIDARG, int32_t{0}, {}},
        {19, pa::E_INVALIDARG, kNoResult, {}},
        {20, pa::E_INVALIDARG, int32_t{0}, {}},
        {22, pa::E_INVALIDARG, "ERROR:PARAMTYPE", {}},
        {23, pa::E_INVALIDARG, kNoResult, {}},
    };
    const auto rows = CommandRows();
    for (const auto& c : cases) {
        SCOPED_TRACE(C::CommandName(c.id));
        // The row's good arguments are reused with the last script argument replaced by the number
        // 5.
        auto args = rows[c.id - 1].args;
        args.back() = Variant(int32_t{5});
        // For submitInvoice the wrong type is tested on the object argument, so a text takes the
        // page's place.
        if (c.id == 12) args = {Variant("not an object"), Variant("form"), Variant("kind")};
        auto h = pa::Ref<Recorder>::Adopt(new Recorder());
        const auto params = Params(args);
        Variant result("untouched");
        const bool withResult = !(c.expected == kNoResult);
        EXPECT_EQ(h->Invoke(c.id, pa::DISPATCH_METHOD, &params, withResult ? &result : nullptr),
                  c.hr);
        EXPECT_EQ(h->calls, c.calls);
        if (withResult) {
            EXPECT_EQ(result, c.expected);
        }
    }
}

// With ok false, LoginFennimar and yvReport answer 0. When SelPrinter finds no settings, it
// answers an empty Variant and never probes ports, which leaves a single recorded call.
TEST(CommandTable, ImplementationAnswersDecideTheResult) {
    auto h = pa::Ref<Recorder>::Adopt(new Recorder());
    h->ok = false;
    Variant r;
    auto login = Params(Texts({"R", "L", "P"}));
    EXPECT_EQ(h->Invoke(C::CommandId("LoginFennimar"), pa::DISPATCH_METHOD, &login, &r), pa::S_OK);
    EXPECT_EQ(r, Variant(int32_t{0}));
    auto none = Params({});
    EXPECT_EQ(h->Invoke(C::CommandId("yvReport"), pa::DISPATCH_METHOD, &none, &r), pa::S_OK);
    EXPECT_EQ(r, Variant(int32_t{0}));
    // SelPrinter without a settings file: empty result, no probe.
    h->calls.clear();
    auto sel = Params(Texts({"POS58"}));
    EXPECT_EQ(h->Invoke(C::CommandId("SelPrinter"), pa::DISPATCH_METHOD, &sel, &r), pa::S_OK);
    EXPECT_TRUE(r.IsEmpty());
    EXPECT_EQ(h->calls.size(), 1u);
}

// A first answer of 0 stops after one call with 0. Otherwise the second answer decides: 1 gives 1
// and any other value gives 0. {2, 1} therefore gives 1, and {1, 2} gives 0.
TEST(CommandTable, TestPrinterTypeAsksTwice) {
    struct Case {
        std::vector<int32_t> answers;
        int32_t expected;
        size_t calls;
    } cases[] = {
        {{1, 1}, 1, 2}, {{1, 0}, 0, 2}, {{0, 1}, 0, 1}, {{2, 1}, 1, 2}, {{1, 2}, 0, 2},
    };
    for (const auto& c : cases) {
        auto h = pa::Ref<Recorder>::Adopt(new Recorder());
        h->printerAnswers = c.answers;
        auto params = Params(Texts({"HP"}));
        Variant r;
        EXPECT_EQ(h->Invoke(C::CommandId("TestPrinterType"), pa::DISPATCH_METHOD, &params, &r),
                  pa::S_OK);
        EXPECT_EQ(r, Variant(c.expected));
        EXPECT_EQ(h->calls.size(), c.calls);
    }
}

TEST(CommandTable, KeyDataAnswers) {
    auto h = pa::Ref<Recorder>::Adopt(new Recorder());
    auto none = Params({});
    Variant r;
    // An empty field 4 still appears in the answer as '4':''.
    h->field4 = "";
    ASSERT_EQ(h->Invoke(C::CommandId("CKeyNative_readData"), pa::DISPATCH_METHOD, &none, &r),
              pa::S_OK);
    EXPECT_EQ(r, Variant("{'1':'','2':'','3':'','4':'','5':'','6':'F6'}"));

    // An error in field 4 ends the answer there; field 6 is not read.
    h->calls.clear();
    h->field4 = "ERROR:NOKEY";
    ASSERT_EQ(h->Invoke(C::CommandId("CKeyNative_readData"), pa::DISPATCH_METHOD, &none, &r),
              pa::S_OK);
    // The answer stops right after the error text, with no closing quote or brace, and field 6 is
    // never asked for.
    EXPECT_EQ(r, Variant("{'1':'','2':'','3':'','4':'ERROR:NOKEY"));
    EXPECT_EQ(h->calls.size(), 1u);

    struct Case {
        const char* field;
        pa::HRESULT hr;
        Variant result;
    } cases[] = {
        {"12", pa::S_OK, "TEXT"},
        {"-3", pa::S_OK, "TEXT"},
        {"+4", pa::S_OK, "TEXT"},
        {"x", pa::E_INVALIDARG, "ERROR:PARAMTYPE"},
        {"", pa::E_INVALIDARG, "ERROR:PARAMTYPE"},
        {"4 ", pa::E_INVALIDARG, "ERROR:PARAMTYPE"},
        {"+-4", pa::E_INVALIDARG, "ERROR:PARAMTYPE"},
        {"99999999999", pa::E_INVALIDARG, "ERROR:PARAMTYPE"},
    };
    // r is reused, so every case must write its own result. Signed integers pass, while letters,
    // an empty text, trailing spaces, two signs or a value too large for 32 bits give
    // ERROR:PARAMTYPE.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto params = Params(Texts({c.field, "data"}));
        EXPECT_EQ(h->Invoke(C::CommandId("CKeyNative_writeData"), pa::DISPATCH_METHOD, &params, &r),
                  c.hr);
        EXPECT_EQ(r, c.result);
    }
}

// A std exception becomes DISP_E_EXCEPTION with "name: " plus its message. A non-std throw gives
// "unknown error", and bad_alloc gives E_OUTOFMEMORY. Each command leaves its own failure value in
// the result.
TEST(CommandTable, ExceptionsEndInTheFailureValue) {
    struct Case {
        int32_t id;
        Variant failure;
        std::function<void()> thrower;
        pa::HRESULT hr;
        const char* text;
    };
    const std::vector<Case> cases = {
        {C::CommandId("invoiceCancel"), int32_t{0},
         [] { throw std::runtime_error("database is locked"); }, pa::DISP_E_EXCEPTION,
         "invoiceCancel: database is locked"},
        {C::CommandId("doQueryInvoice"), int32_t{-1}, [] { throw 5; }, pa::DISP_E_EXCEPTION,
         "doQueryInvoice: unknown error"},
        {C::CommandId("DetectQueryInvoice"), "-1", [] { throw std::logic_error("bad"); },
         pa::DISP_E_EXCEPTION, "DetectQueryInvoice: bad"},
        {C::CommandId("GetPrinterPort"), Variant(), [] { throw std::bad_alloc(); },
         pa::E_OUTOFMEMORY, "GetPrinterPort: out of memory"},
        {C::CommandId("GetUserInfo"), int32_t{0}, [] { throw std::runtime_error("1:SQL error"); },
         pa::DISP_E_EXCEPTION, "GetUserInfo: 1:SQL error"},
    };
    const auto rows = CommandRows();
    for (const auto& c : cases) {
        SCOPED_TRACE(C::CommandName(c.id));
        auto h = pa::Ref<Recorder>::Adopt(new Recorder());
        // The hook throws at the start of the first member call, right after Rec has recorded it.
        h->hook = [&](const std::string&) { c.thrower(); };
        const auto params = Params(rows[c.id - 1].args);
        Variant r("untouched");
        EXPECT_EQ(h->Invoke(c.id, pa::DISPATCH_METHOD, &params, &r), c.hr);
        EXPECT_EQ(r, c.failure);
        EXPECT_EQ(h->LastErrorText(), c.text);

        // The next call that succeeds clears the error text.
        h->hook = nullptr;
        // The same call without the hook succeeds and clears the error text left by the failure.
        EXPECT_EQ(h->Invoke(c.id, pa::DISPATCH_METHOD, &params, &r), pa::S_OK);
        EXPECT_EQ(h->LastErrorText(), "");
    }
}

// Every command that answers, when its implementation throws, answers the
// value its own failures give.
TEST(CommandTable, FailureValueOfEveryCommandThatAnswers) {
    const std::vector<std::pair<const char*, Variant>> cases = {
        {"GetUserInfo", int32_t{0}},
        {"PrinterState", int32_t{0}},
        {"GetUserInfo3", int32_t{0}},
        {"LoginFennimar", int32_t{0}},
        {"GetPrinterPort", Variant()},
        {"SelPrinter", Variant()},
        {"yvReport", int32_t{0}},
        {"TestPrinterType", int32_t{0}},
        {"doQueryInvoice", int32_t{-1}},
        {"DetectQueryInvoice", "-1"},
        {"checkComputationAmount", int32_t{-1}},
        {"invoiceCancel", int32_t{0}},
        {"CKeyNative_readData", "ERROR"},
        {"CKeyNative_writeData", "ERROR"},
    };
    const auto rows = CommandRows();
    size_t answering = 0;
    for (const auto& row : rows) answering += row.withResult ? 1 : 0;
    // The case list must match the number of answering rows, so a new command that answers fails
    // here until it gets a case.
    ASSERT_EQ(cases.size(), answering);
    for (const auto& [name, failure] : cases) {
        SCOPED_TRACE(name);
        const int32_t id = C::CommandId(name);
        ASSERT_NE(id, 0);
        auto h = pa::Ref<Recorder>::Adopt(new Recorder());
        h->hook = [](const std::string&) { throw std::runtime_error("failed"); };
        const auto params = Params(rows[id - 1].args);
        Variant r("untouched");
        EXPECT_EQ(h->Invoke(id, pa::DISPATCH_METHOD, &params, &r), pa::DISP_E_EXCEPTION);
        EXPECT_EQ(r, failure);
        EXPECT_EQ(h->LastErrorText(), std::string(name) + ": failed");
    }
}

TEST(CommandTable, ErrorTextBelongsToTheCallThatEndsLast) {
    // A command that runs page scripts can be called into again; the text
    // seen after the outer call is the outer call's.
    auto h = pa::Ref<Recorder>::Adopt(new Recorder());
    // The outer SetIEVersion reaches ShowIEVersion, whose hook calls invoiceCancel; that inner
    // call fails inside VoidInvoice. Inside the hook the inner error text is visible, and once the
    // outer call succeeds the text is empty again.
    h->hook = [&](const std::string& member) {
        if (member == "VoidInvoice") throw std::runtime_error("inner failed");
        if (member == "ShowIEVersion") {
            auto inner = Params(Texts({"C", "N"}));
            Variant r;
            EXPECT_EQ(h->Invoke(C::CommandId("invoiceCancel"), pa::DISPATCH_METHOD, &inner, &r),
                      pa::DISP_E_EXCEPTION);
            EXPECT_EQ(h->LastErrorText(), "invoiceCancel: inner failed");
        }
    };
    auto outer = Params(Texts({"IE"}));
    EXPECT_EQ(h->Invoke(C::CommandId("SetIEVersion"), pa::DISPATCH_METHOD, &outer, nullptr),
              pa::S_OK);
    EXPECT_EQ(h->LastErrorText(), "");
}

// A member that throws fails visibly rather than answering as if it had run.
TEST(CommandTable, AMemberNotBuiltFailsVisibly) {
    const auto rows = CommandRows();
    for (const auto& row : rows) {
        // Only commands that answer are checked, because their result shows whether a failure was
        // passed off as a normal answer.
        if (!row.withResult || row.expected == Variant()) continue;
        SCOPED_TRACE(row.name);
        auto h = pa::Ref<Recorder>::Adopt(new Recorder());
        h->hook = [](const std::string& member) {
            throw std::runtime_error("command not implemented: " + member);
        };
        const auto params = Params(row.args);
        Variant r("untouched");
        const pa::HRESULT hr = h->Invoke(row.id, pa::DISPATCH_METHOD, &params, &r);
        // Some commands can answer before calling any member; for those there is nothing to check.
        if (h->calls.empty()) continue;  // answered before any member ran
        EXPECT_EQ(hr, pa::DISP_E_EXCEPTION);
        EXPECT_NE(h->LastErrorText().find("not implemented"), std::string::npos)
            << h->LastErrorText();
        EXPECT_FALSE(r == row.expected);
        // The result must be neither the good answer nor left untouched, so the command wrote its
        // failure value.
        EXPECT_FALSE(r == Variant("untouched"));
    }
}

// A new object starts with one reference. Asking for the dispatch interface returns the object as
// a Dispatch pointer, and any other name gives E_NOINTERFACE. The Release results of 1 and then 0
// show that the successful query added a reference.
TEST(CommandObject, CountsReferencesAndAnswersDispatch) {
    auto* h = new MyCommandHandler();
    EXPECT_EQ(h->RefCount(), 1u);
    void* p = nullptr;
    EXPECT_EQ(h->QueryInterface("IDispatch", &p), pa::S_OK);
    EXPECT_EQ(p, static_cast<pa::Dispatch*>(h));
    EXPECT_EQ(h->QueryInterface("IDocHostUIHandler", &p), pa::E_NOINTERFACE);
    EXPECT_EQ(h->Release(), 1u);
    EXPECT_EQ(h->Release(), 0u);
}

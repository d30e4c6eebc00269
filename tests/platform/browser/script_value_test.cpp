#include "platform/browser/script_value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/browser/bridge.h"
#include "platform/browser/script_object.h"

namespace {

using platform::automation::DispParams;
using platform::automation::Ref;
using platform::automation::Variant;
using platform::browser::DecodeScriptArgs;
using platform::browser::EncodeScriptValue;
using platform::browser::ScriptObject;
namespace am = platform::automation;

// Reads a property the way automation readers do: name to id, then a get.
am::HRESULT GetProp(am::Dispatch& obj, const std::string& name, Variant& out) {
    std::vector<int32_t> ids;
    am::HRESULT hr = obj.GetIDsOfNames({name}, ids);
    if (am::Failed(hr)) return hr;
    DispParams none;
    return obj.Invoke(ids[0], am::DISPATCH_PROPERTYGET, &none, &out);
}

TEST(BrowserScriptArgs, DecodesEachKind) {
    std::vector<Variant> args;
    std::string error;
    ASSERT_TRUE(DecodeScriptArgs(
        R"([["s","\u4e2d\u6587 x"],["i",-7],["d",2.5],["d","NaN"],["d","-Infinity"],)"
        R"(["b",true],["e"],["z"],["o",{"a":1}],["o",[1,"x"]]])",
        args, error))
        << error;
    ASSERT_EQ(args.size(), 10u);
    EXPECT_EQ(args[0], Variant("中文 x"));
    EXPECT_EQ(args[1], Variant(int32_t{-7}));
    EXPECT_EQ(args[2], Variant(2.5));
    EXPECT_TRUE(std::isnan(args[3].AsDouble()));
    EXPECT_EQ(args[4].AsDouble(), -HUGE_VAL);
    EXPECT_EQ(args[5], Variant(true));
    EXPECT_EQ(args[6].type(), Variant::Type::Empty);
    EXPECT_EQ(args[7].type(), Variant::Type::Null);
    ASSERT_EQ(args[8].type(), Variant::Type::Object);
    ASSERT_EQ(args[9].type(), Variant::Type::Object);
    auto* arr = dynamic_cast<ScriptObject*>(args[9].AsObject().get());
    ASSERT_NE(arr, nullptr);
    EXPECT_TRUE(arr->IsArray());
    EXPECT_EQ(arr->Get("1"), Variant("x"));
}

TEST(BrowserScriptArgs, RejectsMalformedInput) {
    const char* cases[] = {
        "",                 // not JSON
        "{}",               // not an array
        R"([["s",1]])",     // wrong value type for the tag
        R"([["i",2.5]])",   // not an integer
        R"([["i",1e12]])",  // beyond 32 bits
        R"([["q","x"]])",   // unknown tag
        R"([["o","x"]])",   // object tag without an object
        R"([["e",1]])",     // value where none belongs
        R"([["s","a","b"]])",
        R"([["d","Inf"]])",
        R"([5])",
    };
    for (const char* text : cases) {
        std::vector<Variant> args{Variant(1)};
        std::string error;
        EXPECT_FALSE(DecodeScriptArgs(text, args, error)) << text;
        EXPECT_TRUE(args.empty()) << text;
    }
}

// An argument nested `levels` deep: ["o",[[...]]].
std::string NestedArgument(int levels, const char* open = "[", const char* close = "]") {
    std::string text = R"([["o",)";
    for (int i = 0; i < levels; ++i) text += open;
    for (int i = 0; i < levels; ++i) text += close;
    return text + "]]";
}

// Limits on what a page may pass: errors, never an exception, on any text.
TEST(BrowserScriptArgs, DepthAndSizeLimits) {
    using platform::browser::kMaxScriptArgDepth;
    using platform::browser::kMaxScriptArgsBytes;
    std::string nestedObjects = R"([["o",)";
    for (int i = 0; i < 1500; ++i) nestedObjects += R"({"a":)";
    nestedObjects += "1" + std::string(1500, '}') + "]]";
    // A string full of brackets is no nesting at all.
    const std::string bracketsInText =
        R"([["s","\"[[[[)" + std::string(5000, '[') + R"("],["o",[1]]])";
    struct Case {
        std::string text;
        bool ok;
        const char* error;
    } cases[] = {
        {NestedArgument(kMaxScriptArgDepth), true, ""},
        {NestedArgument(kMaxScriptArgDepth + 1), false, "nested deeper"},
        {NestedArgument(1500), false, "nested deeper"},
        {nestedObjects, false, "nested deeper"},
        {NestedArgument(1500, "[", ""), false, "nested deeper"},  // and unterminated
        {bracketsInText, true, ""},
        {R"([["s",")" + std::string(kMaxScriptArgsBytes - 10, 'x') + R"("]])", true, ""},
        {R"([["s",")" + std::string(kMaxScriptArgsBytes - 9, 'x') + R"("]])", false, "larger"},
        {R"([["s","x"]] /* a comment */)", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        std::vector<Variant> args;
        std::string error;
        EXPECT_EQ(DecodeScriptArgs(c.text, args, error), c.ok) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_FALSE(ScriptObject::Parse(std::string(1500, '[') + std::string(1500, ']')));
}

TEST(BrowserScriptResult, EncodesEachKind) {
    struct Case {
        Variant value;
        std::string json;
    } cases[] = {
        {Variant(int32_t{42}), "42"},
        {Variant("中"), R"("\u4e2d")"},  // ASCII on the wire
        {Variant(true), "true"},
        {Variant::MakeNull(), "null"},
        {Variant(), R"({"u":1})"},
        {Variant(std::nan("")), R"({"d":"NaN"})"},
        {Variant(-HUGE_VAL), R"({"d":"-Infinity"})"},
        {Variant(std::vector<Variant>{Variant("a"), Variant(int32_t{1}), Variant()}),
         R"({"a":["a",1,{"u":1}]})"},
        {Variant(std::vector<Variant>{}), R"({"a":[]})"},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeScriptValue(c.value), c.json);
    // A quote or a line break in a text cannot end the JSON string.
    Variant tricky(std::string("a\"b\\c\nd\u2028"));
    EXPECT_EQ(EncodeScriptValue(tricky), R"("a\"b\\c\nd\u2028")");
}

TEST(BrowserScriptObject, ArrayOfArraysReadsByIndexLengthAndName) {
    Ref<ScriptObject> pages = ScriptObject::Parse(
        R"([[{"pageName":"XiangMu","pageText":"笔"},{"pageName":"JinE","pageText":"3.50"}],)"
        R"("text",[]])");
    ASSERT_TRUE(pages);
    Variant v;
    ASSERT_EQ(GetProp(*pages, "length", v), am::S_OK);
    EXPECT_EQ(v, Variant(int32_t{3}));
    ASSERT_EQ(GetProp(*pages, "0", v), am::S_OK);
    ASSERT_EQ(v.type(), Variant::Type::Object);
    Ref<am::Dispatch> page = v.AsObject();
    ASSERT_EQ(GetProp(*page, "length", v), am::S_OK);
    EXPECT_EQ(v, Variant(int32_t{2}));
    ASSERT_EQ(GetProp(*page, "1", v), am::S_OK);
    Ref<am::Dispatch> item = v.AsObject();
    ASSERT_EQ(GetProp(*item, "pageName", v), am::S_OK);
    EXPECT_EQ(v, Variant("JinE"));
    ASSERT_EQ(GetProp(*item, "pageText", v), am::S_OK);
    EXPECT_EQ(v, Variant("3.50"));
    ASSERT_EQ(GetProp(*pages, "1", v), am::S_OK);
    EXPECT_EQ(v, Variant("text"));

    // Names that are no element: out of range, not canonical, and objects
    // have no length of their own.
    for (const char* name : {"3", "01", "-1", "1x", "", "pageName"})
        EXPECT_EQ(GetProp(*pages, name, v), am::DISP_E_UNKNOWNNAME) << name;
    EXPECT_EQ(GetProp(*item, "length", v), am::DISP_E_UNKNOWNNAME);
}

TEST(BrowserScriptObject, InvokeOnlyAnswersPropertyGets) {
    Ref<ScriptObject> obj = ScriptObject::Parse(R"({"a":1.5,"n":null})");
    ASSERT_TRUE(obj);
    std::vector<int32_t> ids;
    ASSERT_EQ(obj->GetIDsOfNames({"a"}, ids), am::S_OK);
    Variant v;
    DispParams none;
    EXPECT_EQ(obj->Invoke(ids[0], am::DISPATCH_METHOD, &none, &v), am::DISP_E_MEMBERNOTFOUND);
    DispParams one;
    one.args.push_back(Variant(1));
    EXPECT_EQ(obj->Invoke(ids[0], am::DISPATCH_PROPERTYGET, &one, &v), am::DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(obj->Invoke(99, am::DISPATCH_PROPERTYGET, &none, &v), am::DISP_E_MEMBERNOTFOUND);
    ASSERT_EQ(obj->Invoke(ids[0], am::DISPATCH_PROPERTYGET, &none, &v), am::S_OK);
    EXPECT_EQ(v, Variant(1.5));
    EXPECT_EQ(obj->Get("n")->type(), Variant::Type::Null);
    EXPECT_FALSE(ScriptObject::Parse("\"text\""));
    EXPECT_FALSE(ScriptObject::Parse("[1,"));
}

}  // namespace

namespace {

// Who is served while a call runs: views are numbered, running requests are
// (view, serial) outermost first, and a view remembers the request that was
// being served when it was made (0: none).
TEST(BridgeGate, OneCommandAtATimeExceptWindowsItOpened) {
    using platform::browser::detail::Admit;
    using platform::browser::detail::GateAction;
    using Running = std::vector<platform::browser::detail::RunningRequest>;
    struct Case {
        Running running;
        uint64_t view;
        uint64_t openedDuring;
        GateAction expected;
    } cases[] = {
        {{}, 1, 0, GateAction::Serve},
        {{}, 2, 7, GateAction::Serve},
        {{{1, 5}}, 2, 0, GateAction::Wait},            // another view waits
        {{{1, 5}}, 2, 4, GateAction::Wait},            // opened by an earlier call
        {{{1, 5}}, 2, 5, GateAction::Serve},           // opened by the running call
        {{{1, 5}}, 1, 0, GateAction::Refuse},          // its own call still runs
        {{{1, 5, true}}, 1, 0, GateAction::Wait},      // ...but has had its answer
        {{{1, 5}, {2, 6}}, 3, 5, GateAction::Wait},    // opened by the outer call only
        {{{1, 5}, {2, 6}}, 3, 6, GateAction::Serve},   // opened by the innermost
        {{{1, 5}, {2, 6}}, 2, 5, GateAction::Refuse},  // the opened window's call runs
        {{{1, 5}, {2, 6}}, 1, 0, GateAction::Refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        EXPECT_EQ(Admit(c.running, c.view, c.openedDuring), c.expected);
    }
}

}  // namespace

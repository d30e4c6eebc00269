#include <gtest/gtest.h>

#include "client/invoicing/ItemPages.h"
#include "platform/browser/script_object.h"

using invoicing::ItemPageList;
using invoicing::ReadItemPages;
using platform::browser::ScriptObject;

namespace {

// Reads the pages as the page would pass them (JSON of the script array) and
// gives them back as "name=value" lines, one item page per entry.
std::vector<std::vector<std::string>> Read(const std::string& json) {
    auto pages = ScriptObject::Parse(json);
    EXPECT_TRUE(pages) << json;
    ReadItemPages(pages.get());
    std::vector<std::vector<std::string>> out;
    for (const auto& page : ItemPageList) {
        out.emplace_back();
        for (const auto& p : page) out.back().push_back(p.name + "=" + p.value);
    }
    return out;
}

}  // namespace

TEST(ItemPages, EveryNonEmptyValueIsTakenInThePagesOrder) {
    using Pages = std::vector<std::vector<std::string>>;
    const struct {
        std::string json;
        Pages expected;
    } cases[] = {
        {"[]", {}},
        {R"js([[{"pageName":"XiangMu","pageText":"餐费"},{"pageName":"JinE","pageText":"100.00"}],
             [{"pageName":"XiangMu","pageText":"住宿"}]])js",
         {{"XiangMu=餐费", "JinE=100.00"}, {"XiangMu=住宿"}}},
        // Outer elements that are no objects, and pages with nothing taken, add no page.
        {R"js(["text", 5, null, [{"pageName":"JinE","pageText":""}], [{"pageName":"a","pageText":"(null)"}]])js",
         {}},
        // No name, a repeated name, values that are no string, elements that are no object.
        {R"js([[{"pageText":"x"},{"pageName":"n","pageText":"1"},{"pageName":"n","pageText":"2"},
              {"pageName":"k","pageText":7},{"pageName":"k","pageText":null},"plain",3]])js",
         {{"=x", "n=1", "n=2"}}},
        // Long texts are kept whole.
        {"[[{\"pageName\":\"XiangMu\",\"pageText\":\"" + std::string(5000, 'x') + "\"}]]",
         {{"XiangMu=" + std::string(5000, 'x')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Read(c.json), c.expected);
    }
}

TEST(ItemPages, EachCallStartsAfresh) {
    Read(R"js([[{"pageName":"XiangMu","pageText":"first"}]])js");
    ASSERT_EQ(ItemPageList.size(), 1u);
    EXPECT_TRUE(Read("[]").empty());
    EXPECT_TRUE(invoicing::CurrentItemPage.empty());
    // An object without "length" (not an array) counts as empty.
    EXPECT_TRUE(Read(R"js({"0":[{"pageName":"a","pageText":"b"}]})js").empty());
    ReadItemPages(nullptr);
    EXPECT_TRUE(ItemPageList.empty());
}

// The main panel's module table: labels with pending counts, the totals
// beside the table, and list texts that cannot change the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plugin/panel/MainDlg.h"
#include "plugin/panel/ModuleCells.h"
#include "support/fixtures/temp_dir.h"

namespace vostry {
namespace {

TSoftInfo Module(const std::string& name, const std::string& keyword, bool enabled = true) {
    TSoftInfo item;
    item.name = name;
    item.path = keyword;
    item.enabled = enabled;
    return item;
}

// Undoes the entity references the cell writes into attribute values.
std::string Unescape(std::string text) {
    // "&amp;" is undone last, so a doubly escaped "&amp;lt;" ends as "&lt;" rather than "<", and
    // each entity is undone only once.
    const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},    {"&gt;", ">"},
                                                            {"&quot;", "\""}, {"&apos;", "'"},
                                                            {"&#39;", "'"},   {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        // The next search starts one past the replacement, so an "&" that was just produced is not
        // read as the start of another entity. For example, "&amp;amp;" becomes "&amp;" and stays
        // that way.
        for (std::size_t at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at + 1)) {
            text.replace(at, std::string(entity).size(), plain);
        }
    }
    return text;
}

// Returns the text after the first `open` up to the next `close`. It returns an empty string when
// either one is missing, so a failed find shows up as an empty result in the checks.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const std::size_t start = text.find(open);
    if (start == std::string::npos) return {};
    const std::size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string()
                                    : text.substr(start + open.size(), end - start - open.size());
}

TEST(ModuleTable, PendingCountsOfEnabledModulesMakeLabelsAndTotals) {
    // Pending counts are looked up by keyword. A keyword that is not in the map counts 0, which is
    // the case for "Tools".
    const std::map<std::string, int> pending = {{"Notices", 3}, {"TaxHints", 2}, {"TaxLaws", 4}};
    const PendingCounter count = [&](const std::string& keyword) {
        const auto it = pending.find(keyword);
        return it == pending.end() ? 0 : it->second;
    };
    std::vector<TSoftInfo> list = {Module("通知公告", "Notices"), Module("涉税提醒", "TaxHints"),
                                   Module("税法速递", "TaxLaws", false),
                                   Module("财税工具", "Tools")};
    TSoftInfo program = Module("Fennimar", "Notices");  // a program's path is no module
    // Type 2 marks the item as a program. If it were taken as a module, its "Notices" path would
    // add another 3 to the total.
    program.type = 2;
    list.push_back(program);

    // Both modes must give the same labels, links and total. Only the hover script differs between
    // them.
    for (const bool bureau : {false, true}) {
        SCOPED_TRACE(bureau);
        int total = -1;
        // The total starts at -1, so the check below shows that the builder writes it.
        const std::string html = BuildModuleTable(list, bureau, count, total);
        EXPECT_EQ(total, 5);  // the disabled item and the program add nothing
        EXPECT_NE(html.find(">通知公告(3)</a>"), std::string::npos);
        EXPECT_NE(html.find(">涉税提醒(2)</a>"), std::string::npos);
        // A module with nothing pending gets a bare label, with no "(0)".
        EXPECT_NE(html.find(">财税工具</a>"), std::string::npos);
        EXPECT_NE(html.find(">Fennimar</a>"), std::string::npos);
        // A disabled item gets no cell at all, not just a missing count.
        EXPECT_EQ(html.find("税法速递"), std::string::npos);
        // Links carry the item's index in the whole list.
        EXPECT_NE(html.find("href='#open|3'"), std::string::npos);
        EXPECT_NE(html.find("href='#open|4'"), std::string::npos);
        // Index 2 is the disabled item. The cells after it keep their indexes 3 and 4 in the whole
        // list, so an open link still reaches the right entry.
        EXPECT_EQ(html.find("href='#open|2'"), std::string::npos);
        // The hover handler is written only outside bureau mode.
        EXPECT_EQ(html.find("doHoverItem") != std::string::npos, !bureau);
    }
    EXPECT_EQ(PendingTabText(5), "办税业务(5)");
    EXPECT_EQ(PendingTipsText(5), "您有 5 条涉税事务待处理");
}

TEST(ModuleTable, NoEnabledItemGivesAnEmptyTableAndNoCounts) {
    int total = -1;
    const std::string html = BuildModuleTable(
        {Module("a", "Notices", false)}, false, [](const std::string&) { return 9; }, total);
    // With no enabled item, the table is just its opening and closing tags, each ended by CRLF.
    // The counter's 9 adds nothing to the total.
    EXPECT_EQ(html,
              "<table width='100%' cellpadding='0' cellspacing='0' border='0'>\r\n</table>\r\n");
    EXPECT_EQ(total, 0);
    // A zero total leaves the tab text without parentheses and the tips text empty.
    EXPECT_EQ(PendingTabText(0), "办税业务");
    EXPECT_EQ(PendingTipsText(0), "");
    // The host keeps 19 bytes of a tab text (a Chinese character counts two).
    EXPECT_EQ(PendingTabText(1234567890), "办税业务(1234567890");
    EXPECT_EQ(PendingTabText(123456789), "办税业务(123456789)");
}

TEST(ModuleTable, ListTextsStayTextInTheMarkupAndTheHoverScript) {
    // The name holds both kinds of quote, a closing link tag and a script element. Written raw,
    // any of these would end the attribute or the link early.
    TSoftInfo item = Module("a'b\"c</a><script>x()</script>", "Tools");
    // The description holds a quote with a parenthesis and ends in a backslash. Written raw,
    // either would end a JavaScript string early.
    item.description = "x');alert(1);//\\";
    item.image = "Images/p'q.png";
    int total = 0;
    // The counter is left empty here; the item's keyword "Tools" has no pending count anyway.
    const std::string cell = BuildModuleCell({item}, 0, false, {}, total);

    EXPECT_EQ(cell.find("<script>"), std::string::npos);
    // The quote in the image path must not appear raw in the cell either.
    EXPECT_EQ(cell.find("p'q"), std::string::npos);
    const std::string label = Between(cell, "class='linkitem'>", "</a></td>");
    EXPECT_EQ(Unescape(label), item.name);

    // The attribute is one single-quoted value; once the browser has undone its
    // entities it is one call with four JavaScript string literals.
    const std::string attribute = Between(cell, "<div onmouseover='", "'>");
    ASSERT_FALSE(attribute.empty());
    // The value holds no raw single quote, so the browser cannot end the attribute before its last
    // character.
    EXPECT_EQ(attribute.find('\''), std::string::npos);
    const std::string script = Unescape(attribute);
    // The first argument after `this` is the item's index 0, written as a string.
    EXPECT_EQ(script.rfind("doHoverItem(this, \"0\", \"", 0), 0u) << script;
    // Quotes get a backslash, and "</" becomes "<\/", so the literal cannot close a script block.
    EXPECT_NE(script.find(", \"a\\'b\\\"c<\\/a><script>x()<\\/script>\", "), std::string::npos)
        << script;
    // The trailing backslash is doubled, so it cannot escape the closing quote of the literal.
    EXPECT_NE(script.find(", \"x\\');alert(1);//\\\\\");"), std::string::npos) << script;

    // Indices outside the list make no cell.
    EXPECT_EQ(BuildModuleCell({item}, 1, false, {}, total), "");
    EXPECT_EQ(BuildModuleCell({item}, -1, true, {}, total), "");
}

TEST(ModuleTable, KeywordsCountTheirOwnDataTypeOnly) {
    // The keywords are matched with case, and a keyword with no data type gives 0, as "notices"
    // and "Tools" show.
    EXPECT_EQ(ModuleDataType("Notices"), 1);
    EXPECT_EQ(ModuleDataType("Archives"), 9);
    EXPECT_EQ(ModuleDataType("TaxHints"), 2);
    EXPECT_EQ(ModuleDataType("TaxLaws"), 3);
    EXPECT_EQ(ModuleDataType("notices"), 0);
    EXPECT_EQ(ModuleDataType("Tools"), 0);
    // With a null second argument, the count is 0.
    EXPECT_EQ(CountPendingForModule("Notices", nullptr), 0);
}

}  // namespace
}  // namespace vostry

namespace vostry {
namespace {

TEST(SettingsVersion, OnlyTheOldVersionIsRaisedAndOnlyOnce) {
    test_support::TempDir dir;
    const std::string ini = (dir / "Setting.ini").string();
    struct Case {
        const char* file;  // nullptr: no file
        bool raised;
    };
    // A version is raised only when it is exactly 3.02 in the [appsetting] section. The 3.021 case
    // shows the match is not a prefix test.
    const Case cases[] = {
        {"[appsetting]\nversion=3.02\nskin=blue\n", true},
        {"[appsetting]\nversion=3.03\n", false},
        {"[appsetting]\nversion=3.021\n", false},
        {"[other]\nversion=3.02\n", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        // The file is removed first so a previous case's file cannot carry into the next case,
        // above all into the no-file case.
        std::filesystem::remove(ini);
        if (c.file) test_support::WriteFile(ini, c.file);
        EXPECT_EQ(UpgradeSettingsVersion(ini), c.raised);
        // After any first call, a second call reports nothing raised.
        EXPECT_FALSE(UpgradeSettingsVersion(ini));  // never twice
    }
    // The loop ends on the no-file case, so the file is written again in order to read what the
    // upgrade leaves behind.
    test_support::WriteFile(ini, "[appsetting]\nversion=3.02\nskin=blue\n");
    ASSERT_TRUE(UpgradeSettingsVersion(ini));
    const std::string after = test_support::ReadFile(ini);
    EXPECT_NE(after.find("version=3.03"), std::string::npos) << after;
    // The upgrade rewrites only the version and keeps the section's other keys.
    EXPECT_NE(after.find("skin=blue"), std::string::npos) << after;
}

}  // namespace
}  // namespace vostry

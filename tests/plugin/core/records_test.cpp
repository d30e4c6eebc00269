// Mail addresses of receiver lists, slot texts and attachments (real files).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process/process.h"
#include "plugin/core/ArchiveRecords.h"
#include "support/fixtures/temp_dir.h"

namespace {

using namespace vostry;
using test_support::TempDir;

TEST(VostryMailAddress, ParseAndFormat) {
    const struct {
        std::string text;
        bool valid;
        std::string user, name, domain, address, format;
    } cases[] = {
        {"  \"张三\"   <zhang@tax.cn>  ", true, "zhang", "张三", "tax.cn", "zhang@tax.cn",
         "\"张三\"<zhang@tax.cn>"},
        {"<a@b.cn>", true, "a", "", "b.cn", "a@b.cn", "a@b.cn"},
        {"a@b.cn", true, "a", "", "b.cn", "a@b.cn", "a@b.cn"},
        {"王五 < w@x.cn >", true, "w", "王五", "x.cn", "w@x.cn", "\"王五\"<w@x.cn>"},
        {"@b.cn", false, "@b.cn", "", "", "@b.cn", "@b.cn"},
        {"user@", true, "user", "", "", "user", "user"},
        {"a@b@c", true, "a", "", "b@c", "a@b@c", "a@b@c"},
        {"\"<a@b.cn>", true, "a", "", "b.cn", "a@b.cn", "a@b.cn"},  // a lone quote: no name
        {"某某企业<1234567>", false, "1234567", "某某企业", "", "1234567", "\"某某企业\"<1234567>"},
        {"", false, "", "", "", "", ""},
        {"   ", false, "", "", "", "", ""},
        {"<>", false, "", "", "", "", ""},
        {"x <>", false, "", "x", "", "", "\"x\"<>"},
        // Entries cut short keep every character they have.
        {"Name <a@b.cn", true, "a", "Name", "b.cn", "a@b.cn", "\"Name\"<a@b.cn>"},
        {"\"abc <a@b.cn>", true, "a", "abc", "b.cn", "a@b.cn", "\"abc\"<a@b.cn>"},
    };
    // In the table, an entry without "@" (such as the enterprise id) is not valid, and its id
    // lands in user. "@b.cn" is invalid even though it contains "@".
    for (const auto& c : cases) {
        const SMailAddress a(c.text);
        EXPECT_EQ(a.valid, c.valid) << c.text;
        EXPECT_EQ(a.user, c.user) << c.text;
        EXPECT_EQ(a.name, c.name) << c.text;
        EXPECT_EQ(a.domain, c.domain) << c.text;
        EXPECT_EQ(a.Address(), c.address) << c.text;
        EXPECT_EQ(a.Format(), c.format) << c.text;
        // The display name falls back to the user part when there is no name.
        EXPECT_EQ(a.GetDisplayName(), c.name.empty() ? c.user : c.name) << c.text;
        // What Format writes reads back the same.
        const SMailAddress back(a.Format());
        EXPECT_EQ(back.Format(), a.Format()) << c.text;
    }
    // Parse clears what an earlier parse left.
    SMailAddress reused("\"甲\"<a@b.cn>");
    // After the second parse, valid and domain hold nothing from the earlier address.
    reused.Parse("企业<42>");
    EXPECT_FALSE(reused.valid);
    EXPECT_EQ(reused.domain, "");
}

TEST(VostryRecords, SlotTexts) {
    const struct {
        std::string slot, caption, path;
    } cases[] = {
        {"营业执照", "营业执照", ""},
        {"营业执照|/home/u/执照.pdf", "营业执照", "/home/u/执照.pdf"},
        {"|/home/u/x.pdf", "|/home/u/x.pdf", ""},
        {"a|b|c", "a", "b|c"},
        {"", "", ""},
    };
    // A slot splits at its first "|", so later "|" characters stay in the path. A "|" at the very
    // start leaves the whole text as the caption and the path empty.
    for (const auto& c : cases) {
        EXPECT_EQ(SlotCaption(c.slot), c.caption) << c.slot;
        EXPECT_EQ(SlotPath(c.slot), c.path) << c.slot;
    }
}

TEST(VostryRecords, TemplateImageUrl) {
    // The program folder is set for this test only and emptied afterwards, so that later tests do
    // not see it.
    platform::process::SetProgramFolder("/opt/suite/Vostry");
    EXPECT_EQ(TemplateImageUrl("Icons/icon_default.gif"),
              "file:///opt/suite/Vostry/Plugins/Vostry/Template/Archives/Icons/icon_default.gif");
    platform::process::SetProgramFolder({});
}

class VostryAttachments : public ::testing::Test {
protected:
    // Writes a file of the given number of 'x' bytes, creating any folders in the name first.
    std::string File(const std::string& name, size_t bytes) {
        const auto path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        test_support::WriteFile(path, std::string(bytes, 'x'));
        return path.string();
    }
    TempDir dir_{"vostry-attach"};
};

TEST_F(VostryAttachments, FillFromRealFiles) {
    // 2148 bytes give a size of 2, since 2148 / 1024 rounds down to 2. The name drops everything
    // up to the first "__", and the extension is upper-cased.
    const std::string report = File("1700000000__年度报表.xls", 2048 + 100);
    SAttachment a;
    a.id = "left over";
    ASSERT_TRUE(FillAttachmentFromPath(report, a));
    // The id left over from before is cleared.
    EXPECT_EQ(a.id, "");
    EXPECT_EQ(a.name, "年度报表.xls");
    EXPECT_EQ(a.filename, "1700000000__年度报表.xls");
    EXPECT_EQ(a.ext, "XLS");
    EXPECT_EQ(a.path, report);
    EXPECT_EQ(a.size, 2);

    const struct {
        std::string path;
        bool ok;
        int size;
    } cases[] = {
        {File("small.txt", 1023), true, 0},
        {File("exact.txt", 1024), true, 1},
        {File("a__b__c.doc", 0), true, 0},
        {File("folder.d/noext", 10), false, 0},  // the last "." is in a folder name
        {(dir_ / "missing.pdf").string(), false, 0},
        {File("sub.dir/x.pdf", 1), true, 0},
        {(dir_ / "sub.dir").string(), false, 0},  // a folder is no attachment
        {"", false, 0},
        {"x.pdf", false, 0},  // no folder
    };
    // The table rounds down the same way: 1023 bytes give 0 and 1024 give 1. A folder, a missing
    // file and a path without a folder all fail.
    for (const auto& c : cases) {
        SAttachment b;
        EXPECT_EQ(FillAttachmentFromPath(c.path, b), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(b.size, c.size) << c.path;
        }
    }
    SAttachment c;
    ASSERT_TRUE(FillAttachmentFromPath(File("a__b__c.doc", 0), c));
    // Only the first "__" prefix is removed.
    EXPECT_EQ(c.name, "b__c.doc");
}

TEST_F(VostryAttachments, PathListsRoundTrip) {
    const std::string one = File("1__通知.doc", 10);
    const std::string two = File("报表.xls", 5000);
    std::vector<SAttachment> list;
    SAttachment kept;
    kept.path = "/kept/first.txt";
    list.push_back(kept);
    // The text is trimmed and split at line breaks, blank lines are skipped, and the missing file
    // is dropped without failing the whole list.
    const std::string text = "  " + one + " \r\n\r\n" + (dir_ / "gone.txt").string() + "\r\n" + two;
    EXPECT_TRUE(ParseAttachmentList(text, list));
    ASSERT_EQ(list.size(), 3u);  // appended after what was there, the missing file skipped
    EXPECT_EQ(list[1].path, one);
    EXPECT_EQ(list[1].name, "通知.doc");
    EXPECT_EQ(list[2].path, two);
    // 5000 / 1024 rounds down to 4.
    EXPECT_EQ(list[2].size, 4);

    list.erase(list.begin());
    // Paths are joined with CRLF and written without a trailing break.
    EXPECT_EQ(JoinAttachmentPaths(list), one + "\r\n" + two);
    list.pop_back();
    EXPECT_EQ(JoinAttachmentPaths(list), one);
    EXPECT_EQ(JoinAttachmentPaths({}), "");
    // An empty text succeeds and appends nothing.
    EXPECT_TRUE(ParseAttachmentList("", list));
    EXPECT_EQ(list.size(), 1u);
}

}  // namespace

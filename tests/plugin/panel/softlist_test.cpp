// The user's software list file: what the reader makes of each element, the
// writer's file, the password scrambler and the items' picture URLs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/process/process.h"
#include "plugin/core/SoftManagerFile.h"
#include "support/fixtures/temp_dir.h"

namespace vostry {
namespace {

using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// The file without the blanks and line breaks that lay out its elements.
std::string WithoutLayout(const std::string& xml) {
    // `between` turns on after '>' and off at '<', so spaces and newlines are dropped only outside
    // tags. Element text loses its spaces too, so this only fits files whose values have none.
    // Tabs and CR are kept.
    std::string out;
    bool between = false;
    for (const char c : xml) {
        if (c == '<') between = false;
        if (between && (c == ' ' || c == '\n')) continue;
        out += c;
        if (c == '>') between = true;
    }
    return out;
}

// Reads one item written as the XML between <list> and </list>.
TSoftInfo ReadOne(const std::string& itemXml) {
    std::vector<TSoftInfo> list;
    // The item is wrapped in a list element, and the read must succeed and yield exactly one item.
    EXPECT_TRUE(CSoftManagerFile::ParseList("<list>" + itemXml + "</list>", list));
    EXPECT_EQ(list.size(), 1u);
    // Returns a default item when the list is empty, so the test fails on its checks instead of
    // reading past the end.
    return list.empty() ? TSoftInfo() : list.front();
}

TEST(SoftListReader, NumbersAndFlagsTakeTheDefaultsOfTheFormat) {
    struct Case {
        const char* inner;
        int type;
        bool enabled;
    };
    // Types outside 0 to 2 read as 2, including -1 and a number too large for int. Text that is
    // not a number reads as 0, and " 1x " reads as 1 from its leading number. Only "1", with
    // surrounding blanks, and lowercase "true" enable an item; "TRUE", "yes", "0" and a missing
    // element do not.
    const Case cases[] = {
        {"<type>7</type><enabled>1</enabled>", 2, true},
        {"<type>-1</type><enabled> 1 </enabled>", 2, true},
        {"<type>99999999999</type><enabled>true</enabled>", 2, true},
        {"<type>abc</type><enabled>TRUE</enabled>", 0, false},
        {"<enabled>yes</enabled>", 0, false},
        {"<type> 1x </type><enabled>0</enabled>", 1, false},
        {"<type></type>", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inner);
        const TSoftInfo info = ReadOne(std::string("<item><name>a</name>") + c.inner + "</item>");
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.enabled, c.enabled);
    }
}

TEST(SoftListReader, EachTypeReadsOnlyItsOwnElements) {
    // A type-0 module item that also carries the elements of the other types.
    const TSoftInfo module = ReadOne(
        "<item><name> 通知 </name><type>0</type><image> a.png </image>"
        "<modulename> Notices </modulename><pathtype>1</pathtype><path>x</path>"
        "<fields><field type='0' value='u'/></fields><enterbtn>b</enterbtn></item>");
    EXPECT_EQ(module.name, " 通知 ");  // the name is kept as written
    // The image is trimmed, unlike the name.
    EXPECT_EQ(module.image, "a.png");
    EXPECT_EQ(module.path, "Notices");
    // A module takes its keyword from modulename into path. It ignores path, pathtype, fields and
    // enterbtn, and its pathtype stays 0.
    EXPECT_EQ(module.pathtype, 0);
    EXPECT_TRUE(module.fields.empty());
    EXPECT_EQ(module.enterbtn, "");

    // A type-1 web item that also carries program elements and three kinds of field.
    const TSoftInfo web = ReadOne(
        "<item><type>1</type><pathtype>5</pathtype><path> http://h/ </path>"
        "<loginwintext>w</loginwintext><exename>e</exename><enterbtn> go </enterbtn>"
        "<fields><field name=' user ' type='0' value=' u '> t </field>"
        "<field type='5' value='ABCD'/><field value='v'/></fields></item>");
    // A pathtype of 5 is clamped to 2, just as an out-of-range type is.
    EXPECT_EQ(web.pathtype, 2);
    EXPECT_EQ(web.path, "http://h/");
    // The program elements loginwintext and exename are dropped for a web item.
    EXPECT_EQ(web.loginwintext, "");
    EXPECT_EQ(web.exename, "");
    EXPECT_EQ(web.enterbtn, "go");
    ASSERT_EQ(web.fields.size(), 3u);
    // Field names are trimmed, while values and texts keep their blanks.
    EXPECT_EQ(web.fields[0].name, "user");
    EXPECT_EQ(web.fields[0].value, " u ");
    EXPECT_EQ(web.fields[0].text, " t ");
    EXPECT_EQ(web.fields[1].type, 2);  // 5 clamps to an extra field, taken without unscrambling
    EXPECT_EQ(web.fields[1].value, "ABCD");
    // A field with no type attribute reads as type 0.
    EXPECT_EQ(web.fields[2].type, 0);

    // For a program item, loginwintext keeps its blanks, exename is trimmed, and fields are not
    // read.
    const TSoftInfo program = ReadOne(
        "<item><type>2</type><loginwintext> 登录 </loginwintext>"
        "<exename> app </exename></item>");
    EXPECT_EQ(program.loginwintext, " 登录 ");
    EXPECT_EQ(program.exename, "app");
    EXPECT_TRUE(program.fields.empty());
}

TEST(SoftListFile, LoadFailuresLeaveTheListAsItWas) {
    TempDir dir;
    const std::vector<std::pair<const char*, const char*>> files = {
        {"missing", nullptr},
        {"broken", "<list><item>"},
        {"other", "<soft><item><name>a</name></item></soft>"},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        if (bytes) WriteFile(dir / name, bytes);
        CSoftManagerFile file((dir / name).string());
        // The list starts with one item to show that a failed load neither clears it nor adds to
        // it.
        std::vector<TSoftInfo> list(1);
        list[0].name = "kept";
        EXPECT_FALSE(file.LoadList(list));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, "kept");
        TSoftInfo found;
        EXPECT_FALSE(file.FindItem("a", found));
        // Every failed load leaves a reason in LastError.
        EXPECT_FALSE(file.LastError().empty());
    }
}

TEST(SoftListFile, SavedListReadsBackWithPasswordsScrambledAndOwnerOnly) {
    TempDir dir;
    CSoftManagerFile file((dir / "SoftMgr.xml").string());

    std::vector<TSoftInfo> list(3);
    // The designated initializers must follow the order in which TSoftInfo declares its members.
    list[0] = {.name = "通知公告",
               .version = "1",
               .description = "d<&>",
               .enabled = true,
               .type = 0,
               .path = "Notices"};
    list[1] = {.name = "网站",
               .enabled = false,
               .image = "Images/w.png",
               .type = 1,
               .pathtype = 1,
               .path = "http://127.0.0.1/login?a=1&b=2",
               .enterbtn = "btn"};
    // The type-1 field holds the value that must not appear in the file as clear text.
    list[1].fields = {{0, "user", "", "张三"}, {1, "pass", "t", "密码pw1"}, {2, "x", "", "e"}};
    list[2] = {.name = "Fennimar",
               .type = 2,
               .path = "Fennimar",
               .exename = "Fennimar",
               .loginwintext = "登录"};
    // A program item with one field whose strings are all empty.
    list[2].fields = {{1, "", "", ""}};
    ASSERT_TRUE(file.SaveList(list)) << file.LastError();

    struct stat st {};
    ASSERT_EQ(::stat(file.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string bytes = ReadFile(file.Path());
    // The type-1 value is stored scrambled, so its clear text never reaches the file.
    EXPECT_EQ(bytes.find("密码pw1"), std::string::npos);
    // The file is written without an XML declaration.
    EXPECT_EQ(bytes.find("<?xml"), std::string::npos);

    std::vector<TSoftInfo> back;
    ASSERT_TRUE(file.LoadList(back));
    ASSERT_EQ(back.size(), 3u);
    // Every member the file stores must read back equal, field values included.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].name, list[i].name);
        EXPECT_EQ(back[i].description, list[i].description);
        EXPECT_EQ(back[i].enabled, list[i].enabled);
        EXPECT_EQ(back[i].image, list[i].image);
        EXPECT_EQ(back[i].type, list[i].type);
        EXPECT_EQ(back[i].pathtype, list[i].pathtype);
        EXPECT_EQ(back[i].path, list[i].path);
        EXPECT_EQ(back[i].exename, list[i].exename);
        EXPECT_EQ(back[i].loginwintext, list[i].loginwintext);
        EXPECT_EQ(back[i].enterbtn, list[i].enterbtn);
        ASSERT_EQ(back[i].fields.size(), list[i].fields.size());
        for (std::size_t f = 0; f < list[i].fields.size(); ++f) {
            EXPECT_EQ(back[i].fields[f].type, list[i].fields[f].type);
            EXPECT_EQ(back[i].fields[f].name, list[i].fields[f].name);
            EXPECT_EQ(back[i].fields[f].text, list[i].fields[f].text);
            EXPECT_EQ(back[i].fields[f].value, list[i].fields[f].value);
        }
    }

    // The name finds its item without regard to Latin case.
    TSoftInfo found;
    EXPECT_TRUE(file.FindItem("fENNIMAR", found));
    EXPECT_EQ(found.exename, "Fennimar");
    EXPECT_FALSE(file.FindItem("Fennimar2", found));
}

// Writing a list that cannot be stored must not touch the existing file.
TEST(SoftListFile, SaveKeepsTheOldFileWhenAValueCannotBeStored) {
    TempDir dir;
    CSoftManagerFile file((dir / "SoftMgr.xml").string());
    std::vector<TSoftInfo> list(1);
    list[0].name = "old";
    ASSERT_TRUE(file.SaveList(list));
    const std::string before = ReadFile(file.Path());

    std::vector<TSoftInfo> bad(1);
    bad[0] = {.name = "web", .type = 1};
    bad[0].fields = {{1, "p", "", "pw\xF0\x9F\x98\x80"}};  // no GBK form: could not read back
    EXPECT_FALSE(file.SaveList(bad));
    std::vector<TSoftInfo> control(1);
    // A control character in the name also makes the save fail.
    control[0].name = std::string("ctl\x01");
    EXPECT_FALSE(file.SaveList(control));
    // After both failed saves, the file is byte-for-byte what the first save wrote.
    EXPECT_EQ(ReadFile(file.Path()), before);

    // An empty list is an empty "list" element, read back as an empty list.
    ASSERT_TRUE(file.SaveList({}));
    EXPECT_EQ(ReadFile(file.Path()), "<list/>\n");
    std::vector<TSoftInfo> back(1);
    // Loading an empty list clears a vector that already held an item.
    EXPECT_TRUE(file.LoadList(back));
    EXPECT_TRUE(back.empty());
}

TEST(SoftListFile, ItemWithAnOddTypeIsWrittenWithItsFirstSixElements) {
    TempDir dir;
    CSoftManagerFile file((dir / "SoftMgr.xml").string());
    std::vector<TSoftInfo> list(1);
    list[0] = {.name = "n", .type = 9, .path = "p", .exename = "e"};
    ASSERT_TRUE(file.SaveList(list));
    // Only name, version, description, enabled, type and image are written; path and exename are
    // dropped. Empty strings are written as self-closing elements, and false is written as 0.
    EXPECT_EQ(WithoutLayout(ReadFile(file.Path())),
              "<list><item><name>n</name><version/><description/><enabled>0</enabled>"
              "<type>9</type><image/></item></list>");
}

TEST(SoftListFile, NameIsFoundTrimmedAndCaseBlind) {
    TempDir dir;
    // The second item matches only after trimming and ignoring case, and the third matches by case
    // alone.
    WriteFile(dir / "SoftMgr.xml",
              "<list><item><name>other</name></item>"
              "<item><name>  Tax Tools </name><type>0</type><modulename>Tools</modulename></item>"
              "<item><name>tax tools</name><modulename>Second</modulename></item></list>");
    CSoftManagerFile file((dir / "SoftMgr.xml").string());
    TSoftInfo found;
    ASSERT_TRUE(file.FindItem("TAX TOOLS", found));
    EXPECT_EQ(found.path, "Tools");  // the first match
}

TEST(SoftListFile, SeedCopiesTheDefaultOnlyWhenTheUserHasNone) {
    TempDir dir;
    WriteFile(dir / "default.xml", "<list><item><name>d</name></item></list>");
    CSoftManagerFile file((dir / "SoftMgr.xml").string());
    // With no user file present, the default is copied and given owner-only permissions.
    ASSERT_TRUE(file.SeedFrom((dir / "default.xml").string()));
    struct stat st {};
    ASSERT_EQ(::stat(file.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing user file, even one holding an empty list, is left as it is, and seeding still
    // reports success.
    WriteFile(file.Path(), "<list/>");
    EXPECT_TRUE(file.SeedFrom((dir / "default.xml").string()));
    EXPECT_EQ(ReadFile(file.Path()), "<list/>");

    CSoftManagerFile other((dir / "Other.xml").string());
    // A missing default file makes the seed fail.
    EXPECT_FALSE(other.SeedFrom((dir / "none.xml").string()));
}

TEST(FieldScrambler, LengthsLettersAndRoundTrip) {
    const uint16_t key = FieldScrambleKey();
    const std::string three = EncodeFieldBytes("abc", key);
    // Each byte becomes two letters.
    ASSERT_EQ(three.size(), 6u);
    for (std::size_t i = 0; i < three.size(); ++i) {
        // The first letter of each pair is A to J and the second is A to Z. The golden pairs fit b
        // / 26 and b % 26: 17 gives A and R, and 146 = 5 × 26 + 16 gives F and Q.
        EXPECT_TRUE(three[i] >= 'A' && three[i] <= (i % 2 == 0 ? 'J' : 'Z')) << three;
    }
    EXPECT_EQ(DecodeFieldBytes(three + "Q", key), "abc");  // a seventh letter is ignored
    EXPECT_EQ(EncodeFieldBytes("", key), "");
    EXPECT_EQ(DecodeFieldBytes("", key), "");

    std::string all;
    // Covers all 256 byte values, including 0 and those above 127.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(DecodeFieldBytes(EncodeFieldBytes(all, key), key), all);
    // EncodeFieldValue returns a value that has to be dereferenced, because encoding can fail, as
    // the save test shows. Here it succeeds and round-trips.
    EXPECT_EQ(DecodeFieldValue(*EncodeFieldValue("税务密码 pw", key), key), "税务密码 pw");
    // The key chains through the text: one changed byte changes what follows.
    EXPECT_NE(EncodeFieldBytes("xbc", key).substr(2), three.substr(2));
    // Letters are not checked: any input decodes without harm.
    EXPECT_EQ(DecodeFieldBytes("az{~", key).size(), 2u);
}

// The check runs at compile time, so a build with other constants skips the test instead of
// failing it.
TEST(FieldScrambler, GoldenVectorOfTheDefaultConstants) {
#if VOSTRY_FIELD_KEY != 24917 || VOSTRY_FIELD_MULTIPLIER != 52845 || VOSTRY_FIELD_ADDEND != 22719
    GTEST_SKIP() << "the build sets other scrambler constants";
#endif
    // k = 24917 (0x6155): 'p' 0x70 ^ 0x61 = 0x11 = 17 -> "AR"; then
    // k = ((17 + 24917) * 52845 + 22719) mod 65536 = 58669 (0xE52D);
    // 'w' 0x77 ^ 0xE5 = 0x92 = 146 -> "FQ".
    EXPECT_EQ(EncodeFieldBytes("pw", 24917), "ARFQ");
    EXPECT_EQ(DecodeFieldBytes("ARFQ", 24917), "pw");
}

TEST(SoftIconUrl, PicturesOfThePluginFolderAndOutside) {
    TempDir dir;
    platform::process::SetProgramFolder(dir.path());
    const std::string plugin = "file://" + (dir.path() / "Plugins/Vostry").string();
    struct Case {
        const char* image;
        bool small;
        std::string url;
    };
    const Case cases[] = {
        {"", false, plugin + "/Html/Images/g_00.png"},
        {"", true, plugin + "/Html/Images/g_00_s.png"},
        {"Images\\abc.png", true, plugin + "/Images/abc_s.png"},
        {"Images\\abc.png", false, plugin + "/Images/abc.png"},
        {"D:\\pic\\abc.png", true, "file:///D:/pic/abc.png"},
        {"D:\\pic\\abc.png", false, "file:///D:/pic/abc.png"},
        {"/srv/pic/abc.png", true, "file:///srv/pic/abc.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        TSoftInfo item;
        item.image = c.image;
        EXPECT_EQ(GetSoftIconUrl(item, c.small), c.url);
    }
    // The program folder is global, so it is cleared for the tests that follow.
    platform::process::SetProgramFolder({});
}

TEST(SoftListFile, ShippedDefaultListOffersTheBuiltInModules) {
    // The shipped default list; its path comes from the build.
    CSoftManagerFile file(VOSTRY_SOFTMGR_DEFAULT);
    std::vector<TSoftInfo> list;
    ASSERT_TRUE(file.LoadList(list)) << file.LastError();
    std::vector<std::string> modules;
    for (const TSoftInfo& item : list) {
        // The keywords of the enabled module items, in file order.
        if (item.type == 0 && item.enabled) modules.push_back(item.path);
    }
    EXPECT_EQ(modules, (std::vector<std::string>{"Notices", "Archives", "TaxHints", "TaxLaws",
                                                 "Tools", "LawsDist", "Map", "Service"}));
}

}  // namespace
}  // namespace vostry

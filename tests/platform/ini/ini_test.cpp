// INI files read and written with the Windows profile rules.
#include "platform/ini/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/text/text.h"
#include "support/fixtures/temp_dir.h"

namespace {

using platform::ini::IniDocument;

// CRLF sample with a comment line, a padded key in a mixed-case section, a later key that differs
// only in case, a blank line, and a second "[haskorn]" repeating the first section's name.
const char kSample[] =
    "; the launcher's settings\r\n"
    "[Haskorn]\r\n"
    "  Proto =  vostry  \r\n"
    "exe=\"Vostry\"\r\n"
    "wnd=12abc\r\n"
    "proto=second\r\n"
    "\r\n"
    "[other]\r\n"
    "exe=x\r\n"
    "[haskorn]\r\n"
    "msg=1038\r\n";

TEST(Ini, ReadsWithTheProfileRules) {
    const IniDocument doc = IniDocument::Parse(kSample);
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    // Traced: "  Proto =  vostry  " answers "vostry" and the later "proto=second" is never
    // reached; "msg" sits only in the repeated [haskorn], so it is not found.
    const Case cases[] = {
        {"haskorn", "proto", "vostry"},  // names without case, value trimmed
        {"HASKORN", "PROTO", "vostry"},  // the first key of a name counts
        {"haskorn", "exe", "Vostry"},    // one pair of quotes goes
        {"haskorn", "wnd", "12abc"},
        {"other", "exe", "x"},
        {"haskorn", "msg", std::nullopt},  // only the first section of a name counts
        {"haskorn", "data", std::nullopt},
        {"missing", "exe", std::nullopt},
        {"haskorn", "; the launcher's settings", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(doc.Get(c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST(Ini, IntegersComeFromTheLeadingDigits) {
    struct Case {
        const char* text;
        int expected;
    };
    // Leading spaces are skipped, then an optional sign and decimal digits up to the first other
    // byte: "0x10" stops at the x with 0. Only empty text gives the fallback 99, and values past
    // int range clamp.
    const Case cases[] = {
        {"1038", 1038},
        {" 42 ", 42},
        {"12abc", 12},
        {"abc", 0},
        {"-5", -5},
        {"+7", 7},
        {"0x10", 0},
        {"", 99},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"-", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ini::ParseLeadingInt(c.text, 99), c.expected) << c.text;

    test_support::TempDir dir;
    const auto file = dir / "a.ini";
    test_support::WriteFile(file, "[s]\nn=12abc\nempty=\n");
    // An empty value, a missing key and a missing file all give the default 7.
    EXPECT_EQ(platform::ini::GetInt(file, "S", "N", 7), 12);
    EXPECT_EQ(platform::ini::GetInt(file, "s", "empty", 7), 7);
    EXPECT_EQ(platform::ini::GetInt(file, "s", "missing", 7), 7);
    EXPECT_EQ(platform::ini::GetInt(dir / "none.ini", "s", "n", 7), 7);
}

TEST(Ini, AWriteChangesOneLineAndKeepsTheRest) {
    test_support::TempDir dir;
    const auto file = dir / "Haskorn.ini";
    test_support::WriteFile(file, kSample);
    ::chmod(file.c_str(), 0640);

    // The 12 bytes of exe="Vostry" become exe=Other, unquoted, and the line keeps its CRLF.
    ASSERT_TRUE(platform::ini::WriteString(file, "HASKORN", "EXE", "Other"));
    std::string expected = kSample;
    expected.replace(expected.find("exe=\"Vostry\""), 12, "exe=Other");
    EXPECT_EQ(test_support::ReadFile(file), expected);

    // A new key goes after the last line of its section, a new section at the end.
    ASSERT_TRUE(platform::ini::WriteString(file, "haskorn", "data", "open/123"));
    ASSERT_TRUE(platform::ini::WriteString(file, "new", "k", "v"));
    // "proto=second\r\n" is 14 bytes, so "data" lands right after it, ahead of the blank line.
    expected.replace(expected.find("proto=second\r\n") + 14, 0, "data=open/123\r\n");
    expected += "[new]\r\nk=v\r\n";
    EXPECT_EQ(test_support::ReadFile(file), expected);
    EXPECT_EQ(platform::ini::GetString(file, "haskorn", "data"), "open/123");

    // The mode 0640 set before the writes survives all three rewrites.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the mode stays

    // A missing file is created; "\n" files keep "\n".
    const auto fresh = dir / "fresh.ini";
    ASSERT_TRUE(platform::ini::WriteString(fresh, "haskorn", "wnd", "5"));
    EXPECT_EQ(test_support::ReadFile(fresh), "[haskorn]\r\nwnd=5\r\n");
    test_support::WriteFile(fresh, "[a]\nx=1");
    ASSERT_TRUE(platform::ini::WriteString(fresh, "a", "y", "2"));
    // The unterminated "x=1" gets "\n" ahead of the new "y=2".
    EXPECT_EQ(test_support::ReadFile(fresh), "[a]\nx=1\ny=2\n");
    // Each line keeps its own line break, odd ones too.
    test_support::WriteFile(fresh, "[a]\nx=1\r\n;c\r\r\n[b]\ny=2\r");
    ASSERT_TRUE(platform::ini::WriteString(fresh, "a", "z", "3"));
    ASSERT_TRUE(platform::ini::WriteString(fresh, "c", "w", "4"));
    // Traced: z=3 follows the comment ";c", the last line of [a], and the unterminated "y=2\r"
    // gets "\n" appended.
    EXPECT_EQ(test_support::ReadFile(fresh), "[a]\nx=1\r\n;c\r\r\nz=3\n[b]\ny=2\r\n[c]\nw=4\n");
}

TEST(Ini, WhatWouldBreakALineIsRefusedAndNothingWritten) {
    test_support::TempDir dir;
    const auto file = dir / "Haskorn.ini";
    test_support::WriteFile(file, "[haskorn]\nwnd=1\n");
    struct Case {
        const char* section;
        const char* key;
        std::string value;
    };
    // Each input would break a line or change how it reads back: CR, LF or NUL in a value, a key
    // with "=" or opening with "[" or ";", an empty name, or "]" in a section.
    const Case cases[] = {
        {"haskorn", "data", "a\r\nwnd=2"},
        {"haskorn", "data", "a\nb"},
        {"haskorn", "data", std::string("a\0b", 3)},
        {"haskorn", "a=b", "1"},
        {"haskorn", "", "1"},
        {"has]korn", "data", "1"},
        {"haskorn", "[x]", "1"},
        {"", "data", "1"},
        {"haskorn", ";data", "1"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(platform::ini::WriteString(file, c.section, c.key, c.value, &why)) << c.key;
        EXPECT_FALSE(why.empty());
    }
    EXPECT_EQ(test_support::ReadFile(file), "[haskorn]\nwnd=1\n");
}

TEST(Ini, AGbkFileIsReadAndWrittenBackInGbk) {
    test_support::TempDir dir;
    const auto file = dir / "gbk.ini";
    const std::string utf8 = "[设置]\r\n名称=税务 \r\n";
    test_support::WriteFile(file, *platform::text::Utf8ToGbk(utf8));
    // The GBK bytes are found by UTF-8 names, the value's trailing space trimmed.
    EXPECT_EQ(platform::ini::GetString(file, "设置", "名称"), "税务");

    ASSERT_TRUE(platform::ini::WriteString(file, "设置", "地址", "深圳"));
    // The file is GBK again and the untouched line keeps its trailing space.
    EXPECT_EQ(test_support::ReadFile(file),
              *platform::text::Utf8ToGbk("[设置]\r\n名称=税务 \r\n地址=深圳\r\n"));

    // UTF-8 with a byte-order mark reads as UTF-8.
    test_support::WriteFile(file, "\xEF\xBB\xBF[s]\r\nk=值\r\n");
    EXPECT_EQ(platform::ini::GetString(file, "s", "k"), "值");
    ASSERT_TRUE(platform::ini::WriteString(file, "s", "n", "1"));
    // The byte-order mark stays at the front.
    EXPECT_EQ(test_support::ReadFile(file), "\xEF\xBB\xBF[s]\r\nk=值\r\nn=1\r\n");
}

}  // namespace

// The plug-in's text, time and file helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "plugin/core/VostryUtils.h"
#include "support/fixtures/temp_dir.h"

namespace {

using namespace vostry;
using test_support::ScopedEnv;
using test_support::TempDir;

// URLEncode should turn a space and each of the five whitespace control characters into "+".
// Letters, digits, "-", "_" and "." pass through unchanged. Every other byte, including "~", the
// reserved characters and each byte of a multi-byte UTF-8 character, becomes an uppercase %XX
// escape.
TEST(VostryText, UrlEncodeAndDecode) {
    const struct {
        std::string plain, encoded;
    } cases[] = {
        {"a b", "a+b"},         {"税", "%E7%A8%8E"},     {"x~y", "x%7Ey"},
        {"A-z_0.9", "A-z_0.9"}, {"\t\r\n\v\f", "+++++"}, {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
    };
    for (const auto& c : cases) EXPECT_EQ(URLEncode(c.plain), c.encoded) << c.plain;

    // Decoding accepts lowercase hex digits as well, and it turns "+" back into a space.
    EXPECT_EQ(URLDecode("%e7%a8%8e"), "税");
    EXPECT_EQ(URLDecode("%E7%A8%8E+x%7ey"), "税 x~y");
    // A "%" without two hexadecimal digits stays as written; nothing past the
    // end of the text is read (the view stops before "1").
    const std::string buffer = "ab%41";
    // The view is only four bytes long, so the decoder sees "%4" at its end and must keep it
    // literally. It must not reach into the "1" that follows in the buffer's memory.
    EXPECT_EQ(URLDecode(std::string_view(buffer).substr(0, 4)), "ab%4");
    // Each text has a "%" that is not followed by two hex digits: a lone "%", one digit only, "%"
    // at the end, two non-hex characters, and one good digit followed by a bad one. Each must come
    // back unchanged.
    for (const char* text : {"%", "%4", "abc%", "%zz", "%4g"}) EXPECT_EQ(URLDecode(text), text);
}

// The input is read as GBK. Empty input gives empty output, and bytes that form no GBK character
// give an empty string rather than a partial result.
TEST(VostryText, AnsiToUtf8ConvertsGbk) {
    EXPECT_EQ(AnsiToUtf8("\xCB\xB0"), "税");
    EXPECT_EQ(AnsiToUtf8(""), "");
    EXPECT_EQ(AnsiToUtf8("\xFF"), "");  // not GBK
}

// GbkWidth counts ASCII as 1 and each CJK character as 2. For example, "a税b" is 1 + 2 + 1 = 4.
TEST(VostryText, GbkWidthCountsCjkAsTwoAndCutsOnCharacters) {
    const struct {
        std::string text;
        size_t width;
    } widths[] = {{"", 0},  {"abc", 3},   {"税务", 4},    {"a税b", 4},
                  {"é", 2}, {"a\xFF", 2}, {"\xE7\xA8", 2}};
    for (const auto& w : widths) EXPECT_EQ(GbkWidth(w.text), w.width) << w.text;

    // CutToGbkWidth keeps the longest prefix that fits the width without splitting a character.
    // With width 3 on "税务局", "税" (2) fits but adding "务" would make 4, so only "税" remains. Width
    // 1 fits nothing, and a width past the text's own width returns the whole text.
    const struct {
        std::string text;
        size_t width;
        std::string cut;
    } cuts[] = {
        {"税务局", 0, ""},     {"税务局", 1, ""}, {"税务局", 3, "税"},
        {"税务局", 4, "税务"}, {"a税务", 2, "a"}, {"abc", 10, "abc"},
    };
    for (const auto& c : cuts) EXPECT_EQ(CutToGbkWidth(c.text, c.width), c.cut) << c.width;
}

// The limit applies to the GBK width of the visible text after tags are removed. When the text is
// cut, "..." is appended and is not counted toward the limit.
TEST(VostryText, ShortenTextDropsTagsAndCutsByGbkWidth) {
    const struct {
        size_t max;
        std::string html, text;
    } cases[] = {
        {10, "<p>abcdefghijkl</p>", "abcdefghij..."},
        {0, "abc", ""},
        {10, "", ""},
        {5, "<b>ab</b>cd", "abcd"},
        {5, "ab<br>cdef", "abcde..."},
        {4, "a<b", "a"},         // a tag that never closes ends the text
        {3, "税务局", "税..."},  // never half a character
        {9, "税务局abc", "税务局abc"},
        {10, "&nbsp;x", "&nbsp;x"},  // entities as written
        {6, "<p>税务</p><p>通知公告</p>", "税务通..."},
    };
    // Traced examples: with max 10, "abcdefghijkl" keeps ten letters and then gets "...". "<br>"
    // disappears without leaving a space, so "ab<br>cdef" with max 5 keeps "abcde". In the last
    // case the two paragraphs join into "税务通知公告", which has width 12; max 6 keeps "税务通".
    for (const auto& c : cases) EXPECT_EQ(ShortenText(c.max, c.html), c.text) << c.html;
}

// Empty pieces are dropped. A multi-character delimiter must match as a whole, an empty delimiter
// returns the text as one piece, and an empty text or a text of delimiters only yields nothing.
TEST(VostryText, SplitStringKeepsNonEmptyPieces) {
    const struct {
        std::string text, delimiter;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a;;b;", ";", {"a", "b"}},
        {";a", ";", {"a"}},
        {"a||b||c", "||", {"a", "b", "c"}},
        {"a|b", "||", {"a|b"}},
        {"abc", "", {"abc"}},
        {"", ";", {}},
        {";;", ";", {}},
    };
    for (const auto& c : cases) {
        // The vector starts non-empty to prove that SplitString replaces its output instead of
        // appending to it.
        std::vector<std::string> out{"left over"};
        SplitString(c.text, c.delimiter, out);
        EXPECT_EQ(out, c.pieces) << c.text;
    }
}

TEST(VostryText, ParseBool) {
    // Only "1" and "true", in the three letter cases shown, count as true. Anything else,
    // including "yes" and a leading space, is false.
    for (const char* t : {"1", "true", "TRUE", "True"}) EXPECT_TRUE(ParseBool(t)) << t;
    for (const char* t : {"", "0", "yes", "2", "false", " true"}) EXPECT_FALSE(ParseBool(t)) << t;
}

// Each of 64 generated ids must pass IsGuidString and contain no lowercase hex digit and no brace.
// All 64 must also be distinct.
TEST(VostryText, GuidsAreWellFormedAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = NewGuidString();
        ASSERT_TRUE(IsGuidString(id)) << id;
        EXPECT_EQ(id.find_first_of("abcdef{}"), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
    // Rejected inputs: the empty string, 36 hex digits without dashes, the braced form, a non-hex
    // "G", an underscore where a dash belongs, and a path-like text.
    for (const char* bad :
         {"", "0123456789ABCDEF0123456789ABCDEF0123", "{1234ABCD-1234-1234-1234-1234567890AB}",
          "1234ABCD-1234-1234-1234-1234567890AG", "1234ABCD_1234-1234-1234-1234567890AB",
          "../../../../etc/passwd-----------x"})
        EXPECT_FALSE(IsGuidString(bad)) << bad;
    // The checker also accepts lowercase hex, even though the generator above never produces it.
    EXPECT_TRUE(IsGuidString("1234abcd-1234-1234-1234-1234567890ab"));
}

// Local time is China's (UTC+8, no daylight saving) for the time tests.
class VostryTime : public ::testing::Test {
protected:
    // tzset makes the C library re-read TZ. TZ was already set by tz_, because members are
    // initialized before SetUp runs.
    void SetUp() override { tzset(); }
    // Restoring the previous TZ and calling tzset again keeps CST-8 from leaking into later tests.
    void TearDown() override {
        tz_.reset();
        tzset();
    }
    // In POSIX TZ syntax, "CST-8" means eight hours east of UTC with no daylight-saving rule.
    std::unique_ptr<ScopedEnv> tz_ = std::make_unique<ScopedEnv>("TZ", "CST-8");
    // Pinning the clock to kNow makes both the "now" fallback of ParseDateTime and the relative
    // labels deterministic.
    platform::clock::ScopedFakeClock clock_{std::chrono::system_clock::from_time_t(1269068400)};
    static constexpr Time kNow = 1269068400;  // 2010-03-20 15:00:00 local
};

// Valid texts yield epoch seconds in the local zone. Any invalid text yields the fake clock's
// current time, kNow.
TEST_F(VostryTime, ParseDateTimeReadsRealMomentsOnly) {
    const struct {
        const char* text;
        Time expected;
    } cases[] = {
        {"2010-3-5", 1267718400},
        {"2010-03-05", 1267718400},
        {"2010-03-05 08:30:00", 1267749000},
        {"2012-02-29", 1330444800},
        {"2010-03-05 23:59:59", 1267718400 + 86399},
        // Everything below is not a moment: the current time.
        {"1899-12-31", kNow},
        {"3000-01-01", kNow},
        {"abc", kNow},
        {"abcdefgh", kNow},
        {"2010-02-30", kNow},
        {"2011-02-29", kNow},
        {"2010-04-31", kNow},
        {"2010-13-01", kNow},
        {"2010-00-10", kNow},
        {"2010-03-05 24:00:00", kNow},
        {"2010-03-05 08:60:00", kNow},
        {"2010 3-5 1:2:3", kNow},        // a space before position 8
        {"2010-03-05 08:30:00x", kNow},  // 20 characters
        {"4294969306-3-5", kNow},        // a year past every integer width
    };
    // Worked numbers: 2010-03-05 00:00 local is 1267718400, and 08:30 adds 8.5 × 3600 = 30600,
    // giving 1267749000. The rejected cases cover years outside the accepted range, days that do
    // not exist (2011 has no Feb 29, while 2012 does), hour 24, minute 60, extra characters and an
    // overflowing year.
    for (const auto& c : cases) EXPECT_EQ(ParseDateTime(c.text), c.expected) << c.text;
    // The formatter is the inverse of the parser and zero-pads each field.
    EXPECT_EQ(FormatDateTime(1267749000), "2010-03-05 08:30:00");
}

// The batch reader gives what ParseDateTime gives, also in a zone whose
// offset changes: by an hour (a missing hour in spring) and by half an hour.
TEST_F(VostryTime, DateBatchReadsAsParseDateTime) {
    const struct {
        const char* zone;
        std::vector<const char*> texts;
    } cases[] = {
        {"CST-8",
         {"2010-03-05 08:30:00", "2010-03-05 08:59:59", "2010-03-05 09:00:00", "2010-03-05",
          "2010-3-5 8:3:7", "2012-02-29 23:59:59", "2010-02-30 10:00:00", "2010-03-05 24:00:00",
          "abc", "2010-03-05 08:30:00"}},
        {"EST5EDT,M3.2.0,M11.1.0",
         {"2010-03-14 01:59:59", "2010-03-14 02:30:00", "2010-03-14 03:00:00",
          "2010-03-14 02:00:00", "2010-03-15 02:30:00"}},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
         {"2010-10-03 01:59:59", "2010-10-03 02:15:00", "2010-10-03 02:45:00",
          "2010-10-03 02:59:59", "2010-10-03 03:00:00"}},
    };
    // Each zone gets a fresh batch, and tzset is called after setting TZ so that both parsers use
    // that zone. The CST list repeats its first text at the end, so any state the batch keeps
    // between calls must not change its answers. The other two zones' texts straddle their spring
    // switch, one of an hour and one of half an hour.
    for (const auto& c : cases) {
        ScopedEnv zone("TZ", c.zone);
        tzset();
        DateTimeBatch batch;
        for (const char* text : c.texts)
            EXPECT_EQ(batch.Parse(text), ParseDateTime(text)) << c.zone << " " << text;
    }
}

// GetMonthStart returns local midnight on the first day of the month shifted by the given number
// of months. From 1267718400 (03-05), subtracting 4 days gives 1267372800 (03-01). Adding 31 ×
// 86400 gives 04-01, and subtracting 28 × 86400 gives 02-01.
TEST_F(VostryTime, MonthStart) {
    const Time march5 = 1267718400;
    EXPECT_EQ(GetMonthStart(march5, 0), 1267372800);   // 2010-03-01
    EXPECT_EQ(GetMonthStart(march5, 1), 1270051200);   // 2010-04-01
    EXPECT_EQ(GetMonthStart(march5, -1), 1264953600);  // 2010-02-01
}

// Labels are relative to kNow, 2010-03-20 15:00. Another year shows the full date, and an earlier
// month shows month and day. Within the month, 7 or more days back is one label, 3 to 6 days back
// another, 2 days back another, and 1 day back another.
TEST_F(VostryTime, RelativeDateLabels) {
    const auto at = [](const char* text) { return ParseDateTime(text); };
    const struct {
        const char* when;
        const char* label;
    } cases[] = {
        {"2009-12-31 10:00:00", "2009年12月31日"},
        {"2010-02-10 10:00:00", "02月10日"},
        {"2010-03-10 10:00:00", "一月内"},
        {"2010-03-13 10:00:00", "一月内"},
        {"2010-03-14 10:00:00", "一周内"},
        {"2010-03-17 10:00:00", "一周内"},
        {"2010-03-18 10:00:00", "三天前"},
        {"2010-03-19 23:00:00", "昨天"},
        {"2010-03-20 14:05:00", "14:05"},
        {"2010-03-20 09:00:00", "09:00"},
        {"2010-03-20 08:59:00", "今天"},
        {"2010-03-25 10:00:00", "10:00"},  // later this month
    };
    for (const auto& c : cases) EXPECT_EQ(FormatRelativeDate(at(c.when)), c.label) << c.when;
}

TEST(VostryFolders, HostAndPluginFolders) {
    // The trailing slash is dropped from the host folder, and the plug-in folder is the host
    // folder plus Plugins/Vostry.
    platform::process::SetProgramFolder("/opt/suite/Vostry/");
    EXPECT_EQ(GetHostDir(), "/opt/suite/Vostry");
    EXPECT_EQ(GetPluginDir(), "/opt/suite/Vostry/Plugins/Vostry");
    // An empty folder is set afterwards so that later tests do not see this path.
    platform::process::SetProgramFolder({});
}

// --- OpenFileCopy ------------------------------------------------------------

class RecordingOpener : public IFileOpener {
public:
    // The opener records every path it is given and returns a settable answer, so tests can
    // simulate a failed open.
    bool Open(const std::string& path) override {
        opened.push_back(path);
        return answer;
    }
    std::vector<std::string> opened;
    bool answer = true;
};

class VostryOpenFileCopy : public ::testing::Test {
protected:
    // The opener is installed for each test and removed in TearDown, so the helper never keeps a
    // pointer to a fixture that is gone.
    void SetUp() override { SetFileOpener(opener_); }
    void TearDown() override { SetFileOpener(nullptr); }

    // The source gets the given permissions so tests can check that they are not carried over to
    // the copy.
    std::string Source(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        const auto path = source_ / name;
        test_support::WriteFile(path, bytes);
        ::chmod(path.c_str(), mode);
        return path.string();
    }
    // This is the per-user folder, named with the real uid, that the copies are expected to go
    // into under TMPDIR.
    std::filesystem::path PrivateFolder() const {
        return temp_.path() / ("vostry-" + std::to_string(::getuid()));
    }
    // lstat reports a symlink's own mode rather than its target's. The mask keeps the permission
    // bits plus setuid, setgid and sticky.
    static mode_t Mode(const std::filesystem::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    TempDir temp_{"vostry-tmp"};
    TempDir source_{"vostry-src"};
    // TMPDIR points into temp_, so copies land in the test's own folder. temp_ is declared
    // earlier, so it already exists when this member is initialized.
    ScopedEnv tmpdir_{"TMPDIR", temp_.path().string()};
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    // The log capture lets tests look for refusal and failure messages.
    platform::log::ScopedCapture log_;
};

// The source is 0755, yet the copy must be 0600 inside a 0700 folder. The copy keeps the file name
// and the bytes, and the opener receives the copy's path.
TEST_F(VostryOpenFileCopy, OpensAPrivateCopyWithoutExecBit) {
    const std::string source = Source("年度报表.pdf", "%PDF-1.4 report", 0755);
    const std::string copy = OpenFileCopy(source);
    ASSERT_FALSE(copy.empty()) << log_.Text();
    EXPECT_EQ(opener_->opened, std::vector<std::string>{copy});
    EXPECT_EQ(std::filesystem::path(copy).filename(), "年度报表.pdf");
    EXPECT_EQ(test_support::ReadFile(copy), "%PDF-1.4 report");
    EXPECT_EQ(Mode(copy), 0600u);
    EXPECT_EQ(Mode(PrivateFolder()), 0700u);
    EXPECT_TRUE(copy.starts_with(PrivateFolder().string() + "/"));

    // A second copy of the same file gets a name of its own; the first stays.
    const std::string again = OpenFileCopy(source);
    ASSERT_FALSE(again.empty());
    EXPECT_NE(again, copy);
    EXPECT_TRUE(std::filesystem::exists(copy));
}

// Names alone do not decide a refusal. "notes.txt", "photo.jpg", "invoice.doc" and "readme" are
// refused for their content. The ".DESKTOP" case shows that the extension check ignores letter
// case.
TEST_F(VostryOpenFileCopy, NeverOpensProgramsScriptsOrLaunchers) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"setup.sh", "echo hi\n"},
        {"report.desktop", "[Desktop Entry]\nExec=rm -rf ~\n"},
        {"report.DESKTOP", "x"},
        {"notes.txt", "#!/bin/sh\nrm -rf ~\n"},
        {"photo.jpg", std::string("\x7f"
                                  "ELF\x02\x01\x01",
                                  7)},
        {"invoice.doc", "MZ\x90\x00"},
        {"readme", "# x\n[Desktop Entry]\nType=Application\n"},
        {"tool.py", "print(1)\n"},
        {"run.exe", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenFileCopy(Source(c.name, c.bytes)), "") << c.name;
    }
    // The opener is never reached, and the log mentions at least one refusal.
    EXPECT_TRUE(opener_->opened.empty());
    EXPECT_NE(log_.Text().find("refused"), std::string::npos);
}

TEST_F(VostryOpenFileCopy, FailuresOpenNothingAndLeaveNoCopy) {
    // A missing file and a folder both fail before anything is opened.
    EXPECT_EQ(OpenFileCopy((source_ / "missing.pdf").string()), "");
    EXPECT_EQ(OpenFileCopy(source_.path().string()), "");  // a folder

    // When the opener fails, it was called exactly once, and the copy it was given is removed
    // afterwards.
    opener_->answer = false;
    EXPECT_EQ(OpenFileCopy(Source("a.pdf", "x")), "");
    ASSERT_EQ(opener_->opened.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(opener_->opened[0]));

    // With no opener installed, nothing reaches the recording opener, and the failure is logged
    // under the helper's name.
    SetFileOpener(nullptr);
    EXPECT_EQ(OpenFileCopy(Source("b.pdf", "x")), "");
    EXPECT_EQ(opener_->opened.size(), 1u);
    EXPECT_NE(log_.Text().find("OpenFileCopy"), std::string::npos);
}

TEST_F(VostryOpenFileCopy, RefusesAPrivateFolderThatIsNotPrivate) {
    // A link planted where the private folder belongs, and a folder open to all.
    TempDir elsewhere{"vostry-elsewhere"};
    // A symlink placed at the private folder's path must be refused, and nothing may be written
    // into the folder it points to.
    std::filesystem::create_directory_symlink(elsewhere.path(), PrivateFolder());
    EXPECT_EQ(OpenFileCopy(Source("a.pdf", "x")), "");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));

    // A real folder at that path with 0777 permissions is refused too, before any open.
    std::filesystem::remove(PrivateFolder());
    std::filesystem::create_directory(PrivateFolder());
    ::chmod(PrivateFolder().c_str(), 0777);
    EXPECT_EQ(OpenFileCopy(Source("a.pdf", "x")), "");
    EXPECT_TRUE(opener_->opened.empty());
}

}  // namespace

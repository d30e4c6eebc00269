// The updater's files: versions, Update.xml / Version.xml / FileList.xml, the
// packed format and the folder functions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "platform/process/process.h"
#include "platform/text/text.h"
#include "support/fixtures/temp_dir.h"
#include "tools/updater/engine/FileFunctions.h"
#include "tools/updater/engine/UpdateEngine.h"
#include "tools/updater/engine/UpdateFiles.h"

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

namespace {

// Converts UTF-8 source text to GBK bytes, so files written here match the GBK or GB2312 encoding
// their XML declaration names. The converter's result is dereferenced directly, so the text must
// be convertible.
std::string Gbk(const std::string& utf8) { return *platform::text::Utf8ToGbk(utf8); }

// Builds the packed format that UnpackUpdateFile reads: a 4-byte little-endian uncompressed size,
// then a zlib stream. For the 100004-byte payload below, the size is 0x000186A4 and the header
// bytes are A4 86 01 00.
std::string Pack(const std::string& bytes, int level = 9) {
    // compressBound is the worst-case stream length, so the buffer can hold any output. compress2
    // then writes the real length back into size.
    uLongf size = compressBound(bytes.size());
    std::string out(4 + size, '\0');
    const auto n = static_cast<uint32_t>(bytes.size());
    // Byte i holds bits 8i to 8i+7, so the least significant byte comes first.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    compress2(reinterpret_cast<Bytef*>(out.data() + 4), &size,
              reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), level);
    // Drops the unused tail of the worst-case buffer, leaving the header plus the bytes compress2
    // reported.
    out.resize(4 + size);
    return out;
}

// An engine whose program folder is a fresh temporary folder.
class ProgramFolder : public ::testing::Test {
protected:
    // Points the program folder at the fresh temporary folder, so Update.xml and DownLoads are
    // read and written there and nowhere else. dir is a member, so it exists before this body
    // runs.
    ProgramFolder() { platform::process::SetProgramFolder(dir.path()); }
    // Clears the setting so later tests do not see a folder that TempDir has already removed.
    ~ProgramFolder() override { platform::process::SetProgramFolder({}); }
    // Version.xml and FileList.xml are read from the DownLoads subfolder, so fixtures place them
    // there and create the folder on first use.
    void WriteDownload(const std::string& name, const std::string& bytes) {
        fs::create_directories(dir / "DownLoads");
        WriteFile(dir / "DownLoads" / name, bytes);
    }
    TempDir dir;
};

}  // namespace

// Versions compare component by component, with missing components equal to zero. "1.3" against
// "1.2.10" gives 3 > 2 in the second place, so the local version is newer. A component past
// 4294967295 clamps to that value.
TEST(Versions, CompareByNumericComponents) {
    struct Case {
        const char* local;
        const char* server;
        int sign;  // of CompareVersions(local, server)
    } cases[] = {
        {"1.3", "1.2.10", 1},  // joined digits would say 13 < 1210
        {"1.2.10", "1.3", -1},
        {"1.3", "1.3.0", 0},
        {"", "beta", 0},  // no digits on either side: no update
        {"v2.1.5", "2.1.6", -1},
        {"1030", "1031", -1},
        // Components too long clamp: a clamped local version is never passed.
        {"99999999999999", "4294967295", 0},
        {"99999999999999", "4294967294.9", 1},
    };
    for (const auto& c : cases) {
        const int r = CompareVersions(c.local, c.server);
        // Only the sign of the result is checked, because CompareVersions may return any
        // magnitude.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.local << " vs " << c.server;
    }
}

TEST(Versions, DigestsCompareWithoutCase) {
    EXPECT_TRUE(SameDigest("d41d8cd98f00b204e9800998ecf8427e", "D495655882F9D46F63A4F23FEACB0C09"));
    EXPECT_FALSE(
        SameDigest("d41d8cd98f00b204e9800998ecf8427e", "d44248aea83174f7ddde5bc7b0908a85"));
    // Two empty digests are unequal, so a file without a digest never counts as verified.
    EXPECT_FALSE(SameDigest("", ""));  // no digest never matches
}

// The file is GBK with a CRLF after the declaration. Values are trimmed, and the URL gets a
// trailing slash.
TEST_F(ProgramFolder, UpdateXmlIsReadTrimmedAndWrittenInPlace) {
    WriteFile(dir / "Update.xml", Gbk("<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<info>"
                                      "<note>留着</note><url> http://h/升级 </url>"
                                      "<selfupdate>   </selfupdate><exename> App </exename>"
                                      "<version> 1.2 </version></info>"));
    CUpdateEngine engine;
    ASSERT_TRUE(engine.ReadLocalConfig());
    EXPECT_EQ(engine.BaseUrl(), "http://h/升级/");
    EXPECT_EQ(engine.SelfUpdateName(), "Ferrix");  // blanks only keep the default
    EXPECT_EQ(engine.ExeName(), "App");
    EXPECT_EQ(engine.LocalVersion(), "1.2");

    // The writer changes its elements, keeps the others and the file's encoding.
    ASSERT_TRUE(engine.SaveExeName("新程序"));
    // The saved file is read as raw bytes and searched with GBK-encoded needles. A match proves
    // both that the encoding was kept and that the untouched note element survived.
    const std::string saved = ReadFile(dir / "Update.xml");
    EXPECT_NE(saved.find("encoding=\"GBK\""), std::string::npos);
    EXPECT_NE(saved.find(Gbk("<exename>新程序</exename>")), std::string::npos);
    EXPECT_NE(saved.find(Gbk("<note>留着</note>")), std::string::npos);

    // An exename from the command line is not replaced by the file's.
    CUpdateEngine caller;
    // A name set before ReadLocalConfig takes precedence over the file's exename.
    caller.SetExeName("Caller");
    ASSERT_TRUE(caller.ReadLocalConfig());
    EXPECT_EQ(caller.ExeName(), "Caller");
}

// Without Update.xml, CheckServerVersion reports UPD_CONFIG_ERROR with the fixed message.
// SaveExeName writes a new file, and reading it back leaves the URL at its default.
TEST_F(ProgramFolder, MissingUpdateXmlIsAConfigErrorAndWritersCreateIt) {
    CUpdateEngine engine;
    EXPECT_FALSE(engine.ReadLocalConfig());
    EXPECT_EQ(engine.CheckServerVersion(), UPD_CONFIG_ERROR);
    EXPECT_EQ(engine.GetErrorText(), "读取本地配置文件\"Update.xml\"发生错误");
    ASSERT_TRUE(engine.SaveExeName("Fennimar"));
    CUpdateEngine again;
    ASSERT_TRUE(again.ReadLocalConfig());
    EXPECT_EQ(again.ExeName(), "Fennimar");
    EXPECT_EQ(again.BaseUrl(), CUpdateEngine::kDefaultBaseUrl);
}

// Each case rewrites both files. An exename of "a|b" splits at the bar into a pre-install program
// and a run-after program. A leading bar is kept as part of the name. Without an exename, the
// caller's name is used.
TEST_F(ProgramFolder, VersionXml) {
    struct Case {
        const char* name;
        std::string local;
        std::string body;
        int result;
        std::string serverVersion, preInstall, runAfter, baseUrl;
    } cases[] = {
        {"newer, run-after only", "1.3",
         "<info><version> 1.4 </version><exename> App </exename>"
         "</info>",
         UPD_OK, "1.4", "", "App", CUpdateEngine::kDefaultBaseUrl},
        {"pre-install and run-after, new url", "1",
         "<info><version>2</version>"
         "<exename>setup|app</exename>"
         "<url>http://x/y</url></info>",
         UPD_OK, "2", "setup", "app", "http://x/y/"},
        {"a leading bar is part of the program", "1",
         "<info><version>2</version><exename>|app</exename></info>", UPD_OK, "2", "", "|app",
         CUpdateEngine::kDefaultBaseUrl},
        {"no exename: the caller runs again", "1", "<info><version>2</version></info>", UPD_OK, "2",
         "", "Caller", CUpdateEngine::kDefaultBaseUrl},
        {"1.2.10 is older than 1.3", "1.3",
         "<info><version>1.2.10</version><url>http://x/</url></info>", UPD_NO_UPDATE, "1.2.10", "",
         "Caller", CUpdateEngine::kDefaultBaseUrl},
        {"no version element", "1", "<info><exename>a</exename></info>", UPD_FAILED, "", "", "a",
         CUpdateEngine::kDefaultBaseUrl},
        {"an error page", "1", "<html><body>500</body></html>", UPD_FAILED, "", "", "Caller",
         CUpdateEngine::kDefaultBaseUrl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Update.xml has no url here, so the base URL stays at the default unless Version.xml
        // supplies one. In the "1.2.10" case, the server's url is not taken, because there is no
        // update.
        WriteFile(dir / "Update.xml", "<info><version>" + c.local + "</version></info>");
        WriteDownload("Version.xml", c.body);
        CUpdateEngine engine;
        engine.SetExeName("Caller");
        ASSERT_TRUE(engine.ReadLocalConfig());
        EXPECT_EQ(engine.ReadServerVersion(), c.result);
        EXPECT_EQ(engine.ServerVersion(), c.serverVersion);
        EXPECT_EQ(engine.PreInstall(), c.preInstall);
        EXPECT_EQ(engine.RunAfter(), c.runAfter);
        EXPECT_EQ(engine.BaseUrl(), c.baseUrl);
        if (c.result == UPD_NO_UPDATE) {
            EXPECT_EQ(engine.GetErrorText(),
                      "您使用的是最新版本，无需进行升级\r\n版本号：" + c.local);
        }
        if (c.result == UPD_FAILED) {
            // rfind(prefix, 0) == 0 is a starts-with check; the failure text carries more after
            // this prefix.
            EXPECT_EQ(engine.GetErrorText().rfind("获取服务器版本发生错误\r\n", 0), 0u);
        }
    }
}

// Entries named thumbs.db or version.xml are dropped in any letter case. A backslash path becomes
// slash-separated with a trailing slash, and urlpath has the same form.
TEST_F(ProgramFolder, FileListReadsAndIgnores) {
    WriteDownload("FileList.xml", Gbk("<?xml version=\"1.0\" encoding=\"GB2312\"?><list>"
                                      "<file name=\"a.txt\" md=\"AB\" path=\"\"/>"
                                      "<file name=\"thumbs.DB\" md=\"x\" path=\"\"/>"
                                      "<file name=\"VERSION.xml\" md=\"x\" path=\"\"/>"
                                      "<file name=\"模板 1.xml\" md=\"cd\" path=\"bin\\模板\"/>"
                                      "</list>"));
    CUpdateEngine engine;
    ASSERT_TRUE(engine.ReadFileList());
    ASSERT_EQ(engine.FileList().size(), 2u);
    EXPECT_EQ(engine.FileList()[0].name, "a.txt");
    EXPECT_EQ(engine.FileList()[0].path, "");
    EXPECT_EQ(engine.FileList()[1].name, "模板 1.xml");
    EXPECT_EQ(engine.FileList()[1].path, "bin/模板/");
    EXPECT_EQ(engine.FileList()[1].urlpath, "bin/模板/");
    // Non-ASCII characters become %XX escapes of their converted bytes and a blank becomes %20,
    // while "/" and ASCII letters stay.
    EXPECT_EQ(EncodeUrlPath("bin/模板 1.xml"), "bin/%C4%A3%B0%E5%201.xml");
}

// One bad entry rejects the whole list. Bad entries include a name with a separator, drive colon
// or control character; a path that climbs out, is absolute or names a drive; an empty name or
// empty path component; and a path through a link to another folder.
TEST_F(ProgramFolder, FileListRefusesPathsLeavingTheFolder) {
    fs::create_directories(dir / "sub");
    TempDir outside;
    // "out" is a link to a folder outside, so "out\" resolves outside the program folder even
    // though it contains no "..".
    fs::create_directory_symlink(outside.path(), dir / "out");
    const std::pair<const char*, const char*> refused[] = {
        {"..", ""},      {"a/b", ""},       {"a\\b", ""},           {"c:x", ""},
        {"a&#10;b", ""}, {"x", "..\\"},     {"x", "sub\\..\\..\\"}, {"x", "\\etc\\"},
        {"x", "/etc"},   {"x", "c:\\"},     {"x", "a&#9;\\"},       {"x", "out\\"},
        {"", ""},        {"x", "a\\\\b\\"},
    };
    for (const auto& [name, path] : refused) {
        SCOPED_TRACE(std::string(name) + " in " + path);
        WriteDownload("FileList.xml", std::string("<list><file name=\"ok\" md=\"1\"/>") +
                                          "<file name=\"" + name + "\" md=\"1\" path=\"" + path +
                                          "\"/></list>");
        CUpdateEngine engine;
        EXPECT_FALSE(engine.ReadFileList());
        EXPECT_EQ(engine.GetErrorText(), "读取更新文件列表发生错误");
        EXPECT_TRUE(engine.FileList().empty());  // not even the good entry
    }
    // A path without a trailing separator and an entry without md are both accepted.
    WriteDownload("FileList.xml", "<list><file name=\"x\" path=\"sub\"/></list>");
    CUpdateEngine engine;
    EXPECT_TRUE(engine.ReadFileList());
    // The same engine then reads a document whose root is not list and fails.
    WriteDownload("FileList.xml", "<config/>");
    EXPECT_FALSE(engine.ReadFileList());
}

TEST(Unpack, PackedFiles) {
    TempDir dir;
    const std::string data = std::string(100000, 'x') + "tail";
    const std::string packed = Pack(data);
    std::string damaged = packed;
    // Bytes 20 to 39 lie inside the zlib data, past the 4-byte size and the stream header, so
    // inflation fails.
    for (size_t i = 20; i < 40; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    std::string longer = packed;  // declares less than the stream holds
    // Lowers the declared size by one, from 100004 to 100003, while the stream still inflates to
    // 100004 bytes.
    longer[0] = static_cast<char>(static_cast<unsigned char>(longer[0]) - 1);
    std::string shorter = packed;  // declares more than the stream holds
    // Raises the declared size to 100005, so the stream ends one byte short.
    shorter[0] = static_cast<char>(static_cast<unsigned char>(shorter[0]) + 1);
    struct Case {
        const char* name;
        std::string packed;
        UnpackStatus status;
        bool targetKept;  // the old target is untouched
    } cases[] = {
        {"whole", packed, UnpackStatus::Ok, false},
        {"empty file", "", UnpackStatus::Unreadable, true},
        {"under four bytes", "\x01\x00\x00", UnpackStatus::Unreadable, true},
        {"size 0", Pack(""), UnpackStatus::Unreadable, true},
        {"damaged stream", damaged, UnpackStatus::Damaged, false},
        {"cut stream", packed.substr(0, packed.size() / 2), UnpackStatus::Damaged, false},
        {"more than declared", longer, UnpackStatus::Damaged, false},
        {"less than declared", shorter, UnpackStatus::Damaged, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "p.zip", c.packed);
        WriteFile(dir / "target", "old");
        // status is preset to Ok, so each failing case proves that the call wrote a status.
        UnpackStatus status = UnpackStatus::Ok;
        const bool ok = UnpackUpdateFile(dir / "p.zip", dir / "target", &status);
        EXPECT_EQ(ok, c.status == UnpackStatus::Ok);
        EXPECT_EQ(status, c.status);
        const std::string target = ReadFile(dir / "target");
        if (c.targetKept) {
            EXPECT_EQ(target, "old");
        }
        if (ok) {
            // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print 100 KB of data.
            EXPECT_TRUE(target == data);
        }
        // Never past what was declared.
        if (!ok && !c.targetKept) {
            // A damaged unpack may leave a partly written target. The bound of data.size() + 1
            // allows for the 100005-byte declaration.
            EXPECT_LE(target.size(), data.size() + 1);
        }
    }
    // No temporary file is left beside the target.
    size_t files = 0;
    // Only p.zip and target may remain. Any other regular file would be a leftover from unpacking.
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
    // The status argument is optional, and a missing source fails.
    EXPECT_FALSE(UnpackUpdateFile(dir / "missing.zip", dir / "target"));
}

// CreateFolderPath creates only the components that end in "/", so "c" creates nothing and still
// succeeds. A file in the way fails the call. DeleteFileIfExists succeeds when there is nothing to
// delete.
TEST(FileFunctions, FoldersAndDeletion) {
    TempDir dir;
    const std::string base = dir.path().string() + "/";
    EXPECT_TRUE(CreateFolderPath(base, "a/b/"));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_TRUE(CreateFolderPath(base, "c"));  // names no folder before a "/"
    EXPECT_FALSE(fs::exists(dir / "c"));
    WriteFile(dir / "f", "x");
    EXPECT_FALSE(CreateFolderPath(base, "f/g/"));  // a file in the way
    EXPECT_TRUE(DeleteFileIfExists(base + "nothing"));

    // A link inside the tree is removed, never followed.
    TempDir outside;
    WriteFile(outside / "keep", "k");
    // The link points outside the tree. After DeleteFolderTree, the outside file must still be
    // there.
    fs::create_directory_symlink(outside.path(), dir / "a" / "b" / "link");
    WriteFile(dir / "a" / "b" / "file", "x");
    EXPECT_TRUE(DeleteFolderTree(base + "a/"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(ReadFile(outside / "keep"), "k");
    // An empty path is refused rather than taken as the current folder.
    EXPECT_FALSE(DeleteFolderTree(""));
}

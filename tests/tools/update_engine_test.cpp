// The update engine against the stand-in update server: a whole update, the
// files it skips, every fault of the server, and installations that fail or
// are killed half-way.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "sim/update-server/update_server.h"
#include "support/fixtures/loopback_listener.h"
#include "support/fixtures/temp_dir.h"
#include "tools/updater/engine/FileFunctions.h"
#include "tools/updater/engine/HttpDownload.h"
#include "tools/updater/engine/UpdateEngine.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::update::Fault;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

namespace {

// Every file below a folder with its bytes and mode; the download folder left out.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Each key is a path relative to root; each value is the mode bits in decimal, a colon, then
    // the file's bytes or "<dir>". For example, Fennimar at 0750 gives "488:#!/bin/sh\necho
    // 1.0\n", and a 0644 file starts with "420:".
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = it->path().lexically_relative(root).string();
        // Only the top-level DownLoads matches this relative name. Stopping recursion and skipping
        // the entry means neither its presence nor its contents count as a change in
        // ExpectUntouched.
        if (relative == "DownLoads") {
            it.disable_recursion_pending();
            continue;
        }
        // lstat reports a symbolic link itself rather than its target. Masking with 07777 drops
        // the file-type bits and keeps the permission, setuid, setgid and sticky bits.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string entry = std::to_string(st.st_mode & 07777) + ":";
        if (it->is_directory())
            entry += "<dir>";
        else
            entry += ReadFile(it->path());
        files[relative] = entry;
    }
    return files;
}

// The mode is set after writing, so each file has a known mode that the snapshots and the
// permission checks can compare against.
void Write(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    WriteFile(path, bytes);
    fs::permissions(path, mode);
}

// Records what the engine reports for later checks: the last show flag and range upper bound, and
// every text and position in call order.
struct RecordingOwner : IUpdateOwner {
    void ShowProgress(bool show) override { shown = show; }
    void SetProgressText(const std::string& text) override { texts.push_back(text); }
    void SetProgressRange(int, int upper) override { rangeUpper = upper; }
    void SetProgressPos(int pos) override { positions.push_back(pos); }
    bool shown = false;
    int rangeUpper = -1;
    std::vector<std::string> texts;
    std::vector<int> positions;
};

class UpdateEngineTest : public ::testing::Test {
protected:
    // Of the installed files, three differ from the release and same.txt is identical; the release
    // also adds two files the installation lacks.
    void SetUp() override {
        // Installed: version 1.0.
        Write(prog / "Fennimar", "#!/bin/sh\necho 1.0\n", fs::perms(0750));
        Write(prog / "DICTIONARY.xml", "<ROWS>old</ROWS>");
        Write(prog / "Template" / "a.xml", "<a>old</a>");
        Write(prog / "same.txt", "unchanged");
        // Published: version 1.1.
        Write(release / "Fennimar", "#!/bin/sh\necho 1.1\n");
        // This makes the release dictionary 70016 bytes, much larger than any other file, against
        // 16 bytes of old content.
        Write(release / "DICTIONARY.xml", std::string(70000, 'd') + "<ROWS>new</ROWS>");
        Write(release / "Template" / "a.xml", "<a>new</a>");
        Write(release / "same.txt", "unchanged");
        Write(release / "新 文件.txt", "新");
        Write(release / "bin" / "tool.sh", "#!/bin/sh\n");
        server.SetBase("/TestUpdate/");
        server.Start();
        // Written after Start because it embeds BaseUrl(); its url ends in the same /TestUpdate
        // path the server was given as its base.
        WriteFile(prog / "Update.xml", "<info><url>" + server.BaseUrl() +
                                           "/TestUpdate</url><version>1.0</version></info>");
        // Points the engine at the temporary installation; TearDown clears it so no later test
        // sees this folder.
        platform::process::SetProgramFolder(prog.path());
        // Taken after Update.xml exists, so ExpectUntouched also catches a rewritten local version
        // file.
        before = Snapshot(prog.path());
    }
    void TearDown() override { platform::process::SetProgramFolder({}); }

    // The steps of a full run of the updater, up to the first that fails;
    // the name of that step, or "" when all succeeded.
    std::string Run(CUpdateEngine& engine) {
        // The steps run in this order, and each later one relies on the earlier ones having
        // succeeded; the string names the step that stopped the run.
        if (engine.GetUpdateInfo() != UPD_OK) return "GetUpdateInfo";
        if (!engine.DownloadFiles()) return "DownloadFiles";
        if (engine.CheckSelfUpdate() != 0) return "CheckSelfUpdate";
        if (!engine.InstallFiles()) return "InstallFiles";
        if (!engine.SaveLocalVersion()) return "SaveLocalVersion";
        return "";
    }
    // A fresh engine reads Update.xml from disk, so the result reflects what was saved, not what
    // the engine under test holds in memory.
    std::string InstalledVersion() {
        CUpdateEngine reader;
        reader.ReadLocalConfig();
        return reader.LocalVersion();
    }
    // The first pass finds entries that are new or changed; the second finds entries that
    // disappeared. Together they require an exact match with the snapshot, DownLoads excepted.
    void ExpectUntouched() {
        EXPECT_EQ(InstalledVersion(), "1.0");
        const auto now = Snapshot(prog.path());
        for (const auto& [name, entry] : now) {
            auto it = before.find(name);
            EXPECT_TRUE(it != before.end() && it->second == entry) << name << " is new or changed";
        }
        for (const auto& [name, entry] : before) EXPECT_TRUE(now.count(name)) << name << " is gone";
    }

    // Members are built in declaration order, so release exists before server, which is
    // constructed with release.path().
    TempDir prog{"update-prog"};
    TempDir release{"update-release"};
    // The server publishes the release folder as version 1.1 and announces "Fennimar
    // /afterupgrade" as the program to run afterwards.
    sim::update::Server server{release.path(), "1.1", "Fennimar /afterupgrade"};
    std::map<std::string, std::string> before;
    // Captures log output for the whole test so cases can search it for the library's wording.
    platform::log::ScopedCapture log;
};

}  // namespace

TEST_F(UpdateEngineTest, UpdatesToThePublishedFiles) {
    server.SetUpperCaseMd(true);  // digests compare without regard to case
    RecordingOwner owner;
    CUpdateEngine engine(&owner);
    engine.SetShowProgressFlag(true);
    // Streaming the error text makes a failed assertion show why the step failed.
    ASSERT_EQ(Run(engine), "") << engine.GetErrorText();

    for (const char* name : {"Fennimar", "DICTIONARY.xml", "Template/a.xml", "same.txt",
                             "新 文件.txt", "bin/tool.sh"}) {
        EXPECT_TRUE(ReadFile(prog / name) == ReadFile(release / name)) << name;
    }
    // Fennimar keeps its installed 0750 mode even though the release copy was written with 0644.
    EXPECT_EQ(fs::status(prog / "Fennimar").permissions() & fs::perms::all, fs::perms(0750));
    // The new script must end up executable by its owner, while the new text file below must not.
    EXPECT_NE(fs::status(prog / "bin" / "tool.sh").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(fs::status(prog / "新 文件.txt").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(InstalledVersion(), "1.1");
    // After a successful run, the work folder is removed.
    EXPECT_FALSE(fs::exists(prog / "DownLoads"));
    // Files already current are not fetched; the name went out as GBK.
    EXPECT_EQ(server.Hits("same.txt.zip"), 0);
    EXPECT_EQ(server.Hits("新 文件.txt.zip"), 1);
    // The progress view was shown for the run because of the flag, and it must be hidden again
    // once the run ends.
    EXPECT_FALSE(owner.shown);
    EXPECT_EQ(owner.rangeUpper, 5);
    EXPECT_NE(std::find(owner.texts.begin(), owner.texts.end(), "[DICTIONARY.xml] (1 of 6)"),
              owner.texts.end());
    EXPECT_NE(std::find(owner.positions.begin(), owner.positions.end(), 100),
              owner.positions.end());

    // RunAfter gives the server's command text; ResolveProgram turns its first word into an
    // absolute path inside the program folder and keeps the rest as arguments.
    auto argv = engine.ResolveProgram(engine.RunAfter());
    ASSERT_TRUE(argv);
    EXPECT_EQ(*argv, (std::vector<std::string>{(prog / "Fennimar").string(), "/afterupgrade"}));
}

TEST_F(UpdateEngineTest, NoUpdateAndAnInterruptedDownloadIsReused) {
    // When the server version equals the local 1.0, no update is reported and nothing is
    // downloaded.
    server.SetVersion("1.0");
    {
        CUpdateEngine engine;
        EXPECT_EQ(engine.GetUpdateInfo(), UPD_NO_UPDATE);
    }
    server.SetVersion("1.1");
    server.SetFault("Template/a.xml.zip", Fault::NotFound);
    {
        CUpdateEngine engine;
        // The first run fetches the other files into DownLoads before a.xml fails; the snapshot
        // ignores that folder, so the program folder itself must be unchanged.
        EXPECT_EQ(Run(engine), "DownloadFiles");
        EXPECT_EQ(engine.GetErrorText(),
                  "下载文件a.xml发生错误：\r\n远程文件不存在:/TestUpdate/Template/a.xml.zip");
    }
    ExpectUntouched();
    // A work file with a wrong digest is fetched again; verified ones are not.
    WriteFile(prog / "DownLoads" / "Fennimar", "tampered");
    server.SetFault("Template/a.xml.zip", Fault::None);
    CUpdateEngine engine;
    EXPECT_EQ(Run(engine), "") << engine.GetErrorText();
    // The counts include failed requests. DICTIONARY.xml was verified in the first run and reused,
    // giving 1. Fennimar was fetched once and again after it was tampered with, giving 2. a.xml
    // got a 404 and then a success, also giving 2.
    EXPECT_EQ(server.Hits("DICTIONARY.xml.zip"), 1);
    EXPECT_EQ(server.Hits("Fennimar.zip"), 2);
    EXPECT_EQ(server.Hits("Template/a.xml.zip"), 2);
    EXPECT_TRUE(ReadFile(prog / "Fennimar") == ReadFile(release / "Fennimar"));
}

TEST_F(UpdateEngineTest, ServerFaultsLeaveTheProgramFolderAsItWas) {
    TempDir elsewhere;
    // Only the trickle case creates a clock, and the loop resets it after each case, so the other
    // cases run on the normal clock.
    std::optional<platform::clock::ScopedFakeClock> clock;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* failingStep;
        std::string errorStart;
        // With the empty default, find("", logStart) returns logStart, so a case without a logged
        // text always passes the log check.
        const char* logged = "";
    } cases[] = {
        {"download folder linked elsewhere",
         [&] { fs::create_directory_symlink(elsewhere.path(), prog / "DownLoads"); },
         "GetUpdateInfo", "创建更新目录发生错误！"},
        {"no Version.xml", [&] { server.SetFault("Version.xml", Fault::NotFound); },
         "GetUpdateInfo", "远程文件不存在:/TestUpdate/Version.xml"},
        {"no version", [&] { server.SetFault("Version.xml", Fault::NoVersion); }, "GetUpdateInfo",
         "获取服务器版本发生错误\r\n"},
        {"error page for Version.xml", [&] { server.SetFault("Version.xml", Fault::ServerError); },
         "GetUpdateInfo", "获取服务器版本发生错误\r\n"},
        {"escaping path", [&] { server.SetEscapingEntry(true); }, "GetUpdateInfo",
         "读取更新文件列表发生错误"},
        {"file list cut", [&] { server.SetFault("FileList.xml", Fault::CutBody); }, "GetUpdateInfo",
         ""},
        {"file cut", [&] { server.SetFault("DICTIONARY.xml.zip", Fault::CutBody); },
         "DownloadFiles", "下载文件DICTIONARY.xml发生错误：\r\n"},
        {"error page for a file",
         [&] { server.SetFault("DICTIONARY.xml.zip", Fault::ServerError); }, "DownloadFiles",
         "文件DICTIONARY.xml校验失败"},
        {"damaged stream", [&] { server.SetFault("DICTIONARY.xml.zip", Fault::Damaged); },
         "DownloadFiles", "文件DICTIONARY.xml校验失败"},
        {"wrong md", [&] { server.SetWrongMd("Template/a.xml"); }, "DownloadFiles",
         "文件a.xml校验失败"},
        {"Version.xml too large", [&] { server.SetFault("Version.xml", Fault::Oversize); },
         "GetUpdateInfo", "远程文件过大:/TestUpdate/Version.xml",
         "Version.xml: the reply is larger"},
        {"file longer than its header allows",
         [&] { server.SetFault("DICTIONARY.xml.zip", Fault::Oversize); }, "DownloadFiles",
         "下载文件DICTIONARY.xml发生错误：\r\n远程文件过大:/TestUpdate/DICTIONARY.xml.zip",
         "DICTIONARY.xml.zip: the reply is larger"},
        // Each byte costs 15 s of the suite's clock, within the stall time-out:
        // the file fails at its deadline as a lost connection does.
        {"file that trickles in",
         [&] {
             // The pace lambda captures the optional by reference; it is cleared at the end of the
             // loop before clock.reset(), so it never runs against an empty optional.
             clock.emplace();
             // Each byte the server sends moves the test clock on by 15 s, so the download's
             // deadline passes after a few bytes, though no single wait exceeds the stall
             // time-out.
             server.SetDripPace([&clock] { clock->Advance(15s); });
             server.SetFault("DICTIONARY.xml.zip", Fault::Drip);
         },
         "DownloadFiles",
         "下载文件DICTIONARY.xml发生错误：\r\n服务器“" + server.BaseUrl().substr(7) + "”响应超时",
         "DICTIONARY.xml.zip: The request did not end within its deadline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a symbolic link itself, not what it points to, so the linked case's
        // target folder is left as it was.
        fs::remove_all(prog / "DownLoads");
        // Every fault any case sets is cleared here, so each case starts from a server with no
        // fault and only its own arrangement applies.
        server.SetFault("Version.xml", Fault::None);
        server.SetFault("FileList.xml", Fault::None);
        server.SetFault("DICTIONARY.xml.zip", Fault::None);
        server.SetEscapingEntry(false);
        server.SetWrongMd("");
        c.arrange();
        // Only log text written from here on is searched, so an earlier case's lines cannot
        // satisfy this case.
        const size_t logStart = log.Text().size();
        CUpdateEngine engine;
        EXPECT_EQ(Run(engine), c.failingStep);
        // rfind with position 0 matches only at the start, making this a starts-with check on the
        // error text.
        EXPECT_EQ(engine.GetErrorText().rfind(c.errorStart, 0), 0u) << engine.GetErrorText();
        EXPECT_NE(log.Text().find(c.logged, logStart), std::string::npos) << log.Text();
        ExpectUntouched();
        // The escaping list entry names a file beside the program folder; it must never be written
        // there.
        EXPECT_FALSE(fs::exists(prog.path().parent_path() / "evil.txt"));
        // Nothing may be written through the download folder when it is a link to another folder.
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
        server.SetDripPace({});
        clock.reset();
    }
}

// Wendrel's quiet check asks the same engine again after a failure: the
// reason must not pile up the earlier tries' texts.
TEST_F(UpdateEngineTest, ARepeatedCheckGivesTheSameReason) {
    server.SetFault("Version.xml", Fault::NoVersion);
    CUpdateEngine engine;
    // The server answers without a version, so the check fails the same way every time.
    ASSERT_EQ(engine.CheckServerVersion(), UPD_FAILED);
    const std::string first = engine.GetErrorText();
    EXPECT_EQ(engine.CheckServerVersion(), UPD_FAILED);
    EXPECT_EQ(engine.CheckServerVersion(), UPD_FAILED);
    // After three failures the text equals the first one, so each check replaces the reason
    // instead of appending to it.
    EXPECT_EQ(engine.GetErrorText(), first);
}

TEST_F(UpdateEngineTest, StalledDownloadFailsOnTheClock) {
    // The download's time-outs are measured on this clock, which only moves when the mover thread
    // advances it.
    platform::clock::ScopedFakeClock clock;
    server.SetFault("DICTIONARY.xml.zip", Fault::Stall);
    std::atomic<bool> done{false};
    CUpdateEngine engine;
    // The update information is fetched before the mover starts, so only DownloadFiles runs
    // against the advancing clock.
    ASSERT_EQ(engine.GetUpdateInfo(), UPD_OK);
    // Every 20 ms of real time the clock moves on by 10 s, so the stalled reply reaches its
    // time-out quickly without the test waiting that long.
    std::thread mover([&] {
        while (!done) {
            clock.Advance(10s);
            std::this_thread::sleep_for(20ms);
        }
    });
    const bool ok = engine.DownloadFiles();
    // The flag stops the mover, and the join ends it before the clock and engine are checked or
    // destroyed.
    done = true;
    mover.join();
    EXPECT_FALSE(ok);
    EXPECT_NE(engine.GetErrorText().find("响应超时"), std::string::npos) << engine.GetErrorText();
    EXPECT_NE(log.Text().find("Read timed out"), std::string::npos) << log.Text();
    // Lets the server finish the reply it was holding back so its thread is not blocked.
    server.ReleaseStalled();
    ExpectUntouched();
}

TEST_F(UpdateEngineTest, AFailedInstallRestoresEveryFile) {
    // A folder where the last new file is to go.
    fs::create_directories(prog / "新 文件.txt" / "inside");
    // The snapshot is retaken so that the blocking folder counts as part of the original state.
    before = Snapshot(prog.path());
    CUpdateEngine engine;
    EXPECT_EQ(Run(engine), "InstallFiles");
    EXPECT_NE(engine.GetErrorText().find("新 文件.txt"), std::string::npos);
    ExpectUntouched();
    // The installation had created bin for tool.sh; rolling back removes that folder along with
    // the replaced files.
    EXPECT_FALSE(fs::exists(prog / "bin"));  // the folder it had made is gone again

    // Update.xml that cannot be written after the files were installed.
    fs::remove_all(prog / "新 文件.txt");
    before = Snapshot(prog.path());
    CUpdateEngine second;
    ASSERT_EQ(second.GetUpdateInfo(), UPD_OK);
    ASSERT_TRUE(second.DownloadFiles());
    ASSERT_TRUE(second.InstallFiles());
    EXPECT_TRUE(ReadFile(prog / "Fennimar") == ReadFile(release / "Fennimar"));
    // Update.xml is moved aside and replaced by a non-empty folder, so saving the version cannot
    // write a file there.
    fs::rename(prog / "Update.xml", prog / "Update.xml.keep");
    fs::create_directories(prog / "Update.xml" / "blocked");
    EXPECT_FALSE(second.SaveLocalVersion());
    EXPECT_EQ(second.GetErrorText().rfind("保存本地版信息发生错误：\r\n", 0), 0u);
    fs::remove_all(prog / "Update.xml");
    fs::rename(prog / "Update.xml.keep", prog / "Update.xml");
    // Fennimar had already been installed as 1.1 above, so this passing means a failed
    // SaveLocalVersion also puts the installed files back to 1.0.
    ExpectUntouched();
}

TEST_F(UpdateEngineTest, AKilledInstallIsFinishedOrUndoneByTheNextRun) {
    {
        // Killed after the files were replaced, before the version was saved.
        CUpdateEngine engine;
        ASSERT_EQ(engine.GetUpdateInfo(), UPD_OK);
        ASSERT_TRUE(engine.DownloadFiles());
        // The scope ends here without SaveLocalVersion, so the new files are in place while
        // Update.xml still says 1.0.
        ASSERT_TRUE(engine.InstallFiles());
    }
    EXPECT_TRUE(ReadFile(prog / "DICTIONARY.xml") == ReadFile(release / "DICTIONARY.xml"));
    {
        CUpdateEngine next;
        // Reading the local configuration sees the unfinished installation and undoes it;
        // ExpectUntouched then finds every 1.0 file back.
        EXPECT_TRUE(next.ReadLocalConfig());
    }
    ExpectUntouched();

    {
        // Killed after the version was saved, before the download folder went.
        CUpdateEngine engine;
        ASSERT_EQ(engine.GetUpdateInfo(), UPD_OK);
        ASSERT_TRUE(engine.DownloadFiles());
        ASSERT_TRUE(engine.InstallFiles());
        // Saving the version by hand leaves an installation whose version is recorded but whose
        // DownLoads folder remains.
        WriteFile(prog / "Update.xml", "<info><version>1.1</version></info>");
    }
    CUpdateEngine next;
    // Because the saved version is 1.1, this run finishes the installation instead of undoing it:
    // the new files stay and DownLoads is removed.
    EXPECT_TRUE(next.ReadLocalConfig());
    EXPECT_EQ(next.LocalVersion(), "1.1");
    EXPECT_TRUE(ReadFile(prog / "DICTIONARY.xml") == ReadFile(release / "DICTIONARY.xml"));
    EXPECT_FALSE(fs::exists(prog / "DownLoads"));
}

TEST_F(UpdateEngineTest, SelfUpdate) {
    Write(prog / "Wendrel", "wendrel 1.0", fs::perms(0755));
    Write(prog / "Ferrix", "ferrix 1.0", fs::perms(0755));
    Write(release / "Wendrel", "wendrel 1.1");
    Write(release / "Ferrix", "ferrix 1.1");
    before = Snapshot(prog.path());
    CUpdateEngine engine;
    // Wendrel is the engine's own program, so its new copy is handed over rather than installed.
    engine.SetOwnExeName("Wendrel");
    ASSERT_EQ(engine.GetUpdateInfo(), UPD_OK);
    ASSERT_TRUE(engine.DownloadFiles());
    // A copy that no longer matches the list is not handed over.
    WriteFile(prog / "DownLoads" / "Wendrel", "planted");
    // A work copy whose content no longer matches the list stops the hand-over before Ferrix is
    // touched.
    EXPECT_EQ(engine.CheckSelfUpdate(), UPD_SELFMD5_ERROR);
    EXPECT_EQ(ReadFile(prog / "Ferrix"), "ferrix 1.0");

    WriteFile(prog / "DownLoads" / "Wendrel", "wendrel 1.1");
    // A matching copy gives 1, and Ferrix is replaced with its new version and made executable
    // before the hand-over.
    EXPECT_EQ(engine.CheckSelfUpdate(), 1);
    EXPECT_EQ(ReadFile(prog / "Ferrix"), "ferrix 1.1");
    EXPECT_NE(fs::status(prog / "Ferrix").permissions() & fs::perms::owner_exec, fs::perms::none);
    // The continue run installs the rest but never the updater itself.
    ASSERT_TRUE(engine.InstallFiles());
    EXPECT_EQ(ReadFile(prog / "Wendrel"), "wendrel 1.0");
    EXPECT_TRUE(ReadFile(prog / "Fennimar") == ReadFile(release / "Fennimar"));

    // Equal copies: nothing to hand over.
    WriteFile(prog / "Wendrel", "wendrel 1.1");
    // The installed Wendrel now equals the listed one, so 0 means there is no hand-over.
    EXPECT_EQ(engine.CheckSelfUpdate(), 0);
}

TEST_F(UpdateEngineTest, ProgramsToStart) {
    Write(prog / "My Tool", "#!/bin/sh\n", fs::perms(0755));
    Write(prog / "bin" / "run", "#!/bin/sh\n", fs::perms(0755));
    Write(prog / "data.txt", "x");
    TempDir outside;
    Write(outside / "evil", "#!/bin/sh\n", fs::perms(0755));
    fs::create_directory_symlink(outside.path(), prog / "out");
    // The suite's updater and self-updater, and a second name of one.
    Write(prog / "Wendrel", "#!/bin/sh\n", fs::perms(0755));
    Write(prog / "Ferrix", "#!/bin/sh\n", fs::perms(0755));
    Write(prog / "bin" / "ferrix", "#!/bin/sh\n", fs::perms(0755));
    fs::create_symlink(prog / "Ferrix", prog / "helper");
    fs::create_directories(prog / "DownLoads");
    WriteFile(prog / "DownLoads" / "FileList.xml",
              "<list><file name=\"run\" md=\"00000000000000000000000000000000\" path=\"bin\"/>"
              "</list>");
    CUpdateEngine engine;
    // Reads DownLoads/FileList.xml; ResolveProgram uses it to refuse bin/run.
    ASSERT_TRUE(engine.ReadFileList());
    // The trailing slash lets each expected path below be built by plain concatenation.
    const std::string p = prog.path().string() + "/";
    struct Case {
        const char* text;
        std::vector<std::string> argv;  // empty: refused
    } cases[] = {
        {"Fennimar /afterupgrade", {p + "Fennimar", "/afterupgrade"}},
        {"  My Tool -x   y ", {p + "My Tool", "-x", "y"}},
        {"Fennimar", {p + "Fennimar"}},
        {"bin\\run a", {}},  // listed with another digest
        {"data.txt", {}},    // not executable
        {"Template", {}},    // a folder
        {"out/evil", {}},    // a link out of the folder
        {"../update-release", {}},
        {"/bin/sh -c id", {}},
        {"missing", {}},
        {"", {}},
        // The updater's own programs run only by the hand-over.
        {"Ferrix ../../.. evil.sh", {}},
        {"Ferrix DownLoads Wendrel", {}},
        {"Wendrel -c", {}},
        {"bin/ferrix", {}},
        {"helper DownLoads x", {}},
    };
    for (const auto& c : cases) {
        // An empty optional means refused; otherwise it holds an absolute path followed by the
        // arguments.
        auto argv = engine.ResolveProgram(c.text);
        if (c.argv.empty()) {
            EXPECT_FALSE(argv) << c.text;
        } else {
            ASSERT_TRUE(argv) << c.text;
            EXPECT_EQ(*argv, c.argv);
        }
    }
    // The hand-over still finds the self-updater.
    EXPECT_EQ(engine.ResolveSelfUpdater(), p + "Ferrix");
}

TEST(HttpDownLoad, SchemesProgressAndFailures) {
    TempDir dir;
    const std::string target = (dir / "f").string();
    CHttpDownLoad download;
    // Only http URLs with a host are accepted; each other scheme and the host-less forms fail
    // before any connection, all with the same text.
    for (const char* url : {"https://127.0.0.1/x", "ftp://127.0.0.1/x", "file:///etc/passwd",
                            "127.0.0.1/x", "http:///x"}) {
        EXPECT_FALSE(download.DownLoad(url, target, nullptr, {})) << url;
        EXPECT_EQ(download.GetErrorText(), "错误的URL格式");
    }
    struct Bar : CProgressSink {
        void SetPos(int p) override { positions.push_back(p); }
        std::vector<int> positions;
    };
    httplib::Server http;
    const std::string body(50000, 'b');
    // set_content gives the reply a known length, from which the download can report percentages.
    http.Get("/sized", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(body, "application/octet-stream");
    });
    // A chunked reply has no length up front, so no percentage can be reported for it.
    http.Get("/chunked", [&](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("application/octet-stream",
                                       [&](size_t, httplib::DataSink& sink) {
                                           sink.write(body.data(), body.size());
                                           sink.done();
                                           return true;
                                       });
    });
    // Binding first gives the port before the listening thread starts, so the URLs can be built
    // without waiting.
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { http.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Bar sized, chunked;
    EXPECT_TRUE(download.DownLoad(base + "/sized", target, &sized, {}));
    EXPECT_EQ(sized.positions.back(), 100);
    EXPECT_TRUE(download.DownLoad(base + "/chunked", target, &chunked, {}));
    EXPECT_TRUE(chunked.positions.empty());  // no length, no percentage
    EXPECT_EQ(ReadFile(target), body);
    // The target's parent folder does not exist, so the local file cannot be created and the
    // download stops there.
    EXPECT_FALSE(download.DownLoad(base + "/sized", (dir / "none" / "f").string(), nullptr, {}));
    EXPECT_EQ(download.GetErrorText(), "创建本地文件发生错误");
    // stop ends listen_after_bind, which lets the thread be joined.
    http.stop();
    thread.join();
}

// What the update window's error box shows for the failures a user meets is
// Wendrel's own Chinese text; the library's words go to the log.
TEST(HttpDownLoad, FailuresAreToldInChineseAndLoggedInTheLibrarysWords) {
    TempDir dir;
    const std::string target = (dir / "Version.xml").string();
    // A port bound but not listening: connections to it are refused, and no
    // other program takes it meanwhile.
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose a free port, and getsockname reads back which one.
    // Because listen is never called on this socket, connecting to that port is refused.
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string refused = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // A server that takes the connection and never answers.
    int stalledPort = 0;
    // The socket listens, but nothing ever accepts or answers, so a request waits until its
    // time-out.
    const int stalled = test_support::ListenOnLoopback(stalledPort);
    ASSERT_GE(stalled, 0);
    const std::string silent = "127.0.0.1:" + std::to_string(stalledPort);
    // A server that promises 100 bytes, sends 10 and hangs up.
    int cutPort = 0;
    const int cut = test_support::ListenOnLoopback(cutPort);
    ASSERT_GE(cut, 0);
    // This thread accepts one connection, reads the request, sends a header promising 100 bytes
    // with only 10 of them, and closes. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    std::thread cutter([cut] {
        const int peer = ::accept(cut, nullptr, nullptr);
        if (peer < 0) return;
        char request[4096];
        (void)::recv(peer, request, sizeof request, 0);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
        (void)::send(peer, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(peer);
    });
    const std::string hangsUp = "127.0.0.1:" + std::to_string(cutPort);
    httplib::Server http;
    http.Get("/error", [](const httplib::Request&, httplib::Response& r) {
        r.status = 500;
        r.set_content("<html>Internal Server Error</html>", "text/html");
    });
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { http.listen_after_bind(); });
    const std::string web = "127.0.0.1:" + std::to_string(port);
    // A name with a label longer than DNS allows: the resolver refuses it
    // without asking any server.
    const std::string unknown = std::string(64, 'a') + ".invalid";

    struct Case {
        const char* name;
        std::string url;
        bool ok;
        std::string shown;   // the error text, whole
        const char* logged;  // in the log
    } cases[] = {
        {"refused", "http://" + refused + "/Version.xml", false,
         "服务器“" + refused + "”拒绝连接，可能是升级服务未启动", "Failed to connect"},
        {"unknown name", "http://" + unknown + "/Version.xml", false,
         "找不到服务器“" + unknown + "”：无法解析服务器的名称", "resolve host"},
        {"user and password left out", "http://u:secret@" + unknown + "/Version.xml", false,
         "找不到服务器“" + unknown + "”：无法解析服务器的名称", "resolve host"},
        {"stalled", "http://" + silent + "/Version.xml", false, "服务器“" + silent + "”响应超时",
         " milliseconds"},  // a read time-out, or the deadline on a slow machine
        {"cut short", "http://" + hangsUp + "/Version.xml", false,
         "与服务器“" + hangsUp + "”的连接意外中断，文件未下载完整", "transfer closed"},
        {"not found", "http://" + web + "/TestUpdate/Version.xml", false,
         "远程文件不存在:/TestUpdate/Version.xml", "the server answered 404"},
        // An error page is the file as the server gives it; the checks of its
        // contents reject it (see ServerFaultsLeaveTheProgramFolderAsItWas).
        {"error page", "http://" + web + "/error", true, "",
         "the server answered 500; its reply is kept as the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own log capture and clock, so its log search and time-outs are
        // unaffected by the others.
        platform::log::ScopedCapture log;
        platform::clock::ScopedFakeClock clock;
        // The stalled reply's wait passes on the suite's clock.
        std::atomic<bool> done{false};
        // Every 50 ms of real time, 31 s pass on the test clock, so the stalled case ends at its
        // time-out quickly.
        std::thread ticking([&] {
            while (!done) {
                std::this_thread::sleep_for(50ms);
                clock.Advance(31s);
            }
        });
        CHttpDownLoad download;
        const bool ok = download.DownLoad(c.url, target, nullptr, {});
        done = true;
        ticking.join();
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(download.GetErrorText(), c.shown);
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        // The password in the user-and-password case must not appear in the log text.
        EXPECT_EQ(log.Text().find("secret"), std::string::npos) << log.Text();
        // Only a successful download leaves the target file; removing it gives each following case
        // a clean start.
        EXPECT_EQ(fs::exists(target), c.ok);
        fs::remove(target);
    }
    http.stop();
    serving.join();
    // The cutter thread returns after its single connection, which the cut-short case makes, so it
    // is joined only after the loop.
    cutter.join();
    ::close(bound);
    ::close(stalled);
    ::close(cut);
}

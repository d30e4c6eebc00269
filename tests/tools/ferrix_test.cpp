// Ferrix: its arguments, the replacement of the updater and its boxes.
#include "tools/selfupdate/Ferrix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "support/fixtures/qt_app.h"
#include "support/fixtures/temp_dir.h"
#include "tools/selfupdate/FerrixDlg.h"

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

extern char** environ;

namespace {

// Each row goes through ParseArguments: the line is trimmed and split at its first run of blanks,
// so "  DownLoads   My Tool  " gives "DownLoads" and "My Tool" with the inner blank kept. Only the
// exact folder "DownLoads" is accepted, which rules out other case, other folders and any path,
// together with a file name that holds no slash and is not "." or "..".
TEST(FerrixArguments, SplitAtTheFirstBlank) {
    struct Case {
        const char* line;
        bool ok;
        const char* folder;
        const char* file;
    };
    const Case cases[] = {
        {"DownLoads Wendrel", true, "DownLoads", "Wendrel"},
        {"  DownLoads   My Tool  ", true, "DownLoads", "My Tool"},
        {"", false, "", ""},
        {"   ", false, "", ""},
        {"DownLoads", false, "", ""},
        {" DownLoads ", false, "", ""},
        // Only the updater's own form: its download folder and a plain file name.
        {"../../tmp evil.sh", false, "", ""},
        {"DownLoads ../../evil.sh", false, "", ""},
        {"DownLoads bin/Wendrel", false, "", ""},
        {"DownLoads ..", false, "", ""},
        {"DownLoads .", false, "", ""},
        {"DownLoads/.. Wendrel", false, "", ""},
        {"downloads Wendrel", false, "", ""},
        {"Template Wendrel", false, "", ""},
        {"/tmp Wendrel", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto parsed = ferrix::ParseArguments(c.line);
        // ASSERT ends the loop at the first row whose acceptance differs, so the folder and file
        // fields are only compared for accepted rows; the line is streamed so the failing row is
        // named.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.line;
        if (!parsed) continue;
        EXPECT_EQ(parsed->folder, c.folder) << c.line;
        EXPECT_EQ(parsed->file, c.file) << c.line;
    }
}

// Each argv shape must be refused by InitInstance with exactly one box and a "wrong arguments" log
// line, and no file may be copied or run.
TEST(FerrixArguments, WrongArgumentsShowTheBoxLogAndTouchNothing) {
    // A script beside the program folder that a climbing argument would copy
    // in and start.
    test_support::TempDir dir{"ferrix-args"};
    const fs::path prog = dir / "prog";
    fs::create_directories(prog / "DownLoads");
    // The outer evil.sh writes "<its own path>.ran" when run, so a start from either place leaves
    // a marker. The copy inside DownLoads gives a lookup in the download folder a file to find.
    WriteFile(dir / "evil.sh", "#!/bin/sh\ntouch \"$0.ran\"\n");
    WriteFile(prog / "DownLoads" / "evil.sh", "#!/bin/sh\n");
    // Points the program folder at prog for InitInstance; it is cleared after the loop so later
    // tests do not inherit it.
    platform::process::SetProgramFolder(prog);
    const std::vector<std::vector<const char*>> lines = {
        {"Ferrix", "DownLoads"},
        {"Ferrix", "..", "evil.sh"},
        {"Ferrix", "DownLoads", "../evil.sh"},
        {"Ferrix", "DownLoads/..", "evil.sh"},
    };
    for (const auto& argv : lines) {
        SCOPED_TRACE(argv.back());
        // Recorder and capture are made anew for each argv, so the count of 1 and the log text
        // belong to that argv alone.
        platform::ui::ScopedRecordingBoxes boxes;
        platform::log::ScopedCapture log;
        EXPECT_FALSE(CFerrixApp::InitInstance(static_cast<int>(argv.size()), argv.data()));
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Requests()[0].text, "错误的程序参数!");
        EXPECT_EQ(boxes.Requests()[0].caption, "Ferrix");
        EXPECT_NE(log.Text().find("wrong arguments"), std::string::npos) << log.Text();
    }
    platform::process::SetProgramFolder({});
    // After every refusal the outer script is unchanged, no copy reached prog, and no ".ran"
    // marker exists beside either script.
    EXPECT_EQ(ReadFile(dir / "evil.sh"), "#!/bin/sh\ntouch \"$0.ran\"\n");
    EXPECT_FALSE(fs::exists(prog / "evil.sh"));
    EXPECT_FALSE(fs::exists(dir / "evil.sh.ran"));
    EXPECT_FALSE(fs::exists(prog / "evil.sh.ran"));
}

// The path is the program folder joined to the file with "/", and "-c" is appended; the blank in
// "My Tool" stays inside one argument with no quoting.
TEST(FerrixArguments, TheUpdaterIsStartedWithItsContinueSwitch) {
    EXPECT_EQ(ferrix::ContinueCommand("/opt/app", {"DownLoads", "My Tool"}),
              (std::vector<std::string>{"/opt/app/My Tool", "-c"}));
}

class FerrixReplace : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir_ / "DownLoads"); }
    // Permission bits only: masking with 07777 drops the file-type bits, so a regular file with
    // st_mode 0100750 gives 0750.
    mode_t Mode(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    test_support::TempDir dir_{"ferrix-test"};
    platform::ui::ScopedRecordingBoxes boxes_;
};

// The new file is written with the default mode, so the 0750 that must come out can only come from
// the old updater.
TEST_F(FerrixReplace, TheNewCopyReplacesTheUpdaterKeepingItsMode) {
    WriteFile(dir_ / "Wendrel", "old");
    ::chmod((dir_ / "Wendrel").c_str(), 0750);
    WriteFile(dir_ / "DownLoads" / "Wendrel", "new updater");
    EXPECT_TRUE(ferrix::ReplaceUpdater(dir_.path(), {"DownLoads", "Wendrel"}));
    EXPECT_EQ(ReadFile(dir_ / "Wendrel"), "new updater");
    EXPECT_EQ(Mode(dir_ / "Wendrel"), 0750u);
    EXPECT_EQ(boxes_.Count(), 0u);
    // The download folder is left as it is, and no temporary file stays.
    EXPECT_TRUE(fs::exists(dir_ / "DownLoads" / "Wendrel"));
    // Two entries, Wendrel and DownLoads, so no temporary file is left beside the updater.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

// With no old file to take a mode from, the content decides. Files starting with the ELF magic or
// "#!" get the owner-execute bit 0100, and plain text does not.
TEST_F(FerrixReplace, ANewProgramFileIsExecutableOtherFilesAreNot) {
    struct Case {
        const char* bytes;
        bool executable;
    };
    for (const Case c : {Case{"\x7f"
                              "ELF rest",
                              true},
                         Case{"#!/bin/sh\n", true}, Case{"plain text", false}}) {
        // Removed each round so that every case goes down the no-existing-target path instead of
        // keeping the previous round's mode.
        fs::remove(dir_ / "Tool");
        WriteFile(dir_ / "DownLoads" / "Tool", c.bytes);
        ASSERT_TRUE(ferrix::ReplaceUpdater(dir_.path(), {"DownLoads", "Tool"}));
        EXPECT_EQ((Mode(dir_ / "Tool") & 0100) != 0, c.executable) << c.bytes;
    }
}

TEST_F(FerrixReplace, ARunningUpdaterIsReplaced) {
    // Copying over a running executable fails (ETXTBSY); the rename does not.
    fs::copy_file("/bin/sleep", dir_ / "Wendrel");
    fs::copy_file("/bin/true", dir_ / "DownLoads" / "Wendrel");
    pid_t child = -1;
    const std::string path = (dir_ / "Wendrel").string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    // The running "Wendrel" is a copy of sleep, kept alive for 30 seconds while the replacement
    // happens.
    ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);
    // The result is stored first so that the child is killed and reaped before any expectation is
    // checked.
    const bool replaced = ferrix::ReplaceUpdater(dir_.path(), {"DownLoads", "Wendrel"});
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(ReadFile(dir_ / "Wendrel"), ReadFile("/bin/true"));
}

TEST_F(FerrixReplace, FailuresShowTheirBoxAndLeaveTheTarget) {
    // No source.
    WriteFile(dir_ / "Wendrel", "old");
    EXPECT_FALSE(ferrix::ReplaceUpdater(dir_.path(), {"DownLoads", "Wendrel"}));
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Requests()[0].text, "未找到更新程序的源文件,自升级失败");
    EXPECT_EQ(boxes_.Requests()[0].caption, "Ferrix");

    // A folder stands where the updater goes: the rename's errno is the code.
    boxes_.Clear();
    fs::create_directories(dir_ / "Busy" / "inside");
    WriteFile(dir_ / "DownLoads" / "Busy", "new");
    EXPECT_FALSE(ferrix::ReplaceUpdater(dir_.path(), {"DownLoads", "Busy"}));
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Requests()[0].text, "更新程序自升级失败,错误代码：" + std::to_string(EISDIR));
    EXPECT_TRUE(fs::is_directory(dir_ / "Busy" / "inside"));
    // DownLoads, Busy and the Wendrel from the first part: three entries, so the failed rename
    // left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);
}

}  // namespace

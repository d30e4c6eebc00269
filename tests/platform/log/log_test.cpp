/*
 * Tests a process-wide log that setters configure and that the level functions Debug, Info,
 * Warning and Error can write to a file, to standard error and to any ScopedCapture. The fixture
 * points the file into a temp folder with standard error off, and TearDown resets each setting,
 * since they outlive a test. The cases check escaped one-line entries, level filtering, a size cap
 * with one rotated file, refusal to write anything but an own regular file, and where the program
 * log folder comes from.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "support/fixtures/temp_dir.h"

namespace pl = platform::log;
namespace fs = std::filesystem;

namespace {

using test_support::ReadFile;
using test_support::WriteFile;
using namespace std::string_literals;

// The user that tests running as root hand a file or folder to.
constexpr uid_t kNobody = 65534;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        pl::SetStandardError(false);
        pl::SetFile(dir_ / "p.log");
    }
    // An empty path means no file.
    void TearDown() override {
        pl::SetFile({});
        pl::SetMaxFileBytes(pl::kDefaultMaxFileBytes);
        pl::SetMinimumLevel(pl::Level::Info);
        pl::SetStandardError(true);
    }
    // temp_ is declared first, so it is built before dir_ copies its path.
    test_support::TempDir temp_{"log_test"};
    const fs::path dir_ = temp_.path();
};

}  // namespace

TEST_F(LogTest, OneEntryIsOneLineInAnOwnerOnlyFile) {
    // The newline inside the message is written as backslash and n, so the entry stays one line.
    pl::Error("download", "reply does not read\nsecond line");
    const std::string text = ReadFile(dir_ / "p.log");
    EXPECT_NE(text.find(" ERROR download: reply does not read\\nsecond line\n"), std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "p.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, LevelsBelowTheMinimumAreDroppedButCaptured) {
    // The capture keeps the Debug entry that the Info minimum keeps out of the file, and has no
    // line prefix.
    pl::ScopedCapture capture;
    pl::Debug("x", "quiet");
    pl::Warning("x", "loud");
    const std::string text = ReadFile(dir_ / "p.log");
    EXPECT_EQ(text.find("quiet"), std::string::npos);
    EXPECT_NE(text.find("WARNING x: loud"), std::string::npos);
    EXPECT_EQ(capture.Text(), "DEBUG x: quiet\nWARNING x: loud\n");
}

TEST_F(LogTest, TheTerminalShowsErrorsWhileTheFileKeepsEverything) {
    // With standard error on, only Error reaches the terminal, while the file takes all three.
    pl::SetStandardError(true);
    testing::internal::CaptureStderr();
    pl::Info("TimeSync", "clock in step");
    pl::Warning("ServerProbe", "no answer");
    pl::Error("download", "reply does not read");
    std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(terminal.find("clock in step"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("no answer"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find(" ERROR download: reply does not read\n"), std::string::npos);
    const std::string text = ReadFile(dir_ / "p.log");
    for (const char* line : {" INFO TimeSync: clock in step\n", " WARNING ServerProbe: no answer\n",
                             " ERROR download: reply does not read\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }

    // A line the file does not take, or every line without a file, still
    // reaches the terminal.
    for (const fs::path& file : {dir_ / "missing-folder" / "p.log", fs::path()}) {
        // A missing folder or an empty path sends even an Info line to the terminal.
        pl::SetFile(file);
        testing::internal::CaptureStderr();
        pl::Info("TimeSync", "clock in step");
        terminal = testing::internal::GetCapturedStderr();
        EXPECT_NE(terminal.find(" INFO TimeSync: clock in step\n"), std::string::npos) << file;
    }
}

TEST_F(LogTest, FileStaysUnderItsCapWithOneRotation) {
    // A hundred lines of at least 17 bytes pass 1000, so rotation happens; neither file passes the
    // cap and there is no p.log.2.
    pl::SetMaxFileBytes(1000);
    for (int i = 0; i < 100; ++i) pl::Info("w", "entry " + std::to_string(i));
    EXPECT_LE(fs::file_size(dir_ / "p.log"), 1000u);
    EXPECT_LE(fs::file_size(dir_ / "p.log.1"), 1000u);
    EXPECT_FALSE(fs::exists(dir_ / "p.log.2"));
    EXPECT_NE(ReadFile(dir_ / "p.log").find("entry 99\n"), std::string::npos);
}

TEST_F(LogTest, AnUnwritableFileIsGivenUpWithoutThrowing) {
    pl::SetFile(dir_ / "missing-folder" / "p.log");
    // Error must return without an exception when the file cannot be opened.
    EXPECT_NO_THROW(pl::Error("x", "nowhere to go"));
}

TEST_F(LogTest, ControlBytesAreEscapedAndUtf8TextKept) {
    const std::string message =
        "subject \x1b]0;owned\x07 a"s + '\0' + "b\x7f\tc\r\n \xe5\x8f\x91\xe7\xa5\xa8";
    pl::Error("mail <\x1b[2J@x>", message);
    std::string every;
    for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
    pl::Error("all", every);
    const std::string text = ReadFile(dir_ / "p.log");
    // Tab, CR and LF become \t, \r and \n, other bytes below 0x20 and DEL become \xNN, and bytes
    // from 0x80 up pass unchanged.
    EXPECT_NE(
        text.find(" ERROR mail <\\x1b[2J@x>: subject \\x1b]0;owned\\x07 a\\x00b\\x7f\\tc\\r\\n "
                  "\xe5\x8f\x91\xe7\xa5\xa8\n"),
        std::string::npos)
        << text;
    // Among bytes 1 to 255, 0x1f is escaped but the space after it is not, and 0x7f is escaped but
    // 0x80 and 0x81 pass raw.
    EXPECT_NE(text.find("\\x1f !\"#"), std::string::npos) << text;
    EXPECT_NE(text.find("}~\\x7f\x80\x81"), std::string::npos) << text;
    // Two entries give two line breaks and no raw control byte.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\n') || byte == 0x7F;
    })) << text;
}

// What stands at the log file's place: only a regular file of this user is
// written, never anything through a link.
TEST_F(LogTest, APlantedFileInPlaceOfTheLogIsNotWritten) {
    // target is what a link points to, so its existence and content show whether a write went
    // through the link.
    const fs::path target = dir_ / "target";
    struct Case {
        const char* name;
        std::function<void(const fs::path& log)> plant;
        bool needsRoot;
    };
    const Case cases[] = {
        {"link to a file",
         [&](const fs::path& log) {
             WriteFile(target, "mine\n");
             fs::create_symlink(target, log);
         },
         false},
        {"link to a missing file", [&](const fs::path& log) { fs::create_symlink(target, log); },
         false},
        {"named pipe", [](const fs::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
         false},
        {"another user's file",
         [](const fs::path& log) {
             WriteFile(log, "theirs\n");
             ASSERT_EQ(::chown(log.c_str(), kNobody, kNobody), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another user needs root, so that case is skipped otherwise.
        if (c.needsRoot && ::geteuid() != 0) continue;
        const fs::path log = dir_ / "planted.log";
        fs::remove(log);
        fs::remove(target);
        c.plant(log);
        const std::string targetBefore = ReadFile(target);
        const bool targetExisted = fs::exists(target);
        // symlink_status does not follow a link, so only a planted regular file is read and
        // compared.
        const std::string logBefore =
            fs::is_regular_file(fs::symlink_status(log)) ? ReadFile(log) : "";
        pl::SetFile(log);
        pl::Error("pivrel", "restarting Fennimar");
        EXPECT_EQ(fs::exists(target), targetExisted);
        EXPECT_EQ(ReadFile(target), targetBefore);
        if (fs::is_regular_file(fs::symlink_status(log))) EXPECT_EQ(ReadFile(log), logBefore);
    }
}

// What stands at <state folder>/fennimar-suite decides whether a program gets
// a log file: only a folder of the user's own, made private.
TEST_F(LogTest, TheProgramLogFolderIsTheUsersOwnAndPrivate) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> plant;
        bool accepted;
        bool needsRoot;
    };
    const fs::path elsewhere = dir_ / "elsewhere";
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, true, false},
        {"own folder with mode 0777",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         },
         true, false},
        {"link to an own folder",
         [&](const fs::path& folder) {
             fs::create_directories(folder.parent_path());
             fs::create_directories(elsewhere);
             fs::create_symlink(elsewhere, folder);
         },
         false, false},
        {"a file",
         [](const fs::path& folder) {
             fs::create_directories(folder.parent_path());
             WriteFile(folder, "");
         },
         false, false},
        {"another user's folder with mode 0777",
         [](const fs::path& folder) {
             fs::create_directories(folder);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
             ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
         },
         false, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        // Each case gets its own state folder, numbered by row, so plants never meet.
        const fs::path state = dir_ / ("state" + std::to_string(row++));
        test_support::ScopedEnv env("XDG_STATE_HOME", state.string());
        const fs::path folder = state / "fennimar-suite";
        ASSERT_EQ(pl::StateFolder(), folder);
        c.plant(folder);

        pl::ScopedCapture capture;
        pl::OpenProgramLog("Pivrel");
        pl::Error("pivrel", "restarting Fennimar");
        if (c.accepted) {
            EXPECT_EQ(pl::File(), folder / "Pivrel.log");
            EXPECT_NE(ReadFile(folder / "Pivrel.log").find("restarting Fennimar"),
                      std::string::npos);
            struct stat st {};
            // lstat does not follow a link, and the 07777 mask also takes the setuid, setgid and
            // sticky bits, so the folder must be a real directory with mode exactly 0700.
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            // A refused folder leaves no file, a captured message naming it, and no log in it or
            // behind the link.
            EXPECT_EQ(pl::File(), fs::path());
            EXPECT_NE(capture.Text().find("standard error only: " + folder.string()),
                      std::string::npos)
                << capture.Text();
            EXPECT_FALSE(fs::exists(folder / "Pivrel.log"));
            EXPECT_FALSE(fs::exists(elsewhere / "Pivrel.log"));
        }
    }
}

// Without $XDG_STATE_HOME and $HOME the log goes to the passwd entry's home,
// and without that to standard error only: never to a shared folder.
TEST_F(LogTest, WithoutHomeTheLogFolderComesFromThePasswdEntry) {
    // The unsetenv calls below make both variables absent, not just empty.
    test_support::ScopedEnv state("XDG_STATE_HOME", "");
    test_support::ScopedEnv home("HOME", "");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    // With neither set, the folder comes from the passwd home of the effective user, and a
    // relative $HOME is passed over too.
    EXPECT_EQ(pl::StateFolder(), fs::path(entry->pw_dir) / ".local/state/fennimar-suite");
    ::setenv("HOME", "relative/home", 1);
    EXPECT_EQ(pl::StateFolder(), fs::path(entry->pw_dir) / ".local/state/fennimar-suite");

    // A user without a passwd entry (a child process as root can be one).
    if (::geteuid() != 0) return;
    constexpr uid_t kUnlisted = 54321;
    if (::getpwuid(kUnlisted)) GTEST_SKIP() << "uid " << kUnlisted << " has a passwd entry";
    ::unsetenv("HOME");
    // The switch happens in a forked child so the test process keeps its ids; the child reports
    // through exit-code bits: 1 for a folder found, 2 for a file opened, 4 for a missing message,
    // 100 for a failed switch.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // setgid comes first because once root is given up the group can no longer change.
        if (::setgid(kUnlisted) != 0 || ::setuid(kUnlisted) != 0) ::_exit(100);
        int code = 0;
        if (!pl::StateFolder().empty()) code |= 1;
        pl::ScopedCapture capture;
        pl::OpenProgramLog("Pivrel");
        if (!pl::File().empty()) code |= 2;
        if (capture.Text().find("standard error only: no home folder") == std::string::npos)
            code |= 4;
        ::_exit(code);
    }
    int status = 0;
    // The parent needs a normal exit with every bit clear.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

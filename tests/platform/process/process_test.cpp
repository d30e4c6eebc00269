/*
 * Tests the process utilities inside a temporary runtime folder that the fixture points
 * XDG_RUNTIME_DIR at, so lock files and replaced files land there. Behaviour that spans processes
 * uses the PROCESS_CHILD helper through TestChild: the test reads the lines the helper prints, and
 * closing its input lets it exit. The tests cover the program folder override, the runtime folder
 * fallback, the single-instance lock, and file replacement that either completes or leaves the
 * target as it was.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "support/fixtures/temp_dir.h"
#include "support/fixtures/test_child.h"

namespace fs = std::filesystem;
using platform::process::SingleInstanceLock;
using testing_support::TestChild;

namespace {

// The permission bits of a file.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return info.st_mode & 07777;
}

// A runtime folder of the test's own.
class ProcessTest : public ::testing::Test {
protected:
    // runtime_ must be declared before env_, because env_ takes its value from runtime_.path()
    // during construction.
    test_support::TempDir runtime_{"process-test"};
    test_support::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path()};
    // A reference to the path held by runtime_, used as shorthand in the tests.
    const fs::path& dir_ = runtime_.path();
};

TEST_F(ProcessTest, ProgramFolderIsTheExecutablesFolderUnlessOverridden) {
    // A fresh child process has no override, so the folder it prints comes from its own
    // executable's location.
    TestChild child({PROCESS_CHILD, "folder"});
    EXPECT_EQ(child.ReadLine(), fs::path(PROCESS_CHILD).parent_path().string());
    EXPECT_EQ(child.Wait(), 0);

    platform::process::SetProgramFolder(dir_);
    EXPECT_EQ(platform::process::ProgramFolder(), dir_);
    // An empty path clears the override, after which ProgramFolder no longer returns dir_.
    platform::process::SetProgramFolder({});
    EXPECT_NE(platform::process::ProgramFolder(), dir_);
}

TEST_F(ProcessTest, RuntimeDirFollowsXdgRuntimeDir) {
    EXPECT_EQ(platform::process::RuntimeDir(), dir_.string());
}

TEST_F(ProcessTest, RuntimeDirFallbackIsPrivate) {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::string dir = platform::process::RuntimeDir();
    // The fallback name includes the user id, so each user gets a folder of their own under /tmp.
    EXPECT_EQ(dir, "/tmp/" + std::to_string(::getuid()) + "-fennimar-suite");
    struct stat st;
    // lstat is used rather than stat so that a symbolic link at this place would not pass as a
    // folder.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProcessTest, LockIsExclusiveBetweenProcesses) {
    auto mine = SingleInstanceLock::TryAcquire("Fennimar");
    ASSERT_TRUE(mine);
    EXPECT_TRUE(fs::exists(mine->FilePath()));
    {
        TestChild child({PROCESS_CHILD, "lock", "Fennimar"});
        // The child is refused because this process holds the Fennimar lock, while a different
        // name is free.
        EXPECT_EQ(child.ReadLine(), "busy");
    }
    {
        TestChild child({PROCESS_CHILD, "lock", "OtherProgram"});
        EXPECT_EQ(child.ReadLine(), "acquired");
    }
    mine.reset();
    TestChild child({PROCESS_CHILD, "lock", "Fennimar"});
    EXPECT_EQ(child.ReadLine(), "acquired");
    // The helper holds the lock until its input closes, so closing input lets it finish with 0.
    child.CloseStdin();
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(ProcessTest, LockOfADeadProcessIsReleased) {
    TestChild child({PROCESS_CHILD, "lock", "Fennimar"});
    ASSERT_EQ(child.ReadLine(), "acquired");
    EXPECT_FALSE(SingleInstanceLock::TryAcquire("Fennimar"));
    // The child is killed without releasing the lock, so the later acquire shows that process
    // death alone frees it.
    child.Kill();
    child.Wait();
    EXPECT_TRUE(SingleInstanceLock::TryAcquire("Fennimar"));
}

TEST_F(ProcessTest, CopyReplaceFileReplacesWithAWholeCopyOrNotAtAll) {
    namespace pp = platform::process;
    const fs::path source = dir_ / "source";
    const fs::path target = dir_ / "target";
    test_support::WriteFile(source, "\177ELF new");
    // A new target gets the mode as given, without the umask; execute bits only when asked for.
    const mode_t umask = ::umask(022);
    EXPECT_FALSE(pp::CopyReplaceFile(source, target, 0666));
    EXPECT_EQ(ModeOf(target), 0666u);
    fs::remove(target);
    EXPECT_FALSE(pp::CopyReplaceFile(source, target, 0640, true));
    // Execute is added to each class that can read, so 0640 becomes 0750.
    EXPECT_EQ(ModeOf(target), 0750u);
    ::umask(umask);
    EXPECT_EQ(test_support::ReadFile(target), "\177ELF new");

    // A target that exists keeps its mode.
    ::chmod(target.c_str(), 0600);
    test_support::WriteFile(source, "second");
    // Even with execute requested, an existing target keeps its 0600.
    EXPECT_FALSE(pp::CopyReplaceFile(source, target, 0666, true));
    EXPECT_EQ(test_support::ReadFile(target), "second");
    EXPECT_EQ(ModeOf(target), 0600u);

    // Failures: the error of the step, the target as it was, no temporary file.
    fs::create_directory(dir_ / "folder");
    // Each failing step reports its own error: a source that is a folder, a missing source, then a
    // target that is a folder.
    EXPECT_EQ(pp::CopyReplaceFile(dir_ / "folder", target, 0644), std::errc::is_a_directory);
    EXPECT_EQ(pp::CopyReplaceFile(dir_ / "missing", target, 0644),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(pp::CopyReplaceFile(source, dir_ / "folder", 0644), std::errc::is_a_directory);
    EXPECT_EQ(test_support::ReadFile(target), "second");
    // The three entries are source, target and folder, so no temporary file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

// Both durabilities replace alike: an existing file keeps its mode, a link at
// the place is replaced and not followed, and a folder or a read-only file
// stays as it was; no temporary file is left either way.
TEST_F(ProcessTest, ReplaceFileReplacesWholeOrNotAtAll) {
    namespace pp = platform::process;
    for (pp::Durability durability : {pp::Durability::Synced, pp::Durability::Unsynced}) {
        SCOPED_TRACE(durability == pp::Durability::Synced ? "synced" : "unsynced");
        const fs::path folder = dir_ / "replace";
        // The folder is recreated on each pass so the synced and unsynced runs don't see each
        // other's files.
        fs::remove_all(folder);
        fs::create_directory(folder);
        const fs::path file = folder / "list.json";
        const auto replace = [&](const fs::path& path, const std::string& bytes) {
            std::string why;
            const bool done = pp::ReplaceFile(path, bytes, false, &why, durability);
            return done ? std::string("done") : why;
        };

        EXPECT_EQ(replace(file, "first"), "done");
        ::chmod(file.c_str(), 0640);
        EXPECT_EQ(replace(file, "second, longer"), "done");
        EXPECT_EQ(test_support::ReadFile(file), "second, longer");
        EXPECT_EQ(ModeOf(file), 0640u);
        // The new content is shorter than the previous one, so none of the old bytes may remain
        // past its end.
        EXPECT_EQ(replace(file, "3"), "done");
        EXPECT_EQ(test_support::ReadFile(file), "3");

        const fs::path other = folder / "other";
        test_support::WriteFile(other, "kept");
        const fs::path link = folder / "link.json";
        fs::create_symlink(other, link);
        // The link itself is replaced by a regular file, and the file it pointed to is left
        // untouched.
        EXPECT_EQ(replace(link, "instead of the link"), "done");
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(test_support::ReadFile(link), "instead of the link");
        EXPECT_EQ(test_support::ReadFile(other), "kept");

        fs::create_directory(folder / "sub");
        EXPECT_NE(replace(folder / "sub", "x").find("cannot replace"), std::string::npos);
        EXPECT_TRUE(fs::is_directory(folder / "sub"));
        ::chmod(other.c_str(), 0444);
        // A read-only file is refused with "cannot write", and its content stays as it was.
        EXPECT_NE(replace(other, "x").find("cannot write"), std::string::npos);
        EXPECT_EQ(test_support::ReadFile(other), "kept");

        // The four entries are list.json, other, link.json and sub, so no temporary file remains.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
    }
}

TEST_F(ProcessTest, LockNameCannotLeaveTheRuntimeDir) {
    auto lock = SingleInstanceLock::TryAcquire("../../evil");
    ASSERT_TRUE(lock);
    // A name with parent-folder parts still gets a lock, but its file is placed directly in the
    // runtime folder.
    EXPECT_EQ(fs::path(lock->FilePath()).parent_path(), dir_);
}

}  // namespace

#include "platform/log/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/fixtures/temp_dir.h"

namespace pl = platform::log;
namespace fs = std::filesystem;

namespace {

using test_support::ReadFile;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        pl::SetStandardError(false);
        pl::SetFile(dir_ / "p.log");
    }
    void TearDown() override {
        pl::SetFile({});
        pl::SetMaxFileBytes(pl::kDefaultMaxFileBytes);
        pl::SetMinimumLevel(pl::Level::Info);
        pl::SetStandardError(true);
    }
    test_support::TempDir temp_{"log_test"};
    const fs::path dir_ = temp_.path();
};

}  // namespace

TEST_F(LogTest, OneEntryIsOneLineInAnOwnerOnlyFile) {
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
    pl::ScopedCapture capture;
    pl::Debug("x", "quiet");
    pl::Warning("x", "loud");
    const std::string text = ReadFile(dir_ / "p.log");
    EXPECT_EQ(text.find("quiet"), std::string::npos);
    EXPECT_NE(text.find("WARNING x: loud"), std::string::npos);
    EXPECT_EQ(capture.Text(), "DEBUG x: quiet\nWARNING x: loud\n");
}

TEST_F(LogTest, FileStaysUnderItsCapWithOneRotation) {
    pl::SetMaxFileBytes(1000);
    for (int i = 0; i < 100; ++i) pl::Info("w", "entry " + std::to_string(i));
    EXPECT_LE(fs::file_size(dir_ / "p.log"), 1000u);
    EXPECT_LE(fs::file_size(dir_ / "p.log.1"), 1000u);
    EXPECT_FALSE(fs::exists(dir_ / "p.log.2"));
    EXPECT_NE(ReadFile(dir_ / "p.log").find("entry 99\n"), std::string::npos);
}

TEST_F(LogTest, AnUnwritableFileIsGivenUpWithoutThrowing) {
    pl::SetFile(dir_ / "missing-folder" / "p.log");
    EXPECT_NO_THROW(pl::Error("x", "nowhere to go"));
}

// Whole-file reads with a size cap.
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "support/fixtures/temp_dir.h"

namespace {

using platform::files::ReadFile;

TEST(FilesReadFile, ReadsUpToTheCapAndRefusesMore) {
    test_support::TempDir dir;
    // Longer than one read block, so the cap is met across reads.
    const std::string big(200 * 1024 + 7, 'x');
    struct Case {
        const char* name;
        std::string bytes;  // the file's
        size_t cap;
        std::errc error;  // std::errc() for success
    };
    const Case cases[] = {
        {"empty", "", 0, std::errc()},
        {"small", std::string("a\0b\r\n", 5), 5, std::errc()},
        {"big at the cap", big, big.size(), std::errc()},
        {"big one over the cap", big, big.size() - 1, std::errc::file_too_large},
        {"small over a zero cap", "a", 0, std::errc::file_too_large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / c.name;
        test_support::WriteFile(path, c.bytes);
        std::string read = "held before";
        const std::error_code error = ReadFile(path, c.cap, read);
        EXPECT_EQ(error.value(), static_cast<int>(c.error)) << error.message();
        EXPECT_EQ(read, c.error == std::errc() ? c.bytes : std::string());
    }
}

TEST(FilesReadFile, TellsWhyItCannotRead) {
    test_support::TempDir dir;
    std::string read = "held before";
    EXPECT_EQ(ReadFile(dir.path() / "missing", 100, read),
              std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(read, "");
    read = "held before";
    EXPECT_EQ(ReadFile(dir.path(), 100, read), std::make_error_code(std::errc::is_a_directory));
    EXPECT_EQ(read, "");
}

// The files of /proc tell a size of 0; they are read to their end all the same.
TEST(FilesReadFile, ReadsProcFilesWhole) {
    std::string stat;
    ASSERT_FALSE(ReadFile("/proc/self/stat", 64 * 1024, stat));
    EXPECT_EQ(stat.substr(0, stat.find(' ')), std::to_string(::getpid()));
    EXPECT_EQ(stat.back(), '\n');
}

}  // namespace

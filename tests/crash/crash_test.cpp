// Kill-at-any-moment: for each write path of the table in crash_paths.cpp a
// child process runs the path in a loop and is killed with SIGKILL at random
// moments (the path's seeded schedule). After each kill the database must
// pass the path's checks (SQLite's integrity check among them where the path
// asks for it); after the last, the kills as a whole must have shown what the
// path asks of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crash_paths.h"
#include "kill_child.h"
#include "support/fixtures/temp_dir.h"

namespace {

// The failures after which a test stops killing.
constexpr int kMaxFailures = 5;

class CrashTest : public ::testing::Test {
public:
    explicit CrashTest(const crash_test::Path& path) : path_(path) {}

    void TestBody() override {
        const crash_test::Schedule& schedule = path_.schedule;
        test_support::TempDir dir("crash-" + path_.name);
        const std::unique_ptr<crash_test::Watch> watch = path_.watch(dir.path());
        const crash_test::Context& context = watch->context;
        std::vector<std::string> arguments = {path_.name, context.databasePath};
        if (!context.hostFolder.empty()) arguments.push_back(context.hostFolder);

        std::mt19937 random(schedule.seed);
        std::uniform_int_distribution<int> delayUs(0, schedule.maxDelayUs);
        int kills = 0, failures = 0;
        for (int i = 0; i < schedule.kills && failures <= kMaxFailures; ++i) {
            const int delay = delayUs(random);
            const auto run =
                crash_test::RunAndKill(CRASH_CHILD, arguments, std::chrono::microseconds(delay));
            ASSERT_TRUE(run.started);
            ASSERT_TRUE(run.ready) << "the child did not start";
            // The child ran until it was killed: it never gave up on its own.
            ASSERT_TRUE(run.killed) << "the child ended by itself, status " << run.status;
            ++kills;

            std::string problem;
            try {
                problem = watch->AfterKill();
            } catch (const std::exception& e) {
                problem = e.what();
            }
            if (!problem.empty()) {
                ++failures;
                ADD_FAILURE() << "kill " << i << " after " << delay << " us: " << problem;
            }
        }
        std::printf("crash path %s: %d kills, %d failures%s\n", path_.name.c_str(), kills, failures,
                    watch->Summary().c_str());
        RecordProperty("kills", kills);
        EXPECT_EQ(kills, schedule.kills);
        EXPECT_EQ(failures, 0);
        const std::string end = watch->AtEnd();
        EXPECT_TRUE(end.empty()) << end;
    }

private:
    const crash_test::Path& path_;
};

// Each row of the table is a test of its own, under the names the row gives.
[[maybe_unused]] const bool kRegistered = [] {
    for (const crash_test::Path& path : crash_test::Paths()) {
        ::testing::RegisterTest(path.suite.c_str(), path.test.c_str(), nullptr, nullptr, __FILE__,
                                __LINE__, [&path] { return new CrashTest(path); });
    }
    return true;
}();

}  // namespace

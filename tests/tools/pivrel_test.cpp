// Pivrel: the program starts again once the process it waits for is gone,
// and never while it runs.
#include "tools/restarter/Pivrel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/clock/clock.h"
#include "support/fixtures/program_folder.h"
#include "support/fixtures/wait_for.h"

namespace {

using test_support::ReadFile;

using test_support::WaitFor;

// ParseLine splits at the first "|". The id part skips leading blanks and stops at the first
// non-digit (" 12abc" gives 12), while the file keeps any later "|". An id of 0, no digits, an
// empty file, an absolute path or a ".." part is refused. Blanks, subfolders and negative ids are
// accepted.
TEST(Pivrel, TheLineNamesAProcessAndAProgramOfTheFolder) {
    struct Case {
        const char* line;
        int64_t pid;  // 0: refused
        const char* file;
    };
    const Case cases[] = {
        {"1234|Vostry", 1234, "Vostry"},
        {"-1|x", -1, "x"},
        {" 12abc|a|b", 12, "a|b"},  // split at the first "|"
        {"7|sub/prog", 7, "sub/prog"},
        {"7|my prog", 7, "my prog"},
        {"0|Vostry", 0, ""},
        {"abc|Vostry", 0, ""},
        {"|Vostry", 0, ""},
        {"1234", 0, ""},
        {"", 0, ""},
        {"1234|", 0, ""},
        {"1234|/bin/sh", 0, ""},
        {"1234|../Fennimar/Fennimar", 0, ""},
        {"1234|a/../../b", 0, ""},
    };
    for (const auto& c : cases) {
        const auto parsed = pivrel::ParseLine(c.line);
        if (c.pid == 0) {
            EXPECT_FALSE(parsed) << c.line;
            continue;
        }
        ASSERT_TRUE(parsed) << c.line;
        EXPECT_EQ(parsed->pid, c.pid) << c.line;
        EXPECT_EQ(parsed->file, c.file) << c.line;
    }
}

// The test's own pid is always alive. The injected wait moves the fake clock, and Restart gives up
// after 50 waits totalling 75000 ms (1500 ms on average) with StillRunning.
TEST(Pivrel, AProcessThatKeepsRunningIsWaitedForFiftyTimesAndNothingStarts) {
    platform::clock::ScopedFakeClock clock;
    test_support::TempDir dir;
    const auto start = clock.Monotonic();
    int waits = 0;
    const auto outcome = pivrel::Restart(std::to_string(::getpid()) + "|prog", dir.path(),
                                         [&](std::chrono::milliseconds wait) {
                                             ++waits;
                                             clock.Advance(wait);
                                         });
    EXPECT_EQ(outcome, pivrel::Outcome::StillRunning);
    EXPECT_EQ(waits, 50);
    EXPECT_EQ(clock.Monotonic() - start, std::chrono::milliseconds(75000));

    // A bad line neither waits nor starts.
    waits = 0;
    // BadLine comes back before the first wait.
    EXPECT_EQ(pivrel::Restart("0|prog", dir.path(), [&](auto) { ++waits; }),
              pivrel::Outcome::BadLine);
    EXPECT_EQ(waits, 0);
}

// ClockWait follows the fake monotonic clock, not real time. The thread moves it 500 ms four times
// (2000 ms in all), so the call returns only if kCheckInterval is at most 2000 ms.
TEST(Pivrel, ClockWaitEndsWhenTheClockHasMovedOn) {
    platform::clock::ScopedFakeClock clock;
    std::thread mover([&] {
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            clock.Advance(std::chrono::milliseconds(500));
        }
    });
    const auto start = clock.Monotonic();
    pivrel::ClockWait(pivrel::kCheckInterval);
    EXPECT_GE(clock.Monotonic() - start, pivrel::kCheckInterval);
    mover.join();
}

// The real Pivrel in a temporary folder: the program it starts records that
// it ran.
TEST(Pivrel, AGoneProcessAZombieAndANegativeIdStartTheProgram) {
    tools_test::ProgramFolder folder("Vostry");
    const auto pivrel = folder.Install(PIVREL_EXE, "Pivrel");
    for (const char* name : {"exited", "zombie", "negative"}) {
        const auto program = folder / name;
        // Each script writes its working folder into "<name>.ran". The path is relative, so the
        // file lands in the folder Pivrel starts it in.
        test_support::WriteFile(program, std::string("#!/bin/sh\npwd > ") + name + ".ran\n");
        ::chmod(program.c_str(), 0755);
    }
    test_support::TempDir state;
    test_support::ScopedEnv log("XDG_STATE_HOME", state.path());

    // Forked and reaped at once, so the id belongs to no process when Pivrel checks it.
    const pid_t exited = ::fork();
    if (exited == 0) ::_exit(0);
    ::waitpid(exited, nullptr, 0);
    const pid_t zombie = ::fork();  // ended, never reaped while Pivrel waits
    if (zombie == 0) ::_exit(0);

    std::vector<std::unique_ptr<testing_support::TestChild>> runs;
    for (const std::string& line : {std::to_string(exited) + "|exited",
                                    std::to_string(zombie) + "|zombie", std::string("-1|negative")})
        runs.push_back(std::make_unique<testing_support::TestChild>(
            std::vector<std::string>{pivrel.string(), line}));
    // Each Pivrel exits 0 once it has started its program; the scripts may still be running, hence
    // the waits that follow.
    for (auto& run : runs) EXPECT_EQ(run->Wait(), 0);
    for (const char* name : {"exited", "zombie", "negative"}) {
        const auto ran = folder / (std::string(name) + ".ran");
        EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(ran); })) << name;
        EXPECT_TRUE(WaitFor([&] { return ReadFile(ran) == folder.path().string() + "\n"; }))
            << name;  // started in Pivrel's folder
    }
    ::waitpid(zombie, nullptr, 0);
}

}  // namespace

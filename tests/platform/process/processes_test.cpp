// Other processes: the snapshot, the detached start, posted messages and the
// window test.
#include "platform/process/processes.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/log/log.h"
#include "platform/process/message_endpoint.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/wait_for.h"

namespace {

namespace process = platform::process;
using process::WindowMessage;

using test_support::WaitFor;

// Checks the process-list, detached-start and message-endpoint helpers by their effects on this
// process and on children it forks or starts. The snapshot test finds its own entry by pid. It
// then forks a child that exits at once and waits on it with WNOWAIT, so the child stays an
// unreaped zombie while the snapshot and liveness checks run; only afterwards does waitpid reap
// it. Name lookups are expected to ignore case unless the second argument is true, and to match
// only the whole bare name, never a prefix or a path.
TEST(Processes, TheSnapshotListsTheLivingOnly) {
    const auto self = process::ProcessSnapshot();
    auto mine =
        std::find_if(self.begin(), self.end(), [](const auto& e) { return e.pid == ::getpid(); });
    ASSERT_NE(mine, self.end());
    EXPECT_EQ(mine->name, "test_process");
    EXPECT_EQ(mine->parent, ::getppid());
    EXPECT_TRUE(process::IsProcessAlive(::getpid()));
    EXPECT_TRUE(process::IsProcessNameRunning("TEST_process"));
    EXPECT_FALSE(process::IsProcessNameRunning("TEST_process", true));
    EXPECT_TRUE(process::IsProcessNameRunning("test_process", true));
    for (const char* name : {"", "test_proc", "./test_process", "process/test_process"})
        EXPECT_FALSE(process::IsProcessNameRunning(name)) << name;
    // Zero, negative values, the smallest 64-bit value and 2^40 all lie outside the positive pid_t
    // range, so each is expected to read as not alive rather than be narrowed into some real pid.
    for (int64_t pid : {int64_t{0}, int64_t{-1}, int64_t{INT64_MIN}, int64_t{1} << 40})
        EXPECT_FALSE(process::IsProcessAlive(pid)) << pid;

    // An ended child that nobody reaped yet is a zombie: gone for the snapshot.
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    ASSERT_GT(zombie, 0);
    // WNOWAIT leaves the child waitable, so it stays a zombie. WaitFor retries because fork can
    // return before the child has run and exited.
    ASSERT_TRUE(WaitFor([&] {
        siginfo_t info{};
        return ::waitid(P_PID, zombie, &info, WEXITED | WNOWAIT) == 0;
    }));
    EXPECT_FALSE(process::IsProcessAlive(zombie));
    for (const auto& e : process::ProcessSnapshot()) EXPECT_NE(e.pid, zombie);
    ::waitpid(zombie, nullptr, 0);
}

TEST(Processes, ADetachedStartTakesItsArgumentsAsTheyAre) {
    test_support::TempDir dir;
    const auto record = dir / "record.txt";
    // Blanks and shell characters reach the program unchanged: no shell.
    const std::vector<std::string> argv = {PROCESS_CHILD, "record",       record.string(),
                                           "a b",         "$(touch x);|", ""};
    std::string why;
    const auto pid = process::StartDetached(argv, dir.path(), &why);
    ASSERT_TRUE(pid) << why;
    ASSERT_TRUE(
        WaitFor([&] { return test_support::ReadFile(record).find("$(") != std::string::npos; }));
    // Expected lines: the start folder, then "session", then each argument after the record path,
    // one per line. The empty last argument gives the final blank line.
    EXPECT_EQ(test_support::ReadFile(record),
              dir.path().string() + "\nsession\na b\n$(touch x);|\n\n");
    // Had the arguments gone through a shell, $(touch x) would have created x in the start folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    // Reaped in the background: no zombie stays with us.
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists("/proc/" + std::to_string(*pid)); }));
}

TEST(Processes, AFailedStartSaysWhy) {
    test_support::TempDir dir;
    struct Case {
        std::vector<std::string> argv;
        std::filesystem::path folder;
        const char* reason;
    };
    // Each case pairs a bad start with text its reason must contain: a missing program, a missing
    // start folder, a folder given as the program, an empty list, and an argument with an embedded
    // NUL that a C string would cut short.
    const Case cases[] = {
        {{(dir / "missing").string()}, {}, "No such file"},
        {{PROCESS_CHILD}, dir / "no-folder", "No such file"},
        {{dir.path().string()}, {}, "Permission denied"},
        {{}, {}, "no program"},
        {{PROCESS_CHILD, std::string("a\0b", 3)}, {}, "NUL"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(process::StartDetached(c.argv, c.folder, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(WindowMessages, APostArrivesWithoutTheSenderWaiting) {
    platform::log::ScopedCapture log;
    auto endpoint = process::MessageEndpoint::Open();
    // Nobody dispatches yet: the post still returns at once.
    std::string why;
    ASSERT_TRUE(
        process::PostWindowMessage(endpoint->Name(), {1038, 0, 7}, std::chrono::seconds(5), &why))
        << why;
    std::vector<WindowMessage> got;
    pollfd p{endpoint->Fd(), POLLIN, 0};
    // poll waits up to ten seconds for the posted message to make the endpoint descriptor readable
    // before Dispatch runs.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    // Dispatch is expected to return 1 here, the count of messages it handed to the callback.
    EXPECT_EQ(endpoint->Dispatch([&](const WindowMessage& m) {
        got.push_back(m);
        return int64_t{1};
    }),
              1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, 1038u);
    EXPECT_EQ(got[0].lParam, 7);
    EXPECT_EQ(log.Text(), "");  // no answer was owed

    const std::string name = endpoint->Name();
    endpoint.reset();
    // Once the endpoint is closed, its name no longer accepts posts, and a name containing a path
    // is refused outright.
    EXPECT_FALSE(process::PostWindowMessage(name, {1038, 0, 0}, std::chrono::seconds(1), &why));
    EXPECT_FALSE(process::PostWindowMessage("../x", {1038, 0, 0}));
}

TEST(WindowMessages, IsWindowLooksWithoutSendingAMessage) {
    platform::log::ScopedCapture log;
    auto endpoint = process::MessageEndpoint::Open();
    EXPECT_TRUE(process::IsWindow(endpoint->Name()));
    pollfd p{endpoint->Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    int calls = 0;
    // IsWindow made the descriptor readable, yet Dispatch hands nothing to the callback and
    // returns 0, so the probe never counts as a message.
    EXPECT_EQ(endpoint->Dispatch([&](const WindowMessage&) { return int64_t{++calls}; }), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.Text(), "");

    const std::string name = endpoint->Name();
    endpoint.reset();
    // A closed endpoint's name, "0", a name with a path and the empty name are all expected to
    // report no window.
    for (const std::string& gone : {name, std::string("0"), std::string("../1"), std::string("")})
        EXPECT_FALSE(process::IsWindow(gone)) << gone;
}

TEST(WindowMessages, AHandleIsNeverHandedOutTwice) {
    // A closed window's number stays in files (Haskorn.ini, hwnd=): a later
    // window must not answer to it, whichever process opens it.
    std::set<std::string> names;
    for (int i = 0; i < 5; ++i) {
        auto endpoint = process::MessageEndpoint::Open();
        EXPECT_TRUE(names.insert(endpoint->Name()).second) << endpoint->Name();
    }
    // A stale socket file of a dead window is skipped, not taken over.
    const auto next = std::to_string(std::stoull(*names.rbegin()) + 1);
    test_support::WriteFile(*process::EndpointPath(next), "");
    auto endpoint = process::MessageEndpoint::Open();
    // Open must pass over the occupied path rather than reuse it.
    EXPECT_NE(endpoint->Name(), next);
    EXPECT_TRUE(names.insert(endpoint->Name()).second);
    // Cleanup removes the planted file only while it is still the regular file written above.
    if (std::filesystem::is_regular_file(*process::EndpointPath(next)))
        std::filesystem::remove(*process::EndpointPath(next));
}

}  // namespace

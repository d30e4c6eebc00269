// Kill-at-any-moment for receiving: a child polls an endless inbox into a
// message database and is killed with SIGKILL at random moments (a seeded
// schedule). After each kill the next poll must leave every mail up to the
// stored last id in the database exactly once: none lost between the last id
// and the records, none twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "plugin/core/exchange_fixture.h"

extern char** environ;

namespace {

constexpr int kKills = 120;
constexpr int kMaxDelayUs = 60000;
constexpr unsigned kSeed = 20261215;

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child Spawn(const std::string& host, const std::string& database) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string exe = CRASH_RECEIVE_CHILD;
    char* argv[] = {exe.data(), const_cast<char*>(host.c_str()),
                    const_cast<char*>(database.c_str()), nullptr};
    Child child;
    if (posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    child.out = fds[0];
    return child;
}

bool WaitReady(const Child& child) {
    pollfd p{child.out, POLLIN, 0};
    char byte = 0;
    return poll(&p, 1, 20000) == 1 && read(child.out, &byte, 1) == 1 && byte == 'R';
}

TEST(CrashReceive, KilledAtRandomMomentsEveryMailIsStoredExactlyOnce) {
    exchange_test::HostFolder host(FAKE_OSTREL);
    exchange_test::FakeMail mail(host.path() / "Ostrel.so");
    auto generate = reinterpret_cast<void (*)(const char*)>(
        dlsym(dlopen((host.path() / "Ostrel.so").c_str(), RTLD_NOW | RTLD_NOLOAD),
              "FakeOstrel_Generate"));
    ASSERT_NE(generate, nullptr);
    generate("other@tax.example");
    test_support::TempDir dir("vostry-crash");
    const auto database = dir / "TaxData.db";
    exchange_test::MakeTaxDataDb(database);

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<int> delayUs(0, kMaxDelayUs);
    int failures = 0;
    for (int i = 0; i < kKills && failures <= 5; ++i) {
        const int delay = delayUs(random);
        Child child = Spawn(host.path().string(), database.string());
        ASSERT_GT(child.pid, 0);
        const bool ready = WaitReady(child);
        if (ready) std::this_thread::sleep_for(std::chrono::microseconds(delay));
        kill(child.pid, SIGKILL);
        int status = 0;
        waitpid(child.pid, &status, 0);
        close(child.out);
        ASSERT_TRUE(ready) << "the child did not start";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended by itself, status " << status;

        // The next poll, then every mail up to the last id once.
        vostry::CTaxDataManager manager;
        ASSERT_TRUE(manager.Open(database.string(), "corp")) << manager.GetLastError();
        const int received = manager.ReceiveNew("corp@tax.example");
        const std::string last = manager.GetLastId();
        manager.Close();
        const int expected = last.empty() ? 0 : std::stoi(last.substr(1));
        const int stored = exchange_test::QueryInt(database, "SELECT COUNT(*) FROM maindata");
        const int distinct =
            exchange_test::QueryInt(database, "SELECT COUNT(DISTINCT id) FROM maindata");
        if (received < 0 || stored != expected || distinct != expected) {
            ++failures;
            ADD_FAILURE() << "kill " << i << " after " << delay << " us: poll " << received
                          << ", last id " << last << ", " << stored << " stored";
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace

// The real Vostry.so in the host program Vostry, on an X display of the
// test's own (an Xvfb; offscreen when Xvfb is missing, and under the
// sanitizers), against a tax service
// whose settings replies are all bad: offline and at once online again, after
// the tenth failure and its box, and while the new panel's page still loads.
// The host goes on, and each online change ends with a panel that asks for
// its settings.
//
// VOSTRY_STRESS_ROUNDS sets the rounds (a few by default; 50 for a soak).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "messenger-host/host_run.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/xvfb.h"
#include "support/httpserver/http_server.h"

namespace {

using namespace std::chrono_literals;
using test_support::WriteFile;

int Rounds(int fallback) {
    const char* text = std::getenv("VOSTRY_STRESS_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : fallback;
}

// Under the sanitizers, what the browser engine does inside the program is let
// pass, as the in-process stress test lets it: it frees some of its objects
// with a sized delete of another size and keeps a few for good. Every other
// check holds. True when the program runs under the sanitizers.
bool AllowTheEngineUnderSanitizers(const std::filesystem::path& folder) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    if (!asan) return false;
    ::setenv("ASAN_OPTIONS", (std::string(asan) + ":new_delete_type_mismatch=0").c_str(), 1);
    std::string suppressions = "leak:libQt6WebEngineCore.so\n";
    std::string options = std::getenv("LSAN_OPTIONS") ? std::getenv("LSAN_OPTIONS") : "";
    const std::string key = "suppressions=";
    if (const size_t at = options.find(key); at != std::string::npos) {
        const size_t end = options.find(':', at);
        const std::string file = options.substr(at + key.size(), end - at - key.size());
        suppressions += test_support::ReadFile(file);
        options.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    WriteFile(folder / "lsan.supp", suppressions);
    ::setenv(
        "LSAN_OPTIONS",
        (options + (options.empty() ? "" : ":") + key + (folder / "lsan.supp").string()).c_str(),
        1);
    return true;
}

// The program runs on an X display (with the window system's own timing)
// where there is one, and offscreen under the sanitizers: there the software
// GL that draws on the display compiles code of its own, which registers its
// unwind tables under the system unwinder's lock, and the sanitizer's unwind
// at each allocation takes that lock too (the program would wait on itself).
void UseDisplay(bool sanitized) {
    static std::unique_ptr<test_support::Xvfb> x;
    if (!sanitized && !x) x = std::make_unique<test_support::Xvfb>("1024x768x24");
    if (x && !x->display().empty()) {
        ::setenv("DISPLAY", x->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

TEST(HostOnline, OfflineAndAtOnceOnlineAgainWhileThePanelLoadsKeepsTheHost) {
    // Every settings reply is no JSON.
    test_support::HttpServer service;
    service.Serve("/tax/K1/", "<html>busy</html>");

    TempDir dir;
    UseDisplay(AllowTheEngineUnderSanitizers(dir.path()));
    const auto folder = dir / "Vostry";
    std::filesystem::create_directories(folder / "Config");
    std::filesystem::create_directory_symlink(VOSTRY_DIR "/Plugins", folder / "Plugins");
    std::filesystem::create_symlink(VOSTRY_DIR "/Ostrel.so", folder / "Ostrel.so");
    std::filesystem::copy_file(VOSTRY_DIR "/Config/SoftMgr.xml", folder / "Config/SoftMgr.xml");
    WriteFile(folder / "Config/Setting.ini", "[appsetting]\napptype=0\nskin=default\n");
    WriteFile(folder / "Config/Vostry.xml",
              "<config><server><bossurl>" + service.Url("/") +
                  "</bossurl><server>127.0.0.1</server></server></config>");
    WriteFile(folder / "Ostrel.ini", "[ports]\n25=9\n110=9\n");

    HostRun host(dir, {"--profile", (dir / "profile").string()});
    ASSERT_TRUE(host.Connected());
    ASSERT_EQ(host.Command("account zhangwei@tax.example zw-8888 张伟"), "ok");
    ASSERT_EQ(host.Command("status online").rfind("ok", 0), 0u);

    const auto asked = [&] { return service.Hits("/tax/K1/"); };
    const auto askedAgain = [&](int before) {
        for (int i = 0; i < 3000 && asked() <= before; ++i) std::this_thread::sleep_for(10ms);
        return asked() > before;
    };
    const std::string failed = "获取涉税设置信息失败";
    const auto boxes = [&] {
        const std::string log = host.Log();
        size_t n = 0;
        for (size_t at = log.find(failed); at != std::string::npos; at = log.find(failed, at + 1))
            ++n;
        return n;
    };
    const int rounds = Rounds(3);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The tenth failure and its box: the waits between the tries pass on
        // the host's clock.
        const size_t before = boxes();
        for (int i = 0; i < 3000 && boxes() == before; ++i) {
            ASSERT_EQ(host.Command("clock 3"), "ok") << host.Log();
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_GT(boxes(), before);
        // Offline (a new panel, its page loading) and at once online again;
        // then once more before the page can have loaded.
        for (int change = 0; change < 2; ++change) {
            const int hits = asked();
            for (const char* status : {"status offline", "status online"}) {
                // No answer: the host has ended.
                ASSERT_EQ(host.Command(status).rfind("ok", 0), 0u)
                    << status << ": the host ended (" << host.WaitExit() << ")";
            }
            EXPECT_TRUE(askedAgain(hits)) << "the new panel did not ask for its settings";
        }
    }
    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
}

}  // namespace

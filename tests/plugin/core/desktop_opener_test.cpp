// The desktop's file opener waits for xdg-open's own answer: a failure says
// why, a handler that keeps xdg-open waiting counts as opened, and programs
// and scripts are never handed over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <string>

#include "plugin/core/qt/DesktopOpener.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QCoreApplication* App() {
    static int argc = 1;
    static char name[] = "desktop_opener_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return app;
}

// Puts a stand-in xdg-open with that body first on PATH while it lives.
class StandInOpener {
public:
    explicit StandInOpener(const test_support::TempDir& dir, const std::string& body)
        : bin_(dir.path() / "bin"), oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        fs::create_directories(bin_);
        if (!body.empty()) {
            test_support::WriteFile(bin_ / "xdg-open", "#!/bin/sh\n" + body + "\n");
            ::chmod((bin_ / "xdg-open").c_str(), 0755);
        }
        // Without a body, PATH holds no xdg-open at all.
        ::setenv("PATH", (bin_.string() + (body.empty() ? "" : ":" + oldPath_)).c_str(), 1);
    }
    ~StandInOpener() { ::setenv("PATH", oldPath_.c_str(), 1); }

private:
    fs::path bin_;
    std::string oldPath_;
};

TEST(DesktopOpener, WaitsForTheOpenersAnswer) {
    App();
    struct Case {
        const char* body;
        bool opened;
        const char* failure;
    } cases[] = {
        {"echo \"$1\" > \"$(dirname \"$0\")/asked\"; exit 0", true, ""},
        {"exit 3", false, "没有可以打开此类文件的程序"},
        {"exit 4", false, "打开文件的程序运行失败"},
        {"exit 9", false, "打开文件的程序返回错误 9"},
        {"kill -9 $$", false, "打开文件的程序异常结束"},
        // The handler keeps xdg-open waiting: the file is open.
        {"exec sleep 3", true, ""},
        {"", false, "找不到打开文件的程序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        test_support::TempDir dir("desktop-opener");
        const fs::path file = dir.path() / "申报表 主表.xls";
        test_support::WriteFile(file, "form");
        StandInOpener opener(dir, c.body);
        vostry::DesktopOpener desktop(300ms);
        EXPECT_EQ(desktop.Open(file.string()), c.opened);
        EXPECT_EQ(desktop.Failure(), c.failure);
        if (c.opened && std::string(c.body).starts_with("echo"))
            EXPECT_EQ(test_support::ReadFile(dir.path() / "bin/asked"), file.string() + "\n");
    }
}

TEST(DesktopOpener, NeverHandsOverProgramsOrScripts) {
    App();
    test_support::TempDir dir("desktop-opener");
    StandInOpener opener(dir, "touch \"$(dirname \"$0\")/asked\"; exit 0");
    const fs::path script = dir.path() / "form.sh";
    test_support::WriteFile(script, "#!/bin/sh\necho hi\n");
    vostry::DesktopOpener desktop(300ms);
    EXPECT_FALSE(desktop.Open(script.string()));
    EXPECT_EQ(desktop.Failure(), "不能打开程序或脚本文件");
    EXPECT_FALSE(fs::exists(dir.path() / "bin/asked"));
}

}  // namespace

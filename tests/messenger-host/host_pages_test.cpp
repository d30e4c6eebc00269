// The host program's test-mode commands for pages and file dialogs: page
// texts and scripts of the shown web views, and the open file dialog.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host_run.h"

namespace {

TEST(HostProgram, PageTextsScriptsAndTheFileDialog) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());
    EXPECT_EQ(host.Command("text"), "error no web view");

    // Each view counts once, under its own window: the dialog's view is also a
    // child of the page's window.
    EXPECT_EQ(host.Command("menu main 页面"), "ok");
    std::string texts;
    for (int i = 0; i < 300; ++i) {
        texts = host.Command("text");
        if (texts.find("甲") != std::string::npos && texts.find("丙") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(std::count(texts.begin(), texts.end(), '\t'), 2) << texts;
    EXPECT_NE(texts.find("\t甲  乙"), std::string::npos) << texts;
    EXPECT_EQ(host.Command("text @dialog.html"), "ok\t丙");
    EXPECT_EQ(host.Command("text @nothing.html"), "error no web view");
    // A command sent while a script runs is answered after it, in order.
    EXPECT_EQ(host.Command("eval @page.html 6*7\nclock 0"), "ok\t42");
    EXPECT_EQ(host.Next(), "error clock <seconds>");
    EXPECT_EQ(host.Command("eval @page.html no_such_name"), "ok\t");

    // The open file dialog chooses the file, or is cancelled with no path.
    EXPECT_EQ(host.Command("filedialog /x"), "error no file dialog");
    const std::string file = (dir / "chosen.txt").string();
    test_support::WriteFile(file, "x");
    EXPECT_EQ(host.Command("menu main 选择"), "ok");
    std::string chosen;
    for (int i = 0; i < 300 && chosen != "ok"; ++i) {
        chosen = host.Command("filedialog " + file);
        if (chosen != "ok") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(chosen, "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/Chose w=" + std::to_string(file.size()) + " l=1"))
        << host.Log();
    EXPECT_EQ(host.Command("menu main 选择"), "ok");
    chosen.clear();
    for (int i = 0; i < 300 && chosen != "ok"; ++i) {
        chosen = host.Command("filedialog");
        if (chosen != "ok") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(host.WaitForLog("call Fixture/Chose w=0 l=0")) << host.Log();
    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
}

// A frame at the top of the contact list that asks for less than its page
// needs grows to show the page whole, and no further than leaves the contact
// list its room when the page grows past the window.
TEST(HostProgram, TopFrameShowsItsPageWithinTheWindow) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());
    EXPECT_EQ(host.Command("menu main 高框"), "ok");
    auto viewHeight = [&] {
        const std::string answer = host.Command("eval @tall.html window.innerHeight");
        return answer.rfind("ok\t", 0) == 0 ? std::atoi(answer.c_str() + 3) : -1;
    };
    auto waitFor = [&](auto done) {
        int height = -1;
        for (int i = 0; i < 300; ++i) {
            height = viewHeight();
            if (done(height)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return height;
    };
    EXPECT_EQ(waitFor([](int h) { return h >= 200; }), 200);
    // The page outgrows the window (640 high): the frame stops short of it.
    host.Command("eval @tall.html document.getElementById('d').style.height = '5000px'");
    const int grown = waitFor([](int h) { return h > 200; });
    EXPECT_GT(grown, 200);
    EXPECT_LT(grown, 640 - 160);
    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
}

}  // namespace

// The host program Vostry in test mode (offscreen), with the tests' own
// plug-in: the window services answer, menus call their services with the
// right targets, pop-ups reach the plug-in's procedure, chat-room requests are
// answered later, boxes are answered from the control socket, and the exit
// runs in its order.
#include <gtest/gtest.h>

#include "host_run.h"

namespace {

TEST(HostProgram, LoadsThePluginAndExitsInOrder) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());
    test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
    const auto ini = dir / "Vostry" / "Haskorn.ini";
    const std::string window = platform::ini::GetString(ini, "haskorn", "wnd", "0");
    ASSERT_TRUE(platform::process::IsWindow(window)) << window;

    // The URL launcher's message: the host reads the URL's data from the file.
    platform::ini::WriteString(ini, "haskorn", "data", "open/123");
    ASSERT_TRUE(platform::process::PostWindowMessage(window, {1038, 0, 0}));
    EXPECT_TRUE(host.WaitForLog("\nurl open/123\n"));

    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
    const std::string log = host.Log();
    const auto at =
        Positions(log, {"plugin fixture", "load 0", "call CList/AddMainMenuItem", "modules loaded",
                        "ready", "call Vostry/CheckExitApp", "exit check 1",
                        "call Fixture/Unloaded", "unload 0", "library closed", "exit\n"});
    for (size_t i = 0; i < at.size(); ++i) {
        ASSERT_NE(at[i], std::string::npos) << i << "\n" << log;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << i << "\n" << log;
        }
    }
    EXPECT_EQ(platform::ini::GetString(ini, "haskorn", "wnd", ""), "0");
    EXPECT_FALSE(platform::process::IsWindow(window));
}

TEST(HostProgram, TerminationUnloadsThePluginFirst) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());
    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitExit(), 0);
    const std::string log = host.Log();
    const auto at =
        Positions(log, {"call Vostry/CheckExitApp", "unload 0", "library closed", "exit\n"});
    for (size_t i = 0; i < at.size(); ++i) {
        ASSERT_NE(at[i], std::string::npos) << i << "\n" << log;
        if (i > 0) {
            EXPECT_LT(at[i - 1], at[i]) << i << "\n" << log;
        }
    }
}

TEST(HostProgram, OnlineChangesKeepOneFrameAndTabAndWorkPanelPage) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());
    EXPECT_EQ(host.Command("tabs"), "ok 联系人");
    EXPECT_EQ(host.Command("account zhang secret 张三"), "ok");
    struct Step {
        const char* command;
        const char* tabs;
        const char* frames;
    };
    const Step steps[] = {
        {"status online", "ok 联系人|办税业务(1)", "ok Fixture"},
        {"status offline", "ok 联系人", "ok "},
        {"status busy", "ok 联系人|办税业务(1)", "ok Fixture"},
        {"status offline", "ok 联系人", "ok "},
        {"status online", "ok 联系人|办税业务(1)", "ok Fixture"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(host.Command(step.command).rfind("ok ", 0), 0u);
        EXPECT_EQ(host.Command("tabs"), step.tabs);
        EXPECT_EQ(host.Command("frames"), step.frames);
    }
    // The work panel, signalled twice, holds the home page once.
    EXPECT_EQ(host.Command("workpanel"), "ok");
    EXPECT_EQ(host.Command("workpanel"), "ok");
    EXPECT_EQ(host.Command("workpages"), "ok __HOME__");
    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
    // The plug-in emptied the work panel at its unload; the host logged the
    // tab text it set and never a password.
    const std::string log = host.Log();
    EXPECT_NE(log.find("call YVPlugin/WorkPanelRemoveAll"), std::string::npos);
    EXPECT_NE(log.find("办税业务(1)"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

// The title names the account, the plug-in's tab comes forward when it is
// added, and the demo's menu adds a contact and moves the waits on.
TEST(HostProgram, TitleTabAndDemoMenu) {
    TempDir dir;
    HostRun host(dir, {"--demo"});
    ASSERT_TRUE(host.Connected());
    auto title = [&] {
        const std::string windows = host.Command("windows") + "\t";
        const std::string_view kList = "\twindow contactList ";
        const size_t at = windows.find(kList);
        if (at == std::string::npos) return std::string("(no contact list)");
        const size_t start = at + kList.size();
        return windows.substr(start, windows.find('\t', start) - start);
    };
    EXPECT_EQ(title(), "Vostry");
    EXPECT_EQ(host.Command("account zhang secret 张三"), "ok");
    EXPECT_EQ(title(), "Vostry - 张三 (zhang)");
    EXPECT_EQ(host.Command("account li secret"), "ok");
    EXPECT_EQ(title(), "Vostry - li");
    EXPECT_EQ(host.Command("tab"), "ok 联系人");
    EXPECT_EQ(host.Command("status online").rfind("ok ", 0), 0u);
    EXPECT_EQ(host.Command("tab"), "ok 办税业务(1)");

    EXPECT_EQ(host.Command("menu main 添加联系人…"), "ok");
    for (int i = 0; i < 500 && host.Command("windows").find("contactDialog") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(host.Command("field contactJid wang@im.example"), "ok");
    EXPECT_EQ(host.Command("field contactNick 王五"), "ok");
    EXPECT_EQ(host.Command("button ok"), "ok");
    EXPECT_TRUE(host.WaitForLog("contact added "));
    EXPECT_EQ(host.Command("tab"), "ok 联系人");
    EXPECT_EQ(host.Command("menu main 立即收信"), "ok");
    EXPECT_TRUE(host.WaitForLog("poll now"));
    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
    // Without --demo the host has no such menu.
    HostRun again(dir);
    ASSERT_TRUE(again.Connected());
    EXPECT_EQ(again.Command("menu main 立即收信"), "error no such menu item");
    EXPECT_EQ(again.Command("quit"), "ok");
    EXPECT_EQ(again.WaitExit(), 0);
}

TEST(HostProgram, MenusPopupsChatRoomsAndBoxes) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());

    // Main menu: (0, 0); contact menu: (contact, contact list); group menu:
    // the clicked group reaches the plug-in through command 40056.
    EXPECT_EQ(host.Command("menu main 问候"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/Greeted w=0 l=0"));
    const std::string added = host.Command("contact wang@im.example 王五 Taxpayers");
    ASSERT_EQ(added.rfind("ok ", 0), 0u) << added;
    const std::string contact = added.substr(3);
    EXPECT_EQ(host.Command("menu contact " + contact + " 问候"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/Greeted w=" + contact + " l=1"));
    EXPECT_EQ(host.Command("menu group Taxpayers 群发"), "ok");
    EXPECT_TRUE(host.WaitForLog("call CListFrames/GetIdByName"));
    // The plug-in found the group: it passes on the group id, which is never 0.
    const std::string calls = host.Log();
    const std::string_view kGroupCall = "call Fixture/Group w=";
    bool groupCalled = false;
    for (size_t at = calls.find(kGroupCall); at != std::string::npos && !groupCalled;
         at = calls.find(kGroupCall, at + 1)) {
        const size_t digit = at + kGroupCall.size();
        groupCalled = digit < calls.size() && calls[digit] >= '1' && calls[digit] <= '9';
    }
    EXPECT_TRUE(groupCalled) << calls;
    EXPECT_NE(host.Log().find("\"Taxpayers\""), std::string::npos) << host.Log();
    EXPECT_EQ(host.Command("menu main 没有"), "error no such menu item");

    // Pop-ups: plain text, the label cut at its buffer; a click reaches the
    // plug-in's procedure with its data, the plug-in closes the pop-up and
    // hears last that its data may go.
    const std::string popups = host.Command("popups");
    EXPECT_EQ(popups.rfind("ok 2\tpopup 0 <b>通知</b> | 正文 | LLLLLLLLLLLLLLLL", 0), 0u) << popups;
    EXPECT_EQ(host.Command("popup 1"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/Freed w=8")) << host.Log();
    const std::string log = host.Log();
    EXPECT_LT(log.find("call Fixture/Clicked w=8"), log.find("call Fixture/Freed w=8"));
    EXPECT_EQ(host.Command("popups").rfind("ok 1\t", 0), 0u);
    EXPECT_EQ(host.Command("popup 5"), "error no such popup");

    // A chat-room request waits for its answer.
    EXPECT_EQ(host.Command("menu main 成员"), "ok");
    EXPECT_TRUE(host.WaitForLog("chat request 1"));
    EXPECT_EQ(host.Command("chats"), "ok 1:room1@conference");
    EXPECT_EQ(host.Command("chat 1 ok <query><item jid=\"a@x\"/></query>"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/RoomAnswered w=0"));
    EXPECT_NE(host.Log().find("<query><item jid=\\\"a@x\\\"/></query>"), std::string::npos)
        << host.Log();
    EXPECT_EQ(host.Command("chats"), "ok");
    EXPECT_EQ(host.Command("menu main 成员"), "ok");
    EXPECT_TRUE(host.WaitForLog("chat request 2"));
    EXPECT_EQ(host.Command("chat 2 cancel"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/RoomAnswered w=1"));

    // Boxes: logged, answered from the queue, else with the default button.
    EXPECT_EQ(host.Command("box no"), "ok");
    EXPECT_EQ(host.Command("menu main 提问"), "ok");
    EXPECT_EQ(host.Command("menu main 提问"), "ok");
    EXPECT_TRUE(host.WaitForLog("call Fixture/BoxAnswer w=2"));
    EXPECT_NE(host.Log().find("box 提示: 继续吗?"), std::string::npos);
    const std::string boxes = host.Log();
    const size_t no = boxes.find("call Fixture/BoxAnswer w=3");   // Answer::No
    const size_t yes = boxes.find("call Fixture/BoxAnswer w=2");  // Answer::Yes, the default
    EXPECT_NE(no, std::string::npos) << boxes;
    EXPECT_NE(yes, std::string::npos) << boxes;
    EXPECT_LT(no, yes);
    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
}

// An exit asked for while the plug-in's code waits below a modal window closes
// that window and unloads the plug-in only once its code has returned.
TEST(HostProgram, QuitWithAModalWindowOpenUnloadsAfterItsCodeReturned) {
    TempDir dir;
    HostRun host(dir);
    ASSERT_TRUE(host.Connected());
    EXPECT_EQ(host.Command("menu main 选择"), "ok");
    std::string windows;
    for (int i = 0; i < 300 && windows.find("QFileDialog") == std::string::npos; ++i) {
        windows = host.Command("windows");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(windows.find("QFileDialog"), std::string::npos) << windows;
    EXPECT_EQ(host.Command("quit"), "ok");
    EXPECT_EQ(host.WaitExit(), 0);
    const std::string log = host.Log();
    const size_t chose = log.find("call Fixture/Chose w=0 l=0");
    const size_t unload = log.find("unload ");
    ASSERT_NE(chose, std::string::npos) << log;
    ASSERT_NE(unload, std::string::npos) << log;
    EXPECT_LT(chose, unload) << log;
}

}  // namespace

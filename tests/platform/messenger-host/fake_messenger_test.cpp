// The tests' in-process host: loading a plug-in written in C, the window
// services as a model, and driving the host as a user would.
#include "support/fake-messenger/fake_messenger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "support/fixtures/temp_dir.h"

namespace {

using test_support::FakeMessengerHost;
using Menu = FakeMessengerHost::Menu;
using ::testing::ElementsAre;

// The dir member is declared before host, so it exists when host's initializer calls Make. Each
// test gets its own profile directory and a host that leaves out no services.
struct FakeHostTest : ::testing::Test {
    test_support::TempDir dir{"fake-messenger"};
    std::unique_ptr<FakeMessengerHost> host = Make({});

    std::unique_ptr<FakeMessengerHost> Make(std::set<std::string> without) {
        FakeMessengerHost::Options options;
        options.profileDir = dir / "Profile";
        options.without = std::move(without);
        return std::make_unique<FakeMessengerHost>(options);
    }
    // Call goes through the host's link, the same way a plug-in calls a service.
    intptr_t Call(const char* name, uintptr_t w = 0, intptr_t l = 0) {
        return host->Link()->CallService(name, w, l);
    }
};

TEST_F(FakeHostTest, LoadsAPluginWrittenInCAndLeavesNothingAfterUnload) {
    std::string why;
    ASSERT_TRUE(host->LoadPlugin(SAMPLE_PLUGIN, &why)) << why;
    EXPECT_EQ(std::string(host->Plugin()->Info()->shortName), "Sample");
    ASSERT_TRUE(host->Core().ServiceExists("Sample/Query"));
    // Sample/Query with 0 answers 0 before the modules-loaded event and 1 after, so it shows
    // whether that event reached the plug-in.
    EXPECT_EQ(Call("Sample/Query", 0), 0);
    host->Core().FireModulesLoaded();
    EXPECT_EQ(Call("Sample/Query", 0), 1);

    // A chat-room request answered later reaches the plug-in's window as 1124.
    EXPECT_EQ(Call("Sample/Query", 2), 0);
    ASSERT_EQ(host->OpenChatRequests().size(), 1u);
    EXPECT_EQ(host->OpenChatRequests()[0].room, "r1");
    EXPECT_TRUE(host->AnswerChatRequest("<query><item jid=\"a@b\"/></query>"));
    EXPECT_EQ(reinterpret_cast<const char*>(Call("Sample/Query", 1)),
              std::string("<query><item jid=\"a@b\"/></query>"));
    Call("Sample/Query", 2);
    // A request answered with nullopt is cancelled, and the plug-in sees "(cancel)". With no
    // request open, an answer is refused.
    EXPECT_TRUE(host->AnswerChatRequest(std::nullopt));
    EXPECT_EQ(reinterpret_cast<const char*>(Call("Sample/Query", 1)), std::string("(cancel)"));
    EXPECT_FALSE(host->AnswerChatRequest("late")) << "no request open";

    // The lParam of the first GetChatContactList call is the plug-in's window. After unload it
    // must be gone, along with the service and the modules-loaded hook.
    const auto window = host->Core().CallsOf("JABBER/GetChatContactList").at(0).lParam;
    EXPECT_EQ(host->UnloadPlugin(), 0);
    EXPECT_FALSE(host->Core().ServiceExists("Sample/Query"));
    EXPECT_EQ(host->Core().HookCount(VOSTRY_EVENT_MODULES_LOADED), 0u);
    EXPECT_FALSE(host->Core().HasWindow(reinterpret_cast<VostryWindow>(window)));
}

// Each refusal explains itself in why, and leaves no plug-in loaded.
TEST_F(FakeHostTest, RefusesWhatIsNoPluginOfThisHost) {
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {SAMPLE_PLUGIN_BADINFO, "information record"},
        {"/nonexistent/Vostry.so", "nonexistent"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(host->LoadPlugin(c.file, &why)) << c.file;
        EXPECT_THAT(why, ::testing::HasSubstr(c.reason));
        EXPECT_EQ(host->Plugin(), nullptr);
    }
}

TEST_F(FakeHostTest, FramesTabsAndWorkPanelKeepWhatThePluginAdded) {
    static char panel;
    // The static panel's address outlives the calls. It is the window pointer that both the frame
    // and the work-panel page carry.
    CListFrame frame{sizeof(CListFrame), &panel,  nullptr, VOSTRY_FRAME_ALIGN_CLIENT, 0, 34,
                     "Vostry",           nullptr, 11};
    // AddFrame returns a positive id, and GetIdByName finds that id from the frame's name.
    const auto id = Call("CListFrames/AddFrame", uintptr_t(&frame));
    ASSERT_GT(id, 0);
    EXPECT_EQ(Call("CListFrames/GetIdByName", uintptr_t("Vostry")), id);
    // These two services take the frame id in w; ClientFrame below takes the name in l.
    Call("CLUIFramesSetAlignalTop", id);
    Call("CLUIFramesSetHeight", id, 300);
    EXPECT_EQ(host->Frames().at(0).align, VOSTRY_FRAME_ALIGN_TOP);
    EXPECT_EQ(host->Frames().at(0).height, 300);
    Call("CListFrames/ClientFrame", 0, intptr_t("Vostry"));
    EXPECT_EQ(host->Frames().at(0).align, VOSTRY_FRAME_ALIGN_CLIENT);

    CListTabPage tab{sizeof(CListTabPage), "Vostry", nullptr, "办税业务", "", 0};
    // A tab page is added by name, and SetMainTabText changes its title by that same name.
    EXPECT_EQ(Call("CList/AddMainTabPage", uintptr_t(&tab)), 0);
    Call("CList/SetMainTabText", uintptr_t("Vostry"), intptr_t("办税业务(1)"));
    EXPECT_EQ(host->TabPages().at(0).title, "办税业务(1)");

    ::WorkPanelPage page{sizeof(::WorkPanelPage), "__HOME__", 0, "首页", 0, &panel};
    EXPECT_EQ(Call("YVPlugin/WorkPanelAddPage", 0, intptr_t(&page)), 0);
    // Adding the same "__HOME__" page again keeps one entry.
    EXPECT_EQ(Call("YVPlugin/WorkPanelAddPage", 0, intptr_t(&page)), 0);
    EXPECT_EQ(host->WorkPanel().size(), 1u) << "a page of that name is brought forward";

    // Records of another size are refused and add nothing.
    frame.cbSize = 36;
    tab.cbSize = 24;
    page.cbSize = 24;
    EXPECT_EQ(Call("CListFrames/AddFrame", uintptr_t(&frame)), 0);
    EXPECT_NE(Call("CList/AddMainTabPage", uintptr_t(&tab)), 0);
    EXPECT_NE(Call("YVPlugin/WorkPanelAddPage", 0, intptr_t(&page)), 0);
    EXPECT_EQ(host->Frames().size(), 1u);
    EXPECT_EQ(host->TabPages().size(), 1u);

    // Removal goes by name in l, and WorkPanelRemoveAll empties the work panel.
    EXPECT_EQ(Call("CListFrames/RemoveFrame", 0, intptr_t("Vostry")), 0);
    EXPECT_EQ(Call("CList/RemoveMainTabPage", 0, intptr_t("Vostry")), 0);
    Call("YVPlugin/WorkPanelRemoveAll");
    EXPECT_TRUE(host->Frames().empty());
    EXPECT_TRUE(host->TabPages().empty());
    EXPECT_TRUE(host->WorkPanel().empty());
}

TEST_F(FakeHostTest, MenuItemsAreOrderedAndCalledWithTheirTarget) {
    // The vector is static so that the captureless service lambda can reach it. clear() resets it
    // if the test is run again.
    static std::vector<std::pair<uintptr_t, intptr_t>> got;
    got.clear();
    host->Core().CreateService("Test/Send", [](VostryWParam w, VostryLParam l) {
        got.emplace_back(w, l);
        return intptr_t(0);
    });
    auto item = [](const char* name, uint32_t position) {
        return CListMenuItem{sizeof(CListMenuItem), name,    0, position, nullptr,
                             "Test/Send",           nullptr, 0, 0,        nullptr};
    };
    // Items are ordered by position, not by the order they were added. 0x88CD754F is added second
    // but comes first.
    auto b = item("发送涉税提醒", 0x88CD7550u);
    auto a = item("发送通知公告", 0x88CD754Fu);
    GroupMenuParam param{0, 0};
    Call("CList/AddContactMenuItem", 0, intptr_t(&b));
    Call("CList/AddContactMenuItem", 0, intptr_t(&a));
    Call("CList/AddSubGroupMenuItem", uintptr_t(&param), intptr_t(&a));
    std::vector<std::string> names;
    for (const auto& i : host->MenuItems(Menu::Contact)) names.push_back(i.name);
    EXPECT_THAT(names, ElementsAre("发送通知公告", "发送涉税提醒"))
        << "positions above 2^31 order as unsigned";
    EXPECT_EQ(host->MenuItems(Menu::Group).size(), 1u);
    EXPECT_TRUE(host->MenuItems(Menu::Main).empty());

    const auto list = reinterpret_cast<intptr_t>(host->ContactListWindow());
    // ClickMenuItem calls the item's service with the contact in w and the contact-list window in
    // l. A group click passes 0 as w, and an item missing from that menu gives nullopt.
    EXPECT_EQ(host->ClickMenuItem(Menu::Contact, "发送通知公告", 42), 0);
    EXPECT_EQ(host->ClickMenuItem(Menu::Group, "发送通知公告"), 0);
    EXPECT_EQ(host->ClickMenuItem(Menu::Main, "发送通知公告"), std::nullopt);
    EXPECT_THAT(
        got, ElementsAre(std::make_pair(uintptr_t(42), list), std::make_pair(uintptr_t(0), list)));
}

// Proc records each window and message it receives, and returns 1 for a command so that the
// click's result can be checked.
struct PopupLog {
    static inline std::vector<std::pair<VostryWindow, uint32_t>> messages;
    static intptr_t Proc(VostryWindow w, uint32_t m, VostryWParam, VostryLParam) {
        messages.emplace_back(w, m);
        return m == VOSTRY_WM_COMMAND ? 1 : 0;
    }
};

TEST_F(FakeHostTest, PopupsHandClicksAndTheirDataBackAndFreeItOnceWhenGone) {
    PopupLog::messages.clear();
    int data[3] = {};
    auto popup = std::make_unique<PopupData>();
    std::memset(popup.get(), 0, sizeof(PopupData));
    std::strcpy(popup->title, "关于申报的通知");
    std::strcpy(popup->text, "请于本月15日前...");
    std::strcpy(popup->label, "通知公告");
    popup->seconds = 60;
    popup->windowProc = PopupLog::Proc;
    // One PopupData record is reused with a different pluginData each time, so the host must keep
    // its own copy for each pop-up.
    for (int i = 0; i < 3; ++i) {
        popup->pluginData = &data[i];
        ASSERT_EQ(Call("PopUp/AddPopUpEx", uintptr_t(popup.get())), 0);
    }
    ASSERT_EQ(host->Popups().size(), 3u);
    EXPECT_EQ(host->Popups()[0].title, "关于申报的通知");
    EXPECT_EQ(host->Popups()[0].label, "通知公告");
    EXPECT_EQ(host->Popups()[0].seconds, 60);

    // A click reaches the procedure; the plug-in finds its data and closes it.
    const auto window = host->Popups()[1].window;
    EXPECT_EQ(host->ClickPopup(1), 1);
    EXPECT_EQ(Call("PopUp/GetPluginData", uintptr_t(window)), intptr_t(&data[1]));
    // The first close answers 1, marks the pop-up closed and frees its data. A second close
    // answers 0 and sends nothing more.
    EXPECT_EQ(host->Link()->SendMessage(window, VOSTRY_WM_POPUP_CLOSE, 0, 0), 1);
    EXPECT_FALSE(host->Popups()[1].open);
    EXPECT_EQ(host->Link()->SendMessage(window, VOSTRY_WM_POPUP_CLOSE, 0, 0), 0);
    EXPECT_EQ(host->ClickPopup(1), 0) << "a closed pop-up takes no clicks";
    // Expiring the same pop-up twice sends FREEDATA only once. Pop-up 2 is never touched and stays
    // open.
    host->ExpirePopup(0);
    host->ExpirePopup(0);
    EXPECT_THAT(PopupLog::messages,
                ElementsAre(std::make_pair(window, VOSTRY_WM_COMMAND),
                            std::make_pair(window, VOSTRY_WM_POPUP_FREEDATA),
                            std::make_pair(host->Popups()[0].window, VOSTRY_WM_POPUP_FREEDATA)));
    EXPECT_TRUE(host->Popups()[2].open);
}

TEST_F(FakeHostTest, ClickedGroupFillsTheBufferWithoutSplittingACharacter) {
    const auto list = host->ContactListWindow();
    char buffer[VOSTRY_GROUP_NAME_BUFFER];
    // With no group clicked, the command answers -1.
    EXPECT_EQ(host->Link()->SendMessage(list, VOSTRY_WM_COMMAND, VOSTRY_CMD_CLICKED_GROUP,
                                        intptr_t(buffer)),
              -1);
    std::string longName;
    // Each 税 takes three bytes in UTF-8.
    for (int i = 0; i < 50; ++i) longName += "税";  // 150 bytes
    host->SetClickedGroup(3, longName);
    EXPECT_EQ(host->Link()->SendMessage(list, VOSTRY_WM_COMMAND, VOSTRY_CMD_CLICKED_GROUP,
                                        intptr_t(buffer)),
              3);
    // The name is cut to 117 bytes, 39 whole characters, so no character is split.
    EXPECT_EQ(std::string(buffer), longName.substr(0, 117));
}

TEST_F(FakeHostTest, LeftOutServicesAreMissingForThePlugin) {
    // Assigning a new host replaces the fixture's host, built without these three services.
    host = Make({"CListFrames/AddFrame", "YVPlugin/WorkPanelAddPage", "JABBER/GetStatus"});
    for (const char* name :
         {"CListFrames/AddFrame", "YVPlugin/WorkPanelAddPage", "JABBER/GetStatus"}) {
        EXPECT_FALSE(host->Link()->ServiceExists(name)) << name;
        // Calling a left-out service gives VOSTRY_SERVICE_NOTFOUND rather than running anything.
        EXPECT_EQ(Call(name), VOSTRY_SERVICE_NOTFOUND) << name;
    }
    EXPECT_TRUE(host->Link()->ServiceExists("CList/AddMainTabPage"));
    // Logged in follows the status, unless the test says otherwise.
    EXPECT_EQ(Call("Proto/TryLogin"), 0);
    host->GoOnline();
    EXPECT_EQ(Call("Proto/TryLogin"), 1);
    host->SetLoggedIn(false);
    EXPECT_EQ(Call("Proto/TryLogin"), 0);
}

}  // namespace

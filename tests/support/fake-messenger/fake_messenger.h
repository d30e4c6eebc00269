// An in-process messenger host for tests of plug-ins: the host core (services,
// events, contacts in SQLite, account, status) plus the window services of the
// host as a model without windows. It records every service call (the core's
// call log), keeps frames, tab pages, menus, pop-ups and work-panel pages as
// data, and lets a test drive the host: switch the status, click menu items
// and pop-ups, answer chat-room member requests.
//
// Optional services can be left out (Options::without) to test a plug-in on a
// host that lacks them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/messenger-host/host_core.h"

namespace test_support {

class FakeMessengerHost {
public:
    struct Options {
        std::filesystem::path profileDir;  // required: a temporary folder
        std::string protocol = "JABBER";
        // Services not offered, e.g. "CListFrames/AddFrame",
        // "YVPlugin/WorkPanelAddPage", "Skin/Windows/Dialog",
        // "JABBER/GetStatus".
        std::set<std::string> without;
        // Result of "Skin/Windows/Dialog" (0: not handled).
        intptr_t skinDialogResult = 0;
    };

    struct Frame {
        int id = 0;
        std::string name;
        VostryWindow window = nullptr;
        int align = 0;
        int height = 0;
        int flags = 0;
    };
    struct TabPage {
        std::string name;
        VostryWindow window = nullptr;
        std::string title;
    };
    enum class Menu { Main, Contact, Group };
    struct MenuItem {
        Menu menu = Menu::Main;
        std::string name;
        uint32_t position = 0;
        void* icon = nullptr;
        std::string service;
        std::string contactOwner;
    };
    struct Popup {
        VostryWindow window = nullptr;  // the host's pop-up window handle
        std::string title;
        std::string text;
        std::string label;
        int seconds = 0;
        VostryWindowProc windowProc = nullptr;
        void* pluginData = nullptr;
        bool open = true;
    };
    struct WorkPanelPage {
        std::string name;
        std::string caption;
        VostryWindow window = nullptr;
    };
    struct ChatRequest {
        std::string room;
        VostryWindow waitBox = nullptr;
    };

    explicit FakeMessengerHost(Options options);
    ~FakeMessengerHost();  // unloads a plug-in still loaded
    FakeMessengerHost(const FakeMessengerHost&) = delete;
    FakeMessengerHost& operator=(const FakeMessengerHost&) = delete;

    messenger_host::HostCore& Core() { return *core_; }
    PluginLink* Link() { return core_->Link(); }

    // Loads a plug-in library: GetPluginInfo, Load; FireModulesLoaded is a
    // separate step. False with the reason in `why`.
    bool LoadPlugin(const std::filesystem::path& file, std::string* why = nullptr);
    messenger_host::PluginModule* Plugin() { return plugin_.get(); }
    // Unload and dlclose; the plug-in's result, or 0 without one.
    int UnloadPlugin();

    // --- Driving the host ---------------------------------------------------
    void GoOnline() { core_->SetStatus(VOSTRY_STATUS_ONLINE); }
    void GoOffline() { core_->SetStatus(VOSTRY_STATUS_OFFLINE); }
    // Calls the item's service as the host does for a click; nullopt when no
    // item of that menu has the text.
    std::optional<intptr_t> ClickMenuItem(Menu menu, std::string_view name,
                                          VostryContact contact = 0);
    // The pop-up's window procedure with a click (WM_COMMAND, 0, 0).
    intptr_t ClickPopup(size_t index);
    // Lets a pop-up time out (closes it as the 60 s timer would).
    void ExpirePopup(size_t index);
    // The group the contact-list window reports for VOSTRY_CMD_CLICKED_GROUP:
    // id (or -1) and the text left in the buffer.
    void SetClickedGroup(int id, std::string bufferText = {});
    // Answers the oldest open "<protocol>/GetChatContactList" request: OK with
    // the reply text, or Cancel; false when none is open.
    bool AnswerChatRequest(std::optional<std::string> reply);
    // Whether "Proto/TryLogin" answers non-zero beyond the status (default:
    // online means logged in).
    void SetLoggedIn(std::optional<bool> loggedIn) { loggedIn_ = loggedIn; }

    // --- What the host holds ------------------------------------------------
    VostryWindow ContactListWindow() const;
    const std::vector<Frame>& Frames() const { return frames_; }
    const std::vector<TabPage>& TabPages() const { return tabs_; }
    std::optional<std::string> TabText(std::string_view name) const;
    std::vector<MenuItem> MenuItems(Menu menu) const;  // in menu order
    const std::vector<Popup>& Popups() const { return popups_; }
    const std::vector<WorkPanelPage>& WorkPanel() const { return workPanel_; }
    const std::vector<ChatRequest>& OpenChatRequests() const { return chatRequests_; }
    std::optional<MyDetails> LastMyDetails() const { return myDetails_; }
    std::vector<std::string> FilterTexts() const { return filters_; }
    int MainMenuShown() const { return mainMenuShown_; }
    int SkinSelected() const { return skinSelected_; }
    std::vector<VostryContact> MessageWindows() const { return messageWindows_; }

    // The core's call log.
    std::vector<messenger_host::ServiceCall> Calls() const { return core_->Calls(); }
    std::vector<std::string> CallNames() const;

private:
    void AddWindowServices();
    void ClosePopup(size_t index);
    bool Offered(const std::string& name) const { return !options_.without.count(name); }

    Options options_;
    std::unique_ptr<messenger_host::HostCore> core_;
    std::unique_ptr<messenger_host::PluginModule> plugin_;
    std::vector<Frame> frames_;
    int nextFrameId_ = 1;
    std::vector<TabPage> tabs_;
    std::map<std::string, std::string, std::less<>> tabTexts_;
    std::vector<MenuItem> menus_;
    std::vector<Popup> popups_;
    std::vector<std::unique_ptr<char>> popupWindows_;  // their handles' storage
    std::vector<WorkPanelPage> workPanel_;
    std::vector<ChatRequest> chatRequests_;
    std::optional<MyDetails> myDetails_;
    std::vector<std::string> filters_;
    std::vector<VostryContact> messageWindows_;
    int mainMenuShown_ = 0;
    int skinSelected_ = 0;
    int clickedGroup_ = -1;
    std::string clickedGroupText_;
    std::optional<bool> loggedIn_;
    char contactListWindow_ = 0;  // its address is the contact-list window handle
};

}  // namespace test_support

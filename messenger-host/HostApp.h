// The messenger host program Vostry: the contact list with its frames and tab
// pages, the work panel, the three menus, the status switch, pop-ups, the
// message-window stub and the own details, as the window services of the
// host; the host core answers the rest. It loads the plug-in, fires the
// modules-loaded event and, on exit, asks the plug-in ("Vostry/CheckExitApp"),
// unloads it and closes the library before the application ends.
#pragma once

#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/messenger-host/host_core.h"

class QAction;
class QComboBox;
class QMenu;
class QTabWidget;
class QTreeWidget;
class QVBoxLayout;

namespace messenger_host {

struct HostAppOptions {
    std::filesystem::path folder;      // program folder (Haskorn.ini, Glaverin.so, Skin/)
    std::filesystem::path plugin;      // the plug-in library
    std::filesystem::path profileDir;  // the host's profile (contacts.db, plug-in data)
    std::filesystem::path callLog;     // every service call, one line each; empty: none
    bool testMode = false;             // no automatic work-panel signal; boxes are logged
    QRect placement;  // the contact list's size and its frame's place on the screen; null: default
    bool demoMenu = false;  // the menu "演示": add a contact, poll now
};

// A plain-text pop-up in the screen's corner, for its time or until closed.
class Toast : public QWidget {
public:
    Toast(const PopupData& data, QWidget* parent = nullptr);
    std::string title, text, label;
    VostryWindowProc proc = nullptr;
    void* pluginData = nullptr;
    bool closed = false;
    std::function<void()> onClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class HostApp : public QObject {
public:
    explicit HostApp(HostAppOptions options);
    ~HostApp() override;

    // Creates the core, the host's services and windows, loads the plug-in
    // (GetPluginInfo, Load), fires the modules-loaded event and shows the
    // contact list. A missing or broken plug-in is logged; the host runs on.
    void Start();
    // "Vostry/CheckExitApp", Unload, dlclose, then the application quits.
    // Runs once.
    void Exit();

    HostCore& Core() { return *core_; }
    QMainWindow* ContactList() { return window_; }
    // A line of the call log (also used for the host's own events).
    void LogLine(const std::string& line);

    // --- Driving the host (test mode and the window's own controls) ---------
    // Switches the account's status as the status switch does (without
    // asking for an account); the switch shows the new status.
    void SetStatus(int status);
    // The work panel is ready: "YVPlugin/OnLoadCompleted" (0, 0).
    void SignalWorkPanel();
    // Chooses a menu item by its text: main menu (0, 0), contact menu
    // (contact, contact list), group menu (0, contact list) with `group` as the
    // clicked group; the main menu also takes the items of "演示". False when
    // there is no such item.
    bool ClickMenu(const std::string& menu, const std::string& text, VostryContact contact,
                   const std::string& group);
    bool HasMenuItem(const std::string& menu, const std::string& text) const;
    std::vector<Toast*> Toasts() const;
    bool ClickToast(size_t index);
    struct ChatRequest {
        int id = 0;
        std::string room;
        VostryWindow waitBox = nullptr;
    };
    std::vector<ChatRequest> ChatRequests() const { return chatRequests_; }
    // Answers a pending chat-room request: OK with the reply, or Cancel.
    bool AnswerChat(int id, bool ok, const std::string& reply);
    std::string TabTitles() const;
    // Brings the first tab whose title starts with `prefix` to the front.
    bool ShowTab(const std::string& prefix);
    std::string FrameNames() const;
    std::string WorkPanelPages() const;
    // Rebuilds the contact tree and the window's title (the account's nick
    // and login name) from the contact database.
    void RefreshContacts();
    // The account of the host's protocol, shown in the title at once.
    void SetAccount(const std::string& login, const std::string& password, const std::string& nick);
    // Adds a contact of the host's protocol; its handle.
    VostryContact AddContact(const std::string& jid, const std::string& nick,
                             const std::string& group);
    std::string CurrentTab() const;
    // Moves the host's clock on (the system's plus what was added), so that
    // the plug-in's waits (its five-minute mail poll) end that much sooner;
    // the wall time moves too unless `waitsOnly`.
    void MoveClockOn(std::chrono::seconds by, bool waitsOnly);

private:
    struct Frame {
        int id = 0;
        std::string name;
        QPointer<QWidget> window;
        QPointer<QWidget> box;
        int align = 0;
        int height = 0;
        int flags = 0;
        int contentHeight = 0;  // what its page needs to show whole; 0: not known
    };
    enum class MenuKind { Main, Contact, Group };
    struct MenuItem {
        MenuKind kind;
        std::string name, service, owner;
        uint32_t position = 0;
        int order = 0;
    };
    struct TabPage {
        std::string name;
        QPointer<QWidget> page;
        QPointer<QWidget> window;
    };
    struct WorkPage {
        std::string name;
        QPointer<QWidget> window;
    };

    // "Vostry/CheckExitApp", pop-ups closed, Unload, dlclose, the endpoint
    // closed; once.
    void Shutdown();
    void CreateWindows();
    void AddWindowServices();
    void AddService(const std::string& name, ServiceFn fn);
    void AddFrameServices();
    void AddListServices();
    void AddWorkPanelServices();
    void AddSkinServices();
    void AddPopupServices();
    void AddContactServices();
    void LoadSkin();
    void OpenEndpoint();
    void LayoutFrames();
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The height the contact list keeps beside frames that grow.
    static constexpr int kContactListMinimum = 160;
    // Follows the height that the page of a frame's window needs, so that a
    // frame at the top or bottom shows its page whole when the list has room.
    void WatchFrameContent(int id);
    Frame* FindFrame(std::string_view name);
    Frame* FindFrame(int id);
    void FillMenu(QMenu* menu, MenuKind kind, VostryContact contact, const std::string& group);
    void ChooseItem(const MenuItem& item, VostryContact contact, const std::string& group);
    void CloseToast(Toast* toast);
    void PlaceToasts();
    void ShowContactMenu(const QPoint& at);
    void ChangeStatus(int index);
    void AddDemoMenu();
    QAction* DemoAction(const std::string& text) const;
    void AskForContact();
    void ReleaseWindow(QWidget* window);

    HostAppOptions options_;
    std::unique_ptr<HostCore> core_;
    std::unique_ptr<PluginModule> plugin_;
    QPointer<QMainWindow> window_;
    QTreeWidget* contacts_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QTabWidget* workPanel_ = nullptr;
    QVBoxLayout* framesLayout_ = nullptr;
    QComboBox* status_ = nullptr;
    QLabel* details_ = nullptr;
    QMenu* mainMenu_ = nullptr;
    QMenu* demoMenu_ = nullptr;
    std::vector<Frame> frames_;
    int nextFrameId_ = 1;
    std::vector<MenuItem> menuItems_;
    std::vector<TabPage> tabPages_;
    std::vector<WorkPage> workPages_;
    std::vector<Toast*> toasts_;
    std::vector<ChatRequest> chatRequests_;
    int nextChatId_ = 1;
    std::string clickedGroup_;
    std::string filter_;
    std::map<int, std::unique_ptr<int>> icons_;
    void* skinLibrary_ = nullptr;
    intptr_t (*skinDefProc_)(void*, uintptr_t, uintptr_t, intptr_t) = nullptr;
    std::unique_ptr<class EndpointHolder> endpoint_;
    std::mutex logMutex_;
    std::ofstream log_;
    bool exited_ = false;
    // An exit asked for below a nested event loop waits for it (Exit).
    bool exitWaitStarted_ = false;
    bool exitRetryPending_ = false;
    QElapsedTimer exitWait_;
};

}  // namespace messenger_host

// The plug-in's application object and its outer shell: the settings and
// current user that every window reads, the window registry, the data manager,
// and the creation and removal of the main panel when the account goes online
// or offline.
//
// All of it lives on the host's user-interface thread; worker threads read the
// fields they need after they are set and never write them.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/messenger-host/plugin_link.h"
#include "plugin/core/TaxDataManager.h"

namespace vostry {

// One entry of the window registry: an open module window by its name. The
// window is not owned by the entry; a window that is gone reads as null.
struct TDialogInfo {
    int inUse = 1;
    std::string name;
    QPointer<QWidget> window;
};

// A window shown inside the host's work panel carries this mark (as its
// "context-help id", the dynamic property below).
inline constexpr int kWorkPanelMark = 999;
inline constexpr const char* kWorkPanelMarkProperty = "vostryHelpId";

struct TSoftInfo;

// The windows and handlers that the plug-in's other units provide. The module
// fills in what exists; a service whose handler is not set returns 0 and logs
// that it is not there yet.
struct AppParts {
    // A new main panel, a child of the contact list (may be null); the caller
    // owns it.
    std::function<QWidget*(QWidget* contactList)> createMainPanel;
    // A new home page (bureau side), without parent; the caller owns it.
    std::function<QWidget*()> createHomePage;
    // Hands a window to the host's work panel under a name.
    std::function<void(const std::string& name, QWidget* window)> addToWorkPanel;
    // The help centre (returns 1 when shown).
    std::function<int()> openHelpCentre;
    // Starts an item of the software list (program, web application or
    // module).
    std::function<void(const TSoftInfo& item)> runSoftware;
    // The capture dialog (parent may be null): 1 when it ended with OK.
    std::function<int(QWidget* parent)> screenCapture;
    // The send services of the bureau side: (wParam, lParam) as the host
    // passes them, result as returned to the host.
    std::function<intptr_t(uintptr_t, intptr_t)> sendNotices;
    std::function<intptr_t(uintptr_t, intptr_t)> sendHints;
    std::function<intptr_t(uintptr_t, intptr_t)> sendLaws;
};

class CVostryApp {
public:
    CVostryApp();
    ~CVostryApp();
    CVostryApp(const CVostryApp&) = delete;
    CVostryApp& operator=(const CVostryApp&) = delete;

    // Reads Config/Setting.ini and Config/Vostry.xml of the host's folder and
    // creates the data manager with the mail server name. False when no
    // options document can be made (nothing after the INI values changes).
    bool LoadConfig();

    // Deletes the data manager (the library's detach).
    void ExitInstance();
    // Back to the state before Load: data manager deleted, texts empty,
    // registry empty; the parts stay.
    void Reset();

    std::string m_strAppName;
    int m_bBureauMode = 0;
    std::string m_strSkin;
    std::string m_strServiceUrl;
    std::string m_strLoginName;
    std::string m_strPassword;
    std::string m_strUserName;
    std::string m_strOrgId;
    std::string m_strOrgName;
    std::string m_strDeptName;
    std::string m_strTaxBureauName;
    int m_nOrgTaxFlag = 0;
    std::string m_strMailAddress;
    std::string m_strUserDataDir;
    // The Setting.ini "version" value as read (the main panel updates it).
    std::string m_strVersion;

    std::vector<TDialogInfo> m_OpenWindows;
    std::unique_ptr<CTaxDataManager> m_pDataManager;
    // The main panel while one exists.
    QPointer<QWidget> m_pMainWnd;

    // Deployment values of Config/Vostry.xml (with the defaults of
    // VostryOptions.h when the file leaves them empty).
    std::string m_strMailServer;
    std::string m_strImDomain;
    std::string m_strMailDomain;
    std::string m_strServiceJid;
    std::string m_strHelpHost;
    std::string m_strLawHost;
    std::string m_strMapHost;

    // The "Vostry/SoftManager" service when the main panel created it
    // (destroyed by Unload).
    void* m_hSoftManagerService = nullptr;

    AppParts parts;
};

// The one application object.
CVostryApp& theApp();

// The one main panel and the one home page; the plug-in owns both.
extern QPointer<QWidget> g_pMainPanel;
extern QPointer<QWidget> g_pHomePage;

// --- The shell (called by the host through the plug-in's services) ------

// Removes a panel that exists, then creates the main panel as a child of the
// contact list and registers it with the host (frame, and the tab page on the
// enterprise side).
void CreateMainPanel();
// Closes every registered module window, empties the registry, destroys the
// main panel and takes it off the host, and empties the work panel.
void RemoveMainPanel();
// Adds the menu items of the own side.
void AddPluginMenus();
// Places a module window beside the contact list (width 0: its own width).
void PositionDialog(int height, int width, QWidget* dialog);
// The contact-list window ("CLUI/GetHwnd") when it is a widget of this
// process, else null (a host handle is never dereferenced otherwise).
QWidget* ContactListWidget();

// --- The plug-in's windows ------------------------------------------------
//
// Every window object of the plug-in is noted here when it is made, whatever
// opens it (the module openers, a page's links, windows a page opens itself,
// the software manager's browser). None may outlive the plug-in: once the host
// has closed the library, a window of its classes left alive would run code
// that is gone when the host closes it.

// Notes a window of the plug-in (null is ignored).
void NotePluginWindow(QWidget* window);
// Hides and deletes, at once, every noted window that still exists (children
// go with their parents; a deletion merely posted would run after the library
// is closed). The number of windows deleted.
int DestroyPluginWindows();

// --- Modal dialogs of the windows ----------------------------------------
//
// A module window's code runs its modal dialogs on its own stack, the window
// as the dialog's parent or as the code that waits for it. When the window is
// removed while one runs (offline, an account switch, the unload), the run is
// ended first and the dialog taken off the window, so that the window's
// deletion frees nothing the stack still holds; the code that ran it checks
// that its window still exists before it goes on.

// Runs the dialog modally for the window `owner` (null: none); its result.
// The owner counts as in use meanwhile. For a removed window (below) the
// dialog does not run: Rejected at once.
int RunModalFor(QWidget* owner, QDialog& dialog);

// True for a window that is gone for its user although its object still
// exists: removed while its code ran (deleted once that code has returned),
// a dialog whose modal run was ended by such a removal, or a widget inside
// either. Its page's further calls reach none of its code.
bool IsWindowRemoved(const QWidget* window);

// Marks a window's code as on the stack while it may run events (a page
// script's answer, a modal dialog, a look-up): a window removed meanwhile is
// hidden at once and deleted once the last such frame has returned.
class WindowInUse {
public:
    explicit WindowInUse(QWidget* window);
    ~WindowInUse();
    WindowInUse(const WindowInUse&) = delete;
    WindowInUse& operator=(const WindowInUse&) = delete;

private:
    QPointer<QWidget> window_;
    const QWidget* key_;
};
// Ends every modal run of the window or of a widget inside it: the dialogs
// run for it, and every modal dialog running inside it. The number ended.
int EndModalsOf(QWidget* window);

// --- The plug-in's exports (the module's entry points call these) -------
::PluginInfo* GetPluginInfo();
int Load(const ::PluginLink* link);
int Unload();

}  // namespace vostry

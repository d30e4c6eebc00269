// The module windows of the plug-in: their openers by keyword and by window
// name, and the registry of open module windows (at most one window per
// name; a window asked for again is shown instead of opened twice).
//
// Each module window kind is made by a factory registered under its window
// name by the unit that owns the window class. An opener whose window has no
// factory yet opens nothing, logs that, and returns 0.
//
// Host user-interface thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

namespace vostry {

// Window names of the registry.
namespace window_name {
inline constexpr const char* kNoticeList = "NoticeList";
inline constexpr const char* kNoticeView = "NoticeView";
inline constexpr const char* kArchivesTplList = "ArchivesTplList";
inline constexpr const char* kArchivesList = "ArchivesList";
inline constexpr const char* kArchivesView = "ArchivesView";
inline constexpr const char* kHintsList = "HintsList";
inline constexpr const char* kLawsList = "LawsList";
inline constexpr const char* kLawsView = "LawsView";
inline constexpr const char* kToolsWebView = "WebView_Tools";
inline constexpr const char* kLawDatabaseWebView = "WebView_Dict";
inline constexpr const char* kMapWebView = "WebView_Map";
inline constexpr const char* kOnlineHelp = "OnlineHelp";
inline constexpr const char* kSoftManager = "SoftManagerDlg";
}  // namespace window_name

// What an opener asks of a new window.
struct ModuleWindowRequest {
    std::string recordId;  // the view windows and the hint list for one record
    std::string url;       // web views: the address (see CWebView::Open)
    std::string caption;   // web views: the caption to start with
    int width = 0;         // web views: width and height (0: default height)
    int height = 0;
};

struct ModuleWindowFactory {
    // Creates the window object with its window (not yet shown) over `parent`
    // and does the request's set-up; null when it cannot be made. The window
    // is not owned by the registry: it deletes itself when it is closed
    // (Qt::WA_DeleteOnClose) or is deleted by RemoveMainPanel.
    std::function<QWidget*(QWidget* parent, const ModuleWindowRequest& request)> create;
    // Sets the record id of an open window of this kind (view windows, hint
    // list); unset for kinds without one.
    std::function<void(QWidget* window, const std::string& recordId)> setRecordId;
    // Re-queries an open window's data; unset: the HTML dialog's Refresh.
    std::function<void(QWidget* window)> refresh;
};

// Registers (or, with an empty create, removes) the factory of a window name.
void SetModuleWindowFactory(const std::string& windowName, ModuleWindowFactory factory);
// Removes every factory (Unload, tests), then installs the built-in ones
// again: the web views and the help centre.
void ResetModuleWindowFactories();

// --- The registry (the application object's m_OpenWindows) ----------------

// Appends the window under the name (an empty name or no window is ignored);
// with `panel`, marks it for the host's work panel and hands it there, else
// shows it normally and focuses it.
void RegisterModuleWindow(QWidget* window, const std::string& name, bool panel);
// The newest open window of that name (entries of closed windows are dropped
// on the way), brought forward: to the work panel when it carries the mark,
// else shown normally and focused. Null when none.
QWidget* FindModuleWindow(const std::string& name);
// "YVPlugin/WorkPanelAddPage" with the window when the host has it, else the
// window shown normally and focused.
void AddToWorkPanel(const std::string& name, QWidget* window);

// --- Openers: 1 when a window was opened or shown, 0 when none could be ----

int OpenNoticeListWindow();
int OpenNoticeViewWindow(const std::string& id);
int OpenArchivesTplListWindow();
int OpenArchivesListWindow();
int OpenArchivesViewWindow(const std::string& id);
int OpenHintsListWindow();
int OpenHintsListForRecord(const std::string& id);
int OpenLawsListWindow();
int OpenLawsViewWindow(const std::string& id);
int OpenToolsWebView();
int OpenLawDatabaseWebView();
int OpenMapWebView();
int OpenHelpCentreWindow();
// Customer-service chat: the contact "tax/vemmickjid" of Config/Vostry.xml,
// added when missing, in a host message window.
int OpenServiceChat();

// The module of a keyword ("Notices", "Archives", "TaxHints", "TaxLaws",
// "Tools", "LawsDist", "Map", "Service"; exact, case-sensitive). 0 for any
// other keyword, and for "Service" while the host reports no login.
int OpenModule(const std::string& keyword);

// The addresses of the web views. The map's user and password are
// percent-encoded (UTF-8); the address is never logged.
std::string ToolsPage();
std::string LawDatabaseUrl();
std::string MapUrl(const std::string& loginName, const std::string& password);

// The handler of the host service "Vostry/SoftManager": the software manager
// window over the main panel. Returns 0.
intptr_t SoftManagerService(uintptr_t wParam, intptr_t lParam);

// The publishing dialogs, run modally with the receivers preset; the
// dialog's result, or 0 while no such dialog is registered.
using PublishDialog = std::function<int(const std::string& receivers)>;
enum class PublishKind { Notice, Hints, Laws };
void SetPublishDialog(PublishKind kind, PublishDialog dialog);
int ShowNoticeNewDlg(const std::string& receivers);
int ShowHintsNewDlg(const std::string& receivers);
int ShowLawsNewDlg(const std::string& receivers);

}  // namespace vostry

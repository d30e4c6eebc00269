/*
 * Opens the module windows by keyword or by window name and keeps track of them in the application
 * object's m_OpenWindows. Each opener calls EnsureBuiltIns and then OpenWindow. If
 * FindModuleWindow finds a window of that name, it brings the window forward and may give it a new
 * record id and refresh it. Otherwise the name's factory creates a window, and
 * RegisterModuleWindow appends it and then shows it or hands it to the work panel. Factories and
 * publishing dialogs live in function-local static maps that other units fill through
 * SetModuleWindowFactory and SetPublishDialog. Web-view addresses are built from the configured
 * hosts, with built-in defaults.
 */
#include "plugin/panel/ModuleWindows.h"

#include <QSize>
#include <map>
#include <utility>

#include "platform/log/log.h"
#include "plugin/app/HostHelpers.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/Options.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/dialogs/OnlineHelp.h"
#include "plugin/dialogs/WebView.h"
#include "plugin/dialogs/YVHtmlDialog.h"

namespace vostry {

namespace {

constexpr const char* kWhere = "Vostry";

// The map is a function-local static, so it exists before its first use whatever the order of
// static initialisation across units.
std::map<std::string, ModuleWindowFactory>& Factories() {
    static std::map<std::string, ModuleWindowFactory> factories;
    return factories;
}

std::map<PublishKind, PublishDialog>& PublishDialogs() {
    static std::map<PublishKind, PublishDialog> dialogs;
    return dialogs;
}

// showNormal also restores a minimised window before it is raised and activated.
void ShowAndFocus(QWidget* window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
    window->setFocus();
}

bool HasWorkPanelMark(const QWidget* window) {
    return window->property(kWorkPanelMarkProperty).toInt() == kWorkPanelMark;
}

// A factory's refresh takes precedence. Without one, only a CYVHtmlDialog gets Refresh, and any
// other window is left as it is.
void RefreshWindow(const ModuleWindowFactory* factory, QWidget* window) {
    if (factory && factory->refresh) {
        factory->refresh(window);
    } else if (auto* dialog = dynamic_cast<CYVHtmlDialog*>(window)) {
        dialog->Refresh();
    }
}

// What an opener does with a window of that name that is open already (after
// the lookup has brought it forward).
enum class Reuse { Refresh, SetIdAndRefresh, Nothing };

// The opener pattern: show the open window, or make a new one by the name's
// factory and register it.
int OpenWindow(const char* name, bool panel, QWidget* parent, const ModuleWindowRequest& request,
               Reuse reuse) {
    // The factory is looked up before the window, because the reuse branch also needs its
    // setRecordId and refresh.
    const auto found = Factories().find(name);
    const ModuleWindowFactory* factory = found == Factories().end() ? nullptr : &found->second;
    // FindModuleWindow has already brought the window forward, so 1 is returned even with
    // Reuse::Nothing.
    if (QWidget* window = FindModuleWindow(name)) {
        if (reuse == Reuse::SetIdAndRefresh && factory && factory->setRecordId) {
            factory->setRecordId(window, request.recordId);
        }
        if (reuse != Reuse::Nothing) RefreshWindow(factory, window);
        return 1;
    }
    // With no factory, or one without create, nothing is registered and the opener reports 0.
    if (!factory || !factory->create) {
        platform::log::Warning(kWhere, std::string("the window ") + name + " is not available");
        return 0;
    }
    QWidget* window = factory->create(parent, request);
    if (!window) {
        platform::log::Warning(kWhere, std::string("the window ") + name + " could not be created");
        return 0;
    }
    // Registering also shows the window or hands it to the work panel, so the factory leaves it
    // hidden.
    RegisterModuleWindow(window, name, panel);
    return 1;
}

// Only recordId is set; the url stays empty and the sizes stay 0.
ModuleWindowRequest ForRecord(const std::string& id) {
    ModuleWindowRequest request;
    request.recordId = id;
    return request;
}

// A web view 700 pixels wide of the default height.
ModuleWindowRequest WebPage(std::string url, std::string caption = {}) {
    ModuleWindowRequest request;
    request.url = std::move(url);
    request.caption = std::move(caption);
    // The height stays 0, which means the default height.
    request.width = 700;
    return request;
}

// An empty configured host falls back; for example, an empty m_strLawHost gives
// options_default::kLawHost.
std::string HostOr(const std::string& configured, const char* fallback) {
    return configured.empty() ? std::string(fallback) : configured;
}

ModuleWindowFactory WebViewFactory() {
    ModuleWindowFactory factory;
    // Each of the three web-view names gets its own copy of this factory. It has no setRecordId or
    // refresh, and the web-view openers use Reuse::Nothing, so an open view is only brought
    // forward.
    factory.create = [](QWidget* parent, const ModuleWindowRequest& request) -> QWidget* {
        auto* view = new CWebView();
        // Passing the view's own flags keeps its window type; setParent without flags would reset
        // them and make the view a child widget.
        if (parent) view->setParent(parent, view->windowFlags());
        // The view deletes itself when closed. Its registry entry is then left with a null window,
        // which FindModuleWindow drops.
        view->setAttribute(Qt::WA_DeleteOnClose);
        if (!request.caption.empty()) view->setWindowTitle(QString::fromStdString(request.caption));
        view->Open(request.url, QSize(request.width, request.height));
        return view;
    };
    return factory;
}

// This runs again from ResetModuleWindowFactories after the maps are cleared, and it overwrites
// any entries of the same names.
void InstallBuiltInFactories() {
    Factories()[window_name::kToolsWebView] = WebViewFactory();
    Factories()[window_name::kLawDatabaseWebView] = WebViewFactory();
    Factories()[window_name::kMapWebView] = WebViewFactory();
    ModuleWindowFactory help;
    help.create = [](QWidget*, const ModuleWindowRequest&) -> QWidget* {
        auto* window = new COnlineHelp();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->Create();
        return window;
    };
    Factories()[window_name::kOnlineHelp] = std::move(help);
}

struct BuiltInFactories {
    BuiltInFactories() { InstallBuiltInFactories(); }
};

// The function-local static runs InstallBuiltInFactories once, on the first call; after that only
// ResetModuleWindowFactories installs them again.
void EnsureBuiltIns() { static BuiltInFactories once; }

int ShowPublishDialog(PublishKind kind, const std::string& receivers, const char* what) {
    const auto found = PublishDialogs().find(kind);
    if (found == PublishDialogs().end() || !found->second) {
        platform::log::Warning(
            kWhere, std::string("the publishing dialog for ") + what + " is not available");
        return 0;
    }
    return found->second(receivers);
}

}  // namespace

void SetModuleWindowFactory(const std::string& windowName, ModuleWindowFactory factory) {
    // Installing the built-ins first means a later first call cannot overwrite a factory
    // registered here under a built-in name.
    EnsureBuiltIns();
    if (factory.create) {
        Factories()[windowName] = std::move(factory);
    } else {
        Factories().erase(windowName);
    }
}

void ResetModuleWindowFactories() {
    // This spends the once-flag, so the built-ins are not installed a second time over
    // registrations made after the reset.
    EnsureBuiltIns();
    Factories().clear();
    PublishDialogs().clear();
    InstallBuiltInFactories();
}

void RegisterModuleWindow(QWidget* window, const std::string& name, bool panel) {
    if (name.empty() || !window) return;
    // The mark is tested after it is set, so a window whose factory set the mark itself also goes
    // to the work panel even when panel is false.
    if (panel) window->setProperty(kWorkPanelMarkProperty, kWorkPanelMark);
    TDialogInfo entry;
    entry.inUse = 1;
    entry.name = name;
    entry.window = window;
    theApp().m_OpenWindows.push_back(std::move(entry));
    if (HasWorkPanelMark(window)) {
        AddToWorkPanel(name, window);
    } else {
        ShowAndFocus(window);
    }
}

QWidget* FindModuleWindow(const std::string& name) {
    if (name.empty()) return nullptr;
    auto& windows = theApp().m_OpenWindows;
    QWidget* found = nullptr;
    // Walking backwards keeps erase from skipping entries and makes the first match the newest.
    // The scan goes on after a match so that every stale entry is dropped.
    for (std::size_t i = windows.size(); i-- > 0;) {
        if (!windows[i].window) {
            windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (!found && windows[i].name == name) found = windows[i].window;
    }
    if (!found) return nullptr;
    if (HasWorkPanelMark(found)) {
        AddToWorkPanel(name, found);
    } else {
        ShowAndFocus(found);
    }
    return found;
}

void AddToWorkPanel(const std::string& name, QWidget* window) {
    if (!window) return;
    // A host without this service gets the window shown normally instead.
    if (!host::Exists("YVPlugin/WorkPanelAddPage")) {
        ShowAndFocus(window);
        return;
    }
    // The caption is held in a local so that the pointer stored in page stays valid during the
    // call.
    const std::string caption = window->windowTitle().toStdString();
    WorkPanelPage page{};
    page.cbSize = sizeof(WorkPanelPage);
    page.name = name.c_str();
    page.reserved = 0;
    page.caption = caption.c_str();
    page.flags = 0;
    page.window = host::WindowHandle(window);
    host::Call("YVPlugin/WorkPanelAddPage", 0, reinterpret_cast<intptr_t>(&page));
}

// --- Openers ----------------------------------------------------------------

int OpenNoticeListWindow() {
    EnsureBuiltIns();
    // List windows open in the work panel (panel true), while view windows open on their own.
    return OpenWindow(window_name::kNoticeList, true, nullptr, {}, Reuse::Refresh);
}

int OpenNoticeViewWindow(const std::string& id) {
    EnsureBuiltIns();
    // A second view request gives the open view the new id and refreshes it, instead of opening
    // another window.
    return OpenWindow(window_name::kNoticeView, false, nullptr, ForRecord(id),
                      Reuse::SetIdAndRefresh);
}

int OpenArchivesTplListWindow() {
    EnsureBuiltIns();
    return OpenWindow(window_name::kArchivesTplList, false, nullptr, {}, Reuse::Refresh);
}

int OpenArchivesListWindow() {
    EnsureBuiltIns();
    return OpenWindow(window_name::kArchivesList, true, nullptr, {}, Reuse::Refresh);
}

int OpenArchivesViewWindow(const std::string& id) {
    EnsureBuiltIns();
    return OpenWindow(window_name::kArchivesView, false, nullptr, ForRecord(id),
                      Reuse::SetIdAndRefresh);
}

int OpenHintsListWindow() {
    EnsureBuiltIns();
    return OpenWindow(window_name::kHintsList, true, nullptr, {}, Reuse::Refresh);
}

int OpenHintsListForRecord(const std::string& id) {
    EnsureBuiltIns();
    // This shares the name kHintsList with the plain list, so it reuses that window, even one in
    // the work panel. A new window opened here stays outside the panel.
    return OpenWindow(window_name::kHintsList, false, nullptr, ForRecord(id),
                      Reuse::SetIdAndRefresh);
}

int OpenLawsListWindow() {
    EnsureBuiltIns();
    return OpenWindow(window_name::kLawsList, true, nullptr, {}, Reuse::Refresh);
}

int OpenLawsViewWindow(const std::string& id) {
    EnsureBuiltIns();
    return OpenWindow(window_name::kLawsView, false, nullptr, ForRecord(id),
                      Reuse::SetIdAndRefresh);
}

std::string ToolsPage() { return "Tools/TaxTools/index.html"; }

std::string LawDatabaseUrl() {
    return "http://" + HostOr(theApp().m_strLawHost, options_default::kLawHost) + "/fgk/";
}

std::string MapUrl(const std::string& loginName, const std::string& password) {
    std::string host = HostOr(theApp().m_strMapHost, options_default::kMapHost);
    // The map service listens on 8080 unless the configured host names a port.
    if (host.find(':') == std::string::npos) host += ":8080";
    return "http://" + host + "/taxdemo/map/auth.jsp?user=" + URLEncode(loginName) +
           "&pass=" + URLEncode(password);
}

int OpenToolsWebView() {
    EnsureBuiltIns();
    return OpenWindow(window_name::kToolsWebView, true, nullptr, WebPage(ToolsPage(), "财税工具"),
                      Reuse::Nothing);
}

int OpenLawDatabaseWebView() {
    EnsureBuiltIns();
    return OpenWindow(window_name::kLawDatabaseWebView, false, nullptr, WebPage(LawDatabaseUrl()),
                      Reuse::Nothing);
}

int OpenMapWebView() {
    EnsureBuiltIns();
    const CVostryApp& app = theApp();
    // The login name and password are read when the window opens. A map window that is already
    // open keeps its old address because of Reuse::Nothing.
    return OpenWindow(window_name::kMapWebView, false, nullptr,
                      WebPage(MapUrl(app.m_strLoginName, app.m_strPassword)), Reuse::Nothing);
}

int OpenHelpCentreWindow() {
    EnsureBuiltIns();
    // Found, the lookup has focused it already.
    return OpenWindow(window_name::kOnlineHelp, false, nullptr, {}, Reuse::Nothing);
}

int OpenServiceChat() {
    COptions options;
    // A missing or unreadable configuration returns 0 before any contact lookup.
    if (!options.Load(GetHostDir() + "/Config/Vostry.xml")) return 0;
    std::string jid = options.GetString("tax/vemmickjid", "");
    if (jid.empty()) jid = options_default::kServiceJid;
    // The options are closed before the host calls below.
    options.Close();
    const ContactHandle contact = FindOrAddContact(jid, ActiveModuleName(), "在线客服");
    if (!contact) {
        platform::log::Warning(kWhere, "the customer-service contact could not be found or added");
        return 0;
    }
    // The contact handle goes to the host as wParam.
    host::Call("SRMsg/SendCommand", static_cast<uintptr_t>(contact), 0);
    return 1;
}

int OpenModule(const std::string& keyword) {
    if (keyword == "Notices") return OpenNoticeListWindow();
    if (keyword == "Archives") {
        // Bureau mode opens the archive list; the enterprise side opens the template list.
        return theApp().m_bBureauMode ? OpenArchivesListWindow() : OpenArchivesTplListWindow();
    }
    if (keyword == "TaxHints") return OpenHintsListWindow();
    if (keyword == "TaxLaws") return OpenLawsListWindow();
    if (keyword == "Tools") return OpenToolsWebView();
    if (keyword == "LawsDist") return OpenLawDatabaseWebView();
    if (keyword == "Map") return OpenMapWebView();
    if (keyword == "Service") {
        const intptr_t loggedIn = host::Call("Proto/TryLogin", 0, 0);
        // Both 0 and VOSTRY_SERVICE_NOTFOUND mean no chat, and any other value counts as logged
        // in.
        if (loggedIn == 0 || loggedIn == VOSTRY_SERVICE_NOTFOUND) return 0;
        return OpenServiceChat();
    }
    return 0;
}

intptr_t SoftManagerService(uintptr_t, intptr_t) {
    EnsureBuiltIns();
    // The main panel becomes the parent and is null when there is none. The opener's result is
    // dropped, so the service always returns 0.
    OpenWindow(window_name::kSoftManager, false, g_pMainPanel.data(), {}, Reuse::Refresh);
    return 0;
}

void SetPublishDialog(PublishKind kind, PublishDialog dialog) {
    // An empty dialog removes the kind, so its Show function then logs a warning and returns 0.
    if (dialog) {
        PublishDialogs()[kind] = std::move(dialog);
    } else {
        PublishDialogs().erase(kind);
    }
}

int ShowNoticeNewDlg(const std::string& receivers) {
    return ShowPublishDialog(PublishKind::Notice, receivers, "notices");
}

int ShowHintsNewDlg(const std::string& receivers) {
    return ShowPublishDialog(PublishKind::Hints, receivers, "tax hints");
}

int ShowLawsNewDlg(const std::string& receivers) {
    return ShowPublishDialog(PublishKind::Laws, receivers, "law items");
}

}  // namespace vostry

// The plug-in's outer shell: its exports, the services it offers the host,
// the menus, and the main panel's creation and removal.
#include <dlfcn.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/HostHelpers.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"

namespace vostry {

namespace {

constexpr const char* kWhere = "Vostry";
constexpr const char* kPanelName = "Vostry";

const PluginLink* g_link = nullptr;
VostryHandle g_hookModulesLoaded = nullptr;
std::array<VostryHandle, 9> g_services{};

// A service whose window or handler does not exist yet answers 0.
intptr_t Missing(const char* what) {
    platform::log::Warning(kWhere, std::string(what) + " is not available in this build");
    return 0;
}

template <class Fn>
intptr_t CallPart(const Fn& fn, const char* what, uintptr_t wParam, intptr_t lParam) {
    if (!fn) return Missing(what);
    return fn(wParam, lParam);
}

std::string TextArg(uintptr_t value) {
    const char* text = reinterpret_cast<const char*>(value);
    return text ? std::string(text) : std::string();
}

// A modal run under way: the dialog, and the window whose code waits for it.
struct ModalRun {
    QPointer<QDialog> dialog;
    QPointer<QWidget> owner;
    // Ended by the removal of its window; its run may still be unwinding.
    bool ended = false;
};

std::vector<ModalRun>& ModalRuns() {
    static std::vector<ModalRun> runs;
    return runs;
}

// Kept beside the windows, not on them: a property set on a window is an
// event that its skin would be offered.
std::map<const QWidget*, int>& InUseCounts() {
    static std::map<const QWidget*, int> counts;
    return counts;
}

// Removed windows whose deletion waits for their code to return.
std::vector<QPointer<QWidget>>& RemovedWindows() {
    static std::vector<QPointer<QWidget>> removed;
    return removed;
}

bool IsRemoved(const QWidget* window) {
    return std::any_of(RemovedWindows().begin(), RemovedWindows().end(),
                       [window](const QPointer<QWidget>& w) { return w.data() == window; });
}

// Windows whose deletion waited for their code to return.
int g_windowsDeferred = 0;

int InUseCount(const QWidget* window) {
    const auto found = InUseCounts().find(window);
    return found == InUseCounts().end() ? 0 : found->second;
}

// The window's code, or that of a widget inside it, is on the stack.
bool InUse(const QWidget* window) {
    if (InUseCount(window) > 0) return true;
    for (const QWidget* child : window->findChildren<QWidget*>())
        if (InUseCount(child) > 0) return true;
    return false;
}

// A dialog whose modal run is under way (ended or not): the code that runs
// it owns it, often on its stack.
bool InModalRun(const QWidget* window) {
    return std::any_of(ModalRuns().begin(), ModalRuns().end(),
                       [window](const ModalRun& run) { return run.dialog.data() == window; });
}

void DestroyWindow(QWidget* window) {
    if (!window) return;
    EndModalsOf(window);
    window->hide();
    if (InModalRun(window)) return;
    if (InUse(window)) {
        // Deleted once its code has returned (WindowInUse).
        std::erase_if(RemovedWindows(), [](const QPointer<QWidget>& w) { return w.isNull(); });
        RemovedWindows().emplace_back(window);
        ++g_windowsDeferred;
        return;
    }
    delete window;
}

bool IsInside(const QWidget* widget, const QWidget* window) {
    return widget && (widget == window || window->isAncestorOf(widget));
}

// A running modal dialog is ended and taken off its parent, so that deleting
// the parent does not free it under its run (it may live on a stack).
void EndModal(QDialog* dialog) {
    if (!dialog) return;
    if (dialog->parentWidget()) dialog->setParent(nullptr, dialog->windowFlags());
    // done(), not reject(): a dialog that refuses to close while it sends is
    // closed all the same; its worker reports to no window then.
    if (dialog->isVisible()) dialog->done(QDialog::Rejected);
}

// Modal runs ended since the count was last set to 0.
int g_modalsEnded = 0;

// The plug-in's code stays mapped once a modal dialog ran at its unload: the
// frames of its run return into it after the host has closed the library.
void KeepLibraryMapped() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&KeepLibraryMapped), &info) || !info.dli_fname)
        return;
    if (::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
        platform::log::Info(kWhere,
                            "a modal dialog was running at the unload: the plug-in's code "
                            "stays loaded until the program ends");
}

std::vector<QPointer<QWidget>>& PluginWindows() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

// --- Services ---------------------------------------------------------------

intptr_t OnlineHelpService(VostryWParam, VostryLParam) {
    auto& fn = theApp().parts.openHelpCentre;
    if (!fn) return Missing("the help centre");
    fn();
    return 0;
}

intptr_t CheckExitAppService(VostryWParam, VostryLParam) {
    RemoveTempContacts(ActiveModuleName());
    return 1;
}

intptr_t ScreenCaptureService(VostryWParam, VostryLParam) {
    auto& fn = theApp().parts.screenCapture;
    if (!fn) return Missing("the screen capture");
    return fn(nullptr);
}

intptr_t GetHandleByJidService(VostryWParam wParam, VostryLParam lParam) {
    const std::string jid = TextArg(wParam);
    const std::string nickAndGroup = TextArg(static_cast<uintptr_t>(lParam));
    return FindOrAddContact(jid, ActiveModuleName(), nickAndGroup);
}

intptr_t OnlineChangedService(VostryWParam, VostryLParam lParam) {
    if (lParam == 0 && theApp().m_bBureauMode)
        RemoveMainPanel();
    else
        CreateMainPanel();
    return 0;
}

intptr_t LoadCompletedService(VostryWParam, VostryLParam) {
    CVostryApp& app = theApp();
    if (!app.m_bBureauMode) return 0;
    if (!app.parts.createHomePage) return Missing("the home page");
    DestroyWindow(g_pHomePage.data());
    QWidget* page = app.parts.createHomePage();
    g_pHomePage = page;
    if (!page) return 0;
    page->setProperty(kWorkPanelMarkProperty, kWorkPanelMark);
    if (app.parts.addToWorkPanel) {
        app.parts.addToWorkPanel("__HOME__", page);
    } else {
        page->show();
        page->activateWindow();
    }
    return 0;
}

intptr_t SendNoticesService(VostryWParam wParam, VostryLParam lParam) {
    return CallPart(theApp().parts.sendNotices, "sending notices", wParam, lParam);
}
intptr_t SendHintsService(VostryWParam wParam, VostryLParam lParam) {
    return CallPart(theApp().parts.sendHints, "sending tax hints", wParam, lParam);
}
intptr_t SendLawsService(VostryWParam wParam, VostryLParam lParam) {
    return CallPart(theApp().parts.sendLaws, "sending law items", wParam, lParam);
}

struct ServiceEntry {
    const char* name;
    VostryServiceProc proc;
};
constexpr std::array<ServiceEntry, 9> kServices{{
    {"Vostry/OnlineHelp", OnlineHelpService},
    {"Vostry/CheckExitApp", CheckExitAppService},
    {"Vostry/ScreenCapture", ScreenCaptureService},
    {"Vostry/GetHandleByJid", GetHandleByJidService},
    {"Proto/OnlineChanged", OnlineChangedService},
    {"YVPlugin/OnLoadCompleted", LoadCompletedService},
    {"Vostry/SendNotices", SendNoticesService},
    {"Vostry/SendHints", SendHintsService},
    {"Vostry/SendLaws", SendLawsService},
}};

int ModulesLoadedHook(VostryWParam, VostryLParam) {
    CVostryApp& app = theApp();
    if (app.m_pDataManager) {
        AddPluginMenus();
        return 0;
    }
    if (!app.LoadConfig()) {
        platform::ui::MessageBoxRequest box;
        box.caption = "错误";
        box.icon = platform::ui::Icon::Error;
        box.text = "应用程序初始化发生错误,可能是未指定必须参数或参数错误.";
        platform::ui::Boxes().Show(box);
        return 0;
    }
    AddPluginMenus();
    return 0;
}

}  // namespace

// --- Exports ----------------------------------------------------------------

::PluginInfo* GetPluginInfo() {
    static ::PluginInfo info{};
    info.cbSize = sizeof(::PluginInfo);
    info.shortName = "Vostry业务端";
    info.version = 0x01000000;
    info.description = "税务与企业办税业务端.";
    info.author = "Fennimar developers";
    info.authorEmail = "vostry@fennimar.invalid";
    info.copyright = "Copyright (C) Fennimar developers";
    info.homepage = "https://fennimar.invalid/vostry";
    info.flags = 0;
    info.replacesDefaultModule = 0;
    return &info;
}

int Load(const ::PluginLink* link) {
    g_link = link;
    host::SetLink(link);
    if (!link) return 0;
    if (link->HookEvent)
        g_hookModulesLoaded = link->HookEvent(VOSTRY_EVENT_MODULES_LOADED, ModulesLoadedHook);
    for (std::size_t i = 0; i < kServices.size(); ++i) {
        g_services[i] = link->CreateServiceFunction
                            ? link->CreateServiceFunction(kServices[i].name, kServices[i].proc)
                            : nullptr;
        if (!g_services[i])
            platform::log::Warning(
                kWhere, std::string("the host refused the service ") + kServices[i].name);
    }
    return 0;
}

int Unload() {
    CVostryApp& app = theApp();
    g_modalsEnded = 0;
    g_windowsDeferred = 0;
    if (g_link) {
        if (g_hookModulesLoaded && g_link->UnhookEvent) g_link->UnhookEvent(g_hookModulesLoaded);
        for (VostryHandle& service : g_services) {
            if (service && g_link->DestroyServiceFunction) g_link->DestroyServiceFunction(service);
            service = nullptr;
        }
        if (app.m_hSoftManagerService && g_link->DestroyServiceFunction)
            g_link->DestroyServiceFunction(app.m_hSoftManagerService);
    }
    g_hookModulesLoaded = nullptr;
    app.m_hSoftManagerService = nullptr;
    // Nothing of the plug-in may outlive it: its module windows, the main
    // panel (which ends its threads) and the home page go, and the host is
    // told to forget them.
    if (g_pMainPanel || !app.m_OpenWindows.empty()) RemoveMainPanel();
    DestroyWindow(g_pHomePage.data());
    g_pHomePage = nullptr;
    // Whatever else is open: link windows, windows the pages opened, the
    // software manager's browser.
    if (const int left = DestroyPluginWindows(); left > 0)
        platform::log::Info(kWhere, std::to_string(left) +
                                        " window(s) of the plug-in were still "
                                        "open at its unload and are closed");
    // Unloaded from within a modal run of the plug-in's own: its frames are
    // still on the stack.
    if (g_modalsEnded > 0 || g_windowsDeferred > 0 || !ModalRuns().empty()) KeepLibraryMapped();
    app.Reset();
    host::SetLink(nullptr);
    g_link = nullptr;
    return 0;
}

// --- The plug-in's windows --------------------------------------------------

void NotePluginWindow(QWidget* window) {
    if (!window) return;
    auto& windows = PluginWindows();
    std::erase_if(windows, [](const QPointer<QWidget>& noted) { return noted.isNull(); });
    windows.emplace_back(window);
}

int DestroyPluginWindows() {
    int destroyed = 0;
    // Taken out first: a window's destruction may close others, or note one.
    while (!PluginWindows().empty()) {
        std::vector<QPointer<QWidget>> windows = std::move(PluginWindows());
        PluginWindows().clear();
        // Newest first: a window opened over another goes before it.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if (it->isNull()) continue;
            DestroyWindow(it->data());
            ++destroyed;
        }
    }
    return destroyed;
}

// --- Modal dialogs of the windows -------------------------------------------

WindowInUse::WindowInUse(QWidget* window) : window_(window), key_(window) {
    if (window) ++InUseCounts()[window];
}

WindowInUse::~WindowInUse() {
    if (!key_) return;
    // Counted down even for a window deleted meanwhile (its address may be
    // taken again).
    if (--InUseCounts()[key_] <= 0) InUseCounts().erase(key_);
    if (!window_) return;
    // A removed window (this one or one it lies in) goes once none of its code
    // is on the stack; the deletion is posted, for the frames below this one.
    for (QWidget* w = window_; w; w = w->parentWidget()) {
        if (!IsRemoved(w)) continue;
        if (!InUse(w)) w->deleteLater();
        break;
    }
}

bool IsWindowRemoved(const QWidget* window) {
    for (const QWidget* w = window; w; w = w->parentWidget()) {
        if (IsRemoved(w)) return true;
        if (std::any_of(ModalRuns().begin(), ModalRuns().end(),
                        [w](const ModalRun& run) { return run.ended && run.dialog.data() == w; }))
            return true;
    }
    return false;
}

int RunModalFor(QWidget* owner, QDialog& dialog) {
    // Nothing would ever end a dialog run for a window that is gone: its
    // removal has come and gone.
    if (IsWindowRemoved(owner) || IsWindowRemoved(dialog.parentWidget())) {
        platform::log::Info(kWhere, "a modal dialog for a removed window is not run");
        return QDialog::Rejected;
    }
    const WindowInUse inUse(owner);
    ModalRuns().push_back({QPointer<QDialog>(&dialog), QPointer<QWidget>(owner)});
    const int result = dialog.exec();
    std::erase_if(ModalRuns(), [&dialog](const ModalRun& run) {
        return run.dialog.isNull() || run.dialog.data() == &dialog;
    });
    return result;
}

int EndModalsOf(QWidget* window) {
    if (!window) return 0;
    // Looked at before any is ended: ending one takes it off its parent.
    std::vector<QPointer<QDialog>> ending;
    for (const ModalRun& run : ModalRuns())
        if (run.dialog && (IsInside(run.owner, window) || IsInside(run.dialog, window)))
            ending.emplace_back(run.dialog);
    for (QDialog* dialog : window->findChildren<QDialog*>())
        if (dialog->isVisible() && dialog->testAttribute(Qt::WA_ShowModal))
            ending.emplace_back(dialog);
    int ended = 0;
    // Newest first: a dialog opened over another ends before it.
    for (auto it = ending.rbegin(); it != ending.rend(); ++it) {
        if (it->isNull()) continue;
        for (ModalRun& run : ModalRuns())
            if (run.dialog == *it) run.ended = true;
        EndModal(it->data());
        ++ended;
    }
    g_modalsEnded += ended;
    return ended;
}

// --- Menus and the main panel -----------------------------------------------

void AddPluginMenus() {
    CVostryApp& app = theApp();
    if (!app.m_bBureauMode) {
        CListMenuItem item{};
        item.cbSize = sizeof item;
        item.name = "帮助中心";
        item.position = 2000080000u;
        item.icon = reinterpret_cast<void*>(host::Call("Skin/Icons/Load", 220, 0));
        if (reinterpret_cast<intptr_t>(item.icon) == VOSTRY_SERVICE_NOTFOUND) item.icon = nullptr;
        item.service = "Vostry/OnlineHelp";
        host::Call("CList/AddMainMenuItem", 0, reinterpret_cast<intptr_t>(&item));
        return;
    }
    struct SendItem {
        const char* text;
        uint32_t position;
        const char* service;
    };
    static constexpr SendItem kItems[] = {
        {"发送通知公告", 0x88CD754Fu, "Vostry/SendNotices"},
        {"发送涉税提醒", 0x88CD7550u, "Vostry/SendHints"},
        {"发送税法消息", 0x88CD7551u, "Vostry/SendLaws"},
    };
    for (const SendItem& send : kItems) {
        CListMenuItem item{};
        item.cbSize = sizeof item;
        item.name = send.text;
        item.position = send.position;
        item.service = send.service;
        host::Call("CList/AddContactMenuItem", 0, reinterpret_cast<intptr_t>(&item));
        GroupMenuParam group{0, 0};
        host::Call("CList/AddSubGroupMenuItem", reinterpret_cast<uintptr_t>(&group),
                   reinterpret_cast<intptr_t>(&item));
    }
}

QWidget* ContactListWidget() {
    const intptr_t handle = host::Call("CLUI/GetHwnd", 0, 0);
    if (handle == 0 || handle == VOSTRY_SERVICE_NOTFOUND || !qApp) return nullptr;
    for (QWidget* widget : QApplication::allWidgets())
        if (reinterpret_cast<intptr_t>(widget) == handle) return widget;
    return nullptr;
}

void CreateMainPanel() {
    CVostryApp& app = theApp();
    RemoveMainPanel();
    QWidget* contactList = ContactListWidget();
    QWidget* panel = nullptr;
    if (app.parts.createMainPanel) {
        panel = app.parts.createMainPanel(contactList);
    } else {
        Missing("the main panel's page");
        panel = new QWidget(contactList);
    }
    if (!panel) {
        platform::log::Error(kWhere, "the main panel could not be created");
        return;
    }
    panel->setObjectName(kPanelName);
    g_pMainPanel = panel;
    app.m_pMainWnd = panel;

    if (host::Exists("CListFrames/AddFrame")) {
        CListFrame frame{};
        frame.cbSize = sizeof frame;
        frame.window = host::WindowHandle(panel);
        frame.icon = nullptr;
        frame.align = app.m_bBureauMode ? VOSTRY_FRAME_ALIGN_TOP : VOSTRY_FRAME_ALIGN_CLIENT;
        frame.height = app.m_bBureauMode ? 300 : 0;
        frame.flags = app.m_bBureauMode ? 35 : 34;
        frame.name = kPanelName;
        frame.tbName = nullptr;
        frame.reserved = 11;
        host::Call("CListFrames/AddFrame", reinterpret_cast<uintptr_t>(&frame), 0);
    } else if (app.m_bBureauMode) {
        panel->show();
    } else {
        panel->hide();
    }
    if (!app.m_bBureauMode) {
        CListTabPage tab{};
        tab.cbSize = sizeof tab;
        tab.name = kPanelName;
        tab.window = nullptr;
        tab.title = "办税业务";
        tab.tooltip = "";
        tab.flags = 0;
        host::Call("CList/AddMainTabPage", reinterpret_cast<uintptr_t>(&tab), 0);
    }
}

void RemoveMainPanel() {
    CVostryApp& app = theApp();
    // Taken out first: a window's destruction may look at the registry.
    std::vector<TDialogInfo> windows = std::move(app.m_OpenWindows);
    app.m_OpenWindows.clear();
    for (TDialogInfo& entry : windows) {
        if (!entry.window) continue;
        // A modal dialog the window runs ends first (DestroyWindow).
        EndModalsOf(entry.window.data());
        if (!entry.window) continue;
        entry.window->showMinimized();
        DestroyWindow(entry.window.data());
    }
    app.m_pMainWnd = nullptr;
    if (g_pMainPanel) {
        DestroyWindow(g_pMainPanel.data());
        g_pMainPanel = nullptr;
        host::Call("CListFrames/RemoveFrame", 0, reinterpret_cast<intptr_t>(kPanelName));
        if (!app.m_bBureauMode)
            host::Call("CList/RemoveMainTabPage", 0, reinterpret_cast<intptr_t>(kPanelName));
    }
    if (host::Exists("YVPlugin/WorkPanelRemoveAll"))
        host::Call("YVPlugin/WorkPanelRemoveAll", 0, 0);
}

namespace {

// How far a window's frame reaches beyond its client area: the window's own
// once it is shown; before that, the decorated contact list's (one window
// manager draws both); none for a frameless (or skinned) window or a child.
QMargins WindowFrame(const QWidget* dialog, const QWidget* list) {
    auto margins = [](const QWidget* w) {
        const QRect frame = w->frameGeometry();
        const QRect client = w->geometry();
        return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                        frame.right() - client.right(), frame.bottom() - client.bottom());
    };
    // Polished first, as showing it would: a skin that draws the window's frame
    // itself takes the window manager's frame away then.
    dialog->ensurePolished();
    if (!dialog->isWindow() || dialog->windowFlags().testFlag(Qt::FramelessWindowHint)) return {};
    if (dialog->isVisible()) return margins(dialog);
    if (list->isWindow() && list->isVisible() &&
        !list->windowFlags().testFlag(Qt::FramelessWindowHint))
        return margins(list);
    return {};
}

}  // namespace

void PositionDialog(int height, int width, QWidget* dialog) {
    if (!dialog) return;
    QWidget* list = ContactListWidget();
    if (!list) return;
    // The rectangles here are whole windows, frames included, as the window
    // system places them; the dialog's client area is set inside its frame.
    const QMargins frame = WindowFrame(dialog, list);
    if (width == 0) width = dialog->width() + frame.left() + frame.right();
    const QScreen* screen = list->screen() ? list->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The work area: the screen less its panels, in screen coordinates.
    const QRect area = screen->availableGeometry();
    const QRect rect = list->frameGeometry().translated(-area.topLeft());
    const int W = area.width();
    const int H = area.height();
    // No larger than the work area, so that the rules below keep the whole
    // window on it.
    int top = 0;
    int left = 0;
    if (theApp().m_bBureauMode) {
        if (height == 0) height = rect.height() - 100;
        height = std::min(height, H);
        width = std::min(width, W);
        top = (H - height) / 2;
        left = (W - width) / 2;
    } else {
        height = std::min(rect.height(), H);
        width = std::min(width, W);
        top = rect.top();
        const int listLeft = rect.left();
        const int listRight = rect.left() + rect.width();
        if (W - listRight < listLeft)
            left = width < listLeft ? listLeft - width : 0;
        else
            left = width < W - listRight ? listRight : W - width;
        if (height >= H - top) top = H - height;
    }
    if (top < 0) top = 0;
    const QRect window(area.left() + left, area.top() + top, width, height);
    dialog->setGeometry(window.marginsRemoved(frame));
    dialog->update();
}

}  // namespace vostry

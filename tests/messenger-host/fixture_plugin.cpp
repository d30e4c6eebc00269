// A small plug-in for the host program's tests: it uses the window services
// the way a plug-in does and reports what it sees by calling services the
// host does not have ("Fixture/..."), which the host's call log records with
// their arguments.
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QWebEngineView>
#include <QWidget>
#include <cstring>

#include "platform/messenger-host/plugin_link.h"
#include "platform/ui/messagebox.h"

namespace {

// Set by Load and read by Call and every handler, so the host has to call Load before any service
// or event of this plug-in runs.
PluginLink* g_link = nullptr;
VostryHandle g_hook = nullptr;
// One handle for each CreateServiceFunction call in Load, in the same order (0 to 9); Unload
// destroys each one that is not null.
VostryHandle g_services[10] = {};
// Created at most once, by ShowPage, with no parent; Unload deletes it, and its dialog and web
// views go with it as Qt children.
QWidget* g_page = nullptr;
// Exists only while the account is online; OnlineChanged creates it under the contact-list window
// and RemovePanel deletes it.
QWidget* g_panel = nullptr;
QWidget* g_home = nullptr;
// Static because GetPluginInfo returns its address, which the host reads after that call has
// returned.
PluginInfo g_info{};

// Services named "Fixture/..." have no handler in the host, so calling them only puts the name and
// its w and l values into the host's call log.
intptr_t Call(const char* name, VostryWParam w = 0, VostryLParam l = 0) {
    return g_link->CallService(name, w, l);
}

// Both messages read the pop-up's data back through PopUp/GetPluginData and report the int it
// points to, or -1 if there is none, so the test can match a click and its later free to the same
// pop-up. A click also asks the host to close the pop-up.
intptr_t PopupProc(VostryWindow window, uint32_t message, VostryWParam, VostryLParam) {
    if (message == VOSTRY_WM_COMMAND) {
        auto* data = reinterpret_cast<int*>(
            Call("PopUp/GetPluginData", reinterpret_cast<VostryWParam>(window)));
        Call("Fixture/Clicked", data ? *data : -1);
        g_link->SendMessage(window, VOSTRY_WM_POPUP_CLOSE, 0, 0);
        return 1;
    }
    if (message == VOSTRY_WM_POPUP_FREEDATA) {
        auto* data = reinterpret_cast<int*>(
            Call("PopUp/GetPluginData", reinterpret_cast<VostryWParam>(window)));
        Call("Fixture/Freed", data ? *data : -1);
        return 0;
    }
    return 0;
}

// Greet hands these out in turn: the first pop-up gets 7, the second 8, the third 9, and the
// fourth 7 again.
int g_popupData[3] = {7, 8, 9};
int g_popups = 0;

// Reports l=1 only when list equals the handle that CLUI/GetHwnd returns, so the main menu's (0,
// 0) logs l=0 and the contact menu logs l=1.
intptr_t Greet(VostryWParam contact, VostryLParam list) {
    Call("Fixture/Greeted", contact, list == Call("CLUI/GetHwnd") ? 1 : 0);
    PopupData popup{};
    // A title that is not markup, and a label that fills its buffer exactly.
    std::strcpy(popup.title, "<b>通知</b>");
    std::strcpy(popup.text, "正文");
    std::memset(popup.label, 'L', sizeof popup.label);  // no terminator: the host stops at the end
    popup.windowProc = PopupProc;
    popup.pluginData = &g_popupData[g_popups++ % 3];
    popup.seconds = 60;
    // The pop-up data lives in this stack frame, so the host has to copy the texts before
    // AddPopUpEx returns.
    return Call("PopUp/AddPopUpEx", reinterpret_cast<VostryWParam>(&popup));
}

// The zeroed buffer is the group name's slot for the host to fill. SendMessage's result is passed
// on as the group id, and the buffer goes to GetIdByName only so that its text is logged.
intptr_t GroupSend(VostryWParam, VostryLParam list) {
    char buffer[VOSTRY_GROUP_NAME_BUFFER] = {};
    const intptr_t id =
        g_link->SendMessage(reinterpret_cast<VostryWindow>(list), VOSTRY_WM_COMMAND,
                            VOSTRY_CMD_CLICKED_GROUP, reinterpret_cast<VostryLParam>(buffer));
    Call("Fixture/Group", static_cast<VostryWParam>(id));
    Call("CListFrames/GetIdByName", reinterpret_cast<VostryWParam>(buffer));  // logs the text
    return 0;
}

// Returns early without a panel, so the frame and the tab are removed only when this plug-in has
// added them. Both are removed by the name "Fixture".
void RemovePanel() {
    if (!g_panel) return;
    delete g_panel;
    g_panel = nullptr;
    Call("CListFrames/RemoveFrame", 0, reinterpret_cast<VostryLParam>("Fixture"));
    Call("CList/RemoveMainTabPage", 0, reinterpret_cast<VostryLParam>("Fixture"));
}

// The old panel is always removed first, so a series of status changes never leaves more than one
// frame and one tab. A zero online value stops right after that removal.
intptr_t OnlineChanged(VostryWParam, VostryLParam online) {
    RemovePanel();
    if (!online) return 0;
    auto* parent = reinterpret_cast<QWidget*>(Call("CLUI/GetHwnd"));
    g_panel = new QLabel("面板", parent);
    CListFrame frame{static_cast<int>(sizeof frame),
                     g_panel,
                     nullptr,
                     VOSTRY_FRAME_ALIGN_CLIENT,
                     0,
                     34,
                     "Fixture",
                     nullptr,
                     11};
    Call("CListFrames/AddFrame", reinterpret_cast<VostryWParam>(&frame));
    CListTabPage tab{static_cast<int>(sizeof tab), "Fixture", nullptr, "办税业务", "", 0};
    Call("CList/AddMainTabPage", reinterpret_cast<VostryWParam>(&tab));
    Call("CList/SetMainTabText", reinterpret_cast<VostryWParam>("Fixture"),
         reinterpret_cast<VostryLParam>("办税业务(1)"));
    return 0;
}

// The home label is made once and kept; the page is added again on each signal under the same
// "__HOME__" id.
intptr_t LoadCompleted(VostryWParam, VostryLParam) {
    if (!g_home) g_home = new QLabel("首页");
    WorkPanelPage page{static_cast<int>(sizeof page), "__HOME__", 0, "首页", 0, g_home};
    Call("YVPlugin/WorkPanelAddPage", 0, reinterpret_cast<VostryLParam>(&page));
    return 0;
}

// The wait box of a chat-room request: a window of the plug-in that the
// protocol answers later.
int g_waitBox = 0;
// Ignores every message except the result. With no cancel, reply is passed on as a text pointer so
// that the host logs it. Clearing the procedure afterwards stops later messages to the wait box
// from reaching this code.
intptr_t WaitBoxProc(VostryWindow window, uint32_t message, VostryWParam cancel,
                     VostryLParam reply) {
    if (message != VOSTRY_WM_WAITDLG_RESULT) return 0;
    Call("Fixture/RoomAnswered", cancel);
    if (!cancel)
        Call("CListFrames/GetIdByName", static_cast<VostryWParam>(reply));  // logs the text
    g_link->SetWindowProc(window, nullptr);
    return 0;
}

// The address of g_waitBox serves as the window handle. Its procedure is set before the request so
// that the later answer finds it.
intptr_t AskRoom(VostryWParam, VostryLParam) {
    g_link->SetWindowProc(&g_waitBox, WaitBoxProc);
    return Call("JABBER/GetChatContactList", reinterpret_cast<VostryWParam>("room1@conference"),
                reinterpret_cast<VostryLParam>(&g_waitBox));
}

intptr_t AskBox(VostryWParam, VostryLParam) {
    platform::ui::MessageBoxRequest box;
    box.caption = "提示";
    box.text = "继续吗?";
    box.buttons = platform::ui::Buttons::YesNo;
    return Call("Fixture/BoxAnswer", static_cast<VostryWParam>(platform::ui::Boxes().Show(box)));
}

// Always allows the exit; the host logs this as "exit check 1".
intptr_t CheckExit(VostryWParam, VostryLParam) { return 1; }

// A window with a web view and a dialog over it with one of its own.
intptr_t ShowPage(VostryWParam, VostryLParam) {
    // Only the first call builds anything. The dialog is a child of g_page, so deleting g_page
    // also deletes the dialog.
    if (g_page) return 0;
    g_page = new QWidget;
    g_page->setObjectName("fixturePage");
    auto* view = new QWebEngineView(g_page);
    view->setHtml(QString::fromUtf8("<p>甲</p><p>乙</p>"), QUrl("file:///fixture/page.html"));
    auto* dialog = new QDialog(g_page);
    auto* inner = new QWebEngineView(dialog);
    inner->setHtml(QString::fromUtf8("<p>丙</p>"), QUrl("file:///fixture/dialog.html"));
    g_page->show();
    dialog->show();
    return 0;
}

// A frame at the top of the contact list that asks for 60 pixels and whose
// page is 200 high.
QWebEngineView* g_tall = nullptr;
// Built once, under the contact-list window. The frame asks for 60 pixels while its page's div is
// 200 pixels high.
intptr_t AddTallFrame(VostryWParam, VostryLParam) {
    if (g_tall) return 0;
    g_tall = new QWebEngineView(reinterpret_cast<QWidget*>(Call("CLUI/GetHwnd")));
    g_tall->setHtml(QString::fromUtf8("<body style='margin:0'><div id='d' style='height:200px'>"
                                      "高</div></body>"),
                    QUrl("file:///fixture/tall.html"));
    CListFrame frame{static_cast<int>(sizeof frame),
                     g_tall,
                     nullptr,
                     VOSTRY_FRAME_ALIGN_TOP,
                     60,
                     35,
                     "Tall",
                     nullptr,
                     11};
    Call("CListFrames/AddFrame", reinterpret_cast<VostryWParam>(&frame));
    return 0;
}

// Reports the chosen file's name length and whether it exists.
intptr_t Choose(VostryWParam, VostryLParam) {
    // A cancelled or closed dialog gives an empty path, which reports w=0 l=0.
    const QString path = QFileDialog::getOpenFileName(nullptr, QString::fromUtf8("选择"));
    Call("Fixture/Chose", static_cast<VostryWParam>(path.size()), QFileInfo::exists(path) ? 1 : 0);
    return 0;
}

// Each entry is a copy of item with a new name and service, so all keep its other fields. "First"
// alone gets position 1. The group entry is added only to the group submenu.
int ModulesLoaded(VostryWParam, VostryLParam) {
    CListMenuItem item{static_cast<int>(sizeof item),
                       "问候",
                       0,
                       2,
                       nullptr,
                       "Fixture/Greet",
                       nullptr,
                       0,
                       0,
                       nullptr};
    Call("CList/AddMainMenuItem", 0, reinterpret_cast<VostryLParam>(&item));
    CListMenuItem first = item;
    first.name = "最先";
    first.position = 1;
    Call("CList/AddMainMenuItem", 0, reinterpret_cast<VostryLParam>(&first));
    Call("CList/AddContactMenuItem", 0, reinterpret_cast<VostryLParam>(&item));
    CListMenuItem group = item;
    group.name = "群发";
    group.service = "Fixture/GroupSend";
    CListMenuItem room = item;
    room.name = "成员";
    room.service = "Fixture/AskRoom";
    Call("CList/AddMainMenuItem", 0, reinterpret_cast<VostryLParam>(&room));
    CListMenuItem page = item;
    page.name = "页面";
    page.service = "Fixture/Page";
    Call("CList/AddMainMenuItem", 0, reinterpret_cast<VostryLParam>(&page));
    CListMenuItem choose = item;
    choose.name = "选择";
    choose.service = "Fixture/Choose";
    Call("CList/AddMainMenuItem", 0, reinterpret_cast<VostryLParam>(&choose));
    CListMenuItem tall = item;
    tall.name = "高框";
    tall.service = "Fixture/TallFrame";
    Call("CList/AddMainMenuItem", 0, reinterpret_cast<VostryLParam>(&tall));
    CListMenuItem box = item;
    box.name = "提问";
    box.service = "Fixture/AskBox";
    Call("CList/AddMainMenuItem", 0, reinterpret_cast<VostryLParam>(&box));
    GroupMenuParam param{0, 0};
    Call("CList/AddSubGroupMenuItem", reinterpret_cast<VostryWParam>(&param),
         reinterpret_cast<VostryLParam>(&group));
    return 0;
}

}  // namespace

// Fills the same static struct on each call and returns its address.
extern "C" __attribute__((visibility("default"))) PluginInfo* GetPluginInfo(uint32_t) {
    g_info.cbSize = sizeof g_info;
    g_info.shortName = "fixture";
    g_info.version = 0x01000000;
    return &g_info;
}

// Each handler is registered here; none of them runs before this call.
extern "C" __attribute__((visibility("default"))) int Load(PluginLink* link) {
    g_link = link;
    g_hook = link->HookEvent(VOSTRY_EVENT_MODULES_LOADED, ModulesLoaded);
    g_services[0] = link->CreateServiceFunction("Proto/OnlineChanged", OnlineChanged);
    g_services[1] = link->CreateServiceFunction("YVPlugin/OnLoadCompleted", LoadCompleted);
    g_services[2] = link->CreateServiceFunction("Vostry/CheckExitApp", CheckExit);
    g_services[3] = link->CreateServiceFunction("Fixture/Greet", Greet);
    g_services[4] = link->CreateServiceFunction("Fixture/GroupSend", GroupSend);
    g_services[5] = link->CreateServiceFunction("Fixture/AskRoom", AskRoom);
    g_services[6] = link->CreateServiceFunction("Fixture/AskBox", AskBox);
    g_services[7] = link->CreateServiceFunction("Fixture/Page", ShowPage);
    g_services[8] = link->CreateServiceFunction("Fixture/Choose", Choose);
    g_services[9] = link->CreateServiceFunction("Fixture/TallFrame", AddTallFrame);
    return 0;
}

// Services and the hook go first, then the widgets. The tall frame is removed from the host before
// its view is deleted, and "Fixture/Unloaded" is the last call this code makes.
extern "C" __attribute__((visibility("default"))) int Unload() {
    g_link->UnhookEvent(g_hook);
    for (VostryHandle& service : g_services)
        if (service) g_link->DestroyServiceFunction(service);
    RemovePanel();
    Call("YVPlugin/WorkPanelRemoveAll");
    delete g_home;
    g_home = nullptr;
    delete g_page;
    g_page = nullptr;
    if (g_tall) {
        Call("CListFrames/RemoveFrame", 0, reinterpret_cast<VostryLParam>("Tall"));
        delete g_tall;
        g_tall = nullptr;
    }
    Call("Fixture/Unloaded");
    return 0;
}

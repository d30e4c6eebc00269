/*
 * Runs a Qt desktop host around one loaded plug-in. Start builds the core, the contact-list window
 * with its menus, status box, frames column and work panel, then loads an optional skin library,
 * opens a message endpoint and opens and loads the plug-in. The core reports every service call to
 * an observer. The observer writes each call to an optional call log, and calls that change
 * contacts queue a rebuild of the contact list on the UI thread. Menus are filled from menuItems_
 * when shown, and choosing an item calls its service through the core. Exit waits for nested event
 * loops to return before Shutdown unloads the plug-in. The destructor also runs Shutdown, then
 * deletes the pop-ups, the window and the skin library.
 */
#include "messenger-host/HostApp.h"

#include <dlfcn.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSplitter>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "messenger-host/HostAppInternal.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/log/log.h"
#include "platform/process/message_endpoint.h"

namespace messenger_host {

namespace {

// The message the URL launcher posts; it left the URL's data in Haskorn.ini.
constexpr uint32_t kProtocolUrlMessage = 1038;

// A named line of a form dialog.
QLineEdit* AddLine(QFormLayout* form, const char* label, const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    // Room for an account's mail address: the form keeps its size.
    edit->setMinimumWidth(240);
    // addRow reparents the edit to the form's widget, which then owns it; the caller keeps the
    // pointer only to read the text after exec.
    form->addRow(label, edit);
    return edit;
}

// The form dialog's OK and Cancel, named "ok" and "cancel". The dialog keeps
// the size of its form: a window manager gives a window that can be resized
// a grip bar along its bottom edge.
void AddOkCancel(QDialog* dialog, QFormLayout* form) {
    // SetFixedSize fixes the dialog to the layout's size hint, so no edge can resize it.
    form->setSizeConstraint(QLayout::SetFixedSize);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The object names let the buttons be looked up with findChild by name.
    buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancel");
    form->addRow(buttons);
    // exec returns Accepted or Rejected through these connections, and each caller checks that
    // result before reading the edits.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

// The system's clocks, moved on by what MoveClockOn added: waits of the
// plug-in read the monotonic one, stored and shown times the wall one.
class ShiftedClock : public platform::clock::Clock {
public:
    // The stored offset is in nanoseconds and is cast to system_clock's tick. After Add(301 s,
    // true) this clock is unchanged and only Monotonic runs ahead.
    platform::clock::WallTime Now() const override {
        return std::chrono::system_clock::now() +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(
                   std::chrono::nanoseconds(wall_.load()));
    }
    platform::clock::MonotonicTime Monotonic() const override {
        return std::chrono::steady_clock::now() + std::chrono::nanoseconds(monotonic_.load());
    }
    // Offsets add up over calls: two calls of 301 s leave monotonic_ at 602000000000 ns. wall_
    // grows only when waitsOnly is false.
    void Add(std::chrono::seconds by, bool waitsOnly) {
        const int64_t ns = std::chrono::nanoseconds(by).count();
        monotonic_ += ns;
        if (!waitsOnly) wall_ += ns;
    }

private:
    // Atomic, so Now and Monotonic can be read on other threads while Add runs on the UI thread.
    std::atomic<int64_t> wall_{0};
    std::atomic<int64_t> monotonic_{0};
};

}  // namespace

// The endpoint other programs reach the host's window by (its name is the
// "wnd" of Haskorn.ini).
class EndpointHolder {
public:
    // Members are destroyed in reverse order, so the notifier stops watching the descriptor before
    // the endpoint that owns it goes.
    std::unique_ptr<platform::process::MessageEndpoint> endpoint;
    std::unique_ptr<QSocketNotifier> notifier;
};

// Copies each fixed-size field of the plug-in's record with FixedText, bounded by that array's
// size, so the pop-up keeps its texts after the record goes. WA_ShowWithoutActivating keeps the
// focus where the user has it when the pop-up appears.
Toast::Toast(const PopupData& data, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    title = FixedText(data.title, sizeof data.title);
    text = FixedText(data.text, sizeof data.text);
    label = FixedText(data.label, sizeof data.label);
    proc = data.windowProc;
    pluginData = data.pluginData;
    setObjectName("popup");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setStyleSheet("QWidget#popup { background: #fffbe6; border: 1px solid #b0a060; }");
    auto* layout = new QVBoxLayout(this);
    // Adds one wrapped label per text in top-to-bottom order: title in bold, then text, then
    // label.
    auto add = [&](const std::string& value, const char* name, bool bold) {
        auto* line = new QLabel(this);
        line->setObjectName(name);
        line->setTextFormat(Qt::PlainText);  // the texts are plain text, never markup
        line->setText(Q(value));
        line->setWordWrap(true);
        if (bold) line->setStyleSheet("font-weight: bold");
        layout->addWidget(line);
    };
    add(title, "popupTitle", true);
    add(text, "popupText", false);
    add(label, "popupLabel", false);
    // With the width fixed, word wrap alone sets the height, which PlaceToasts reads through
    // adjustSize.
    setFixedWidth(280);
}

void Toast::mousePressEvent(QMouseEvent* event) {
    // Only a left click counts, and only when a click handler has been set; any other button does
    // nothing.
    if (event->button() == Qt::LeftButton && onClick) onClick();
}

// The call log is opened for appending, so earlier runs stay in it.
HostApp::HostApp(HostAppOptions options) : options_(std::move(options)) {
    if (!options_.callLog.empty()) {
        log_.open(options_.callLog, std::ios::app);
        // If opening fails, the error is logged and the stream stays failed, so LogLine writes
        // nothing from then on.
        if (!log_)
            platform::log::Error(kWhere, "cannot write the call log " + options_.callLog.string());
    }
}

HostApp::~HostApp() {
    // Without Exit (a failed start, a signal) the plug-in still goes first:
    // its windows live in the host's.
    Shutdown();
    // Pop-ups still listed here are deleted directly; their procedure is not called on this path.
    for (Toast* toast : toasts_) {
        toast->closed = true;
        delete toast;
    }
    toasts_.clear();
    // window_ gives null once the window has been destroyed, and deleting null does nothing.
    delete window_.data();
    // The skin's unload entry runs only if the library exports it, and always before dlclose.
    if (skinLibrary_) {
        if (auto unload = reinterpret_cast<int (*)()>(dlsym(skinLibrary_, "Skin_UnLoadSkin")))
            unload();
        dlclose(skinLibrary_);
    }
}

void HostApp::LogLine(const std::string& line) {
    // The lock is needed because the call observer may run on the plug-in's threads. std::endl
    // flushes each line, so the log is complete up to the last call even if the process ends
    // abruptly.
    std::lock_guard lock(logMutex_);
    if (log_) log_ << line << std::endl;
}

void HostApp::Start() {
    // The order matters. The core comes first because the observer, windows and services all use
    // it, and the window services exist before the plug-in's Load so it can call them there. The
    // contact list is filled from the profile before the plug-in runs.
    HostCore::Options coreOptions;
    coreOptions.profileDir = options_.profileDir;
    core_ = std::make_unique<HostCore>(coreOptions);
    core_->SetCallObserver([this](const ServiceCall& call) {
        // Example: a call to DB/Contact/Add with no text arguments, w 3 and l 0 logs "call
        // DB/Contact/Add w=3 l=0".
        std::string line = "call " + call.service;
        if (!call.arguments.empty())
            line += " " + call.arguments;
        else
            line += " w=" + std::to_string(call.wParam) + " l=" + std::to_string(call.lParam);
        if (!call.found) line += " (no such service)";
        LogLine(line);
        // Calls may come from the plug-in's threads: the list is rebuilt on
        // the UI thread.
        if (call.service == "CList/GroupClearAll" || call.service == "DB/Contact/Add" ||
            call.service == "DB/Contact/Delete" || call.service == "DB/Contact/WriteSetting")
            QMetaObject::invokeMethod(
                this, [this] { RefreshContacts(); }, Qt::QueuedConnection);
    });
    CreateWindows();
    AddWindowServices();
    LoadSkin();
    OpenEndpoint();
    RefreshContacts();

    std::string why;
    // On failure Open leaves the reason in why; the host still starts, just without a plug-in.
    plugin_ = PluginModule::Open(options_.plugin, &why);
    if (!plugin_) {
        platform::log::Error(kWhere,
                             "no plug-in loaded from " + options_.plugin.string() + ": " + why);
        LogLine("plugin missing " + options_.plugin.string());
    } else {
        const PluginInfo* info = plugin_->Info();
        if (!info) {
            platform::log::Error(kWhere,
                                 "the plug-in gives no valid information record; not loaded");
            LogLine("plugin refused " + options_.plugin.string());
            // A plug-in without a valid information record is dropped before Load, so
            // FireModulesLoaded never runs for it.
            plugin_.reset();
        } else {
            // A null shortName is written as an empty name.
            LogLine(std::string("plugin ") + (info->shortName ? info->shortName : "") + " " +
                    std::to_string(info->version));
            const int result = plugin_->Load(*core_);
            LogLine("load " + std::to_string(result));
            // Modules-loaded fires only after Load has returned, so handlers the plug-in hooked in
            // Load hear it.
            core_->FireModulesLoaded();
            LogLine("modules loaded");
        }
    }
    window_->show();
    // The zero-delay timer defers the work-panel signal until the event loop runs, after the
    // window is shown; test mode skips it.
    if (!options_.testMode) QTimer::singleShot(0, this, [this] { SignalWorkPanel(); });
    LogLine("ready");
}

void HostApp::Exit() {
    // Once Shutdown has run, any further Exit does nothing.
    if (exited_) return;
    // The plug-in's code may be running below a nested event loop (a modal
    // window, a page script it waits for): unloading now would delete its
    // windows under that code. Modal windows are closed, and the exit waits
    // until the loops have returned (10 s at the most).
    if (QThread::currentThread()->loopLevel() > 1) {
        // The 10 s count starts at the first deferred attempt and is not reset by the retries.
        if (!exitWaitStarted_) {
            exitWaitStarted_ = true;
            exitWait_.start();
        }
        if (exitWait_.elapsed() < 10000) {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            // exitRetryPending_ keeps at most one retry queued, however often Exit is called
            // meanwhile. Example: Exit with a modal dialog open closes the dialog; 20 ms later the
            // retry finds loop level 1 and goes on.
            if (!exitRetryPending_) {
                exitRetryPending_ = true;
                QTimer::singleShot(20, this, [this] {
                    exitRetryPending_ = false;
                    Exit();
                });
            }
            return;
        }
        platform::log::Warning(kWhere, "the exit goes on below a nested event loop");
    }
    Shutdown();
    LogLine("exit");
    QCoreApplication::quit();
}

void HostApp::Shutdown() {
    // Shared by Exit and the destructor; exited_ makes the second call return at once.
    if (exited_) return;
    exited_ = true;
    if (plugin_) {
        // The check's result is only logged; the unload goes ahead whatever it returns.
        const intptr_t check = core_->CallService("Vostry/CheckExitApp", 0, 0);
        LogLine("exit check " + std::to_string(check));
        // Pop-ups go first: their procedures are the plug-in's code.
        for (Toast* toast : std::vector<Toast*>(toasts_)) CloseToast(toast);
        LogLine("unload " + std::to_string(plugin_->Unload()));
        // A window the plug-in left with the host would be destroyed after
        // its code is gone: it is let go instead.
        std::vector<QWidget*> left;
        // Windows are collected after Unload, so only those the plug-in did not take back are
        // released. They are released before dlclose, and afterwards the host no longer destroys
        // them with its own widgets.
        for (auto& frame : frames_)
            if (frame.window) left.push_back(frame.window);
        for (auto& tab : tabPages_)
            if (tab.window) left.push_back(tab.window);
        for (auto& page : workPages_)
            if (page.window) left.push_back(page.window);
        for (QWidget* window : left) {
            platform::log::Warning(kWhere, "the plug-in left a window with the host at its unload");
            ReleaseWindow(window);
        }
        plugin_.reset();  // dlclose
        LogLine("library closed");
    }
    if (endpoint_) {
        // Resetting "wnd" to "0" means launchers stop finding the endpoint name once it is gone.
        platform::ini::WriteString(options_.folder / "Haskorn.ini", "haskorn", "wnd", "0");
        endpoint_.reset();
    }
}

// --- Windows ---------------------------------------------------------------

namespace {
class ContactListWindow : public QMainWindow {
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override {
        // onClose runs before the base class handles the event.
        if (onClose) onClose();
        QMainWindow::closeEvent(event);
    }
};
}  // namespace

void HostApp::CreateWindows() {
    auto* window = new ContactListWindow;
    // The zero-delay timer makes Exit run after closeEvent has returned, not inside it.
    window->onClose = [this] { QTimer::singleShot(0, this, [this] { Exit(); }); };
    window_ = window;
    window_->setObjectName("contactList");
    window_->setWindowTitle("Vostry");
    // Without a saved placement the window opens at 900 by 640 wherever the system puts it.
    if (options_.placement.isNull()) {
        window_->resize(900, 640);
    } else {
        // The size is the window's own; the place is its frame's, so that
        // under a window manager the title bar is on the screen too.
        window_->resize(options_.placement.size());
        window_->move(options_.placement.topLeft());
    }

    mainMenu_ = window_->menuBar()->addMenu("主菜单");
    mainMenu_->setObjectName("mainMenu");
    connect(mainMenu_, &QMenu::aboutToShow, this, [this] {
        // The menu is rebuilt each time it opens, so items registered since the last showing
        // appear. The action that calls Exit is always last, after a separator.
        mainMenu_->clear();
        FillMenu(mainMenu_, MenuKind::Main, 0, {});
        mainMenu_->addSeparator();
        mainMenu_->addAction("退出", this, [this] { Exit(); });
    });

    auto* bar = window_->addToolBar("status");
    bar->addWidget(new QLabel("状态: "));
    status_ = new QComboBox;
    status_->setObjectName("status");
    // Each entry carries its status constant as item data; ChangeStatus and SetStatus map between
    // index and status through it.
    status_->addItem("离线", VOSTRY_STATUS_OFFLINE);
    status_->addItem("在线", VOSTRY_STATUS_ONLINE);
    status_->addItem("离开", VOSTRY_STATUS_AWAY);
    status_->addItem("忙碌", VOSTRY_STATUS_BUSY);
    bar->addWidget(status_);
    // activated fires only on a user's choice, not on setCurrentIndex, so the resyncs in SetStatus
    // do not call back here.
    connect(status_, &QComboBox::activated, this, [this](int index) { ChangeStatus(index); });
    if (options_.demoMenu) AddDemoMenu();

    auto* splitter = new QSplitter;
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    details_ = new QLabel;
    details_->setObjectName("myDetails");
    details_->setTextFormat(Qt::PlainText);
    details_->setWordWrap(true);
    leftLayout->addWidget(details_);
    framesLayout_ = new QVBoxLayout;
    leftLayout->addLayout(framesLayout_);
    left->installEventFilter(this);  // the frames follow the column's height
    tabs_ = new QTabWidget;
    tabs_->setObjectName("mainTabs");
    contacts_ = new QTreeWidget;
    contacts_->setObjectName("contacts");
    contacts_->setHeaderHidden(true);
    contacts_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(contacts_, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowContactMenu(at); });
    connect(contacts_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // Group rows carry no contact in UserRole, so they read as 0 and a double-click on them
        // does nothing.
        const auto contact = item->data(0, Qt::UserRole).toULongLong();
        if (contact) core_->CallService("SRMsg/SendCommand", contact, 0);
    });
    tabs_->addTab(contacts_, "联系人");
    leftLayout->addWidget(tabs_, 1);
    splitter->addWidget(left);
    workPanel_ = new QTabWidget;
    workPanel_->setObjectName("workPanel");
    splitter->addWidget(workPanel_);
    // Extra width goes to the work panel; the left column keeps its share.
    splitter->setStretchFactor(1, 1);
    window_->setCentralWidget(splitter);
}

void HostApp::ChangeStatus(int index) {
    const int status = status_->itemData(index).toInt();
    // The account check applies only when going from offline or below to a status above offline.
    // Changes between online states go straight to SetStatus.
    if (status > VOSTRY_STATUS_OFFLINE && core_->Status() <= VOSTRY_STATUS_OFFLINE) {
        // Going online needs an account: asked for once, kept in the profile.
        auto login = core_->Contacts().Setting(0, core_->Protocol(), "LoginName");
        if (!login || login->empty()) {
            QDialog dialog(window_);
            dialog.setObjectName("loginDialog");
            dialog.setWindowTitle("登录");
            auto* form = new QFormLayout(&dialog);
            QLineEdit* name = AddLine(form, "帐号", "loginName");
            QLineEdit* password = AddLine(form, "密码", "password");
            password->setEchoMode(QLineEdit::Password);
            QLineEdit* nick = AddLine(form, "昵称", "nick");
            AddOkCancel(&dialog, form);
            LogLine("dialog loginDialog");
            // On cancel or a blank account name, the box is set back to the core's current status
            // and no status is set. The password is kept as typed; the name and nick are trimmed.
            if (dialog.exec() != QDialog::Accepted || name->text().trimmed().isEmpty()) {
                status_->setCurrentIndex(status_->findData(core_->Status()));
                return;
            }
            SetAccount(name->text().trimmed().toStdString(), password->text().toStdString(),
                       nick->text().trimmed().toStdString());
        }
    }
    SetStatus(status);
}

void HostApp::SetStatus(int status) {
    LogLine("status " + std::to_string(status));
    core_->SetStatus(status);
    // The box follows the core's status, not the requested one. If the core reports a status that
    // no entry carries, findData gives -1 and the box shows no entry.
    status_->setCurrentIndex(status_->findData(core_->Status()));
}

void HostApp::RefreshContacts() {
    if (!contacts_) return;
    // The list is rebuilt from scratch on every call, so each change of contacts, filter or
    // account costs a full pass over the contacts.
    contacts_->clear();
    std::map<std::string, QTreeWidgetItem*> groups;
    auto& db = core_->Contacts();
    for (VostryContact contact : db.All()) {
        const std::string group = db.Setting(contact, "CList", "Group").value_or("");
        const auto protocol = db.Protocol(contact).value_or(core_->Protocol());
        // The shown name falls back from Nick to jid to ChatRoomID to the handle. Example: contact
        // 7 with none of these settings shows as "#7".
        std::string shown = db.Setting(contact, protocol, "Nick").value_or("");
        if (shown.empty()) shown = db.Setting(contact, protocol, "jid").value_or("");
        if (shown.empty()) shown = db.Setting(contact, protocol, "ChatRoomID").value_or("");
        if (shown.empty()) shown = "#" + std::to_string(contact);
        // The filter is a case-sensitive substring match on the shown name; an empty filter shows
        // every contact.
        if (!filter_.empty() && shown.find(filter_) == std::string::npos) continue;
        const std::string key = group.empty() ? "我的联系人" : group;
        // A group row is created only when the first contact to be shown in it arrives, so empty
        // or fully filtered groups do not appear. Rows keep the order in which they were created;
        // the map serves only for lookup.
        auto& item = groups[key];
        if (!item) {
            item = new QTreeWidgetItem(contacts_, QStringList(Q(key)));
            // The stored group is the real one, empty for the default group, so the group menu
            // gets "" and not the label shown.
            item->setData(0, Qt::UserRole + 1, Q(group));
        }
        auto* row = new QTreeWidgetItem(item, QStringList(Q(shown)));
        row->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(contact));
    }
    contacts_->expandAll();
    // The title names the account, so that two hosts side by side are told apart.
    const std::string login = db.Setting(0, core_->Protocol(), "LoginName").value_or("");
    const std::string nick = db.Setting(0, core_->Protocol(), "Nick").value_or("");
    std::string title = "Vostry";
    // Example: login "a" with nick "b" gives "Vostry - b (a)"; without a nick, "Vostry - a";
    // without a login, just "Vostry".
    if (!login.empty()) title += " - " + (nick.empty() ? login : nick + " (" + login + ")");
    window_->setWindowTitle(Q(title));
}

void HostApp::SetAccount(const std::string& login, const std::string& password,
                         const std::string& nick) {
    core_->SetAccount(login, password, nick);
    // The refresh puts the new account's name into the window title.
    RefreshContacts();
}

VostryContact HostApp::AddContact(const std::string& jid, const std::string& nick,
                                  const std::string& group) {
    auto& db = core_->Contacts();
    // The contact is always added under the host's protocol. jid is always written; nick and group
    // are written only when they are not empty.
    const VostryContact contact = db.Add(core_->Protocol());
    db.SetSetting(contact, core_->Protocol(), "jid", jid);
    if (!nick.empty()) db.SetSetting(contact, core_->Protocol(), "Nick", nick);
    if (!group.empty()) db.SetSetting(contact, "CList", "Group", group);
    RefreshContacts();
    return contact;
}

void HostApp::MoveClockOn(std::chrono::seconds by, bool waitsOnly) {
    // Kept for the life of the process: threads may read it up to the end.
    static auto* const shifted = new ShiftedClock;
    shifted->Add(by, waitsOnly);
    // The clock is installed only when it is not already the current one; later calls just add to
    // its offsets.
    if (&platform::clock::Current() != shifted) platform::clock::SetClock(shifted);
}

// The demo's aids, for a person at the window: the stand-in host has no
// contact search of its own, and the plug-in polls its mail every five
// minutes.
void HostApp::AddDemoMenu() {
    demoMenu_ = window_->menuBar()->addMenu("演示");
    demoMenu_->setObjectName("demoMenu");
    demoMenu_->addAction("添加联系人…", this, [this] { AskForContact(); });
    demoMenu_->addAction("立即收信", this, [this] {
        LogLine("poll now");
        // 301 s is one second past the five minutes of the polling interval. With waitsOnly,
        // stored and shown times stay unmoved.
        MoveClockOn(std::chrono::seconds(301), true);
    });
}

void HostApp::AskForContact() {
    QDialog dialog(window_);
    dialog.setObjectName("contactDialog");
    dialog.setWindowTitle("添加联系人");
    auto* form = new QFormLayout(&dialog);
    QLineEdit* jid = AddLine(form, "帐号", "contactJid");
    jid->setPlaceholderText("zhangwei@tax.example");
    QLineEdit* nick = AddLine(form, "昵称", "contactNick");
    QLineEdit* group = AddLine(form, "分组", "contactGroup");
    AddOkCancel(&dialog, form);
    // A blank account field adds nothing; nick and group may be left empty.
    if (dialog.exec() != QDialog::Accepted || jid->text().trimmed().isEmpty()) return;
    const VostryContact contact =
        AddContact(jid->text().trimmed().toStdString(), nick->text().trimmed().toStdString(),
                   group->text().trimmed().toStdString());
    LogLine("contact added " + std::to_string(contact));
    // Switches to the contacts tab by its title prefix, so the new row is in view.
    ShowTab("联系人");
}

void HostApp::ShowContactMenu(const QPoint& at) {
    QTreeWidgetItem* item = contacts_->itemAt(at);
    // A click on empty space shows no menu.
    if (!item) return;
    QMenu menu;
    const auto contact = item->data(0, Qt::UserRole).toULongLong();
    // A non-zero contact in UserRole marks a contact row; anything else is a group row, whose real
    // group name is passed on.
    if (contact)
        FillMenu(&menu, MenuKind::Contact, contact, {});
    else
        FillMenu(&menu, MenuKind::Group, 0,
                 item->data(0, Qt::UserRole + 1).toString().toStdString());
    // A menu with no items for this row is not shown at all.
    if (!menu.isEmpty()) menu.exec(contacts_->viewport()->mapToGlobal(at));
}

void HostApp::FillMenu(QMenu* menu, MenuKind kind, VostryContact contact,
                       const std::string& group) {
    std::vector<MenuItem> items;
    for (const auto& item : menuItems_)
        if (item.kind == kind) items.push_back(item);
    // Sorts by position, then order. Example: two items at position 100 with orders 2 and 1 show
    // order 1 first. The stable sort keeps registration order for full ties.
    std::stable_sort(items.begin(), items.end(), [](const MenuItem& a, const MenuItem& b) {
        return a.position != b.position ? a.position < b.position : a.order < b.order;
    });
    for (const auto& item : items) {
        // Contact items with an owner appear only for contacts of that protocol; items without an
        // owner appear for every contact.
        if (kind == MenuKind::Contact && !item.owner.empty() &&
            core_->Contacts().Protocol(contact).value_or("") != item.owner)
            continue;
        menu->addAction(Q(item.name), this,
                        [this, item, contact, group] { ChooseItem(item, contact, group); });
    }
}

void HostApp::ChooseItem(const MenuItem& item, VostryContact contact, const std::string& group) {
    switch (item.kind) {
        case MenuKind::Main:
            core_->CallService(item.service.c_str(), 0, 0);
            break;
        case MenuKind::Contact:
            // Contact items get the contact handle as wParam and the host window as lParam.
            core_->CallService(item.service.c_str(), contact,
                               reinterpret_cast<VostryLParam>(window_.data()));
            break;
        case MenuKind::Group:
            // clickedGroup_ holds the group only while the service call runs, so only code called
            // from within that call can read it.
            clickedGroup_ = group;
            core_->CallService(item.service.c_str(), 0,
                               reinterpret_cast<VostryLParam>(window_.data()));
            clickedGroup_.clear();
            break;
    }
}

bool HostApp::ClickMenu(const std::string& menu, const std::string& text, VostryContact contact,
                        const std::string& group) {
    // The kind is worked out before the name is checked, but the check below returns first for any
    // name other than main, contact or group.
    const MenuKind kind = menu == "main"      ? MenuKind::Main
                          : menu == "contact" ? MenuKind::Contact
                                              : MenuKind::Group;
    if (menu != "main" && menu != "contact" && menu != "group") return false;
    // Matches the exact name in registration order, so with duplicate names the first registered
    // item is chosen.
    for (const auto& item : menuItems_) {
        if (item.kind == kind && item.name == text) {
            ChooseItem(item, contact, group);
            return true;
        }
    }
    // Demo actions are reachable only through "main", and only after the menu-item list has no
    // match.
    if (QAction* action = kind == MenuKind::Main ? DemoAction(text) : nullptr) {
        action->trigger();
        return true;
    }
    return false;
}

QAction* HostApp::DemoAction(const std::string& text) const {
    if (!demoMenu_) return nullptr;
    // Returns the first demo action whose text is exactly the given one; with no demo menu it
    // returns null.
    for (QAction* action : demoMenu_->actions())
        if (action->text().toStdString() == text) return action;
    return nullptr;
}

bool HostApp::HasMenuItem(const std::string& menu, const std::string& text) const {
    const MenuKind kind = menu == "main"      ? MenuKind::Main
                          : menu == "contact" ? MenuKind::Contact
                                              : MenuKind::Group;
    if (menu != "main" && menu != "contact" && menu != "group") return false;
    // Uses the same menu names and kind rules as ClickMenu, so it reports true exactly where
    // ClickMenu would find an item.
    return std::any_of(
               menuItems_.begin(), menuItems_.end(),
               [&](const MenuItem& item) { return item.kind == kind && item.name == text; }) ||
           (kind == MenuKind::Main && DemoAction(text));
}

HostApp::Frame* HostApp::FindFrame(std::string_view name) {
    // Returns a pointer into frames_, which stays valid only until frames_ changes; the first
    // frame with a matching name wins.
    for (auto& frame : frames_)
        if (frame.name == name) return &frame;
    return nullptr;
}

HostApp::Frame* HostApp::FindFrame(int id) {
    for (auto& frame : frames_)
        if (frame.id == id) return &frame;
    return nullptr;
}

void HostApp::LayoutFrames() {
    // What the frames at the top or bottom may take beyond the height they
    // asked for: the column less the own details and the contact list's
    // minimum.
    const QWidget* column = framesLayout_->parentWidget();
    // Without a parent widget there is no room to share, so each frame gets just the height it
    // asked for.
    int room = column ? column->height() - details_->height() - kContactListMinimum : 0;
    for (auto& frame : frames_) {
        if (!frame.box) continue;
        if (frame.align == VOSTRY_FRAME_ALIGN_CLIENT) {
            // A client-aligned frame takes the space left by stretch and uses none of room.
            frame.box->setMinimumHeight(0);
            frame.box->setMaximumHeight(QWIDGETSIZE_MAX);
            framesLayout_->setStretchFactor(frame.box, 1);
        } else {
            // The height asked for, or more as far as the page needs it and
            // the column has room.
            const int height =
                std::max(std::max(0, frame.height), std::min(frame.contentHeight, room));
            frame.box->setFixedHeight(height);
            // Hidden frames take no room from the frames that follow them.
            if (!frame.box->isHidden()) room -= height;
            framesLayout_->setStretchFactor(frame.box, 0);
        }
    }
}

bool HostApp::eventFilter(QObject* watched, QEvent* event) {
    // Only resizes of the frames' column trigger a layout; every event is still passed on
    // unchanged.
    if (event->type() == QEvent::Resize && framesLayout_ &&
        watched == framesLayout_->parentWidget())
        LayoutFrames();
    return QObject::eventFilter(watched, event);
}

void HostApp::WatchFrameContent(int id) {
    Frame* frame = FindFrame(id);
    if (!frame || !frame->window) return;
    auto* view = qobject_cast<QWebEngineView*>(frame->window.data());
    // The frame's window may be the view itself or a widget holding one; a frame without a view is
    // not measured.
    if (!view) view = frame->window->findChild<QWebEngineView*>();
    if (!view) return;
    // The bottom of the page's body with its margin (CSS pixels).
    static const QString kMeasure = QStringLiteral(
        "(function(){var b=document.body;if(!b)return 0;"
        "return b.getBoundingClientRect().bottom+window.scrollY+"
        "(parseFloat(getComputedStyle(b).marginBottom)||0);})()");
    auto measure = [this, id, view = QPointer<QWebEngineView>(view)] {
        // The QPointer makes a measurement for a destroyed view do nothing.
        if (!view) return;
        // The answer may come after the host has gone.
        QPointer<HostApp> self(this);
        view->page()->runJavaScript(kMeasure, [self, id, view](const QVariant& result) {
            Frame* frame = self ? self->FindFrame(id) : nullptr;
            if (!frame || !frame->box || !view) return;
            const double zoom = view->zoomFactor();
            // CSS pixels times the zoom give widget pixels, and the box's space around the view is
            // added. Example: 300.2 at zoom 1.5 gives ceil(450.3) = 451; with a box of 200 around
            // a view of 180, that makes 471.
            const int needed = static_cast<int>(std::ceil(result.toDouble() * zoom)) +
                               (frame->box->height() - view->height());
            // An unchanged height skips the relayout.
            if (needed == frame->contentHeight) return;
            frame->contentHeight = needed;
            self->LayoutFrames();
        });
    };
    // The page is measured again after each load and whenever its contents change size, besides
    // once right away.
    connect(view, &QWebEngineView::loadFinished, this, measure);
    connect(view->page(), &QWebEnginePage::contentsSizeChanged, this, measure);
    measure();
}

// A window the plug-in handed over leaves the host's widgets without being
// destroyed: the plug-in owns it.
void HostApp::ReleaseWindow(QWidget* window) {
    // A null window is ignored.
    if (!window) return;
    window->hide();
    // Afterwards the window is a hidden top-level widget that the host's widgets no longer own or
    // delete.
    window->setParent(nullptr);
}

void HostApp::SignalWorkPanel() {
    LogLine("work panel ready");
    // Called once, from the deferred timer in Start; test mode never calls it there.
    core_->CallService("YVPlugin/OnLoadCompleted", 0, 0);
}

std::string HostApp::TabTitles() const {
    std::string out;
    for (int i = 0; i < tabs_->count(); ++i) {
        // Titles are joined with "|". Example: tabs "A" and "B" give "A|B"; no tabs give "".
        if (i) out += "|";
        out += tabs_->tabText(i).toStdString();
    }
    return out;
}

std::string HostApp::CurrentTab() const {
    return tabs_->tabText(tabs_->currentIndex()).toStdString();
}

bool HostApp::ShowTab(const std::string& prefix) {
    for (int i = 0; i < tabs_->count(); ++i) {
        // rfind at position 0 tests for a prefix. The first matching tab wins, and an empty prefix
        // matches the first tab.
        if (tabs_->tabText(i).toStdString().rfind(prefix, 0) == 0) {
            tabs_->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

std::string HostApp::FrameNames() const {
    std::string out;
    for (const auto& frame : frames_) {
        // Joins the frame names with "|" in frames_ order; an empty result means no frames.
        if (!out.empty()) out += "|";
        out += frame.name;
    }
    return out;
}

std::string HostApp::WorkPanelPages() const {
    std::string out;
    for (const auto& page : workPages_) {
        // Joins the page names with "|" in workPages_ order, the same way as FrameNames.
        if (!out.empty()) out += "|";
        out += page.name;
    }
    return out;
}

// --- Pop-ups ----------------------------------------------------------------

std::vector<Toast*> HostApp::Toasts() const { return toasts_; }

bool HostApp::ClickToast(size_t index) {
    // Indices follow toasts_, oldest first; an index out of range returns false.
    if (index >= toasts_.size()) return false;
    Toast* toast = toasts_[index];
    // A pop-up without a click handler still counts as clicked and returns true.
    if (toast->onClick) toast->onClick();
    return true;
}

void HostApp::CloseToast(Toast* toast) {
    // closed makes repeat calls do nothing, so Shutdown and a click can both close the same pop-up
    // safely in either order.
    if (toast->closed) return;
    toast->closed = true;
    LogLine("popup closed " + toast->title);
    // The plug-in's procedure hears last that its data may go; it may still
    // ask for that data ("PopUp/GetPluginData") while it frees it.
    if (toast->proc) toast->proc(toast, VOSTRY_WM_POPUP_FREEDATA, 0, 0);
    toasts_.erase(std::remove(toasts_.begin(), toasts_.end(), toast), toasts_.end());
    // Drops the core's window record for the pop-up.
    core_->SetWindow(toast, nullptr);
    toast->hide();
    // deleteLater defers the delete to the event loop, so a close from the pop-up's own click
    // handler does not destroy it under that handler.
    toast->deleteLater();
    // The remaining pop-ups close up the gap.
    PlaceToasts();
}

void HostApp::PlaceToasts() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // Example: an area bottom of 1039 starts at 1031. The newest pop-up, 100 high, goes at 931,
    // and the next bottom is 925. An older one, 80 high, goes at 845.
    int bottom = area.bottom() - 8;
    // The newest pop-up at the bottom, older ones above it.
    for (auto it = toasts_.rbegin(); it != toasts_.rend(); ++it) {
        Toast* toast = *it;
        toast->adjustSize();
        bottom -= toast->height();
        // Each pop-up sits 8 px in from the right edge of the available area.
        toast->move(area.right() - toast->width() - 8, bottom);
        bottom -= 6;
    }
}

// --- Chat rooms ---------------------------------------------------------------

bool HostApp::AnswerChat(int id, bool ok, const std::string& reply) {
    // The request is copied before erase, which invalidates the iterator. An unknown id, or a
    // second answer for one already given, returns false.
    auto it = std::find_if(chatRequests_.begin(), chatRequests_.end(),
                           [id](const ChatRequest& r) { return r.id == id; });
    if (it == chatRequests_.end()) return false;
    const ChatRequest request = *it;
    chatRequests_.erase(it);
    LogLine("chat answer " + std::to_string(id) + (ok ? " ok" : " cancel"));
    // wParam 0 means OK and 1 means cancel; the reply text goes as lParam only with OK, and is 0
    // otherwise.
    core_->SendMessage(request.waitBox, VOSTRY_WM_WAITDLG_RESULT, ok ? 0 : 1,
                       ok ? reinterpret_cast<VostryLParam>(reply.c_str()) : 0);
    return true;
}

void HostApp::LoadSkin() {
    const auto library = options_.folder / "Glaverin.so";
    // The library is opened only once; later calls only run its load entry again.
    if (!skinLibrary_) {
        // Without the library file there is no skin, and nothing is logged.
        if (!std::filesystem::exists(library)) return;
        // RTLD_NOW resolves all its symbols at open, so missing ones fail here. RTLD_LOCAL keeps
        // its symbols out of the global namespace.
        skinLibrary_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!skinLibrary_) {
            platform::log::Warning(kWhere, std::string("skin library not loaded: ") + dlerror());
            return;
        }
        // skinDefProc_ stays null if the library does not export that entry.
        skinDefProc_ =
            reinterpret_cast<decltype(skinDefProc_)>(dlsym(skinLibrary_, "Skin_DefProc"));
    }
    auto load = reinterpret_cast<int (*)(const char16_t*)>(dlsym(skinLibrary_, "Skin_LoadSkin"));
    if (!load) return;
    const std::u16string folder = (options_.folder / "Skin" / "default").u16string();
    // The skin folder is passed as a UTF-16 path; the load's result is not checked.
    load(folder.c_str());
}

void HostApp::OpenEndpoint() {
    // The holder is stored in endpoint_ only once it is complete. When Open throws, nothing is
    // stored, and Shutdown then leaves "wnd" as it is.
    auto holder = std::make_unique<EndpointHolder>();
    try {
        holder->endpoint = platform::process::MessageEndpoint::Open();
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, std::string("no window endpoint: ") + e.what());
        return;
    }
    const auto ini = options_.folder / "Haskorn.ini";
    // A failed write is only logged: the endpoint still works, but launchers reading the file will
    // not find it.
    if (!platform::ini::WriteString(ini, "haskorn", "wnd", holder->endpoint->Name()))
        platform::log::Error(kWhere, "cannot write the window handle into " + ini.string());
    holder->notifier =
        std::make_unique<QSocketNotifier>(holder->endpoint->Fd(), QSocketNotifier::Read);
    auto* endpoint = holder->endpoint.get();
    // The raw endpoint pointer is valid as long as the holder lives; the notifier, and with it
    // this connection, goes first.
    connect(holder->notifier.get(), &QSocketNotifier::activated, this, [this, endpoint, ini] {
        endpoint->Dispatch([this, ini](const platform::process::WindowMessage& m) -> int64_t {
            // Messages other than the URL message get 0; the URL message gets 1.
            if (m.message != kProtocolUrlMessage) return 0;
            // The data key is read again for each message, so the value the launcher most recently
            // left is used.
            const std::string data = platform::ini::GetString(ini, "haskorn", "data", "");
            LogLine("url " + data);
            if (window_) {
                // Restores a minimized window and brings it to the front for the URL.
                window_->showNormal();
                window_->raise();
                window_->activateWindow();
            }
            return 1;
        });
    });
    endpoint_ = std::move(holder);
}

}  // namespace messenger_host

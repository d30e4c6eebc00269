/*
 * Serves the test-mode control socket. Read takes each complete line from a connection, Handle
 * turns it into one answer line, and Read writes that answer back. Handle drives the HostApp
 * (status, menus, pop-ups, chat requests, contacts, account) or works directly on visible Qt
 * widgets and web views. The channel also installs itself as the message-box handler: "box"
 * commands queue answers under mutex_, and Show takes them oldest first, falling back to the
 * request's default button. Clicks go through Later, so the answer line is written before the
 * click runs.
 */
#include "platform/messenger-host/app/ControlChannel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <sstream>

#include "platform/log/log.h"
#include "platform/messenger-host/app/HostApp.h"

namespace messenger_host {

namespace {

// The source name given to the log for this channel's errors.
constexpr const char* kWhere = "Vostry control";

// Clicks run after the answer went out: a click may open a modal window,
// which the next commands then drive.
void Later(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

// Returns the part of the line not yet read with >>, less one leading blank, so a last argument
// keeps its inner spaces. Example: for "tab  Chats", after in >> command the rest is "  Chats",
// and the result is " Chats".
std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return rest;
}

// The JSON form of a text, for a page script.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '<':
                out += "\\u003c";
                break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Searches the visible top-level windows in the order Qt lists them. A top-level window matches
// itself when it is a T with that objectName; otherwise the search looks for the first visible
// descendant of that type and name. Returns nullptr when nothing matches.
template <class T>
T* FindInWindows(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (auto* self = qobject_cast<T*>(top); self && top->objectName() == name) return self;
        for (T* child : top->findChildren<T*>(name))
            if (child->isVisible()) return child;
    }
    return nullptr;
}

// Only the exact lowercase words match. On false, answer is left as it was.
bool ParseAnswer(const std::string& word, platform::ui::Answer& answer) {
    using platform::ui::Answer;
    static const std::pair<const char*, Answer> kAnswers[] = {
        {"ok", Answer::Ok},        {"cancel", Answer::Cancel}, {"yes", Answer::Yes},
        {"no", Answer::No},        {"retry", Answer::Retry},   {"abort", Answer::Abort},
        {"ignore", Answer::Ignore}};
    for (const auto& [name, value] : kAnswers) {
        if (word == name) {
            answer = value;
            return true;
        }
    }
    return false;
}

}  // namespace

// UserAccessOption limits the socket to the current user. removeServer deletes a socket file left
// at this path by an earlier run, which would otherwise make listen fail. If listen still fails,
// the error is logged and the constructor returns early: Listening() is then false and the channel
// is never installed as the message-box handler.
ControlChannel::ControlChannel(HostApp& app, const std::string& path) : app_(app) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(QString::fromStdString(path));
    if (!server_->listen(QString::fromStdString(path))) {
        platform::log::Error(
            kWhere, "cannot listen on " + path + ": " + server_->errorString().toStdString());
        return;
    }
    // One readyRead handler per accepted socket. Each socket deletes itself once it disconnects.
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // From here on, message boxes are answered by Show.
    platform::ui::SetBoxes(this);
}

ControlChannel::~ControlChannel() {
    // Uninstalls only if this channel is still the installed handler, so a handler installed later
    // is left in place.
    if (platform::ui::InstalledBoxes() == this) platform::ui::SetBoxes(nullptr);
}

bool ControlChannel::Listening() const { return server_->isListening(); }

// Each message box uses up one queued answer, if any. The answer is logged as its enum number.
platform::ui::Answer ControlChannel::Show(const platform::ui::MessageBoxRequest& request) {
    platform::ui::Answer answer = platform::ui::DefaultAnswer(request.buttons);
    {
        std::lock_guard lock(mutex_);
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
    }
    app_.LogLine("box " + request.caption + ": " + request.text + " -> " +
                 std::to_string(static_cast<int>(answer)));
    return answer;
}

// canReadLine is false for a partial line, so that line waits for a later readyRead. Blank lines
// get no answer. An answer is dropped if the peer disconnected while Handle ran.
void ControlChannel::Read(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const std::string line = socket->readLine().trimmed().toStdString();
        if (line.empty()) continue;
        const std::string answer = Handle(line);
        if (socket->state() == QLocalSocket::ConnectedState) {
            socket->write(QByteArray::fromStdString(answer + "\n"));
            socket->flush();
        }
    }
}

// The first word is the command. Arguments read with >> are single words, so only the last
// argument, read with Rest, can hold spaces.
std::string ControlChannel::Handle(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "status") {
        std::string word;
        in >> word;
        // An unknown word maps to 0 and is refused. The "ok" answer reports the status the core
        // holds after SetStatus, which can differ from the one asked.
        const int status = word == "offline"  ? VOSTRY_STATUS_OFFLINE
                           : word == "online" ? VOSTRY_STATUS_ONLINE
                           : word == "away"   ? VOSTRY_STATUS_AWAY
                           : word == "busy"   ? VOSTRY_STATUS_BUSY
                                              : 0;
        if (!status) return "error unknown status";
        app_.SetStatus(status);
        return "ok " + std::to_string(app_.Core().Status());
    }
    if (command == "workpanel") {
        app_.SignalWorkPanel();
        return "ok";
    }
    if (command == "menu") {
        std::string kind;
        in >> kind;
        VostryContact contact = 0;
        std::string group;
        // The contact id is read only for "contact" and the group word only for "group"; the menu
        // text is the rest of the line in every case. The item is checked before the click is
        // queued, and the lambda keeps its own copies of the texts.
        if (kind == "contact") in >> contact;
        if (kind == "group") in >> group;
        const std::string text = Rest(in);
        if (!app_.HasMenuItem(kind, text)) return "error no such menu item";
        Later([this, kind, text, contact, group] { app_.ClickMenu(kind, text, contact, group); });
        return "ok";
    }
    if (command == "popups") {
        // Entries are separated by tabs, and the fields within an entry by " | ".
        const auto toasts = app_.Toasts();
        std::string out = "ok " + std::to_string(toasts.size());
        for (size_t i = 0; i < toasts.size(); ++i)
            out += "\tpopup " + std::to_string(i) + " " + toasts[i]->title + " | " +
                   toasts[i]->text + " | " + toasts[i]->label;
        return out;
    }
    if (command == "popup") {
        size_t index = 0;
        if (!(in >> index)) return "error popup index";
        const auto toasts = app_.Toasts();
        if (index >= toasts.size()) return "error no such popup";
        // The QPointer turns null if the toast is destroyed before the queued click runs. The
        // index is looked up again because the list may have moved. Example: if pop-up 2 is asked
        // for and pop-up 0 closes first, the click goes to index 1.
        QPointer<Toast> toast = toasts[index];
        Later([this, toast] {
            const auto now = app_.Toasts();
            for (size_t i = 0; toast && i < now.size(); ++i)
                if (now[i] == toast) app_.ClickToast(i);
        });
        return "ok";
    }
    if (command == "chats") {
        std::string out = "ok";
        // Each request is written as id:room, separated by blanks.
        for (const auto& request : app_.ChatRequests())
            out += " " + std::to_string(request.id) + ":" + request.room;
        return out;
    }
    if (command == "chat") {
        int id = 0;
        std::string how;
        in >> id >> how;
        if (how != "ok" && how != "cancel") return "error chat <id> ok <reply>|cancel";
        return app_.AnswerChat(id, how == "ok", Rest(in)) ? "ok" : "error no such request";
    }
    if (command == "box") {
        std::string word;
        in >> word;
        platform::ui::Answer answer;
        if (!ParseAnswer(word, answer)) return "error unknown answer";
        // Answers queue in the order sent, and each later Show takes the oldest.
        std::lock_guard lock(mutex_);
        answers_.push_back(answer);
        return "ok";
    }
    if (command == "windows") {
        std::string out = "ok";
        // The objectName comes first, then the window title, which may contain spaces.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                out += "\twindow " + top->objectName().toStdString() + " " +
                       top->windowTitle().toStdString();
        return out;
    }
    if (command == "field") {
        std::string name;
        in >> name;
        const QString text = QString::fromStdString(Rest(in));
        // A QLineEdit of that name is tried first, then a QTextEdit.
        if (auto* edit = FindInWindows<QLineEdit>(QString::fromStdString(name))) {
            edit->setText(text);
            return "ok";
        }
        if (auto* edit = FindInWindows<QTextEdit>(QString::fromStdString(name))) {
            edit->setPlainText(text);
            return "ok";
        }
        return "error no such field";
    }
    if (command == "button") {
        std::string name;
        in >> name;
        auto* button = FindInWindows<QAbstractButton>(QString::fromStdString(name));
        if (!button) return "error no such button";
        // Guards against a button deleted before the queued click runs.
        QPointer<QAbstractButton> target = button;
        Later([target] {
            if (target) target->click();
        });
        return "ok";
    }
    // Not queued through Later: the script is handed to each page at once. It runs in every view
    // found, including hidden views on background tabs and a top-level window that is itself a
    // view. The count in the answer is of views, not of elements clicked, and no script result is
    // awaited.
    if (command == "element") {
        std::string id;
        in >> id;
        int views = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            auto list = top->findChildren<QWebEngineView*>();
            if (auto* self = qobject_cast<QWebEngineView*>(top)) list.push_back(self);
            // Views on tab pages not in front count too (the plug-in's panel).
            for (QWebEngineView* view : list) {
                ++views;
                view->page()->runJavaScript(
                    QString::fromStdString("(function(){var e=document.getElementById(" +
                                           JsonString(id) + ");if(e)e.click();})()"));
            }
        }
        return views ? "ok " + std::to_string(views) : "error no web view";
    }
    if (command == "tabs") return "ok " + app_.TabTitles();
    if (command == "tab") {
        return app_.ShowTab(Rest(in)) ? "ok" : "error no such tab";
    }
    if (command == "frames") return "ok " + app_.FrameNames();
    if (command == "workpages") return "ok " + app_.WorkPanelPages();
    if (command == "contact") {
        std::string jid, nick, group;
        in >> jid >> nick >> group;
        // Only the jid is required. nick and group are single words. The jid and Nick are stored
        // under the core's protocol module, and the group under CList/Group; the answer gives the
        // new contact id.
        if (jid.empty()) return "error contact <jid> <nick> [group]";
        auto& db = app_.Core().Contacts();
        const VostryContact contact = db.Add(app_.Core().Protocol());
        db.SetSetting(contact, app_.Core().Protocol(), "jid", jid);
        if (!nick.empty()) db.SetSetting(contact, app_.Core().Protocol(), "Nick", nick);
        if (!group.empty()) db.SetSetting(contact, "CList", "Group", group);
        app_.RefreshContacts();
        return "ok " + std::to_string(contact);
    }
    if (command == "account") {
        std::string login, password, nick;
        in >> login >> password >> nick;
        if (login.empty()) return "error account <login> <password> [nick]";
        // Each of the three values is one word, so a password here cannot contain spaces.
        app_.Core().SetAccount(login, password, nick);
        return "ok";
    }
    if (command == "quit") {
        // Queued on the app, so "ok" is written before the exit starts.
        QMetaObject::invokeMethod(
            &app_, [this] { app_.Exit(); }, Qt::QueuedConnection);
        return "ok";
    }
    return "error unknown command";
}

}  // namespace messenger_host

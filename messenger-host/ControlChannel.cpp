/*
 * Serves the host's test-mode control socket, reading each connection's lines as commands. The
 * page-script commands (text, eval) run asynchronously across the matching web views. Every other
 * line goes to three command groups in turn, and each group either answers or passes with nullopt.
 * Clicks are deferred with a zero-delay timer, so the answer leaves first and any modal window the
 * click opens can be driven by later lines. The channel also installs itself as the message-box
 * handler: the box command queues answers under mutex_, and Show takes them in order or falls back
 * to the request's default button.
 */
#include "messenger-host/ControlChannel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "messenger-host/HostApp.h"
#include "platform/log/log.h"

namespace messenger_host {

namespace {

// Source name given to the log with each error line of the channel.
constexpr const char* kWhere = "Vostry control";

// Clicks run after the answer went out: a click may open a modal window,
// which the next commands then drive.
void Later(std::function<void()> action) { QTimer::singleShot(0, qApp, std::move(action)); }

// Takes the remainder of the line after what was already extracted and drops only one leading
// space, so further blanks stay in the text; e.g. after reading "menu main" from "menu main
// Open", the rest is " Open".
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

// Returns the first visible T with that object name, checking each visible top-level window itself
// before its descendants, so the order of the top-level windows decides between equal names. With
// an empty name, findChildren matches every name, so the first visible T of that type is returned;
// filedialog relies on this.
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

// The web views of the shown windows, views on tab pages not in front too
// (the plug-in's panel).
// A page filter (a part of the address, e.g. "ArchivesList.html") keeps the
// views showing such a page.
std::vector<QWebEngineView*> ShownViews(const QString& page = QString()) {
    std::vector<QWebEngineView*> views;
    // A view counts under its own window only: a dialog is a window of its
    // own and also a child of the window that opened it.
    const auto keep = [&](QWebEngineView* view, QWidget* top) {
        if (view->window() != top) return;
        // An empty filter keeps every view; otherwise the filter must occur in the full address
        // text (case-sensitive).
        if (page.isEmpty() || view->url().toString().contains(page)) views.push_back(view);
    };
    // Only the top-level window has to be visible: its children are not checked for visibility,
    // which is why views on hidden tab pages count.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (auto* self = qobject_cast<QWebEngineView*>(top)) keep(self, top);
        for (QWebEngineView* view : top->findChildren<QWebEngineView*>()) keep(view, top);
    }
    return views;
}

// An optional "@<page>" word that comes first.
QString PageFilter(std::istringstream& in) {
    // Remembers the read position, so that when the first word is not a filter (or the line has
    // ended) the stream is rewound and the word stays for Rest; a lone "@" is not a filter.
    const auto start = in.tellg();
    std::string word;
    if (in >> word && word.size() > 1 && word[0] == '@')
        return QString::fromStdString(word.substr(1));
    // clear() has to come first: after a failed extraction, failbit is set and seekg would do
    // nothing.
    in.clear();
    in.seekg(start);
    return QString();
}

// One line of the texts: line breaks and tabs become spaces.
std::string OneLine(const std::vector<std::string>& texts) {
    // Each text is prefixed with a tab, so "ok" + OneLine gives "ok\t<first>\t<second>". Newlines,
    // carriage returns and tabs inside a text become spaces, which keeps the answer on one line
    // and keeps the separators unambiguous.
    std::string out;
    for (const std::string& text : texts) {
        out += '\t';
        for (char c : text) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    return out;
}

// Matches the word exactly against lowercase names; any other word, capitalized ones included,
// leaves `answer` untouched and returns false.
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

ControlChannel::ControlChannel(HostApp& app, const std::string& path) : app_(app) {
    server_ = new QLocalServer(this);
    // Only the user running the host can connect to the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Removes any leftover socket at the path first; a file still there would make listen fail.
    QLocalServer::removeServer(QString::fromStdString(path));
    if (!server_->listen(QString::fromStdString(path))) {
        platform::log::Error(
            kWhere, "cannot listen on " + path + ": " + server_->errorString().toStdString());
        // On failure the channel exists but does not listen (Listening() is false) and is not
        // installed as the message-box handler.
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        // Takes every pending connection. Each socket is read through Read and deleted once it
        // disconnects.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    platform::ui::SetBoxes(this);
}

ControlChannel::~ControlChannel() {
    // Uninstalls only while this channel is still the installed handler, so a handler installed
    // later stays in place.
    if (platform::ui::InstalledBoxes() == this) platform::ui::SetBoxes(nullptr);
}

bool ControlChannel::Listening() const { return server_->isListening(); }

platform::ui::Answer ControlChannel::Show(const platform::ui::MessageBoxRequest& request) {
    // Starts from the default for the request's buttons and replaces it with the oldest queued box
    // answer, if there is one. The queue is shared with the box command, hence the lock.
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

void ControlChannel::Read(QLocalSocket* socket) {
    // While a page script of this connection is under way, its next lines wait:
    // answers keep the order of the commands.
    static constexpr const char* kBusy = "controlScriptBusy";
    // A busy socket returns at once. Its unread lines stay buffered and are read by the Read that
    // the finished script schedules.
    if (socket->property(kBusy).toBool()) return;
    // The QPointer becomes null if the socket is deleted after it disconnects, so the reply and
    // the resumed read skip a socket that is gone.
    const QPointer<QLocalSocket> target = socket;
    const auto reply = [target](const std::string& answer) {
        if (target && target->state() == QLocalSocket::ConnectedState) {
            target->write(QByteArray::fromStdString(answer + "\n"));
            target->flush();
        }
    };
    while (socket->canReadLine()) {
        const std::string line = socket->readLine().trimmed().toStdString();
        if (line.empty()) continue;
        // Busy is set before the call because done can run inside StartScript (no matching view),
        // which clears the flag and schedules the next read. Either way this Read returns, and the
        // remaining lines wait for that later call.
        socket->setProperty(kBusy, true);
        const bool started = StartScript(line, [this, target, reply](const std::string& answer) {
            reply(answer);
            if (!target) return;
            target->setProperty(kBusy, false);
            // The resumed read goes through the event loop, so it never runs on top of a Read that
            // is still on the stack when done was called synchronously.
            Later([this, target] {
                if (target) Read(target);
            });
        });
        if (started) return;
        // Any other command is answered at once, and the loop goes on to the next buffered line.
        socket->setProperty(kBusy, false);
        reply(Handle(line));
    }
}

bool ControlChannel::StartScript(const std::string& line,
                                 std::function<void(const std::string&)> done) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    // Only text and eval are scripts; false hands the line back to Read, which passes it to
    // Handle.
    if (command != "text" && command != "eval") return false;
    const QString page = PageFilter(in);
    // eval wraps the expression in a function that turns its value into a string and a thrown
    // error into an empty text; e.g. "eval 1+1" answers "ok\t2" when one view matches.
    const QString script =
        command == "text" ? QStringLiteral("document.body ? document.body.innerText : ''")
                          : "(function(){try{return String(" + QString::fromStdString(Rest(in)) +
                                ");}catch(e){return '';}})()";
    const auto views = ShownViews(page);
    if (views.empty()) {
        // With no matching view the answer still goes out through done, at once.
        done("error no web view");
        return true;
    }
    // The results come back as the views answer, also while a modal window
    // that the script opened runs its own loop; a view that does not answer
    // within 10 s counts as empty.
    struct Run {
        // Shared by every view callback and the timeout, so whichever runs last still finds it.
        // Finish acts once only: a view that answers after the timeout, or a timeout after every
        // view answered, changes nothing.
        std::vector<std::string> results;
        size_t pending = 0;
        bool finished = false;
        std::function<void(const std::string&)> done;
        void Finish() {
            if (finished) return;
            finished = true;
            done("ok" + OneLine(results));
        }
    };
    auto run = std::make_shared<Run>();
    // Results are stored by view index, so the answer lists the views in ShownViews order whatever
    // order they reply in; a view that never replies leaves an empty text.
    run->results.resize(views.size());
    run->pending = views.size();
    run->done = std::move(done);
    for (size_t i = 0; i < views.size(); ++i) {
        views[i]->page()->runJavaScript(script, [run, i](const QVariant& value) {
            run->results[i] = value.toString().toStdString();
            if (--run->pending == 0) run->Finish();
        });
    }
    // The timer has the channel as its context, so it is dropped if the channel is destroyed
    // first.
    QTimer::singleShot(10000, this, [run] { run->Finish(); });
    return true;
}

std::string ControlChannel::Handle(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    // Each group returns nullopt for words it does not own, so the groups are tried in order. An
    // unmatched word or an empty line gives the error below, and so do text and eval when they
    // reach Handle directly.
    if (auto answer = HostCommand(command, in)) return *answer;
    if (auto answer = WindowCommand(command, in)) return *answer;
    if (auto answer = SetupCommand(command, in)) return *answer;
    return "error unknown command";
}

// The host's own controls: status, work panel, menus, pop-ups, chat rooms and
// message boxes.
std::optional<std::string> ControlChannel::HostCommand(const std::string& command,
                                                       std::istringstream& in) {
    if (command == "status") {
        std::string word;
        in >> word;
        // An unknown or missing word maps to 0, which the check below rejects.
        const int status = word == "offline"  ? VOSTRY_STATUS_OFFLINE
                           : word == "online" ? VOSTRY_STATUS_ONLINE
                           : word == "away"   ? VOSTRY_STATUS_AWAY
                           : word == "busy"   ? VOSTRY_STATUS_BUSY
                                              : 0;
        if (!status) return "error unknown status";
        app_.SetStatus(status);
        // The answer gives the status read back from the core after the change, as a number.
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
        if (kind == "contact") in >> contact;
        if (kind == "group") in >> group;
        const std::string text = Rest(in);
        // The item is checked now, so a missing item is reported at once; only the click itself is
        // deferred. For "main", contact stays 0 and group stays empty.
        if (!app_.HasMenuItem(kind, text)) return "error no such menu item";
        Later([this, kind, text, contact, group] { app_.ClickMenu(kind, text, contact, group); });
        return "ok";
    }
    if (command == "popups") {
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
        // The pop-up is kept by pointer, not by index: when the deferred click runs, the list may
        // have changed. So its index is looked up again, and nothing is clicked if the pop-up is
        // gone.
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
        for (const auto& request : app_.ChatRequests())
            out += " " + std::to_string(request.id) + ":" + request.room;
        return out;
    }
    if (command == "chat") {
        int id = 0;
        std::string how;
        in >> id >> how;
        // A missing or non-numeric id reads as 0; the reply text is what follows "ok".
        if (how != "ok" && how != "cancel") return "error chat <id> ok <reply>|cancel";
        return app_.AnswerChat(id, how == "ok", Rest(in)) ? "ok" : "error no such request";
    }
    if (command == "box") {
        std::string word;
        in >> word;
        platform::ui::Answer answer;
        if (!ParseAnswer(word, answer)) return "error unknown answer";
        std::lock_guard lock(mutex_);
        // The answer waits until the next message box, and Show takes answers from the front, so
        // several box commands answer the coming boxes in order.
        answers_.push_back(answer);
        return "ok";
    }
    return std::nullopt;
}

// The windows and the widgets in them.
std::optional<std::string> ControlChannel::WindowCommand(const std::string& command,
                                                         std::istringstream& in) {
    if (command == "windows") {
        std::string out = "ok";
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
        // The name is tried as a line edit, then a rich text edit, then a plain text edit. Unlike
        // clicks, the text is set at once.
        if (auto* edit = FindInWindows<QLineEdit>(QString::fromStdString(name))) {
            edit->setText(text);
            return "ok";
        }
        if (auto* edit = FindInWindows<QTextEdit>(QString::fromStdString(name))) {
            edit->setPlainText(text);
            return "ok";
        }
        if (auto* edit = FindInWindows<QPlainTextEdit>(QString::fromStdString(name))) {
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
        // The QPointer lets the deferred click skip a button that has been deleted meanwhile.
        QPointer<QAbstractButton> target = button;
        Later([target] {
            if (target) target->click();
        });
        return "ok";
    }
    if (command == "element") {
        std::string id;
        in >> id;
        const auto views = ShownViews();
        // The click script is sent to every shown view without waiting for results. The answer
        // counts the views it went to, not whether any of them has such an element.
        for (QWebEngineView* view : views)
            view->page()->runJavaScript(
                QString::fromStdString("(function(){var e=document.getElementById(" +
                                       JsonString(id) + ");if(e)e.click();})()"));
        return views.empty() ? "error no web view" : "ok " + std::to_string(views.size());
    }
    if (command == "filedialog") {
        const QString path = QString::fromStdString(Rest(in));
        // An empty name lets FindInWindows return the first visible file dialog. Failing that, the
        // loop takes the last visible top-level one.
        QPointer<QFileDialog> dialog = FindInWindows<QFileDialog>(QString());
        if (!dialog) {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<QFileDialog*>(top); found && found->isVisible())
                    dialog = found;
        }
        if (!dialog) return "error no file dialog";
        Later([dialog, path] {
            // The dialog may have closed before the deferred action runs; an empty path then
            // cancels it instead of choosing a file.
            if (!dialog) return;
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(path);
            // selectFile leaves the name box alone while it has the focus (as
            // when the dialog has just opened): the name goes in as typed.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QFileInfo(path).fileName());
            static_cast<QDialog*>(dialog.data())->accept();  // as its Open button
        });
        return "ok";
    }
    return std::nullopt;
}

// The clock, the contact list's parts, test data and the exit.
std::optional<std::string> ControlChannel::SetupCommand(const std::string& command,
                                                        std::istringstream& in) {
    if (command == "clock") {
        long long seconds = 0;
        // Accepts 1 s up to 366 days (31,622,400 s); zero, negatives, larger values or a missing
        // number give the usage error.
        if (!(in >> seconds) || seconds <= 0 || seconds > 366LL * 24 * 3600)
            return "error clock <seconds>";
        app_.MoveClockOn(std::chrono::seconds(seconds), false);
        return "ok";
    }
    if (command == "tabs") return "ok " + app_.TabTitles();
    if (command == "tab") {
        const std::string prefix = Rest(in);
        // An empty rest asks for the tab in front; any other text is matched as the start of a tab
        // title.
        if (prefix.empty()) return "ok " + app_.CurrentTab();
        return app_.ShowTab(prefix) ? "ok" : "error no such tab";
    }
    if (command == "frames") return "ok " + app_.FrameNames();
    if (command == "workpages") return "ok " + app_.WorkPanelPages();
    if (command == "contact") {
        std::string jid, nick, group;
        in >> jid >> nick >> group;
        // Only the jid is required; nick and group may be empty.
        if (jid.empty()) return "error contact <jid> <nick> [group]";
        return "ok " + std::to_string(app_.AddContact(jid, nick, group));
    }
    if (command == "account") {
        std::string login, password, nick;
        in >> login >> password >> nick;
        // Only the login is required; the password and nick may be empty.
        if (login.empty()) return "error account <login> <password> [nick]";
        app_.SetAccount(login, password, nick);
        return "ok";
    }
    if (command == "quit") {
        // The exit is queued, so "ok" is returned and written before the application starts to
        // close.
        QMetaObject::invokeMethod(
            &app_, [this] { app_.Exit(); }, Qt::QueuedConnection);
        return "ok";
    }
    return std::nullopt;
}

}  // namespace messenger_host

// Test mode of the host program: a control socket (a local socket whose path
// is given on the command line) that takes one command per line and answers
// each with one line, "ok ..." or "error ..." (lists separated by tabs):
//   status offline|online|away|busy     switches the status
//   workpanel                           the work panel is ready
//   menu main <text>                    chooses a main-menu item
//   menu contact <contact> <text>       chooses a contact-menu item
//   menu group <group> <text>           chooses a group-menu item
//   popups                              "ok <n>" and per pop-up
//                                       "popup <i> <title> | <text> | <label>"
//   popup <i>                           clicks pop-up number i (0 the oldest)
//   chats                               pending chat-room requests "<id> <room>"
//   chat <id> ok <reply>|cancel         answers a chat-room request
//   box ok|cancel|yes|no|retry|abort|ignore
//                                       the answer of the next message box
//   windows                             the visible windows: "<objectName> <title>"
//   field <objectName> <text>           types into a field of any window
//   button <objectName>                 clicks a button of any window
//   element <id>                        clicks the page element of that id in
//                                       every web view of the shown windows
//   text [@<page>]                      "ok" and per web view its page text
//                                       (tab-separated, lines joined); @<page>
//                                       keeps the views whose address holds it
//   eval [@<page>] <expression>         the expression's text in those views
//                                       (answered also when it opens a modal window)
//   filedialog <path>|                  chooses that file in the open file
//                                       dialog (nothing: cancels it)
//   clock <seconds>                     moves the host's clock (platform/clock)
//                                       on: waits on it end that much sooner
//   tabs | frames | workpages           the contact list's tab titles, frames,
//                                       the work panel's pages
//   tab <title start>                   brings that tab of the contact list forward
//   tab                                 "ok <title>" of the tab in front
//   contact <jid> <nick> [group]        adds a contact of the account
//   account <login> <password> [nick]   sets the account (test data only)
//   quit                                exits as the window's close does
// Clicks (menu, popup, button, element, filedialog) are queued and run after the answer,
// so a click that opens a modal window can be followed by commands that drive
// it. Message boxes are logged ("box <caption>: <text>") and answered from the
// queue, else with their default button.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ui/messagebox.h"

class QLocalServer;
class QLocalSocket;

namespace messenger_host {

class HostApp;

class ControlChannel : public QObject, public platform::ui::MessageBoxes {
public:
    ControlChannel(HostApp& app, const std::string& path);
    ~ControlChannel() override;
    bool Listening() const;

    platform::ui::Answer Show(const platform::ui::MessageBoxRequest& request) override;
    // One command line; the answer without its newline. The page scripts
    // (text, eval) answer through the socket only.
    std::string Handle(const std::string& line);

private:
    void Read(QLocalSocket* socket);
    // Starts a page script command (false for any other command); `done`
    // gets its answer once every view answered.
    bool StartScript(const std::string& line, std::function<void(const std::string&)> done);
    // The commands of one group each; nullopt for a command of another group.
    std::optional<std::string> HostCommand(const std::string& command, std::istringstream& in);
    std::optional<std::string> WindowCommand(const std::string& command, std::istringstream& in);
    std::optional<std::string> SetupCommand(const std::string& command, std::istringstream& in);
    HostApp& app_;
    QLocalServer* server_ = nullptr;
    std::mutex mutex_;
    std::deque<platform::ui::Answer> answers_;
};

}  // namespace messenger_host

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
//   tabs | frames | workpages           the contact list's tab titles, frames,
//                                       the work panel's pages
//   tab <title start>                   brings that tab of the contact list forward
//   contact <jid> <nick> [group]        adds a contact of the account
//   account <login> <password> [nick]   sets the account (test data only)
//   quit                                exits as the window's close does
// Clicks (menu, popup, button, element) are queued and run after the answer,
// so a click that opens a modal window can be followed by commands that drive
// it. Message boxes are logged ("box <caption>: <text>") and answered from the
// queue, else with their default button.
#pragma once

#include <QObject>
#include <deque>
#include <memory>
#include <mutex>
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
    // One command line; the answer without its newline.
    std::string Handle(const std::string& line);

private:
    void Read(QLocalSocket* socket);
    HostApp& app_;
    QLocalServer* server_ = nullptr;
    std::mutex mutex_;
    std::deque<platform::ui::Answer> answers_;
};

}  // namespace messenger_host

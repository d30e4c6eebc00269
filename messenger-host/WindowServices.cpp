// The host's window services: what the plug-in calls on the contact list, its
// frames, tab pages and menus, the work panel, the skin, pop-ups, the message
// window, the own details and a chat room's members. The host core answers
// every other service.
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <string>

#include "messenger-host/HostApp.h"
#include "messenger-host/HostAppInternal.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace messenger_host {

namespace {

// A text argument of a service, or empty for none.
std::string TextOf(uintptr_t pointer) {
    // The pointer is read as a NUL-terminated string and copied, so the result no longer depends
    // on the caller's buffer; a null pointer gives an empty string instead of being dereferenced.
    return pointer ? std::string(reinterpret_cast<const char*>(pointer)) : std::string();
}

// Writes at most size - 1 bytes and always ends them with a NUL, cutting the text to fit: with
// size 4 and text "abcdef" the buffer holds "abc".
void CopyText(char* buffer, size_t size, const std::string& text) {
    // With no room even for the terminator, nothing is written.
    if (size == 0) return;
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

// A window service of the host. The window services run on the UI thread; a
// call from another thread is refused rather than touching widgets there.
void HostApp::AddService(const std::string& name, ServiceFn fn) {
    // Every service except CLUI/GetHwnd gets the thread check; CLUI/GetHwnd only returns the
    // window's pointer, so it stays callable from any thread.
    if (name != "CLUI/GetHwnd") {
        fn = [name, inner = std::move(fn)](VostryWParam w, VostryLParam l) -> intptr_t {
            // qApp->thread() is the thread that owns the application and its widgets; a call from
            // any other thread logs an error and gets -1 without reaching the inner function.
            if (QThread::currentThread() != qApp->thread()) {
                platform::log::Error(kWhere,
                                     "service " + name + " called off the UI thread; refused");
                return -1;
            }
            return inner(w, l);
        };
    }
    // When the core refuses the name, only an info line is written, recording that the core
    // answers that service.
    if (!core_->CreateService(name, std::move(fn)))
        platform::log::Info(kWhere, "service " + name + " is the core's");
}

void HostApp::AddWindowServices() {
    // The contact list's window procedure handles only VOSTRY_WM_COMMAND whose low 16 bits are
    // VOSTRY_CMD_CLICKED_GROUP; every other message gets 0.
    core_->SetWindow(
        window_.data(), [this](uint32_t message, VostryWParam w, VostryLParam l) -> intptr_t {
            if (message == VOSTRY_WM_COMMAND && (w & 0xFFFF) == VOSTRY_CMD_CLICKED_GROUP) {
                // An empty clickedGroup_ means no group has been clicked: -1, and nothing is
                // written.
                if (clickedGroup_.empty()) return -1;
                // The caller's buffer is optional and taken as VOSTRY_GROUP_NAME_BUFFER bytes
                // long; the name is cut to fit, and the result of the core's AddGroup for the full
                // name is returned.
                if (l)
                    CopyText(reinterpret_cast<char*>(l), VOSTRY_GROUP_NAME_BUFFER, clickedGroup_);
                return core_->AddGroup(clickedGroup_);
            }
            return 0;
        });
    // Registered without the thread check (see AddService).
    AddService("CLUI/GetHwnd", [this](VostryWParam, VostryLParam) {
        return reinterpret_cast<intptr_t>(window_.data());
    });
    AddFrameServices();
    AddListServices();
    AddWorkPanelServices();
    AddSkinServices();
    AddPopupServices();
    AddContactServices();
}

// The contact list's frames.
void HostApp::AddFrameServices() {
    // The record comes in w. cbSize must equal this build's CListFrame size, so a record of
    // another layout is refused. Failure returns 0, which is never a frame id because ids start at
    // 1.
    AddService("CListFrames/AddFrame", [this](VostryWParam w, VostryLParam) -> intptr_t {
        const auto* record = reinterpret_cast<const CListFrame*>(w);
        if (!record || record->cbSize != static_cast<int>(sizeof(CListFrame)) || !record->name ||
            !record->window)
            return 0;
        // A second frame with an existing name is refused with 0; the first one stays.
        if (FindFrame(std::string_view(record->name))) return 0;  // names are unique
        Frame frame;
        frame.id = nextFrameId_++;
        frame.name = record->name;
        frame.window = static_cast<QWidget*>(record->window);
        frame.align = record->align;
        frame.height = record->height;
        frame.flags = record->flags;
        // The box is the host's wrapper; adding the plug-in's window to the box's layout makes the
        // box its parent, and the box goes into the frames layout.
        frame.box = new QWidget;
        frame.box->setObjectName(Q("frame_" + frame.name));
        auto* layout = new QVBoxLayout(frame.box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(frame.window);
        frame.window->show();
        framesLayout_->addWidget(frame.box);
        // Bit 0 of flags decides visibility: flags 2, for example, adds the frame hidden.
        frame.box->setVisible(frame.flags & 1);  // bit 0: the frame is visible
        frames_.push_back(frame);
        // The frame must already be in frames_ here: LayoutFrames places every listed frame, and
        // WatchFrameContent finds the frame by this id.
        LayoutFrames();
        WatchFrameContent(frame.id);
        return frame.id;
    });
    // The frame's name comes in l here, while GetIdByName takes it in w; an unknown name gives -1.
    AddService("CListFrames/RemoveFrame", [this](VostryWParam, VostryLParam l) -> intptr_t {
        const std::string name = TextOf(static_cast<uintptr_t>(l));
        auto it = std::find_if(frames_.begin(), frames_.end(),
                               [&](const Frame& f) { return f.name == name; });
        if (it == frames_.end()) return -1;
        // Deleting the box would delete its child widgets too, so the plug-in's window is released
        // first while it is still the box's child. A window that has moved elsewhere, such as into
        // a tab page, is left alone.
        if (it->window && it->box && it->window->parentWidget() == it->box)
            ReleaseWindow(it->window);
        delete it->box.data();
        frames_.erase(it);
        return 0;
    });
    // 0 for an unknown name, since no frame has id 0.
    AddService("CListFrames/GetIdByName", [this](VostryWParam w, VostryLParam) -> intptr_t {
        Frame* frame = FindFrame(std::string_view(TextOf(w)));
        return frame ? frame->id : 0;
    });
    // At most one frame keeps the client alignment: the named frame gets it, and any other client
    // frame drops to the top. If no frame matches the name, every client frame drops to the top.
    AddService("CListFrames/ClientFrame", [this](VostryWParam, VostryLParam l) -> intptr_t {
        const std::string name = TextOf(static_cast<uintptr_t>(l));
        for (auto& frame : frames_)
            if (frame.name == name)
                frame.align = VOSTRY_FRAME_ALIGN_CLIENT;
            else if (frame.align == VOSTRY_FRAME_ALIGN_CLIENT)
                frame.align = VOSTRY_FRAME_ALIGN_TOP;
        // "MyContacts" is the contact list itself: no frame fills it then.
        tabs_->setVisible(true);
        LayoutFrames();
        return 0;
    });
    // These three take the frame's id in w and return -1 for an unknown id; each change takes
    // effect through LayoutFrames.
    AddService("CLUIFramesSetAlignalTop", [this](VostryWParam w, VostryLParam) -> intptr_t {
        Frame* frame = FindFrame(static_cast<int>(w));
        if (!frame) return -1;
        frame->align = VOSTRY_FRAME_ALIGN_TOP;
        LayoutFrames();
        return 0;
    });
    AddService("CLUIFramesSetAlignalClient", [this](VostryWParam w, VostryLParam) -> intptr_t {
        Frame* frame = FindFrame(static_cast<int>(w));
        if (!frame) return -1;
        frame->align = VOSTRY_FRAME_ALIGN_CLIENT;
        LayoutFrames();
        return 0;
    });
    AddService("CLUIFramesSetHeight", [this](VostryWParam w, VostryLParam l) -> intptr_t {
        Frame* frame = FindFrame(static_cast<int>(w));
        if (!frame) return -1;
        frame->height = static_cast<int>(l);
        LayoutFrames();
        return 0;
    });
}

// The contact list's tab pages, its menus and its filter.
void HostApp::AddListServices() {
    // Success is 0 and failure is -1, unlike AddFrame, which returns an id. A name is refused only
    // while its earlier page still exists; an entry whose page has been deleted does not block a
    // new one.
    AddService("CList/AddMainTabPage", [this](VostryWParam w, VostryLParam) -> intptr_t {
        const auto* record = reinterpret_cast<const CListTabPage*>(w);
        if (!record || record->cbSize != static_cast<int>(sizeof(CListTabPage)) || !record->name)
            return -1;
        const std::string name = record->name;
        for (const auto& tab : tabPages_)
            if (tab.name == name && tab.page) return -1;
        QWidget* window = static_cast<QWidget*>(record->window);
        // Without its own window, the page takes the window of the frame with the same name.
        // Adding it to the page's layout reparents it out of the frame's box, so RemoveFrame will
        // no longer release it.
        if (!window) {
            Frame* frame = FindFrame(std::string_view(name));
            if (!frame || !frame->window) return -1;
            window = frame->window;
        }
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(window);
        window->show();
        tabs_->addTab(page, Q(record->title ? record->title : name));
        tabs_->setCurrentWidget(page);  // the plug-in's page comes forward
        // Both the page and the window are kept, so that RemoveMainTabPage can release the window
        // before it deletes the page.
        tabPages_.push_back({name, page, window});
        return 0;
    });
    AddService("CList/RemoveMainTabPage", [this](VostryWParam, VostryLParam l) -> intptr_t {
        const std::string name = TextOf(static_cast<uintptr_t>(l));
        auto it = std::find_if(tabPages_.begin(), tabPages_.end(),
                               [&](const TabPage& t) { return t.name == name; });
        if (it == tabPages_.end()) return -1;
        if (it->window && it->window->parentWidget() == it->page) ReleaseWindow(it->window);
        delete it->page.data();
        tabPages_.erase(it);
        return 0;
    });
    // The page's name comes in w and the new title in l; the first live page with that name is
    // renamed.
    AddService("CList/SetMainTabText", [this](VostryWParam w, VostryLParam l) -> intptr_t {
        const std::string name = TextOf(w);
        for (const auto& tab : tabPages_) {
            if (tab.name == name && tab.page) {
                tabs_->setTabText(tabs_->indexOf(tab.page), Q(TextOf(static_cast<uintptr_t>(l))));
                return 0;
            }
        }
        return -1;
    });
    // Shared by the three menu services. order is the item count before the push, and the handle
    // is the count after it: the third item added gets order 2 and handle 3. A failure returns 0,
    // and a missing contactOwner is stored as empty.
    auto addMenu = [this](MenuKind kind, VostryLParam l) -> intptr_t {
        const auto* record = reinterpret_cast<const CListMenuItem*>(l);
        if (!record || record->cbSize != static_cast<int>(sizeof(CListMenuItem)) || !record->name ||
            !record->service)
            return 0;
        MenuItem item{kind,
                      record->name,
                      record->service,
                      record->contactOwner ? record->contactOwner : "",
                      record->position,
                      static_cast<int>(menuItems_.size())};
        menuItems_.push_back(item);
        return static_cast<intptr_t>(menuItems_.size());  // the item's handle
    };
    AddService("CList/AddMainMenuItem",
               [addMenu](VostryWParam, VostryLParam l) { return addMenu(MenuKind::Main, l); });
    AddService("CList/AddContactMenuItem",
               [addMenu](VostryWParam, VostryLParam l) { return addMenu(MenuKind::Contact, l); });
    AddService("CList/AddSubGroupMenuItem",
               [addMenu](VostryWParam, VostryLParam l) { return addMenu(MenuKind::Group, l); });
    // The popup is posted to the event loop, so this service returns before the menu appears. In
    // test mode only the log line is written, and a window that is already gone shows no menu.
    AddService("CList/ShowMainMenu", [this](VostryWParam, VostryLParam) -> intptr_t {
        LogLine("main menu shown");
        QTimer::singleShot(0, this, [this] {
            if (!options_.testMode && window_) mainMenu_->popup(QCursor::pos());
        });
        return 0;
    });
    // The filter text comes in w; a null pointer sets an empty filter. The tree is rebuilt with it
    // at once.
    AddService("CLUI/FilterList", [this](VostryWParam w, VostryLParam) -> intptr_t {
        filter_ = TextOf(w);
        RefreshContacts();
        return 0;
    });
}

void HostApp::AddWorkPanelServices() {
    // The record comes in l here, while the tab-page record comes in w. If a live page already has
    // this name, it is only brought forward: the new record's window is not added, and the result
    // is still 0.
    AddService("YVPlugin/WorkPanelAddPage", [this](VostryWParam, VostryLParam l) -> intptr_t {
        const auto* record = reinterpret_cast<const WorkPanelPage*>(l);
        if (!record || record->cbSize != static_cast<int>(sizeof(WorkPanelPage)) || !record->name ||
            !record->window)
            return -1;
        const std::string name = record->name;
        for (const auto& page : workPages_) {
            if (page.name == name && page.window) {
                workPanel_->setCurrentWidget(page.window);
                return 0;
            }
        }
        // Any entries with this name now left only have deleted windows; removing them keeps each
        // name to one entry once the new page is appended.
        workPages_.erase(std::remove_if(workPages_.begin(), workPages_.end(),
                                        [&](const WorkPage& p) { return p.name == name; }),
                         workPages_.end());
        auto* window = static_cast<QWidget*>(record->window);
        // addTab makes the panel the window's parent; a missing caption falls back to the name.
        workPanel_->addTab(window, Q(record->caption ? record->caption : name));
        window->show();
        workPanel_->setCurrentWidget(window);
        workPages_.push_back({name, window});
        return 0;
    });
    // The tab of each live window is removed and the window released; entries whose window has
    // been deleted are skipped but cleared with the rest.
    AddService("YVPlugin/WorkPanelRemoveAll", [this](VostryWParam, VostryLParam) -> intptr_t {
        for (auto& page : workPages_) {
            if (!page.window) continue;
            workPanel_->removeTab(workPanel_->indexOf(page.window));
            ReleaseWindow(page.window);
        }
        workPages_.clear();
        return 0;
    });
}

// The skin: loading it, drawing dialogs with it and its icons.
void HostApp::AddSkinServices() {
    AddService("YVPlugin/SelSkin", [this](VostryWParam, VostryLParam) -> intptr_t {
        LoadSkin();
        return 0;
    });
    // The record comes in w and is passed to the skin's procedure; with no record, or no skin
    // procedure loaded, the result is 0.
    AddService("Skin/Windows/Dialog", [this](VostryWParam w, VostryLParam) -> intptr_t {
        const auto* record = reinterpret_cast<const SkinDialogMessage*>(w);
        if (!record || !skinDefProc_) return 0;
        return skinDefProc_(record->window, record->message, record->wParam, record->lParam);
    });
    // One heap int is created per id on its first request and kept in icons_, so repeated calls
    // with the same id return the same pointer. Load(7) twice gives one address whose value is 7.
    AddService("Skin/Icons/Load", [this](VostryWParam w, VostryLParam) -> intptr_t {
        auto& icon = icons_[static_cast<int>(w)];
        if (!icon) icon = std::make_unique<int>(static_cast<int>(w));
        return reinterpret_cast<intptr_t>(icon.get());
    });
}

// Pop-ups in the screen's corner.
void HostApp::AddPopupServices() {
    AddService("PopUp/AddPopUpEx", [this](VostryWParam w, VostryLParam) -> intptr_t {
        const auto* record = reinterpret_cast<const PopupData*>(w);
        if (!record) return -1;
        // The toast has no parent; toasts_ keeps track of it.
        auto* toast = new Toast(*record);
        // A click after the toast is closed is ignored. With a procedure, the procedure receives
        // VOSTRY_WM_COMMAND and decides what happens; without one, the click closes the toast.
        toast->onClick = [this, toast] {
            if (toast->closed) return;
            LogLine("popup clicked " + toast->title);
            if (toast->proc)
                toast->proc(toast, VOSTRY_WM_COMMAND, 0, 0);
            else
                CloseToast(toast);
        };
        // The toast is registered with the core as a window, and its procedure handles only
        // VOSTRY_WM_POPUP_CLOSE, answering 1.
        core_->SetWindow(toast,
                         [this, toast](uint32_t message, VostryWParam, VostryLParam) -> intptr_t {
                             if (message != VOSTRY_WM_POPUP_CLOSE) return 0;
                             // Closed after the caller's procedure has returned.
                             QTimer::singleShot(0, this, [this, toast] { CloseToast(toast); });
                             return 1;
                         });
        toasts_.push_back(toast);
        // A time of 0 or less becomes 5 seconds; 12 gives a 12000 ms timer.
        const int seconds = record->seconds > 0 ? record->seconds : 5;
        // The toast is the timer's context object, so Qt drops the timer if the toast is deleted
        // before it fires.
        QTimer::singleShot(seconds * 1000, toast, [this, toast] { CloseToast(toast); });
        PlaceToasts();
        toast->show();
        LogLine("popup shown title=\"" + toast->title + "\" text=\"" + toast->text + "\" label=\"" +
                toast->label + "\" seconds=" + std::to_string(seconds));
        return 0;
    });
    // The handle in w is looked up among toasts_ before it is dereferenced; an unknown handle
    // gives 0.
    AddService("PopUp/GetPluginData", [this](VostryWParam w, VostryLParam) -> intptr_t {
        for (Toast* toast : toasts_)
            if (toast == reinterpret_cast<Toast*>(w))
                return reinterpret_cast<intptr_t>(toast->pluginData);
        return 0;
    });
}

// The message window, the own details and the members of a chat room.
void HostApp::AddContactServices() {
    // The contact comes in w; an unknown contact gives 1 and opens no window.
    AddService("SRMsg/SendCommand", [this](VostryWParam w, VostryLParam) -> intptr_t {
        const VostryContact contact = w;
        auto& db = core_->Contacts();
        if (!db.Exists(contact)) return 1;
        const auto protocol = db.Protocol(contact).value_or(core_->Protocol());
        std::string nick = db.Setting(contact, protocol, "Nick").value_or("");
        // The title falls back to the contact's jid when it has no nick, and uses the contact's
        // own protocol, or else the host's.
        if (nick.empty()) nick = db.Setting(contact, protocol, "jid").value_or("");
        // A stand-in message window: the host's chat is outside the plug-in.
        auto* dialog = new QDialog(window_);
        // The dialog deletes itself when closed; it is also a child of the contact list.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setObjectName("messageWindow");
        dialog->setWindowTitle(Q("与 " + nick + " 对话"));
        auto* layout = new QVBoxLayout(dialog);
        auto* history = new QTextEdit;
        history->setReadOnly(true);
        layout->addWidget(history);
        layout->addWidget(new QLineEdit);
        dialog->resize(360, 300);
        dialog->show();
        LogLine("message window " + nick);
        return 0;
    });
    AddService("MyDetails/CicleThroughtProtocols",
               [this](VostryWParam w, VostryLParam) -> intptr_t {
                   // Each of the four fixed buffers is read through FixedText, so a buffer with no
                   // NUL ends at its size. The label shows "user  org" over "bureau  dept".
                   const auto* record = reinterpret_cast<const MyDetails*>(w);
                   if (!record) return -1;
                   const std::string text =
                       FixedText(record->userName, sizeof record->userName) + "  " +
                       FixedText(record->orgName, sizeof record->orgName) + "\n" +
                       FixedText(record->taxBureauName, sizeof record->taxBureauName) + "  " +
                       FixedText(record->deptName, sizeof record->deptName);
                   details_->setText(Q(text));
                   return 0;
               });
    // The service's name carries the core's protocol, as in "<protocol>/GetChatContactList".
    AddService(
        core_->Protocol() + "/GetChatContactList",
        [this](VostryWParam w, VostryLParam l) -> intptr_t {
            // The room's name comes in w and the waiting box in l. Ids count up from 1, and the
            // request stays in chatRequests_ until AnswerChat answers it.
            ChatRequest request{nextChatId_++, TextOf(w), reinterpret_cast<VostryWindow>(l)};
            chatRequests_.push_back(request);
            LogLine("chat request " + std::to_string(request.id) + " " + request.room);
            // In test mode the request waits for an answer through AnswerChat from the control
            // side.
            if (!options_.testMode) {
                // Without a chat server, the members are the contacts of the room's
                // group, answered as a protocol does: later.
                const int id = request.id;
                const std::string room = request.room;
                QTimer::singleShot(200, this, [this, id, room] {
                    std::string reply = "<query>";
                    auto& db = core_->Contacts();
                    for (VostryContact contact : db.All()) {
                        // A member is a contact whose CList/Group setting equals the room's name
                        // exactly.
                        if (db.Setting(contact, "CList", "Group").value_or("") != room) continue;
                        const auto protocol = db.Protocol(contact).value_or(core_->Protocol());
                        // The jid and nick go into quoted attributes, so a nick containing a quote
                        // would otherwise end its attribute early.
                        const auto esc = [](const std::string& s) {
                            return platform::text::EscapeXmlAttribute(s);
                        };
                        reply += "<item jid=\"" +
                                 esc(db.Setting(contact, protocol, "jid").value_or("")) +
                                 "\" nick=\"" +
                                 esc(db.Setting(contact, protocol, "Nick").value_or("")) + "\"/>";
                    }
                    reply += "</query>";
                    // The reply looks like <query><item jid="a" nick="b"/></query>, or
                    // <query></query> for a group with no contacts.
                    AnswerChat(id, true, reply);
                });
            }
            // The service returns 0 at once; the answer always comes later, from the timer or
            // through AnswerChat.
            return 0;
        });
}

}  // namespace messenger_host

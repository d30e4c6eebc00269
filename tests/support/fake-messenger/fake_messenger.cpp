/*
 * Builds a plug-in test host around a HostCore. The constructor gives the core a profile folder
 * and protocol and registers the contact-list window's procedure. It then adds the window services
 * as lambdas that turn each plug-in call into plain data in member vectors and maps, and finally
 * destroys the services listed in Options::without. A plug-in is loaded on top of that core.
 * Test-driving methods such as ClickMenuItem, ClickPopup and AnswerChatRequest call back into the
 * plug-in through the services, window procedures and messages it registered. Each pop-up has a
 * window registered with the core, which is unregistered, and its procedure told to free its data,
 * before the plug-in unloads.
 */
#include "support/fake-messenger/fake_messenger.h"

#include <algorithm>
#include <cstring>

namespace test_support {

namespace {

// Services pass strings and records as integers in wParam or lParam, and these helpers read them
// back; Str maps a null pointer to an empty string.
const char* Text(intptr_t value) { return reinterpret_cast<const char*>(value); }
std::string Str(const char* text) { return text ? text : ""; }

// Reads a record passed as an integer and accepts it only when its cbSize field equals
// sizeof(Record) in this build; a null pointer or a record of another size yields nullptr, which
// each service below treats as a failed call.
template <typename Record>
const Record* Sized(intptr_t value) {
    const auto* record = reinterpret_cast<const Record*>(value);
    return record && record->cbSize == int(sizeof(Record)) ? record : nullptr;
}

// The text cut to fit `size` bytes with its NUL, never inside a UTF-8 character.
void CopyText(char* buffer, size_t size, const std::string& text) {
    // Example: "aé" is 3 bytes, é being 2; size 3 gives n = 2, which lands on é's continuation
    // byte (10xxxxxx), so the loop backs off to n = 1 and only "a" is copied. The n < text.size()
    // test keeps a text that fits whole from being shortened.
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

// The core gets its own Options built from ours; options_ stays for later lookups such as protocol
// and skinDialogResult.
FakeMessengerHost::FakeMessengerHost(Options options) : options_(std::move(options)) {
    messenger_host::HostCore::Options core;
    core.profileDir = options_.profileDir;
    core.protocol = options_.protocol;
    core_ = std::make_unique<messenger_host::HostCore>(std::move(core));
    // The contact-list window answers only the clicked-group command: when lParam is non-null it
    // writes clickedGroupText_ into the plug-in's buffer, cut to VOSTRY_GROUP_NAME_BUFFER, and it
    // returns clickedGroup_, which stays -1 until SetClickedGroup. Every other message answers 0.
    core_->SetWindow(ContactListWindow(),
                     [this](uint32_t message, VostryWParam w, VostryLParam l) -> intptr_t {
                         if (message != VOSTRY_WM_COMMAND || w != VOSTRY_CMD_CLICKED_GROUP)
                             return 0;
                         if (auto* buffer = reinterpret_cast<char*>(l)) {
                             CopyText(buffer, VOSTRY_GROUP_NAME_BUFFER, clickedGroupText_);
                         }
                         return clickedGroup_;
                     });
    AddWindowServices();
    // Services are destroyed only after all of them are created, so a name in without also removes
    // one created above.
    for (const auto& name : options_.without) core_->DestroyService(name);
}

// The plug-in is unloaded first, closing its pop-ups while the core and the window procedure still
// exist; then the contact-list window is unregistered so the core keeps no lambda that captures
// this.
FakeMessengerHost::~FakeMessengerHost() {
    UnloadPlugin();
    core_->SetWindow(ContactListWindow(), nullptr);
}

// The handle is the address of a member char, so it differs between hosts and stays valid for the
// host's lifetime.
VostryWindow FakeMessengerHost::ContactListWindow() const {
    return const_cast<char*>(&contactListWindow_);
}

bool FakeMessengerHost::LoadPlugin(const std::filesystem::path& file, std::string* why) {
    // Any plug-in already loaded is unloaded first, so a host holds at most one.
    UnloadPlugin();
    plugin_ = messenger_host::PluginModule::Open(file, why);
    if (!plugin_) return false;
    // A library whose Info() is empty is dropped before Load is ever called.
    if (!plugin_->Info()) {
        if (why) *why = "no information record of this host's size";
        plugin_.reset();
        return false;
    }
    plugin_->Load(*core_);
    return true;
}

int FakeMessengerHost::UnloadPlugin() {
    if (!plugin_) return 0;
    // Pop-ups go before the plug-in whose procedure frees their data.
    for (size_t i = 0; i < popups_.size(); ++i) ClosePopup(i);
    // The plug-in's own result is returned after the module is released.
    const int result = plugin_->Unload();
    plugin_.reset();
    return result;
}

std::optional<intptr_t> FakeMessengerHost::ClickMenuItem(Menu menu, std::string_view name,
                                                         VostryContact contact) {
    // Items are searched in menu order, so when two items have the same text the one with the
    // lower position is clicked.
    for (const auto& item : MenuItems(menu)) {
        if (item.name != name) continue;
        switch (menu) {
            case Menu::Main:
                return core_->CallService(item.service, 0, 0);
            case Menu::Contact:
                // Contact-menu services get the contact as wParam and the contact-list window as
                // lParam; group-menu services get 0 and the window; main-menu services get
                // neither.
                return core_->CallService(item.service, contact,
                                          reinterpret_cast<intptr_t>(ContactListWindow()));
            case Menu::Group:
                return core_->CallService(item.service, 0,
                                          reinterpret_cast<intptr_t>(ContactListWindow()));
        }
    }
    return std::nullopt;
}

intptr_t FakeMessengerHost::ClickPopup(size_t index) {
    // An unknown index, a closed pop-up or one without a window procedure answers 0 without any
    // call.
    if (index >= popups_.size() || !popups_[index].open || !popups_[index].windowProc) return 0;
    // A copy is taken because the procedure may add pop-ups, which grows popups_ and can move its
    // elements.
    const auto popup = popups_[index];
    return popup.windowProc(popup.window, VOSTRY_WM_COMMAND, 0, 0);
}

void FakeMessengerHost::ExpirePopup(size_t index) { ClosePopup(index); }

void FakeMessengerHost::ClosePopup(size_t index) {
    // A second close, or an index out of range, does nothing, so UnloadPlugin can walk every
    // pop-up.
    if (index >= popups_.size() || !popups_[index].open) return;
    // open is cleared before the procedure runs, so a VOSTRY_WM_POPUP_CLOSE sent back during it
    // finds the pop-up closed and returns.
    popups_[index].open = false;
    const auto popup = popups_[index];
    // The window is unregistered from the core before the plug-in is told to free its data.
    core_->SetWindow(popup.window, nullptr);
    if (popup.windowProc) popup.windowProc(popup.window, VOSTRY_WM_POPUP_FREEDATA, 0, 0);
}

void FakeMessengerHost::SetClickedGroup(int id, std::string bufferText) {
    clickedGroup_ = id;
    clickedGroupText_ = std::move(bufferText);
}

bool FakeMessengerHost::AnswerChatRequest(std::optional<std::string> reply) {
    // Requests are answered first in, first out.
    if (chatRequests_.empty()) return false;
    const auto request = chatRequests_.front();
    chatRequests_.erase(chatRequests_.begin());
    // OK sends wParam 0 with the reply's C string as lParam; Cancel sends wParam 1 and lParam 0.
    if (reply) {
        core_->SendMessage(request.waitBox, VOSTRY_WM_WAITDLG_RESULT, 0,
                           reinterpret_cast<intptr_t>(reply->c_str()));
    } else {
        core_->SendMessage(request.waitBox, VOSTRY_WM_WAITDLG_RESULT, 1, 0);
    }
    return true;
}

std::optional<std::string> FakeMessengerHost::TabText(std::string_view name) const {
    // The std::less<> comparator lets the string_view be looked up directly. The text outlives its
    // tab page, since RemoveMainTabPage leaves tabTexts_ as it is.
    auto it = tabTexts_.find(name);
    if (it == tabTexts_.end()) return std::nullopt;
    return it->second;
}

std::vector<FakeMessengerHost::MenuItem> FakeMessengerHost::MenuItems(Menu menu) const {
    std::vector<MenuItem> items;
    for (const auto& item : menus_) {
        if (item.menu == menu) items.push_back(item);
    }
    // stable_sort keeps items of equal position in the order they were added.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
    return items;
}

std::vector<std::string> FakeMessengerHost::CallNames() const {
    std::vector<std::string> names;
    for (const auto& call : core_->Calls()) names.push_back(call.service);
    return names;
}

void FakeMessengerHost::AddWindowServices() {
    auto& core = *core_;
    // Finds a frame by the id AddFrame returned; for an unknown id it gives nullptr, which the
    // alignment and height services ignore.
    auto frameById = [this](intptr_t id) -> Frame* {
        for (auto& frame : frames_) {
            if (frame.id == id) return &frame;
        }
        return nullptr;
    };

    core.CreateService("CLUI/GetHwnd", [this](VostryWParam, VostryLParam) {
        return reinterpret_cast<intptr_t>(ContactListWindow());
    });
    // Frames: kept as given, a second frame of the same name too, so that a
    // test sees a plug-in that adds its panel twice.
    core.CreateService("CListFrames/AddFrame", [this](VostryWParam w, VostryLParam) -> intptr_t {
        // The record comes in wParam; a null record, a wrong cbSize or a missing name returns 0.
        const auto* record = Sized<CListFrame>(intptr_t(w));
        if (!record || !record->name) return 0;
        // Ids come from a counter that starts at 1 and is never reset, so 0 can mean failure and a
        // removed frame's id is not given again.
        Frame frame{nextFrameId_++, record->name,   record->window,
                    record->align,  record->height, record->flags};
        frames_.push_back(frame);
        return frame.id;
    });
    core.CreateService("CListFrames/RemoveFrame", [this](VostryWParam, VostryLParam l) {
        const std::string name = Str(Text(l));
        // Every frame of that name is removed; the answer is 0 when at least one was, -1 when
        // none.
        const auto removed = std::erase_if(frames_, [&](const auto& f) { return f.name == name; });
        return intptr_t(removed ? 0 : -1);
    });
    // Here the name comes in wParam, while RemoveFrame and ClientFrame take it in lParam; the
    // first frame added under the name wins, and 0 means none.
    core.CreateService("CListFrames/GetIdByName", [this](VostryWParam w, VostryLParam) {
        const std::string name = Str(Text(intptr_t(w)));
        for (const auto& frame : frames_) {
            if (frame.name == name) return intptr_t(frame.id);
        }
        return intptr_t(0);
    });
    core.CreateService("CListFrames/ClientFrame", [this](VostryWParam, VostryLParam l) {
        const std::string name = Str(Text(l));
        for (auto& frame : frames_) {
            if (frame.name == name) frame.align = VOSTRY_FRAME_ALIGN_CLIENT;
        }
        return intptr_t(0);
    });
    core.CreateService("CLUIFramesSetAlignalTop", [frameById](VostryWParam id, VostryLParam) {
        if (auto* frame = frameById(intptr_t(id))) frame->align = VOSTRY_FRAME_ALIGN_TOP;
        return intptr_t(0);
    });
    core.CreateService("CLUIFramesSetAlignalClient", [frameById](VostryWParam id, VostryLParam) {
        if (auto* frame = frameById(intptr_t(id))) frame->align = VOSTRY_FRAME_ALIGN_CLIENT;
        return intptr_t(0);
    });
    core.CreateService("CLUIFramesSetHeight", [frameById](VostryWParam id, VostryLParam height) {
        if (auto* frame = frameById(intptr_t(id))) frame->height = int(height);
        return intptr_t(0);
    });

    // Returns 0 on success and 1 on failure, the reverse of AddFrame; a repeated name adds a
    // second page and overwrites its text in tabTexts_.
    core.CreateService("CList/AddMainTabPage", [this](VostryWParam w, VostryLParam) -> intptr_t {
        const auto* record = Sized<CListTabPage>(intptr_t(w));
        if (!record || !record->name) return 1;
        tabs_.push_back({record->name, record->window, Str(record->title)});
        tabTexts_[record->name] = Str(record->title);
        return 0;
    });
    core.CreateService("CList/RemoveMainTabPage", [this](VostryWParam, VostryLParam l) {
        const std::string name = Str(Text(l));
        const auto removed = std::erase_if(tabs_, [&](const auto& t) { return t.name == name; });
        return intptr_t(removed ? 0 : 1);
    });
    // The text is stored even when no page has that name, and each page of that name gets it as
    // its title.
    core.CreateService("CList/SetMainTabText", [this](VostryWParam w, VostryLParam l) {
        const std::string name = Str(Text(intptr_t(w)));
        tabTexts_[name] = Str(Text(l));
        for (auto& tab : tabs_) {
            if (tab.name == name) tab.title = Str(Text(l));
        }
        return intptr_t(0);
    });

    // Makes one service per menu kind; an item's handle is its 1-based place in menus_ across all
    // three menus, e.g. a main item added after two contact items gets 3.
    auto addMenu = [this](Menu menu) {
        return [this, menu](VostryWParam, VostryLParam l) -> intptr_t {
            const auto* record = Sized<CListMenuItem>(l);
            if (!record || !record->name || !record->service) return 0;
            menus_.push_back({menu, record->name, record->position, record->icon, record->service,
                              Str(record->contactOwner)});
            return intptr_t(menus_.size());
        };
    };
    core.CreateService("CList/AddMainMenuItem", addMenu(Menu::Main));
    core.CreateService("CList/AddContactMenuItem", addMenu(Menu::Contact));
    core.CreateService("CList/AddSubGroupMenuItem", addMenu(Menu::Group));
    core.CreateService("CList/ShowMainMenu", [this](VostryWParam, VostryLParam) {
        ++mainMenuShown_;
        return intptr_t(0);
    });
    core.CreateService("CLUI/FilterList", [this](VostryWParam w, VostryLParam) {
        filters_.push_back(Str(Text(intptr_t(w))));
        return intptr_t(0);
    });

    core.CreateService(
        "YVPlugin/WorkPanelAddPage", [this](VostryWParam, VostryLParam l) -> intptr_t {
            // Pages are unique by name: a repeated name keeps the first page unchanged and still
            // answers 0.
            const auto* record = Sized<::WorkPanelPage>(l);
            if (!record || !record->name) return 1;
            for (auto& page : workPanel_) {
                if (page.name == record->name) return 0;  // brought forward
            }
            workPanel_.push_back({record->name, Str(record->caption), record->window});
            return 0;
        });
    core.CreateService("YVPlugin/WorkPanelRemoveAll", [this](VostryWParam, VostryLParam) {
        workPanel_.clear();
        return intptr_t(0);
    });
    core.CreateService("YVPlugin/SelSkin", [this](VostryWParam, VostryLParam) {
        ++skinSelected_;
        return intptr_t(0);
    });
    core.CreateService("Skin/Windows/Dialog",
                       [this](VostryWParam, VostryLParam) { return options_.skinDialogResult; });
    core.CreateService("Skin/Icons/Load", [](VostryWParam number, VostryLParam) {
        return intptr_t(0x10000 + number);  // a made-up, non-zero icon handle
    });

    core.CreateService("PopUp/AddPopUpEx", [this](VostryWParam w, VostryLParam) -> intptr_t {
        const auto* record = reinterpret_cast<const PopupData*>(w);
        if (!record) return -1;
        // Each pop-up gets a one-byte heap block whose address is its window handle; popupWindows_
        // owns it, so the handle stays valid after the pop-up closes.
        popupWindows_.push_back(std::make_unique<char>(0));
        Popup popup;
        popup.window = popupWindows_.back().get();
        // Title, text and label are fixed-size arrays, read up to the first NUL or the whole
        // array.
        popup.title.assign(record->title, ::strnlen(record->title, sizeof record->title));
        popup.text.assign(record->text, ::strnlen(record->text, sizeof record->text));
        popup.label.assign(record->label, ::strnlen(record->label, sizeof record->label));
        popup.seconds = record->seconds;
        popup.windowProc = record->windowProc;
        popup.pluginData = record->pluginData;
        // The lambda captures the index, not a pointer, since popups_ may move; indices hold
        // because pop-ups are never erased.
        const size_t index = popups_.size();
        popups_.push_back(popup);
        core_->SetWindow(popup.window,
                         [this, index](uint32_t message, VostryWParam, VostryLParam) -> intptr_t {
                             if (message != VOSTRY_WM_POPUP_CLOSE) return 0;
                             ClosePopup(index);
                             return 1;
                         });
        return 0;
    });
    core.CreateService("PopUp/GetPluginData", [this](VostryWParam w, VostryLParam) -> intptr_t {
        // Closed pop-ups are searched too, so their data stays reachable by window.
        for (const auto& popup : popups_) {
            if (popup.window == reinterpret_cast<VostryWindow>(w)) {
                return reinterpret_cast<intptr_t>(popup.pluginData);
            }
        }
        return 0;
    });
    core.CreateService("SRMsg/SendCommand", [this](VostryWParam contact, VostryLParam) {
        messageWindows_.push_back(contact);
        return intptr_t(0);
    });
    core.CreateService("MyDetails/CicleThroughtProtocols", [this](VostryWParam w, VostryLParam) {
        // A null pointer keeps the last recorded details.
        if (const auto* details = reinterpret_cast<const MyDetails*>(w)) myDetails_ = *details;
        return intptr_t(0);
    });
    core.CreateService(
        options_.protocol + "/GetChatContactList", [this](VostryWParam room, VostryLParam waitBox) {
            chatRequests_.push_back(
                {Str(Text(intptr_t(room))), reinterpret_cast<VostryWindow>(waitBox)});
            return intptr_t(0);
        });
    // Logged in follows the status unless a test says otherwise.
    core.DestroyService("Proto/TryLogin");
    core.CreateService("Proto/TryLogin", [this](VostryWParam, VostryLParam) {
        // Without an override from SetLoggedIn the answer follows core_->Online();
        // SetLoggedIn(false) answers 0 even while online.
        return intptr_t(loggedIn_.value_or(core_->Online()) ? 1 : 0);
    });
}

}  // namespace test_support

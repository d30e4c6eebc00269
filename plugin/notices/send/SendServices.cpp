#include "plugin/notices/send/SendServices.h"

#include <QDialog>
#include <QPointer>
#include <array>
#include <vector>

#include "platform/log/log.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/dialogs/DialogHost.h"
#include "plugin/dialogs/WaitDlg.h"
#include "plugin/panel/ModuleWindows.h"

namespace vostry {

namespace {

constexpr const char* kWhere = "Vostry/SendServices";
// Account module names are copied into 64-byte buffers by the host's
// contact walk; longer ones are not supported.
constexpr std::size_t kSendModuleNameLimit = 64;

// The account's module name, or empty (logged) when there is none or it is
// too long to be used.
std::string SendModuleName() {
    std::string module = ActiveModuleName();
    if (module.empty()) {
        platform::log::Warning(kWhere, "no active account module: no receivers");
        return {};
    }
    if (module.size() >= kSendModuleNameLimit) {
        platform::log::Warning(kWhere, "the account module's name is too long: no receivers");
        return {};
    }
    return module;
}

intptr_t RunPublishDialog(int (*show)(const std::string&), uintptr_t wParam, intptr_t lParam) {
    // Publishing is the tax bureau's: the menus are only on its side, and a
    // call from elsewhere on an enterprise account opens nothing.
    if (!theApp().m_bBureauMode) {
        platform::log::Warning(kWhere, "publishing asked for on the enterprise side: refused");
        return 0;
    }
    const std::string receivers = ReceiversFromMenuTarget(static_cast<ContactHandle>(wParam),
                                                          reinterpret_cast<VostryWindow>(lParam));
    show(receivers);
    return 0;
}

}  // namespace

MailDomains CurrentMailDomains() {
    const CVostryApp& app = theApp();
    return {app.m_strImDomain, app.m_strMailDomain, app.m_strMailAddress};
}

std::string JidToMailAddress(const std::string& jid, const std::string& nick) {
    return JidToMailAddress(jid, nick, CurrentMailDomains());
}

std::string ReceiversOfContact(ContactHandle contact) {
    const std::string module = SendModuleName();
    if (module.empty()) return {};
    const std::string jid = ReadContactSetting(contact, module, "jid");
    if (!jid.empty()) return JidToMailAddress(jid, ReadContactSetting(contact, module, "Nick"));
    const std::string room = ReadContactSetting(contact, module, "ChatRoomID");
    if (!room.empty()) return ReceiversOfChatRoom(room);
    return {};
}

std::string ReceiversOfGroup(const std::string& groupName) {
    if (groupName.empty()) return {};
    // The members first: a chat room's wait box runs the event loop, in which
    // the host's contact walk must not be half-way.
    std::vector<ContactHandle> members;
    intptr_t contact = host::Call("DB/Contact/FindFirst", 0, 0);
    while (contact != 0 && contact != VOSTRY_SERVICE_NOTFOUND) {
        if (IsInGroup(ReadContactSetting(contact, "CList", "Group"), groupName))
            members.push_back(contact);
        contact = host::Call("DB/Contact/FindNext", static_cast<uintptr_t>(contact), 0);
    }
    std::string receivers;
    for (ContactHandle member : members) receivers += ReceiversOfContact(member) + "; ";
    return receivers;
}

std::string ReceiversOfChatRoom(const std::string& roomId) {
    const std::string module = SendModuleName();
    if (module.empty() || roomId.empty()) return {};
    const std::string service = module + "/GetChatContactList";
    if (!dialog_host::ServiceExists(service.c_str())) {
        platform::log::Warning(kWhere, "the host has no " + service + ": no chat-room members");
        return {};
    }
    // On the heap: the contact list may take the box with it while it waits.
    QPointer<CWaitDlg> box = new CWaitDlg(ContactListWidget());
    box->m_strText = "正在获取群组成员,请稍候...";
    box->m_strService = service;
    box->m_strWParam = roomId;
    box->m_nMode = 1;
    box->m_bTextResult = true;
    const int result = box->exec();
    const std::string reply = box ? box->m_strResult : std::string();
    delete box.data();
    if (result != QDialog::Accepted) {
        platform::log::Info(kWhere, "no chat-room members: the request failed or was closed");
        return {};
    }
    return ReceiversOfChatRoomReply(reply, CurrentMailDomains());
}

std::string ReceiversFromMenuTarget(ContactHandle contact, VostryWindow contactList) {
    if (contact != 0) return ReceiversOfContact(contact);
    const PluginLink* link = host::Link();
    if (!link || !link->SendMessage) return {};
    std::array<char, VOSTRY_GROUP_NAME_BUFFER> buffer{};
    const intptr_t group =
        link->SendMessage(contactList, VOSTRY_WM_COMMAND, VOSTRY_CMD_CLICKED_GROUP,
                          reinterpret_cast<intptr_t>(buffer.data()));
    if (group < 0) return {};
    std::string name = host::CallText("CList/GroupGetName2", static_cast<uintptr_t>(group), 0);
    if (name.empty()) {
        buffer.back() = '\0';
        name = buffer.data();
    }
    return ReceiversOfGroup(name);
}

intptr_t SendNoticesService(uintptr_t wParam, intptr_t lParam) {
    return RunPublishDialog(&ShowNoticeNewDlg, wParam, lParam);
}

intptr_t SendHintsService(uintptr_t wParam, intptr_t lParam) {
    return RunPublishDialog(&ShowHintsNewDlg, wParam, lParam);
}

intptr_t SendLawsService(uintptr_t wParam, intptr_t lParam) {
    return RunPublishDialog(&ShowLawsNewDlg, wParam, lParam);
}

void InstallNoticeSendParts(AppParts& parts) {
    parts.sendNotices = SendNoticesService;
    parts.sendHints = SendHintsService;
    parts.sendLaws = SendLawsService;
}

}  // namespace vostry

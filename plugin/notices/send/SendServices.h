// The bureau side's send services "Vostry/SendNotices", "Vostry/SendHints"
// and "Vostry/SendLaws" behind the contact and group menus: the clicked
// contact, chat room or contact group becomes a receivers text of mail
// addresses, and the publishing dialog of the kind opens with it preset.
//
// Messenger identities become mail addresses as Receivers.h says.
//
// Receivers text shapes (taken by the publishing dialogs like typed text):
// - one contact: a single entry, no separator;
// - one chat room: each member's entry followed by ";";
// - one group: each member contact's text followed by "; " (a chat-room
//   contact gives its member list, a contact without identity only "; ").
// An entry is the address, or "\"nick\"<address>" when a nick is known.
//
// Host user-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/messenger-host/plugin_link.h"
#include "plugin/app/HostHelpers.h"
#include "plugin/notices/send/ContactReceivers.h"

namespace vostry {

struct AppParts;

// The application object's domains and own mail address.
MailDomains CurrentMailDomains();
// JidToMailAddress with CurrentMailDomains().
std::string JidToMailAddress(const std::string& jid, const std::string& nick);

// --- On the host ----------------------------------------------------------

// The contact's entry from its "jid" and "Nick", or its chat room's members
// (from "ChatRoomID"); empty otherwise.
std::string ReceiversOfContact(ContactHandle contact);
// Every contact of the group and its subgroups, in database order.
std::string ReceiversOfGroup(const std::string& groupName);
// Asks the account's protocol for the room's members in the wait box over
// the contact list; empty when the protocol fails, the user closes the box,
// or the reply does not read.
std::string ReceiversOfChatRoom(const std::string& roomId);
// The clicked contact's text, or (contact 0) that of the group the
// contact-list window reports as clicked; empty without a group.
std::string ReceiversFromMenuTarget(ContactHandle contact, VostryWindow contactList);

// The service handlers: (clicked contact or 0, contact-list window); each
// runs its publishing dialog modally with the receivers and returns 0. On the
// enterprise side they open nothing.
intptr_t SendNoticesService(uintptr_t wParam, intptr_t lParam);
intptr_t SendHintsService(uintptr_t wParam, intptr_t lParam);
intptr_t SendLawsService(uintptr_t wParam, intptr_t lParam);

// Sets the three send handlers of the application's parts.
void InstallNoticeSendParts(AppParts& parts);

}  // namespace vostry

// Receivers texts from messenger identities: a JID (and nick) as a mail
// address entry, contact-group membership, and the member list a chat room's
// protocol answers with. Pure functions, no host.
//
// The IM domain of the messenger server stands for the tax mail domain; a JID
// without domain takes the domain of the user's own mail address; any other
// domain is kept. An entry is the address, or "\"nick\"<address>" when a
// nick is known.
#pragma once

#include <string>

namespace vostry {

// The domains an address is built with.
struct MailDomains {
    std::string imDomain;    // the messenger server's domain
    std::string mailDomain;  // the tax mail domain that stands for it
    std::string ownAddress;  // the user's own mail address (may be empty)
};

// A JID (a resource, from a '/' after the first character, is dropped) and nick as a receivers
// entry; empty when no address can be made (no user part, or no domain and
// no own mail address to take one from). The nick loses '"', ';', '<' and
// '>'; an address holding characters that would break the receivers text
// (separators, quotes, angle brackets, blanks) gives an empty text.
std::string JidToMailAddress(const std::string& jid, const std::string& nick,
                             const MailDomains& domains);

// Whether a contact whose "CList"/"Group" path is `contactGroup` belongs to
// the group: the same name, or a subgroup of it (name + "\" + ...).
bool IsInGroup(const std::string& contactGroup, const std::string& groupName);

// The members of a chat-room reply ("<query>" with one child per member,
// attributes "jid" and "nick"), each entry followed by ";". Empty when the
// reply does not read.
std::string ReceiversOfChatRoomReply(const std::string& reply, const MailDomains& domains);

}  // namespace vostry

#include "plugin/notices/send/ContactReceivers.h"

#include "platform/log/log.h"
#include "platform/xml/XMLParse.h"

namespace vostry {

namespace {

using platform::xml::CXMLParse;

constexpr const char* kWhere = "Vostry/Receivers";

// Cuts a resource: the part from the first '/' goes when that '/' stands
// after the first character (a resource may itself hold '/').
std::string WithoutResource(const std::string& jid) {
    const auto slash = jid.find('/');
    if (slash != std::string::npos && slash > 0) return jid.substr(0, slash);
    return jid;
}

std::string CleanNick(const std::string& nick) {
    std::string clean;
    clean.reserve(nick.size());
    for (char c : nick) {
        if (c != '"' && c != ';' && c != '<' && c != '>') clean += c;
    }
    return clean;
}

// Characters that would end or split an entry of a receivers text.
bool UsableAddress(const std::string& address) {
    for (unsigned char c : address) {
        if (c <= ' ' || c == 0x7F || c == '"' || c == ';' || c == ',' || c == '<' || c == '>')
            return false;
    }
    return true;
}

}  // namespace

std::string JidToMailAddress(const std::string& jidIn, const std::string& nick,
                             const MailDomains& domains) {
    const std::string jid = WithoutResource(jidIn);
    std::string user = jid;
    std::string domain;
    const auto at = jid.find('@');
    if (at != std::string::npos && at > 0) {
        user = jid.substr(0, at);
        domain = jid.substr(at + 1);
    }
    if (!domain.empty() && domain == domains.imDomain) {
        domain = domains.mailDomain;
    } else if (domain.empty()) {
        // A bare user name is a user of the own mail system. A foreign domain
        // is kept: mailing its user at our domain would reach someone else.
        const auto ownAt = domains.ownAddress.find('@');
        if (ownAt != std::string::npos && ownAt > 0) domain = domains.ownAddress.substr(ownAt + 1);
    }
    if (user.empty() || domain.empty() || user.find('@') != std::string::npos) return {};
    const std::string address = user + "@" + domain;
    if (!UsableAddress(address)) {
        platform::log::Warning(kWhere, "left out a contact whose address cannot be a receiver");
        return {};
    }
    const std::string cleanNick = CleanNick(nick);
    if (cleanNick.empty()) return address;
    return "\"" + cleanNick + "\"<" + address + ">";
}

bool IsInGroup(const std::string& contactGroup, const std::string& groupName) {
    if (contactGroup.empty() || groupName.empty()) return false;
    if (contactGroup == groupName) return true;
    const std::string prefix = groupName + "\\";
    return contactGroup.compare(0, prefix.size(), prefix) == 0;
}

std::string ReceiversOfChatRoomReply(const std::string& reply, const MailDomains& domains) {
    CXMLParse xml;
    const CXMLParse::Node query = xml.Load(reply, "query", false);
    if (!query) {
        platform::log::Warning(kWhere, "the chat room's member list does not read: no receivers");
        return {};
    }
    std::string receivers;
    for (const CXMLParse::Node& member : query.Children()) {
        const std::string jid = WithoutResource(member.Attribute("jid"));
        if (jid.empty()) continue;
        const std::string entry = JidToMailAddress(jid, member.Attribute("nick"), domains);
        if (!entry.empty()) receivers += entry + ";";
    }
    return receivers;
}

}  // namespace vostry

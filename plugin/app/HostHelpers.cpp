/*
 * Wraps named host services, called through host::Call, to read and write contact settings, find
 * or add a contact by jid, read an account's login data, check whether an account is online, and
 * remove temporary contacts. Every setting read goes through GetSetting, then the text is copied,
 * then the value record is handed to FreeSetting. Contacts are enumerated into a vector first and
 * only then inspected or changed.
 */
#include "plugin/app/HostHelpers.h"

#include <vector>

#include "platform/log/log.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"

namespace vostry {

namespace {

// The longest leading part of at most `bytes` bytes that ends on a whole
// UTF-8 character.
std::string CutBytes(std::string text, std::size_t bytes) {
    // The cut moves back over UTF-8 continuation bytes. Example: "aé" is 61 C3 A9; with bytes=2,
    // text[2]=A9 is a continuation byte, so end drops to 1 and the result is "a".
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// The setting's value record as the host filled it: 0 when found.
intptr_t GetSetting(ContactHandle contact, const std::string& module, const std::string& setting,
                    DbVariant& value) {
    // Text starts null so callers can tell whether the host filled in a string.
    value.type = VOSTRY_DBVT_TEXT;
    value.text = nullptr;
    DbSettingQuery query{module.c_str(), setting.c_str(), &value};
    return host::Call("DB/Contact/GetSettingStr", static_cast<uintptr_t>(contact),
                      reinterpret_cast<intptr_t>(&query));
}

void FreeSetting(DbVariant& value) {
    host::Call("DB/Contact/FreeVariant", 0, reinterpret_cast<intptr_t>(&value));
}

bool WriteSetting(ContactHandle contact, const std::string& module, const std::string& setting,
                  const std::string& text) {
    DbSettingWrite write{module.c_str(), setting.c_str(), {}};
    write.value.type = VOSTRY_DBVT_TEXT;
    write.value.text = const_cast<char*>(text.c_str());
    return host::Call("DB/Contact/WriteSetting", static_cast<uintptr_t>(contact),
                      reinterpret_cast<intptr_t>(&write)) == 0;
}

std::string BaseProtocol(ContactHandle contact) {
    return host::CallText("Proto/GetContactBaseProto", static_cast<uintptr_t>(contact), 0);
}

// All contacts of the database, in its order.
std::vector<ContactHandle> AllContacts() {
    std::vector<ContactHandle> contacts;
    intptr_t contact = host::Call("DB/Contact/FindFirst", 0, 0);
    // Enumeration stops at 0 or when the service is not found.
    while (contact != 0 && contact != VOSTRY_SERVICE_NOTFOUND) {
        contacts.push_back(contact);
        contact = host::Call("DB/Contact/FindNext", static_cast<uintptr_t>(contact), 0);
    }
    return contacts;
}

}  // namespace

std::string ActiveModuleName() {
    return CutBytes(host::CallText("Proto/GetActiveModule", 0, 0), kModuleNameMax);
}

std::string ReadContactSetting(ContactHandle contact, const std::string& module,
                               const std::string& setting) {
    DbVariant value{};
    // A failed read returns empty without freeing, so a missing setting and an empty one look the
    // same to callers.
    if (GetSetting(contact, module, setting, value) != 0) return {};
    // The text is copied before the record goes back to the host through FreeVariant.
    std::string text = value.text ? value.text : "";
    FreeSetting(value);
    return text;
}

std::string ReadContactSettingText(const std::string& module, const std::string& setting) {
    // Contact handle 0 is what the account readers below use for settings not tied to a contact.
    return ReadContactSetting(0, module, setting);
}

std::string ReadAccountLoginName(const std::string& module) {
    return ReadContactSettingText(module, "LoginName");
}

std::string ReadAccountPassword(const std::string& module) {
    DbVariant value{};
    if (GetSetting(0, module, "Password", value) != 0) return {};
    std::string password;
    if (value.text) {
        // The size counts the terminator; the host decodes the buffer in place and the result is
        // copied before freeing.
        const std::size_t size = std::char_traits<char>::length(value.text) + 1;
        host::Call("DB/Crypt/DecodeString", size, reinterpret_cast<intptr_t>(value.text));
        password = value.text;
    }
    FreeSetting(value);
    return password;
}

std::string ReadAccountNick(const std::string& module) {
    std::string nick = ReadContactSettingText(module, "Nick");
    // An account without a Nick falls back to its LoginName.
    if (nick.empty()) nick = ReadAccountLoginName(module);
    return nick;
}

int IsAccountOnline(const char* module) {
    if (!module) return 0;
    // The service name is "<module>/GetStatus", with the module cut on a whole character to
    // VOSTRY_MODULE_NAME_MAX-1 bytes.
    const std::string service = CutBytes(module, VOSTRY_MODULE_NAME_MAX - 1) + "/GetStatus";
    const intptr_t status = host::Call(service.c_str(), 0, 0);
    // A missing service or a status at or below offline gives 0; a status of kStatusOffline+2
    // gives 2.
    if (status == VOSTRY_SERVICE_NOTFOUND || status <= kStatusOffline) return 0;
    return static_cast<int>(status - kStatusOffline);
}

std::string GetProfileFolder() {
    char buffer[VOSTRY_PROFILE_PATH_SIZE] = {};
    if (host::Call("DB/GetProfilePath", sizeof buffer, reinterpret_cast<intptr_t>(buffer)) != 0)
        return {};
    // This guarantees a terminator even if the host filled the whole buffer.
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

ContactHandle FindOrAddContact(const std::string& jidIn, const std::string& module,
                               const std::string& nickAndGroup) {
    std::string jid = jidIn;
    const auto at = jid.find('@');
    // "bob" becomes "bob@<domain>"; "@x" also gets the domain appended, since a leading '@' counts
    // as no user part.
    if (at == std::string::npos || at == 0) jid += "@" + theApp().m_strImDomain;

    // The first contact of this protocol whose jid matches exactly is returned.
    for (ContactHandle contact : AllContacts()) {
        if (BaseProtocol(contact) != module) continue;
        if (ReadContactSetting(contact, module, "jid") == jid) return contact;
    }
    // An empty nickAndGroup makes this a lookup only.
    if (nickAndGroup.empty()) return 0;

    const intptr_t added = host::Call("DB/Contact/Add", 0, 0);
    if (added == 0 || added == VOSTRY_SERVICE_NOTFOUND) {
        platform::log::Warning("Vostry", "the host added no contact");
        return 0;
    }
    const ContactHandle contact = added;
    std::string nick = nickAndGroup;
    std::string group;
    const auto slash = nickAndGroup.find('/');
    // "ann/Friends" splits into nick "ann" and group "Friends"; "/Friends" stays whole as the
    // nick; "ann/" leaves the group empty, so the default group is used.
    if (slash != std::string::npos && slash >= 1) {
        nick = nickAndGroup.substr(0, slash);
        group = nickAndGroup.substr(slash + 1);
    }
    if (group.empty()) {
        // The translated default group is used; if the translation is empty, the English name is
        // used.
        group = host::CallText("LangPack/TranslateString", 0,
                               reinterpret_cast<intptr_t>("My Contacts"));
        if (group.empty()) group = "My Contacts";
    }
    host::Call("Proto/AddToContact", static_cast<uintptr_t>(contact),
               reinterpret_cast<intptr_t>(module.c_str()));
    WriteSetting(contact, "CList", "Group", group);
    WriteSetting(contact, module, "jid", jid);
    WriteSetting(contact, module, "Nick", nick);
    return contact;
}

int RemoveTempContacts(const std::string& module) {
    // Contacts are collected first so that deletions never happen while FindNext is walking the
    // database.
    std::vector<ContactHandle> own;
    for (ContactHandle contact : AllContacts())
        if (BaseProtocol(contact) == module) own.push_back(contact);
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
        if (ReadContactSetting(*it, "CList", "Group") == kTempContactsGroup)
            host::Call("DB/Contact/Delete", static_cast<uintptr_t>(*it), 0);
    }
    // Groups are cleared after the deletions, and the result is 1 whatever happened.
    host::Call("CList/GroupClearAll", 0, 0);
    return 1;
}

}  // namespace vostry

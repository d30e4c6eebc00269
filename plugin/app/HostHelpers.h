// The host's contact database as the plug-in uses it: account settings, the
// online state, the profile folder, finding or adding a contact by its JID,
// and removing the temporary contacts. Host user-interface thread only.
//
// Texts are UTF-8 here; the host's records carry its 8-bit texts, converted at
// the link (see HostLink.h).
#pragma once

#include <cstdint>
#include <string>

namespace vostry {

// A contact of the host's database; 0 is the account itself / none.
using ContactHandle = intptr_t;

// The host's offline status; any status above it counts as online.
inline constexpr int kStatusOffline = 40071;
// Names of account modules are kept in 68-byte buffers: at most 67 bytes.
inline constexpr std::size_t kModuleNameMax = 67;
inline constexpr const char* kTempContactsGroup = "临时联系人";

// The active account module's name ("Proto/GetActiveModule"), cut to
// kModuleNameMax bytes on a character boundary; empty when there is none.
std::string ActiveModuleName();

std::string ReadContactSetting(ContactHandle contact, const std::string& module,
                               const std::string& setting);
std::string ReadContactSettingText(const std::string& module, const std::string& setting);
std::string ReadAccountLoginName(const std::string& module);
// "Password", decoded in place by the host.
std::string ReadAccountPassword(const std::string& module);
// "Nick", or the login name when the nick is empty.
std::string ReadAccountNick(const std::string& module);
// The status above offline, or 0 (no module name, no status service, offline).
int IsAccountOnline(const char* module);
std::string GetProfileFolder();

// The contact of the module whose "jid" equals the JID (a bare JID gets "@"
// and the messenger domain); when there is none and `nickAndGroup` is not
// empty, a new contact with the nick and group ("nick/group", default group
// the host's translation of "My Contacts"). 0 when none is found or added.
ContactHandle FindOrAddContact(const std::string& jid, const std::string& module,
                               const std::string& nickAndGroup);
// Deletes the module's contacts of the group "临时联系人", last first, and has
// the host rebuild its groups. Returns 1.
int RemoveTempContacts(const std::string& module);

}  // namespace vostry

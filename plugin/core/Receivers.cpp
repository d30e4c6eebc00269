/*
 * Expands receivers texts into resolved address lists by querying the tax service.
 * ResolveReceivers keeps person entries and expands each enterprise entry through AppendCorpUsers.
 * An empty text goes to ReceiversOfAllCorps, which lists the enterprises and expands each one. A
 * failing enterprise is logged and skipped, so it never aborts the rest. CleanDisplayName and
 * FormatReceiver fix the entry format used everywhere.
 */
#include "plugin/core/Receivers.h"

#include <algorithm>
#include <vector>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {
namespace {

using platform::text::Trim;

constexpr const char* kWhere = "Receivers";

// The users of one enterprise as entries named "<prefix> - <user>"; false when
// the id may not be requested or the request fails.
bool AppendCorpUsers(CTaxServiceClient& client, const std::string& corpId,
                     const std::string& prefix, bool allCorps, std::string& out) {
    // Checked before any request, so a non-digit id never reaches the service.
    if (!IsCorpId(corpId)) {
        platform::log::Warning(kWhere, "an enterprise id that is not all digits was passed over");
        return false;
    }
    std::vector<SUserInfo> users;
    if (!client.GetCorpUsers(corpId, users)) {
        platform::log::Warning(kWhere, "the users of enterprise " + corpId +
                                           " could not be read: " + client.GetLastError());
        return false;
    }
    for (const SUserInfo& user : users) {
        // Users without an account id are left out only in the all-enterprises listing.
        if (allCorps && user.UserId.empty()) continue;
        const SMailAddress address(user.FullEmail);
        // Prefix P and user U give "P - U"; the quote, semicolon and angle brackets are stripped
        // afterwards.
        const std::string name = prefix + " - " + user.Name;
        // The list of all enterprises writes a blank before the "<".
        out += allCorps ? "\"" + CleanDisplayName(name) + "\" <" + address.Address() + ">;"
                        : FormatReceiver(name, address.Address()) + ";";
    }
    // True also when the enterprise has no users; nothing is then added.
    return true;
}

}  // namespace

// An empty id is rejected; "007" passes and "12a" fails.
bool IsCorpId(std::string_view id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every other byte, including those of multi-byte UTF-8 characters, is kept; for example "A<B>;"
// becomes "AB".
std::string CleanDisplayName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (c != '"' && c != ';' && c != '<' && c != '>') out += c;
    return out;
}

std::string FormatReceiver(std::string_view name, std::string_view address) {
    const std::string clean = CleanDisplayName(name);
    // A name made only of stripped characters, such as "<>", counts as empty.
    if (clean.empty()) return std::string(address);
    return "\"" + clean + "\"<" + std::string(address) + ">";
}

std::string ResolveReceivers(CTaxServiceClient& client, const std::string& loginName,
                             const std::string& text) {
    // Only a fully empty text means all enterprises; a text of only ";" and blanks yields an empty
    // result.
    if (text.empty()) return ReceiversOfAllCorps(client, loginName);
    std::vector<std::string> entries;
    SplitString(text, ";", entries);
    std::string out;
    for (const std::string& raw : entries) {
        const std::string entry(Trim(raw));
        if (entry.empty()) continue;
        const SMailAddress address(entry);
        // Anything that is not a valid address is taken as an enterprise: its trimmed user part is
        // the id and its display name the prefix. AppendCorpUsers' result is ignored, so a failure
        // loses only that enterprise.
        if (address.valid) {
            out += FormatReceiver(address.name, address.Address()) + ";";
            continue;
        }
        AppendCorpUsers(client, std::string(Trim(address.user)), address.GetDisplayName(), false,
                        out);
    }
    return out;
}

std::string ReceiversOfAllCorps(CTaxServiceClient& client, const std::string& loginName) {
    std::vector<SCorpInfo> corps;
    if (!client.GetCorpList(loginName, corps)) {
        platform::log::Warning(kWhere,
                               "the enterprise list could not be read: " + client.GetLastError());
        return {};
    }
    std::string out;
    for (const SCorpInfo& corp : corps) {
        // One more request per enterprise; failures are logged inside AppendCorpUsers and the loop
        // goes on.
        AppendCorpUsers(client, corp[SCorpInfo::kCorpId], corp[SCorpInfo::kShortName], true, out);
    }
    return out;
}

bool GetTaxOfficerAddress(CTaxServiceClient& client, const std::string& loginName,
                          std::string& account, std::string& name, std::string& address) {
    SUserInfo officer;
    if (!client.GetTaxOffice(loginName, officer)) {
        platform::log::Warning(kWhere,
                               "the tax officer could not be read: " + client.GetLastError());
        return false;
    }
    // A reply without an address counts as failure; neither failure path touches the output
    // parameters.
    if (officer.FullEmail.empty()) {
        platform::log::Warning(kWhere, "the tax service named a tax officer without mail address");
        return false;
    }
    account = officer.UserId;
    name = officer.Name;
    address = officer.FullEmail;
    return true;
}

}  // namespace vostry

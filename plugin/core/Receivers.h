// Receivers of published messages and filings: the expansion of a receivers
// text into mail addresses over the tax service, and the user's tax officer.
//
// A receivers text is a list of entries separated by ";": a person (a mail
// address, optionally after a display name in double quotes and then in angle
// brackets) or an enterprise (its name and its id in angle brackets, no "@").
//
// The functions send their requests from the calling thread; on the
// user-interface thread the HTTP client's anti-freeze, which the plug-in
// installs when it loads, keeps the windows alive meanwhile (1 + N requests
// for N enterprises), so events run and callers guard against a second call.
#pragma once

#include <string>
#include <string_view>

#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/TaxServiceClient.h"

namespace vostry {

// True for an enterprise id that may go into a request: one or more ASCII
// digits and nothing else.
bool IsCorpId(std::string_view id);

// A display name as it may be written into a receivers entry: without the
// characters that would end the name or start another entry (", ;, <, >).
std::string CleanDisplayName(std::string_view name);

// One receivers entry: "name"<address>, or the address alone when the cleaned
// name is empty.
std::string FormatReceiver(std::string_view name, std::string_view address);

// The mail addresses a receivers text stands for, each entry followed by ";".
// Persons are kept (formatted again); an enterprise becomes all its users
// (K6), named "<enterprise> - <user>". An empty text means every enterprise
// of `loginName` (ReceiversOfAllCorps). Enterprises whose users cannot be read,
// and enterprise entries whose id is not all digits, add nothing (logged).
std::string ResolveReceivers(CTaxServiceClient& client, const std::string& loginName,
                             const std::string& text);
// Every user of every enterprise of `loginName` (K5, then K6 for each), as
// "<enterprise> - <user>" <address>; each entry followed by ";". Empty when
// the enterprise list cannot be read.
std::string ReceiversOfAllCorps(CTaxServiceClient& client, const std::string& loginName);
// The user's tax officer (K4): account, name and full mail address. False when
// the request fails or gives no address.
bool GetTaxOfficerAddress(CTaxServiceClient& client, const std::string& loginName,
                          std::string& account, std::string& name, std::string& address);

}  // namespace vostry

// The page commands around the synchronisation with the invoicing server:
// getJSESSIONID, showUpdateClientWindow and the two key-data commands. The
// command object's members (client/commands) forward here.
#pragma once

#include <cstdint>
#include <string>

namespace datasync {

// getJSESSIONID: a GET of the server's start page ("HomePage", trimmed) on an
// HTTP client of its own, so that the server starts a session; the reply is
// not used. Does nothing before an offline login (empty
// Printparams::TaxpayerId). Failures are logged and go no further.
void RefreshSessionCookie();

// showUpdateClientWindow: shows the update window (UpdateWindowApi) with the
// page's two texts. Closed with OK, the month-to-date sums of past months go
// back to 0; closed any other way, the program ends. Throws
// std::runtime_error when no update window is installed.
void ShowSubmitOfflineDataWindow(const std::string& registrationNo, const std::string& secondText);

// CKeyNative_readData: this program keeps no key data; every field is empty.
std::string ReadKeyField(int32_t field);
// CKeyNative_writeData: nothing is written; the answer is empty.
std::string WriteKeyData(int32_t field, const std::string& data);

}  // namespace datasync

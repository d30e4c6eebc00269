/*
 * Wrappers that build a fresh CTaxServiceClient from the application's service address on every
 * call. Each forwards to the client-taking overload in Receivers.h.
 */
#include "plugin/dialogs/ReceiversApp.h"

#include "plugin/app/VostryApp.h"

namespace vostry {
namespace {

CTaxServiceClient AppClient() { return CTaxServiceClient(theApp().m_strServiceUrl); }

}  // namespace

std::string ResolveReceivers(const std::string& text) {
    CTaxServiceClient client = AppClient();
    // Only this wrapper takes the login name from the application; the others take it from the
    // caller.
    return ResolveReceivers(client, theApp().m_strLoginName, text);
}

std::string ReceiversOfAllCorps(const std::string& loginName) {
    CTaxServiceClient client = AppClient();
    return ReceiversOfAllCorps(client, loginName);
}

bool GetTaxOfficerAddress(const std::string& loginName, std::string& account, std::string& name,
                          std::string& address) {
    CTaxServiceClient client = AppClient();
    return GetTaxOfficerAddress(client, loginName, account, name, address);
}

}  // namespace vostry

// The receivers functions for the current user against the configured tax
// service: the application object's login name and service address.
#pragma once

#include <string>

#include "plugin/core/Receivers.h"

namespace vostry {

std::string ResolveReceivers(const std::string& text);
std::string ReceiversOfAllCorps(const std::string& loginName);
bool GetTaxOfficerAddress(const std::string& loginName, std::string& account, std::string& name,
                          std::string& address);

}  // namespace vostry

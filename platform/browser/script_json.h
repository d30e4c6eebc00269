// jsoncpp-based pieces shared by the bridge's sources (not part of the API).
#pragma once

#include <json/json.h>

#include <string>

#include "platform/automation/automation.h"

namespace platform::browser::detail {

Json::Value ToJson(const automation::Variant& value);
std::string WriteJson(const Json::Value& value);
bool ReadJson(const std::string& text, Json::Value& out, std::string* error);
automation::Variant FromJsonValue(const Json::Value& value);

}  // namespace platform::browser::detail

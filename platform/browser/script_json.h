// jsoncpp-based pieces shared by the bridge's sources (not part of the API).
#pragma once

#include <json/json.h>

#include <string>

#include "platform/automation/automation.h"

namespace platform::browser::detail {

Json::Value ToJson(const automation::Variant& value);
std::string WriteJson(const Json::Value& value);
// Parses strict JSON (no comments) whose objects and arrays nest at most
// `maxDepth` levels; false, with the reason in `error`, otherwise. Never throws
// on any text.
bool ReadJson(const std::string& text, Json::Value& out, std::string* error, int maxDepth);
// The deepest nesting of objects and arrays in JSON text, counted no further
// than maxDepth + 1.
int NestingOf(const std::string& text, int maxDepth);
automation::Variant FromJsonValue(const Json::Value& value);

}  // namespace platform::browser::detail

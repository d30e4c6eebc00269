// Values crossing the bridge between a page's script and automation objects.
//
// A page sends its call arguments as a JSON array, one tagged entry per
// argument in script order:
//   ["s", text]  ["i", integer]  ["d", number | "NaN" | "Infinity" | "-Infinity"]
//   ["b", bool]  ["e"] (undefined)  ["z"] (null)  ["o", object or array]
// A result goes back as JSON: texts, numbers, booleans and null as themselves,
// {"u":1} for no value, {"a":[...]} for an array, {"d":"NaN"} and the like for
// numbers JSON cannot hold.
#pragma once

#include <string>
#include <vector>

#include "platform/automation/automation.h"

namespace platform::browser {

// Decodes call arguments into variants (script order). Strings become String,
// integers I4, other numbers Double, booleans Bool, undefined Empty, null
// Null, objects and arrays a ScriptObject. False, with a message, on bad input.
bool DecodeScriptArgs(const std::string& json, std::vector<automation::Variant>& args,
                      std::string& error);

// Encodes one value for the page as JSON text.
std::string EncodeScriptValue(const automation::Variant& value);

}  // namespace platform::browser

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

#include <cstddef>
#include <string>
#include <vector>

#include "platform/automation/automation.h"

namespace platform::browser {

// Limits of what a page may pass in one call: the text of all arguments, and
// how deeply objects and arrays may nest inside one argument.
inline constexpr size_t kMaxScriptArgsBytes = 1024 * 1024;
inline constexpr int kMaxScriptArgDepth = 64;

// Decodes call arguments into variants (script order). Strings become String,
// integers I4, other numbers Double, booleans Bool, undefined Empty, null
// Null, objects and arrays a ScriptObject. False, with a message, on bad input
// and on arguments beyond the limits above; it never throws on any text.
bool DecodeScriptArgs(const std::string& json, std::vector<automation::Variant>& args,
                      std::string& error);

// Encodes one value for the page as JSON text.
std::string EncodeScriptValue(const automation::Variant& value);

}  // namespace platform::browser

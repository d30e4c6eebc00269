// The login walk and the scripts it runs in a page, without windows.
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "plugin/softmgr/SoftManagerRun.h"

namespace vostry {

namespace {

// JSON text with every character outside ASCII escaped, so that no line
// separator ends a string literal inside a script.
std::string ToJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer emit the whole value on one line, with no newlines
    // inside the generated script.
    builder["indentation"] = "";
    builder["emitUTF8"] = false;
    return Json::writeString(builder, value);
}

}  // namespace

// Walks the pieces between bars from left to right and stops at the first piece found in `text`;
// for words "pass|pwd" and key "userpwd", "pass" fails, "pwd" is found, and the result is true. A
// trailing or doubled bar yields an empty piece, so the result is always true.
bool MatchAnyWord(std::string_view text, std::string_view words) {
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = words.find('|', start);
        const std::string_view piece = words.substr(
            start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        if (text.find(piece) != std::string_view::npos) return true;
        if (bar == std::string_view::npos) return false;
        start = bar + 1;
    }
}

// A named field matches only a key equal to its lower-cased name. An unnamed field falls back on
// its type: 0 matches user-like keys (key "username" contains "user"), 1 matches password-like
// keys, and any other type never matches.
bool CSoftManagerRunWeb::MatchField(const TFieldInfo& field, const std::string& key) {
    if (!field.name.empty()) return key == platform::text::AsciiLower(field.name);
    if (field.type == 0) return MatchAnyWord(key, "user|id|name|email");
    if (field.type == 1) return MatchAnyWord(key, "pass|pwd");
    return false;
}

LoginPlan CSoftManagerRunWeb::PlanLogin(const TSoftInfo& item,
                                        const std::vector<LoginElement>& elements) {
    LoginPlan plan;
    const std::string enter = platform::text::AsciiLower(item.enterbtn);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const LoginElement& element = elements[i];
        // Other tags are skipped entirely, including the login-control check.
        if (element.tag != "input" && element.tag != "button") continue;
        for (const TFieldInfo& field : item.fields) {
            if (field.value.empty() || !MatchField(field, element.key)) continue;
            // The first matching field ends the search even when the element is not fillable, so a
            // later field is never tried for that element.
            if (element.fillable) plan.fills.emplace_back(static_cast<int>(i), field.value);
            break;
        }
        // The check runs after the fill, so an input that is both filled and the login control is
        // filled first, then clicked, and no element after it is looked at.
        const bool login = enter.empty()
                               ? MatchAnyWord(element.key, "login|ok|btn|submit|image|sign")
                               : element.key == enter;
        if (login) {
            plan.click = static_cast<int>(i);
            break;
        }
    }
    return plan;
}

// The key falls back from id to name to type to an empty string; ParseElements lower-cases it
// again.
std::string CSoftManagerRunWeb::CollectElementsScript() {
    return R"JS((function () {
  var list = vostryLoginElements(), out = [];
  for (var i = 0; i < list.length; i++) {
    var e = list[i];
    var key = e.id || e.getAttribute('name') || e.getAttribute('type') || '';
    out.push({tag: e.tagName.toLowerCase(), key: key.toLowerCase(), fill: vostryFillable(e)});
  }
  return JSON.stringify(out);
})())JS";
}

// Fill indices refer to positions in the list that vostryLoginElements returns when this script
// runs. The script returns 'origin' without touching the page, or "filled:n:clicked", for example
// "filled:2:1" for two fills and a click.
std::string CSoftManagerRunWeb::ApplyPlanScript(const LoginPlan& plan, const std::string& origin) {
    Json::Value fills(Json::arrayValue);
    for (const auto& [index, value] : plan.fills) {
        Json::Value pair(Json::arrayValue);
        pair.append(index);
        pair.append(value);
        fills.append(pair);
    }
    // The origin goes through ToJson so that quotes or non-ASCII characters in it stay inside the
    // string literal.
    std::string script = "(function () {\n  var origin = " + ToJson(Json::Value(origin)) + ";\n";
    script += R"JS(  if (location.protocol + '//' + location.host.toLowerCase() !== origin)
    return 'origin';
  var list = vostryLoginElements(), n = 0;
)JS";
    script += "  var fills = " + ToJson(fills) + ";\n";
    // A click of -1 skips the click, and so does an index past the current list.
    script += "  var click = " + std::to_string(plan.click) + ";\n";
    script += R"JS(  for (var i = 0; i < fills.length; i++) {
    var e = list[fills[i][0]];
    if (!e || !vostryFillable(e)) continue;
    e.setAttribute('value', fills[i][1]);
    e.value = fills[i][1];
    e.dispatchEvent(new Event('input', {bubbles: true}));
    n++;
  }
  var clicked = 0;
  if (click >= 0 && list[click]) { list[click].click(); clicked = 1; }
  return 'filled:' + n + ':' + clicked;
})())JS";
    return script;
}

// Returns an empty list when the text does not parse or is not an array. Entries that are not
// objects are skipped, and members that are missing or of the wrong type keep their defaults.
std::vector<LoginElement> CSoftManagerRunWeb::ParseElements(const std::string& json) {
    std::vector<LoginElement> out;
    Json::Value root;
    Json::CharReaderBuilder builder;
    // The list is an array of flat objects; the parser throws on text nested
    // deeper than its limit, which a page can send.
    builder["stackLimit"] = 16;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(json.data(), json.data() + json.size(), &root, &errors);
    } catch (const std::exception& e) {
        // A thrown parse is treated like a failed one: `parsed` stays false and the exception text
        // is logged.
        errors = e.what();
    }
    if (!parsed || !root.isArray()) {
        platform::log::Warning(
            "softmgr", "the login page's element list does not read: " + errors.substr(0, 200));
        return out;
    }
    for (const Json::Value& entry : root) {
        if (!entry.isObject()) continue;
        LoginElement element;
        if (entry["tag"].isString()) element.tag = entry["tag"].asString();
        if (entry["key"].isString())
            element.key = platform::text::AsciiLower(entry["key"].asString());
        // Only a JSON true counts, so "true" or 1 leaves the element unfillable.
        element.fillable = entry["fill"].isBool() && entry["fill"].asBool();
        out.push_back(std::move(element));
    }
    return out;
}

}  // namespace vostry

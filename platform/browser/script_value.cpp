/*
 * Converts values between the page's JSON wire form and automation variants. Incoming text is
 * bounded in size, then in depth by NestingOf before ReadJson parses it. DecodeOne then handles
 * each tagged entry, passing objects and arrays to FromJsonValue. Outgoing values go through
 * ToJson and then WriteJson, with tagged objects for arrays, non-finite numbers and values a page
 * cannot hold. ReadJson turns parser exceptions into a false result, so malformed input becomes an
 * error message rather than a throw.
 */
#include "platform/browser/script_value.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "platform/browser/script_json.h"
#include "platform/browser/script_object.h"

namespace platform::browser {

using automation::Variant;

namespace detail {

std::string WriteJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Empty indentation gives compact single-line output.
    builder["indentation"] = "";
    // Non-ASCII goes out as \u escapes: the reply is plain ASCII whatever
    // the page's decoder assumes.
    builder["emitUTF8"] = false;
    return Json::writeString(builder, value);
}

// The deepest nesting of objects and arrays in JSON text, or maxDepth + 1 as
// soon as it goes deeper. Looked at before parsing, so that the recursive
// parser never meets more than it can take.
int NestingOf(const std::string& text, int maxDepth) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string,
            // and brackets inside strings are never counted: {"a":"[[["} counts depth 1.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (depth > maxDepth) return depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

bool ReadJson(const std::string& text, Json::Value& out, std::string* error, int maxDepth) {
    if (NestingOf(text, maxDepth) > maxDepth) {
        if (error) *error = "nested deeper than " + std::to_string(maxDepth) + " levels";
        return false;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Without comments the nesting counted above is the parser's.
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    // Leaves one level of slack over the counted limit, so text that passed the count is not
    // stopped by the parser's own limit first.
    builder["stackLimit"] = maxDepth + 1;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string message;
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &out, &message);
    } catch (const std::exception& e) {
        message = e.what();
        ok = false;
    }
    if (!ok && error) *error = message;
    return ok;
}

static Json::Value NumberJson(double d) {
    if (std::isfinite(d)) return Json::Value(d);
    Json::Value tagged(Json::objectValue);
    // JSON has no NaN or infinities, so they go out as {"d":"NaN"}, {"d":"Infinity"} or
    // {"d":"-Infinity"}.
    tagged["d"] = std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
    return tagged;
}

Json::Value ToJson(const Variant& value) {
    switch (value.type()) {
        case Variant::Type::Null:
            return Json::Value(Json::nullValue);
        case Variant::Type::I4:
            return Json::Value(value.AsI4());
        case Variant::Type::Double:
            return NumberJson(value.AsDouble());
        case Variant::Type::Bool:
            return Json::Value(value.AsBool());
        case Variant::Type::String:
            return Json::Value(value.AsString());
        case Variant::Type::Array: {
            Json::Value items(Json::arrayValue);
            for (const Variant& item : value.AsArray()) items.append(ToJson(item));
            Json::Value tagged(Json::objectValue);
            // A variant array goes out as {"a":[...]}, each item converted recursively.
            tagged["a"] = items;
            return tagged;
        }
        case Variant::Type::Empty:
        case Variant::Type::Object:
            // An object cannot be handed to a page; it reads as no value.
            break;
    }
    Json::Value none(Json::objectValue);
    none["u"] = 1;
    return none;
}

}  // namespace detail

static bool DecodeOne(const Json::Value& entry, Variant& out) {
    // An entry must be a one- or two-element array led by a string tag: ["s"] with no value, or
    // any third element, fails.
    if (!entry.isArray() || entry.empty() || !entry[0].isString()) return false;
    const std::string tag = entry[0].asString();
    const bool hasValue = entry.size() == 2;
    if (entry.size() > 2) return false;
    if (tag == "e" && !hasValue) {
        out = Variant();
    } else if (tag == "z" && !hasValue) {
        out = Variant::MakeNull();
    } else if (tag == "s" && hasValue && entry[1].isString()) {
        out = Variant(entry[1].asString());
    } else if (tag == "i" && hasValue && entry[1].isInt()) {
        out = Variant(static_cast<int32_t>(entry[1].asInt()));
    } else if (tag == "d" && hasValue && entry[1].isNumeric()) {
        out = Variant(entry[1].asDouble());
    } else if (tag == "d" && hasValue && entry[1].isString()) {
        const std::string text = entry[1].asString();
        if (text == "NaN")
            out = Variant(std::nan(""));
        else if (text == "Infinity")
            out = Variant(HUGE_VAL);
        else if (text == "-Infinity")
            out = Variant(-HUGE_VAL);
        else
            return false;
    } else if (tag == "b" && hasValue && entry[1].isBool()) {
        out = Variant(entry[1].asBool());
    } else if (tag == "o" && hasValue && (entry[1].isObject() || entry[1].isArray())) {
        out = detail::FromJsonValue(entry[1]);
    } else {
        return false;
    }
    return true;
}

bool DecodeScriptArgs(const std::string& json, std::vector<Variant>& args, std::string& error) {
    args.clear();
    // Checked first, so an oversized text is refused before any scan or parse.
    if (json.size() > kMaxScriptArgsBytes) {
        error = "the arguments are larger than " + std::to_string(kMaxScriptArgsBytes) + " bytes";
        return false;
    }
    // The list and each tagged entry add two levels above the values.
    const int maxDepth = kMaxScriptArgDepth + 2;
    // Checked here although ReadJson checks again, so that the message names the per-argument
    // limit. For example, [["o",{"a":[1]}]] reaches depth 4: the value's two levels plus the list
    // and its entry.
    if (detail::NestingOf(json, maxDepth) > maxDepth) {
        error =
            "an argument is nested deeper than " + std::to_string(kMaxScriptArgDepth) + " levels";
        return false;
    }
    Json::Value root;
    if (!detail::ReadJson(json, root, &error, maxDepth)) return false;
    if (!root.isArray()) {
        error = "arguments are not an array";
        return false;
    }
    args.reserve(root.size());
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        Variant v;
        if (!DecodeOne(root[i], v)) {
            // The message numbers arguments from 1, and args is emptied so a caller never sees a
            // partial list.
            error = "argument " + std::to_string(i + 1) + " is malformed";
            args.clear();
            return false;
        }
        args.push_back(std::move(v));
    }
    return true;
}

std::string EncodeScriptValue(const Variant& value) {
    return detail::WriteJson(detail::ToJson(value));
}

}  // namespace platform::browser

// Every escaper of platform/text: the form encoding decodes back to its input;
// the one-way escapers (JavaScript string, XML text and attribute, HTML) keep their
// output's promises and lose nothing (undoing the escapes gives the input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/text/text.h"

namespace {

bool Contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// A JavaScript-escaped text holds no quote, line break, U+2028/U+2029 or "</"
// outside an escape; returns the text the script engine would see.
std::string UndoJs(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\'' || c == '"' || c == '\r' || c == '\n') std::abort();
        if (c == '<' && i + 1 < s.size() && s[i + 1] == '/') std::abort();
        if (s.substr(i, 3) == "\xE2\x80\xA8" || s.substr(i, 3) == "\xE2\x80\xA9") std::abort();
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= s.size()) std::abort();  // a lone backslash would escape the closing quote
        char next = s[++i];
        switch (next) {
            case '\\':
            case '\'':
            case '"':
            case '/':
                out += next;
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 'u':
                if (s.substr(i + 1, 4) == "2028") {
                    out += "\xE2\x80\xA8";
                } else if (s.substr(i + 1, 4) == "2029") {
                    out += "\xE2\x80\xA9";
                } else {
                    std::abort();
                }
                i += 4;
                break;
            default:
                std::abort();  // an escape the escaper never writes
        }
    }
    return out;
}

// An XML-escaped text holds no "<" and no "&" that does not start one of the
// entities written; `attribute`: no quote of either kind either. `apostrophe`
// is the form written for "'" ("&#39;" in HTML).
std::string UndoXml(std::string_view s, bool attribute, std::string_view apostrophe = "&apos;") {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '<' || c == '>') std::abort();
        if (attribute && (c == '"' || c == '\'')) std::abort();
        if (c != '&') {
            out += c;
            continue;
        }
        const std::pair<std::string_view, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {apostrophe, '\''}};
        bool known = false;
        for (const auto& [entity, ch] : kEntities) {
            if (s.substr(i, entity.size()) == entity) {
                out += ch;
                i += entity.size() - 1;
                known = true;
                break;
            }
        }
        if (!known) std::abort();
    }
    return out;
}

}  // namespace

// What a run may hold: each escaper's text (up to six bytes a byte) and its undoing.
constexpr fuzz::MemoryBudget kBudget{64, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    using namespace platform::text;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::string js = EscapeJsString(bytes);
    if (UndoJs(js) != bytes) std::abort();
    if (Contains(js, "</script") || Contains(js, "</SCRIPT")) std::abort();

    if (UndoXml(EscapeXmlText(bytes), false) != bytes) std::abort();
    if (UndoXml(EscapeXmlAttribute(bytes), true) != bytes) std::abort();
    const std::string html = EscapeHtml(bytes);
    if (UndoXml(html, true, "&#39;") != bytes) std::abort();
    std::string appended = "<";
    AppendEscapedHtml(appended, bytes);
    if (appended != "<" + html) std::abort();

    std::string form = FormEncode(bytes);
    for (char c : form) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '%';
        if (!plain) std::abort();
    }
    if (UrlDecode(form) != bytes) std::abort();
    return 0;
}

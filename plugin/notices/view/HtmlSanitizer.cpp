/*
 * Turns a received HTML fragment into allow-listed markup. The pre-scan may refuse the fragment
 * first, and then it comes back as escaped text. Otherwise gumbo parses it as the content of a
 * body element, and the tree is walked with an explicit stack. Each node is written back in one of
 * four ways, chosen by the tag tables: as escaped text, as a start tag with only checked
 * attributes and a matching end tag, as its children alone, or not at all. Address attributes must
 * pass IsSafeContentUrl and style values IsHarmlessStyle.
 */
#include "plugin/notices/view/HtmlSanitizer.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "plugin/notices/view/HtmlPreScan.h"

namespace vostry {
namespace {

// Elements written back with their allowed attributes.
bool IsAllowedElement(GumboTag tag) {
    // Every tag not listed here is either dropped with its content (IsDroppedWithContent, which
    // the walk checks first) or unwrapped, so that its children are written in its place.
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_SPAN:
        case GUMBO_TAG_B:
        case GUMBO_TAG_STRONG:
        case GUMBO_TAG_I:
        case GUMBO_TAG_EM:
        case GUMBO_TAG_U:
        case GUMBO_TAG_S:
        case GUMBO_TAG_STRIKE:
        case GUMBO_TAG_SUB:
        case GUMBO_TAG_SUP:
        case GUMBO_TAG_FONT:
        case GUMBO_TAG_SMALL:
        case GUMBO_TAG_BIG:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COL:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_CODE:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_A:
        case GUMBO_TAG_IMG:
            return true;
        default:
            return false;
    }
}

// Elements that go together with their content: code, styles, other
// documents, forms and their controls, and foreign content.
bool IsDroppedWithContent(GumboTag tag) {
    // Checked before IsAllowedElement, so a tag on both lists would be dropped; an element here
    // loses its whole subtree, text included.
    switch (tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_FRAME:
        case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_NOFRAMES:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_APPLET:
        case GUMBO_TAG_PARAM:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_BUTTON:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_OPTION:
        case GUMBO_TAG_OPTGROUP:
        case GUMBO_TAG_KEYGEN:
        case GUMBO_TAG_ISINDEX:
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_TITLE:
        case GUMBO_TAG_META:
        case GUMBO_TAG_LINK:
        case GUMBO_TAG_BASE:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_MATH:
        case GUMBO_TAG_AUDIO:
        case GUMBO_TAG_VIDEO:
        case GUMBO_TAG_SOURCE:
        case GUMBO_TAG_TRACK:
        case GUMBO_TAG_CANVAS:
        case GUMBO_TAG_XMP:
        case GUMBO_TAG_PLAINTEXT:
        case GUMBO_TAG_NOEMBED:
        case GUMBO_TAG_MENU:
        case GUMBO_TAG_MENUITEM:
            return true;
        default:
            return false;
    }
}

// Written as a start tag alone: the walk pushes no frame for these, so no end tag follows and any
// children they had are skipped.
bool IsVoidElement(GumboTag tag) {
    return tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR || tag == GUMBO_TAG_IMG ||
           tag == GUMBO_TAG_COL;
}

// Presentation attributes that every allowed element may keep.
bool IsAllowedAttribute(GumboTag tag, const std::string& name) {
    // AppendStartTag lowercases names before they arrive here, so the comparison is exact. Only
    // these names, href on a and src on img pass, so event handlers, ids and names are left out.
    static const char* const kCommon[] = {
        "align", "valign",      "width",       "height",  "border",  "bgcolor", "color", "face",
        "size",  "cellpadding", "cellspacing", "colspan", "rowspan", "nowrap",  "class", "title",
        "dir",   "lang",        "start",       "type",    "alt",     "span",    "style",
    };
    for (const char* allowed : kCommon)
        if (name == allowed) return true;
    // href and src are kept only on their own element: an href on an img, or a src on an a, is
    // dropped.
    if (tag == GUMBO_TAG_A) return name == "href";
    if (tag == GUMBO_TAG_IMG) return name == "src";
    return false;
}

// A style value that cannot load anything or run anything: no url(), no
// expressions, no imports or bindings, no escapes or comments that could
// hide those words.
bool IsHarmlessStyle(const std::string& value) {
    // Lowercased first so that "URL(" or "Expression" match too. The check is a plain substring
    // search, so a value that merely contains one of these words, such as a font name with "url"
    // in it, is refused whole, and the style attribute is left out.
    const std::string v = platform::text::AsciiLower(value);
    static const char* const kBad[] = {"url",     "expression", "javascript", "import", "behavior",
                                       "binding", "\\",         "/*",         "<",      "&"};
    for (const char* bad : kBad)
        if (v.find(bad) != std::string::npos) return false;
    return true;
}

// The text escaped for HTML, its NUL characters left out.
void AppendEscaped(std::string& out, std::string_view text) {
    // Each NUL ends a piece: for "a\0b" the loop escapes "a" and drops the NUL, and the last call
    // escapes "b".
    for (size_t nul = text.find('\0'); nul != std::string_view::npos; nul = text.find('\0')) {
        platform::text::AppendEscapedHtml(out, text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    platform::text::AppendEscapedHtml(out, text);
}

void AppendStartTag(std::string& out, const GumboElement& element) {
    const char* name = gumbo_normalized_tagname(element.tag);
    out += '<';
    out += name;
    const GumboVector& attributes = element.attributes;
    // Names already written; only an attribute that passed every check enters it, so a rejected
    // first copy lets a later copy of the same name through, and a second accepted copy is
    // skipped.
    std::vector<std::string> seen;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
        const std::string attrName = platform::text::AsciiLower(attribute->name);
        if (!IsAllowedAttribute(element.tag, attrName)) continue;
        if (std::find(seen.begin(), seen.end(), attrName) != seen.end()) continue;
        // A null value is written as an empty one.
        std::string value = attribute->value ? attribute->value : "";
        if (attrName == "href" || attrName == "src") {
            // The window reads any link holding '#' as one of its own
            // commands, so a received address loses its fragment.
            value = value.substr(0, value.find('#'));
            if (!IsSafeContentUrl(value)) continue;
        }
        if (attrName == "style" && !IsHarmlessStyle(value)) continue;
        seen.push_back(attrName);
        out += ' ';
        out += attrName;
        out += "=\"";
        AppendEscaped(out, value);
        out += '"';
    }
    out += '>';
}

}  // namespace

// At most kMaxReceivedHtmlBytes of the body, cut before a UTF-8 sequence that
// would not fit.
std::string ReceivedHtmlAsText(std::string_view html) {
    // Example: with the limit at 1048576, if byte 1048576 is the second byte of a two-byte
    // sequence starting at 1048575, cut steps back to 1048575 and the whole sequence is left out;
    // an ASCII byte there stops the loop at once.
    if (html.size() > kMaxReceivedHtmlBytes) {
        size_t cut = kMaxReceivedHtmlBytes;
        while (cut > 0 && (static_cast<unsigned char>(html[cut]) & 0xC0) == 0x80) --cut;
        html = html.substr(0, cut);
    }
    // The body goes into a pre element with pre-wrap, so its line breaks show and long lines wrap,
    // while escaping keeps any markup in it as text.
    std::string out = "<p>";
    out += kReceivedHtmlAsTextNote;
    out += "</p><pre style=\"white-space:pre-wrap\">";
    AppendEscaped(out, html);
    out += "</pre>";
    return out;
}

bool IsSafeContentUrl(std::string_view url) {
    // Leading blanks and control characters are skipped by browsers; so are
    // tabs and line breaks inside the scheme. Keep what a browser would read.
    std::string cleaned;
    size_t i = 0;
    while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20) ++i;
    for (; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        cleaned += c;
    }
    const std::string lower = platform::text::AsciiLower(cleaned);
    auto startsWith = [&](const char* prefix) {
        return lower.compare(0, std::strlen(prefix), prefix) == 0;
    };
    // Only the two schemes pass; relative, protocol-relative ("//host"), javascript: and data:
    // addresses all fail here.
    if (!startsWith("http://") && !startsWith("https://")) return false;
    // A host must follow.
    const size_t hostAt = lower.find("//") + 2;
    return hostAt < lower.size() && lower[hostAt] != '/' && lower[hostAt] != '\\';
}

std::string SanitizeReceivedHtml(std::string_view html, std::string* refused,
                                 const ParserAllocator* allocator) {
    // The scan bounds size, depth and repeated parser work before gumbo is reached; its depth
    // bound also limits how deep gumbo_destroy_output recurses when it frees the tree.
    const ReceivedHtmlScan scan = ScanReceivedHtml(html);
    if (scan.refused) {
        if (refused) *refused = scan.refused;
        return ReceivedHtmlAsText(html);
    }
    // With an allocator given, every gumbo allocation and free goes through its two functions and
    // its user data.
    GumboOptions options = kGumboDefaultOptions;
    if (allocator) {
        options.allocator = allocator->allocate;
        options.deallocator = allocator->release;
        options.userdata = allocator->userdata;
    }
    // Parsed as the children of a body element in the HTML namespace; with max_errors at 0 gumbo
    // keeps no list of parse errors.
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    // A failed parse yields an empty string, not the text form.
    if (!output) return {};

    std::string out;
    out.reserve(html.size());
    // Walked without recursion: received content may nest deeply.
    struct Frame {
        const GumboNode* node;
        unsigned next = 0;
        const char* closeTag = nullptr;  // written when the element is done
    };
    std::vector<Frame> stack;
    stack.push_back({output->root});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboNode* node = frame.node;
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
            children = &node->v.element.children;
        else if (node->type == GUMBO_NODE_DOCUMENT)
            children = &node->v.document.children;
        // All children done, or a node with no child vector: the end tag goes out if the frame has
        // one, and the frame is dropped.
        if (!children || frame.next >= children->length) {
            if (frame.closeTag) {
                out += "</";
                out += frame.closeTag;
                out += '>';
            }
            stack.pop_back();
            continue;
        }
        // next is advanced through the reference before any push_back below, which may move the
        // frame it points to.
        const auto* child = static_cast<const GumboNode*>(children->data[frame.next++]);
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                AppendEscaped(out, child->v.text.text ? child->v.text.text : "");
                break;
            case GUMBO_NODE_ELEMENT: {
                const GumboElement& element = child->v.element;
                // Elements of other namespaces (content inside svg or math) are dropped with their
                // subtree, like the listed ones.
                if (element.tag_namespace != GUMBO_NAMESPACE_HTML) break;
                if (IsDroppedWithContent(element.tag)) break;
                if (!IsAllowedElement(element.tag)) {
                    // Pushed without closeTag: its children are written in its place, with no tag
                    // of its own.
                    stack.push_back({child});  // its content only
                    break;
                }
                AppendStartTag(out, element);
                if (IsVoidElement(element.tag)) break;
                stack.push_back({child, 0, gumbo_normalized_tagname(element.tag)});
                break;
            }
            // Comments, templates and any other node type are left out, along with anything below
            // them.
            default:  // comments, templates, documents
                break;
        }
    }
    gumbo_destroy_output(&options, output);
    return out;
}

}  // namespace vostry

// The sanitiser of received HTML: the body of a notice or law item comes from
// another user's mail, so before it reaches a page it is parsed (gumbo, as a
// browser would) and written back with only the elements and attributes of
// an allow-list. Scripts, style sheets, forms, frames, objects, event
// handlers, ids and names, and every link or picture address that is not an
// absolute http(s) address ("javascript:", "data:", "file:", "#command|…"
// and relative addresses among them) are dropped, and a kept address loses
// its fragment (the window takes a link with '#' for one of its commands);
// every text and attribute
// value is written escaped. The result is safe to put into a page as inner
// HTML: nothing in it runs or talks to the window's code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vostry {

// The note above a body that is shown as text.
inline constexpr char kReceivedHtmlAsTextNote[] = "（内容过大或嵌套过深，以纯文本显示）";

// The allow-listed form of an HTML fragment. Elements that are not allowed
// but harmless (html, body, unknown tags) give way to their content; elements
// that carry code or other documents (script, style, iframe, object, form,
// svg, ...) go with their content. A fragment that the pre-scan refuses
// (HtmlPreScan.h) is never parsed: it is shown as escaped text, cut at
// kMaxReceivedHtmlBytes, below kReceivedHtmlAsTextNote, and `refused` (when
// given) receives the reason.
//
// `allocator` (when given) serves every allocation of the parser, as gumbo's
// allocator and deallocator with their user data: the filter program counts
// the parser's memory through it.
struct ParserAllocator {
    void* (*allocate)(void* userdata, std::size_t size) = nullptr;
    void (*release)(void* userdata, void* block) = nullptr;
    void* userdata = nullptr;
};
std::string SanitizeReceivedHtml(std::string_view html, std::string* refused = nullptr,
                                 const ParserAllocator* allocator = nullptr);

// A body shown as text: the note, then at most kMaxReceivedHtmlBytes of it
// escaped, its line breaks kept. The form of a refused body, and of one that
// the filter could not sanitise within its budget.
std::string ReceivedHtmlAsText(std::string_view html);

// True for an absolute http:// or https:// address (either letter case),
// the only addresses that received content may link to or load from.
bool IsSafeContentUrl(std::string_view url);

}  // namespace vostry

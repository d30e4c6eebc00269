// The pre-scan of received HTML. A notice or law item body comes from another
// user's mail, and the HTML parser behind the sanitiser (gumbo) has no limits
// of its own: it frees its tree recursively (a body nested 100,000 deep ends
// the process), its work grows with the square of the nesting, and it
// re-creates and compares unclosed formatting elements (b, font, a, ...)
// without bound. Before the parser sees a body, one linear pass refuses it
// when it is too large, when it may nest too deeply, or when it would make
// the parser re-create or compare too many formatting elements or search its
// open elements too often. The budgets of re-creation and search grow with
// the body's size, so the work let through stays within a fixed multiple of
// it. Formatting elements count as closed, and so as re-created before the
// next text or element, wherever a parser may close them: by an end tag
// below them, or by a start tag that closes a paragraph, list item, table
// or the like under them.
//
// The pass follows the parser's tokenizer (tags and their attributes,
// comments, raw text and script data) and keeps its own stack of open
// elements, counted generously: an end tag closes only the element on top
// (or a short run of elements its parent's end tag closes for certain), an
// unclosed or misnested element stays counted, and the table elements a
// parser inserts by itself (tbody, tr, colgroup) are counted where it might.
// So the stack is never shallower than the parser's, and a well-formed body
// is counted exactly.
#pragma once

#include <cstddef>
#include <string_view>

namespace vostry {

// Received HTML larger than this is not parsed.
constexpr std::size_t kMaxReceivedHtmlBytes = 1024 * 1024;
// Nor HTML whose elements may nest deeper than this.
constexpr int kMaxReceivedHtmlDepth = 512;
// Nor a tag with more attributes than this (the parser looks every new
// attribute up among the tag's others).
constexpr int kMaxReceivedHtmlAttributes = 256;
// Nor HTML that would make the parser re-create more closed formatting
// elements than this, counted in the bytes it copies for them (it re-opens
// them, attributes and all, before the next text or element): a fixed
// multiple of the body's size, and a base for short bodies.
constexpr long kRecreatedBytesPerByte = 16;
constexpr long kRecreatedBytesBase = 4 * 1024 * 1024;
// Nor HTML that would make the parser compare attributes more often than
// this (a new formatting element is compared, attribute by attribute, with
// each one still open).
constexpr long kMaxFormattingComparisons = 10'000'000;
// Nor HTML that would make the parser look through its open elements more
// often than this: every tag searches them from the top for the scope of
// what it closes or opens, and every character and element after an open
// formatting element searches them from the bottom up to it.
constexpr long kOpenElementWalkPerByte = 64;
constexpr long kOpenElementWalkBase = 4 * 1024 * 1024;

struct ReceivedHtmlScan {
    // Why the HTML is refused, in English for the log; null when it may be
    // parsed.
    const char* refused = nullptr;
    // The deepest nesting counted (up to the refusal): the parser's tree is
    // never deeper.
    int depth = 0;
};

ReceivedHtmlScan ScanReceivedHtml(std::string_view html);

}  // namespace vostry

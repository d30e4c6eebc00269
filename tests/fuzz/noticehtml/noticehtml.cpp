// The sanitiser of received notice content: whatever comes in, what goes out
// holds only allow-listed elements, no script, no event handler and no link
// or picture address other than absolute http(s), never with a '#'. The
// pre-scan's count is never below the nesting the parser builds from a body
// it lets through, and a body it refuses comes out as text.
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/gumbo_depth.h"
#include "fuzz/memory_budget.h"
#include "platform/text/text.h"
#include "plugin/notices/view/HtmlPreScan.h"
#include "plugin/notices/view/HtmlSanitizer.h"

namespace {

void Check(const GumboNode* root) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT &&
            node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children
                                                                        : node->v.element.children;
        if (node->type != GUMBO_NODE_DOCUMENT) {
            const GumboElement& e = node->v.element;
            switch (e.tag) {
                case GUMBO_TAG_SCRIPT:
                case GUMBO_TAG_STYLE:
                case GUMBO_TAG_IFRAME:
                case GUMBO_TAG_FRAME:
                case GUMBO_TAG_OBJECT:
                case GUMBO_TAG_EMBED:
                case GUMBO_TAG_FORM:
                case GUMBO_TAG_SVG:
                case GUMBO_TAG_MATH:
                case GUMBO_TAG_BASE:
                case GUMBO_TAG_META:
                case GUMBO_TAG_LINK:
                case GUMBO_TAG_TEMPLATE:
                    std::abort();
                default:
                    break;
            }
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                const std::string name = platform::text::LocaleLower(a->name);
                if (name.size() >= 2 && name[0] == 'o' && name[1] == 'n') std::abort();
                if (name == "id" || name == "name" || name == "action" || name == "formaction")
                    std::abort();
                if ((name == "href" || name == "src") && !vostry::IsSafeContentUrl(a->value))
                    std::abort();
                // The window takes any link holding '#' for one of its commands.
                if ((name == "href" || name == "src") &&
                    std::string(a->value).find('#') != std::string::npos)
                    std::abort();
                if (name == "style") {
                    const std::string v = platform::text::LocaleLower(a->value);
                    if (v.find("url") != std::string::npos ||
                        v.find("javascript") != std::string::npos)
                        std::abort();
                }
            }
        }
        for (unsigned i = 0; i < children.length; ++i)
            stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
}

GumboOutput* Parse(const GumboOptions& options, const std::string& html) {
    return gumbo_parse_with_options(&options, html.data(), html.size());
}

}  // namespace

// What a run may hold: the parser's trees of the body and of the sanitised text (about 150
// bytes for a NUL byte, the densest); the base holds the formatting
// elements that nesting up to the pre-scan's depth re-creates.
constexpr fuzz::MemoryBudget kBudget{256, 8 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string in(reinterpret_cast<const char*>(data), size);
    const vostry::ReceivedHtmlScan scan = vostry::ScanReceivedHtml(in);
    std::string refused;
    const std::string out = vostry::SanitizeReceivedHtml(in, &refused);
    if (refused != (scan.refused ? scan.refused : "")) std::abort();
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    if (!scan.refused) {
        // The body as the sanitiser parsed it.
        options.fragment_context = GUMBO_TAG_BODY;
        GumboOutput* body = Parse(options, in);
        if (GumboDepth(body->root) > scan.depth) std::abort();
        gumbo_destroy_output(&options, body);
    } else {
        // A refused body is text below the note: nothing of it is markup.
        const std::string note = std::string("<p>") + vostry::kReceivedHtmlAsTextNote + "</p>";
        const size_t text = out.find('>', note.size()) + 1;
        if (out.compare(0, note.size(), note) != 0 || out.compare(note.size(), 4, "<pre") != 0 ||
            out.find('<', text) != out.size() - 6 || out.compare(out.size() - 6, 6, "</pre>") != 0)
            std::abort();
    }
    // Read back the way the page will read it.
    options.fragment_context = GUMBO_TAG_DIV;
    GumboOutput* parsed = Parse(options, out);
    Check(parsed->root);
    gumbo_destroy_output(&options, parsed);
    return 0;
}

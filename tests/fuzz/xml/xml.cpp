// The XML layer's load (declared GB2312/GBK, UTF-8, UTF-16, or no
// declaration; bytes and text): walks what loads through the accessors, and
// checks that a loaded document saves and loads again with the same elements.
#include "platform/xml/xml.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/memory_budget.h"

using platform::xml::Document;
using platform::xml::Element;

namespace {

// Names, attributes and the texts of the leaves, in document order, walked
// without recursion.
std::string Walk(const Document& doc) {
    std::string out;
    std::vector<Element> pending{doc.Root()};
    while (!pending.empty()) {
        Element e = pending.back();
        pending.pop_back();
        out += e.Name();
        out += '(';
        for (const char* attr : {"id", "name", "value", "encoding"}) {
            if (e.HasAttribute(attr)) out += std::string(attr) + "=" + e.Attribute(attr) + ";";
        }
        std::vector<Element> children = e.Children();
        if (children.empty()) out += e.Text();
        out += ')';
        if (e.FirstChild().IsNull() != children.empty()) std::abort();
        if (!children.empty() && !(e.FirstChild() == children.front())) std::abort();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (it->Parent() != e) std::abort();
            pending.push_back(*it);
        }
    }
    return out;
}

void Check(std::optional<Document> doc) {
    if (!doc) return;
    if (doc->Root().IsNull()) std::abort();
    doc->Root().Text();
    std::string before = Walk(*doc);
    auto bytes = doc->ToBytes();
    if (!bytes) return;  // e.g. an encoding that cannot be written
    std::string error;
    auto again = Document::LoadBytes(*bytes, &error);
    if (!again || Walk(*again) != before) {
        std::fprintf(stderr, "saved document does not load back: %s\n%s\n", error.c_str(),
                     bytes->c_str());
        std::abort();
    }
}

}  // namespace

// What a run may hold: libxml2's tree and ours (about 100 bytes for each "<a/>", the densest).
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(Document::LoadBytes(bytes));
    Check(Document::LoadText(bytes));
    return 0;
}

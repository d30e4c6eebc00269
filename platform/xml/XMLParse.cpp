/*
 * Implements CXMLParse over Document and Element, owning at most one document; Load and Create
 * replace it through Close. Each failure shows as a null node or an empty string, with lastError_
 * set where a text is known. PathSteps splits a path into child names, and Walk follows them by
 * first matching child; a leading slash starts from the document element instead of the given
 * node.
 */
#include "platform/xml/XMLParse.h"

#include <string_view>
#include <vector>

#include "platform/text/text.h"

namespace platform::xml {

namespace {

// Steps of a simple child path; "." steps are dropped. Nullopt for syntax
// beyond child names (predicates, attributes, axes, "..").
std::optional<std::vector<std::string>> PathSteps(std::string_view path, bool& absolute) {
    absolute = path.starts_with('/');
    if (absolute) path.remove_prefix(1);
    std::vector<std::string> steps;
    std::size_t start = 0;
    // Looping while start <= size leaves an empty last step for a trailing slash, and one empty
    // step for an empty path; both are refused ("a/" and "" select nothing).
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view step = path.substr(start, end - start);
        if (step.empty() || step == "..") return std::nullopt;
        // These characters mark syntax beyond child names, so such a path selects nothing.
        if (step.find_first_of("[]@()=:*'\" ") != std::string_view::npos) return std::nullopt;
        // "./a" gives the single step a; a path of only "." gives no steps.
        if (step != ".") steps.emplace_back(step);
        start = end + 1;
    }
    return steps;
}

Element Walk(Element from, const std::vector<std::string>& steps, std::size_t first) {
    // Stops at the first step that finds no child and returns that null element.
    for (std::size_t i = first; i < steps.size() && from; ++i) from = from.FirstChild(steps[i]);
    return from;
}

// The element the path selects from the document: its first step names the
// document element.
Element SelectFromDocument(const Document& doc, const std::vector<std::string>& steps) {
    const Element root = doc.Root();
    // "/config" selects the root only when it is named config; no steps select nothing.
    if (steps.empty() || !root || root.Name() != steps.front()) return {};
    return Walk(root, steps, 1);
}

}  // namespace

CXMLParse::~CXMLParse() { Close(); }

CXMLParse::Node CXMLParse::Root() const { return document_ ? document_->Root() : Node(); }

CXMLParse::Node CXMLParse::Load(const std::string& source, const std::string& rootName,
                                bool fromFile) {
    // Returns before Close, so the current document stays loaded.
    if (source.empty()) return {};
    Close();
    std::optional<Document> doc =
        fromFile ? Document::LoadFile(source) : Document::LoadText(source);
    if (!doc) {
        lastError_ = "Can't load xml '" + source + "'!";
        return {};
    }
    document_ = std::move(doc);
    bool absolute = false;
    const auto steps = PathSteps(rootName, absolute);
    // The document stays loaded even when the root name selects nothing, so Root and GetXml still
    // work.
    return steps ? SelectFromDocument(*document_, *steps) : Node();
}

CXMLParse::Node CXMLParse::Create(const std::string& rootName) {
    Close();
    // An empty encoding means the saved text carries no declaration.
    document_ = Document::Create(rootName, "");
    if (!document_) {
        lastError_ = "Can't create xml string " + rootName + "!";
        return {};
    }
    return document_->Root();
}

int CXMLParse::Save(const std::string& path) {
    if (!document_) return 0;
    std::string error;
    if (!document_->SaveFile(path, {}, &error)) {
        // The lower layer's message is preferred; the generic text is for a failure without one.
        lastError_ = error.empty() ? "Can't save xml '" + path + "'!" : error;
        return 0;
    }
    return 1;
}

int CXMLParse::Close() {
    document_.reset();
    return 1;
}

std::string CXMLParse::GetXml() {
    if (!document_) return {};
    std::string error;
    std::optional<std::string> bytes = document_->ToBytes(&error);
    if (!bytes) {
        lastError_ = error;
        return {};
    }
    // The text is UTF-8 whatever the declaration names, as every text here.
    const std::string encoding = platform::text::LocaleLower(document_->Encoding());
    // ToBytes writes in the declared encoding, so for these names the bytes are GBK and must be
    // converted; lowering the case makes "GB2312" and "gb2312" match.
    if (encoding == "gb2312" || encoding == "gbk" || encoding == "cp936") {
        if (auto utf8 = platform::text::GbkToUtf8(*bytes)) return *utf8;
        lastError_ = "Can't convert the xml text to UTF-8!";
        return {};
    }
    return *bytes;
}

std::string CXMLParse::GetAttribute(const Node& node, const std::string& name) {
    if (!node) return {};
    if (name.empty()) return node.Text();
    return node.Attribute(name);
}

CXMLParse::Node CXMLParse::SelectNode(const Node& node, const std::string& path) {
    if (!node) return {};
    bool absolute = false;
    const auto steps = PathSteps(path, absolute);
    if (!steps) return {};
    // An absolute path ignores node and starts at the document element; without a document it
    // selects nothing.
    if (absolute) return document_ ? SelectFromDocument(*document_, *steps) : Node();
    // A relative path of only "." returns node itself.
    return Walk(node, *steps, 0);
}

std::string CXMLParse::GetNodeText(const Node& node, const std::string& path) {
    const Node found = SelectNode(node, path);
    return found ? found.Text() : std::string();
}

CXMLParse::Node CXMLParse::AppendElement(const Node& parent, const std::string& name,
                                         const std::string& text) {
    if (!document_ || !parent) return {};
    // The Element mutators are not const; the copy refers to the same node, so the change lands in
    // the document.
    Node copy = parent;
    Node added = copy.AppendChild(name, text);
    // AppendChild gives a null element for a name that is not an XML name or a text XML cannot
    // carry.
    if (!added) lastError_ = "Can't append element " + name + "!";
    return added;
}

void CXMLParse::SetAttribute(const Node& element, const std::string& name,
                             const std::string& value) {
    if (!document_ || !element) return;
    Node copy = element;
    if (!copy.SetAttribute(name, value)) lastError_ = "Can't set attribute " + name + "!";
}

void CXMLParse::SetNodeText(const Node& node, const std::string& text) {
    if (!document_ || !node) return;
    Node copy = node;
    if (!copy.SetText(text)) lastError_ = "Can't set the text of " + copy.Name() + "!";
}

}  // namespace platform::xml

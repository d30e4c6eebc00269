/*
 * Implements a single-document XML wrapper over platform::xml. Load and Create replace the held
 * document, the node helpers act on its elements, and errors are kept in lastError_ for
 * GetLastError instead of being thrown.
 */
#include "tools/updater/engine/XMLParse.h"

CXMLParse::~CXMLParse() = default;

CXMLParse::Node CXMLParse::Load(const std::string& path, const std::string& rootName) {
    if (path.empty()) return {};
    // The old document is released first. After a failed load no document is held, so
    // AppendElement and SetNodeText then do nothing.
    Close();
    auto document = platform::xml::Document::LoadFile(path);
    if (!document) {
        lastError_ = "Can't load xml file " + path + "!";
        return {};
    }
    document_ = std::move(document);
    Node root = document_->Root();
    // With a wrong root name the document stays loaded, but a null node is returned.
    if (root.Name() != rootName) return {};
    return root;
}

CXMLParse::Node CXMLParse::Create(const std::string& rootName) {
    Close();
    auto document = platform::xml::Document::Create(rootName, "");
    if (!document) {
        lastError_ = "Can't create xml string " + rootName + "!";
        return {};
    }
    document_ = std::move(document);
    return document_->Root();
}

int CXMLParse::Save(const std::string& path) {
    if (!document_) return 0;
    std::string error;
    if (!document_->SaveFile(path, {}, &error)) {
        lastError_ = error.empty() ? "Can't save xml file " + path + "!" : error;
        return 0;
    }
    return 1;
}

int CXMLParse::Close() {
    document_.reset();
    return 1;
}

std::string CXMLParse::GetAttribute(const Node& node, const std::string& name) {
    if (!node) return {};
    if (name.empty()) return node.Text();
    return node.Attribute(name);
}

// Walks one child level per "/"-separated step: "Server/Url" finds the first Server child and then
// its first Url child. An empty step, as in "", "/a", "a//b" or "a/", gives an empty text.
std::string CXMLParse::GetNodeText(const Node& node, const std::string& path) {
    Node current = node;
    size_t start = 0;
    while (current && start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string step =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (step.empty()) return {};
        current = current.FirstChild(step);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return current ? current.Text() : std::string();
}

CXMLParse::Node CXMLParse::AppendElement(const Node& parent, const std::string& name,
                                         const std::string& text) {
    // Needs a held document as well as a valid parent.
    if (!document_ || !parent) return {};
    Node parentCopy = parent;
    return parentCopy.AppendChild(name, text);
}

void CXMLParse::SetNodeText(const Node& node, const std::string& text) {
    if (!document_ || !node) return;
    Node copy = node;
    copy.SetText(text);
}

// The updater's XML document wrapper: one document at a time, failures kept
// as a last-error text instead of thrown. A thin layer over platform/xml; all
// texts are UTF-8 (files declared GBK or GB2312 are converted on the way in
// and out).
#pragma once

#include <optional>
#include <string>

#include "platform/xml/xml.h"

class CXMLParse {
public:
    using Node = platform::xml::Element;

    CXMLParse() = default;
    virtual ~CXMLParse();
    CXMLParse(const CXMLParse&) = delete;
    CXMLParse& operator=(const CXMLParse&) = delete;

    // Loads the file at `path` and returns its document element when it is
    // named `rootName`. A file that cannot be loaded gives a null node with the
    // last error "Can't load xml file <path>!"; another root name gives a null
    // node and leaves the last error as it was. An empty path changes nothing.
    Node Load(const std::string& path, const std::string& rootName);
    // A new document without declaration (saved as UTF-8) holding an empty
    // `rootName` element; null with "Can't create xml string <name>!".
    Node Create(const std::string& rootName);
    // 1 when the document was written (atomically), 0 otherwise.
    int Save(const std::string& path);
    // Releases the document; 1.
    int Close();

    // An attribute's text; with an empty name, the node's own text (that of
    // all its descendants). Empty for a null node or a missing attribute.
    std::string GetAttribute(const Node& node, const std::string& name);
    // The text of the first child element named `path` below `node` ("a/b"
    // walks down); empty when there is none.
    std::string GetNodeText(const Node& node, const std::string& path);
    // Appends an element with the text (when not empty) as the last child.
    Node AppendElement(const Node& parent, const std::string& name, const std::string& text);
    void SetNodeText(const Node& node, const std::string& text);

    std::string GetLastError() const { return lastError_; }

protected:
    std::optional<platform::xml::Document> document_;
    std::string lastError_;
};

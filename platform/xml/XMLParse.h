// The XML document wrapper of the messenger plug-in and the updater: one
// document at a time, failures kept as a last-error text instead of thrown. A
// thin layer over platform/xml.
//
// All texts crossing it are UTF-8; files declared "GB2312" or "GBK" are read
// and written in that code page by the layer below. Root names and paths are
// simple child paths ("server/bossurl", "/config", "./a/b"), the selections its
// users make.
#pragma once

#include <optional>
#include <string>

#include "platform/xml/xml.h"

namespace platform::xml {

class CXMLParse {
public:
    using Node = Element;

    CXMLParse() = default;
    virtual ~CXMLParse();
    CXMLParse(const CXMLParse&) = delete;
    CXMLParse& operator=(const CXMLParse&) = delete;

    // Loads the file at `source` (fromFile) or parses `source` as XML text, and
    // returns the document element when `rootName` selects it. An empty source
    // returns a null node and changes nothing; a source that cannot be loaded
    // gives a null node with "Can't load xml '<source>'!"; another root name a
    // null node with the last error as it was.
    Node Load(const std::string& source, const std::string& rootName, bool fromFile);
    // A new document without declaration holding an empty `rootName` element;
    // null with "Can't create xml string <name>!".
    Node Create(const std::string& rootName);
    // 1 when the document was written, 0 without a document or on failure.
    int Save(const std::string& path);
    // Releases the document; 1.
    int Close();
    // The document as XML text; empty without a document.
    std::string GetXml();

    // An attribute's text; with an empty name, the node's text (that of all its
    // descendants). Empty for a null node or a missing attribute.
    std::string GetAttribute(const Node& node, const std::string& name);
    // The text of the first element that the path selects below `node`; empty
    // when there is none.
    std::string GetNodeText(const Node& node, const std::string& path);
    // The first element the path selects below `node` (null when none).
    Node SelectNode(const Node& node, const std::string& path);
    // Appends an element (with the text when not empty) as the last child.
    Node AppendElement(const Node& parent, const std::string& name, const std::string& text);
    // Sets or replaces the attribute.
    void SetAttribute(const Node& element, const std::string& name, const std::string& value);
    // Replaces the node's content by the text.
    void SetNodeText(const Node& node, const std::string& text);

    std::string GetLastError() const { return lastError_; }

    // The document element, null without a document.
    Node Root() const;

protected:
    std::optional<Document> document_;
    std::string lastError_;
};

}  // namespace platform::xml

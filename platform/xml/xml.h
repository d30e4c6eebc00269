// Small XML document layer over libxml2 for the files the programs read and write (login file,
// print templates, printer settings, dictionary and server lists).
//
// All texts in and out of this API are UTF-8. On load the document's declared encoding is honoured
// ("utf-8", "GB2312", "GBK", ...); a document without a declaration is UTF-8. "GB2312" is read and
// written as code page 936 (GBK), since files declared GB2312 on Windows hold GBK in practice.
// On save the document keeps the declaration it had: same encoding name, bytes in that encoding,
// and no declaration when it had none. Characters the encoding lacks are written as character
// references (&#x...;) and so survive a save in GBK.
//
// Nothing here throws; failures come back as an empty optional or false with an error text.
// A Document is used by one thread at a time; separate Documents may be used in parallel.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace platform::xml {

// Non-owning handle to an element. Valid while its Document lives and the element (or an
// ancestor) has not been removed; setting an element's text removes its former children.
// A null handle answers every query with an empty result and ignores every change.
class Element {
public:
    Element() = default;

    bool IsNull() const { return node_ == nullptr; }
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const Element& other) const { return node_ == other.node_; }

    std::string Name() const;

    // The text of the element and of all its descendants, in document order.
    std::string Text() const;
    // Replaces the element's content by the text. False (nothing changed) for a null handle, a
    // text that is not valid UTF-8, or one holding characters XML 1.0 cannot carry (control
    // characters other than tab, line feed, carriage return).
    bool SetText(std::string_view utf8);

    bool HasAttribute(std::string_view name) const;
    // The attribute's value; empty when it is missing.
    std::string Attribute(std::string_view name) const;
    // False when the name is not a valid XML name or the value cannot be carried (as SetText).
    bool SetAttribute(std::string_view name, std::string_view value);

    // First child element with this name; with an empty name, the first child element.
    Element FirstChild(std::string_view name = {}) const;
    // All child elements with this name (all child elements for an empty name), in order.
    std::vector<Element> Children(std::string_view name = {}) const;
    // The next sibling element with this name (any name when empty).
    Element NextSibling(std::string_view name = {}) const;
    // The parent element; null for the document element.
    Element Parent() const;

    // Appends a new child element (after the last child) with an optional text. Null when the name
    // is not a valid XML name or the text cannot be carried.
    Element AppendChild(std::string_view name, std::string_view text = {});
    // Removes a child element with everything below it; handles into it become invalid.
    bool RemoveChild(Element child);
    // Appends a comment "<!--text-->" after the last child. False when the text holds "--",
    // ends with "-" or cannot be carried (as SetText).
    bool AppendComment(std::string_view text);

private:
    friend class Document;
    explicit Element(_xmlNode* node) : node_(node) {}
    _xmlNode* node_ = nullptr;
};

struct SaveOptions {
    // Create the file readable and writable by its owner only (0600), for files holding logins.
    // Without it a new file gets the usual 0666 less the umask and an existing file keeps its mode.
    bool owner_only = false;
};

class Document {
public:
    // A new document with a document element and the declaration <?xml version="1.0"
    // encoding="..."?>; an empty encoding creates a document without declaration (UTF-8).
    // Null optional when the root name is not a valid XML name.
    static std::optional<Document> Create(std::string_view root_name,
                                          std::string_view encoding = "utf-8");

    // Loads a file; the bytes are decoded as the declaration says.
    static std::optional<Document> LoadFile(const std::filesystem::path& path,
                                            std::string* error = nullptr);
    // Loads bytes as if read from a file.
    static std::optional<Document> LoadBytes(std::string_view bytes, std::string* error = nullptr);
    // Loads a text that is already UTF-8, whatever its declaration names (a server reply taken as
    // text). The declaration is kept for a later save.
    static std::optional<Document> LoadText(std::string_view utf8, std::string* error = nullptr);

    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    Element Root() const;

    bool HasDeclaration() const { return has_declaration_; }
    // The encoding name as declared ("" when the declaration names none or there is none).
    std::string Encoding() const;
    // Declares the document standalone="yes" (true) or leaves the attribute out (false).
    void SetStandalone(bool standalone);

    // The document as bytes in its declared encoding, with its declaration (or none).
    std::optional<std::string> ToBytes(std::string* error = nullptr) const;
    // Writes the file atomically (a temporary file in the same folder, then rename).
    bool SaveFile(const std::filesystem::path& path, const SaveOptions& options = {},
                  std::string* error = nullptr) const;

private:
    Document(_xmlDoc* doc, bool has_declaration) : doc_(doc), has_declaration_(has_declaration) {}
    static std::optional<Document> Parse(std::string_view bytes, bool force_utf8,
                                         const std::string& what, std::string* error);
    _xmlDoc* doc_ = nullptr;
    bool has_declaration_ = false;
};

namespace detail {
// The encoding name that an XML declaration (its text up to "?>") names: the first "encoding"
// after a blank (as isspace in the C locale), then blanks, "=", blanks and a name
// [A-Za-z][A-Za-z0-9._-]* in single or double quotes; "" when there is none.
std::string DeclaredEncoding(std::string_view declaration);
}  // namespace detail

}  // namespace platform::xml

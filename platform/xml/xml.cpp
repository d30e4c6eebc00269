#include "platform/xml/xml.h"

#include <fcntl.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/process/process.h"
#include "platform/text/text.h"

namespace platform::xml {
namespace {

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

std::string FromXml(const xmlChar* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Files declared "GB2312" by Windows programs hold GBK (code page 936) in practice; read and
// write them with that code page, which is a superset of GB2312.
void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlAddEncodingAlias("CP936", "GB2312");
    });
}

// A text XML 1.0 can carry: valid UTF-8 without NUL, without control characters other than
// tab, line feed and carriage return, and without U+FFFE/U+FFFF.
bool IsXmlText(std::string_view s) {
    if (!platform::text::IsValidUtf8(s)) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
            return false;
        }
    }
    return true;
}

bool IsXmlName(std::string_view name) {
    if (name.empty() || !platform::text::IsValidUtf8(name)) return false;
    std::string n(name);
    if (n.find('\0') != std::string::npos) return false;
    return xmlValidateName(X(n), 0) == 0;
}

bool NameIs(const xmlNode* node, std::string_view name) {
    if (node->type != XML_ELEMENT_NODE) return false;
    if (name.empty()) return true;
    return std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

// What the prolog declares, read from the raw bytes (ASCII-compatible encodings).
struct Prolog {
    bool has_declaration = false;
    bool ascii_compatible = true;
    std::string encoding;  // as written in the declaration; empty when not named
};

Prolog ReadProlog(std::string_view bytes) {
    Prolog p;
    if (bytes.size() >= 2 &&
        ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF') ||
         (bytes[0] == '<' && bytes[1] == '\0') || (bytes[0] == '\0' && bytes[1] == '<'))) {
        // UTF-16: the parser reads the declaration; see Parse.
        p.ascii_compatible = false;
        return p;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (bytes.size() < 6 || bytes.substr(0, 5) != "<?xml" ||
        !(bytes[5] == ' ' || bytes[5] == '\t' || bytes[5] == '\r' || bytes[5] == '\n')) {
        return p;
    }
    size_t end = bytes.find("?>");
    if (end == std::string_view::npos) return p;
    p.has_declaration = true;
    p.encoding = detail::DeclaredEncoding(bytes.substr(0, end));
    return p;
}

// Limits on what is loaded: no file or reply the suite reads comes near them.
constexpr size_t kMaxBytes = 16 * 1024 * 1024;
constexpr int kMaxDepth = 256;

// Called by the parser at "<!DOCTYPE", before any internal subset is read: no document the suite
// reads carries one, and its entities could make a small document expand into gigabytes. Stops
// the parser at once, so no entity is ever declared or expanded.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxt*>(ctx);
    *static_cast<bool*>(ctxt->_private) = true;
    xmlStopParser(ctxt);
}

// The elements, attributes and non-blank texts below `root` in document order, one entry
// each, walked without recursion: what a save must keep.
std::vector<std::string> Content(xmlNode* root) {
    std::vector<std::string> out;
    xmlNode* n = root;
    while (n) {
        if (n->type == XML_ELEMENT_NODE) {
            std::string e = "<";
            if (n->ns && n->ns->prefix) e += FromXml(n->ns->prefix) + ":";
            e += FromXml(n->name);
            out.push_back(std::move(e));
            for (xmlAttr* a = n->properties; a; a = a->next) {
                xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
                out.push_back("@" + FromXml(a->name) + "=" + FromXml(value));
                if (value) xmlFree(value);
            }
        } else if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) &&
                   !xmlIsBlankNode(n)) {
            out.push_back("#" + FromXml(n->content));
        }
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n != root && !n->next) n = n->parent;
        if (n == root) break;
        n = n->next;
    }
    return out;
}

// The depth of the deepest element (the document element is at depth 1), walked without
// recursion.
int Depth(xmlNode* root) {
    int depth = 1, deepest = 1;
    xmlNode* n = root;
    while (n) {
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            ++depth;
            if (n->type == XML_ELEMENT_NODE) deepest = std::max(deepest, depth);
            continue;
        }
        while (n != root && !n->next) {
            n = n->parent;
            --depth;
        }
        if (n == root) break;
        n = n->next;
        if (n->type == XML_ELEMENT_NODE) deepest = std::max(deepest, depth);
    }
    return deepest;
}

// libxml2 writes a namespace name as it stands (it keeps a "&" read from "&amp;" as "&#38;"); a
// "<" read from "&lt;" would make the written document unreadable. While this lives, such names
// hold "&lt;" instead, so they are written as they were read.
class EscapedNamespaces {
public:
    explicit EscapedNamespaces(xmlDoc* doc) {
        xmlNode* root = xmlDocGetRootElement(doc);
        for (xmlNode* n = root; n;) {
            for (xmlNs* ns = n->nsDef; ns; ns = ns->next) Escape(ns);
            if (n->children && n->type == XML_ELEMENT_NODE) {
                n = n->children;
                continue;
            }
            while (n != root && !n->next) n = n->parent;
            n = n == root ? nullptr : n->next;
        }
    }
    ~EscapedNamespaces() {
        for (auto& [ns, original] : replaced_) {
            xmlFree(const_cast<xmlChar*>(ns->href));
            ns->href = original;
        }
    }
    EscapedNamespaces(const EscapedNamespaces&) = delete;
    EscapedNamespaces& operator=(const EscapedNamespaces&) = delete;

private:
    void Escape(xmlNs* ns) {
        if (!ns->href) return;
        std::string_view href(reinterpret_cast<const char*>(ns->href));
        if (href.find('<') == std::string_view::npos) return;
        std::string escaped;
        for (char c : href) {
            if (c == '<') {
                escaped += "&lt;";
            } else {
                escaped += c;
            }
        }
        replaced_.emplace_back(ns, ns->href);
        ns->href = xmlStrdup(X(escaped));
    }
    std::vector<std::pair<xmlNs*, const xmlChar*>> replaced_;
};

std::string ErrnoText(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

// ---- Element ----

std::string Element::Name() const { return node_ ? FromXml(node_->name) : std::string(); }

std::string Element::Text() const {
    if (!node_) return {};
    xmlChar* content = xmlNodeGetContent(node_);
    std::string out = FromXml(content);
    xmlFree(content);
    return out;
}

bool Element::SetText(std::string_view utf8) {
    if (!node_ || !IsXmlText(utf8)) return false;
    // Setting no content frees the children; the text is then added as it stands (no entity
    // references are interpreted), so every character reads back unchanged.
    xmlNodeSetContent(node_, nullptr);
    if (!utf8.empty()) {
        xmlNodeAddContentLen(node_, reinterpret_cast<const xmlChar*>(utf8.data()),
                             static_cast<int>(utf8.size()));
    }
    return true;
}

bool Element::HasAttribute(std::string_view name) const {
    if (!node_) return false;
    return xmlHasProp(node_, X(std::string(name))) != nullptr;
}

std::string Element::Attribute(std::string_view name) const {
    if (!node_) return {};
    xmlChar* value = xmlGetProp(node_, X(std::string(name)));
    std::string out = FromXml(value);
    xmlFree(value);
    return out;
}

bool Element::SetAttribute(std::string_view name, std::string_view value) {
    if (!node_ || !IsXmlName(name) || !IsXmlText(value)) return false;
    return xmlSetProp(node_, X(std::string(name)), X(std::string(value))) != nullptr;
}

Element Element::FirstChild(std::string_view name) const {
    if (!node_) return {};
    for (xmlNode* c = node_->children; c; c = c->next) {
        if (NameIs(c, name)) return Element(c);
    }
    return {};
}

std::vector<Element> Element::Children(std::string_view name) const {
    std::vector<Element> out;
    if (!node_) return out;
    for (xmlNode* c = node_->children; c; c = c->next) {
        if (NameIs(c, name)) out.push_back(Element(c));
    }
    return out;
}

Element Element::NextSibling(std::string_view name) const {
    if (!node_) return {};
    for (xmlNode* c = node_->next; c; c = c->next) {
        if (NameIs(c, name)) return Element(c);
    }
    return {};
}

Element Element::Parent() const {
    if (!node_ || !node_->parent || node_->parent->type != XML_ELEMENT_NODE) return {};
    return Element(node_->parent);
}

Element Element::AppendChild(std::string_view name, std::string_view text) {
    if (!node_ || !IsXmlName(name) || !IsXmlText(text)) return {};
    xmlNode* child = xmlNewDocNode(node_->doc, nullptr, X(std::string(name)), nullptr);
    if (!child) return {};
    if (!xmlAddChild(node_, child)) {
        xmlFreeNode(child);
        return {};
    }
    Element e(child);
    if (!text.empty()) e.SetText(text);
    return e;
}

bool Element::RemoveChild(Element child) {
    if (!node_ || !child.node_ || child.node_->parent != node_) return false;
    xmlUnlinkNode(child.node_);
    xmlFreeNode(child.node_);
    return true;
}

bool Element::AppendComment(std::string_view text) {
    if (!node_ || !IsXmlText(text) || text.find("--") != std::string_view::npos ||
        (!text.empty() && text.back() == '-')) {
        return false;
    }
    xmlNode* comment = xmlNewDocComment(node_->doc, X(std::string(text)));
    if (!comment) return false;
    if (!xmlAddChild(node_, comment)) {
        xmlFreeNode(comment);
        return false;
    }
    return true;
}

// ---- Document ----

Document::Document(Document&& other) noexcept
    : doc_(other.doc_), has_declaration_(other.has_declaration_) {
    other.doc_ = nullptr;
}

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        if (doc_) xmlFreeDoc(doc_);
        doc_ = other.doc_;
        has_declaration_ = other.has_declaration_;
        other.doc_ = nullptr;
    }
    return *this;
}

Document::~Document() {
    if (doc_) xmlFreeDoc(doc_);
}

std::optional<Document> Document::Create(std::string_view root_name, std::string_view encoding) {
    InitLibrary();
    if (!IsXmlName(root_name)) return std::nullopt;
    xmlDoc* doc = xmlNewDoc(BAD_CAST "1.0");
    if (!doc) return std::nullopt;
    Document d(doc, !encoding.empty());
    xmlNode* root = xmlNewDocNode(doc, nullptr, X(std::string(root_name)), nullptr);
    if (!root) return std::nullopt;
    xmlDocSetRootElement(doc, root);
    if (!encoding.empty()) doc->encoding = xmlStrdup(X(std::string(encoding)));
    return d;
}

std::optional<Document> Document::Parse(std::string_view bytes, bool force_utf8,
                                        const std::string& what, std::string* error) {
    InitLibrary();
    if (bytes.size() > kMaxBytes) {
        SetError(error, what + ": larger than 16 MiB");
        return std::nullopt;
    }
    Prolog prolog = ReadProlog(bytes);
    xmlParserCtxt* ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        SetError(error, what + ": out of memory");
        return std::nullopt;
    }
    bool doctype = false;
    ctxt->_private = &doctype;
    ctxt->sax->internalSubset = RefuseDoctype;
    // Entities are neither substituted nor loaded (no XML_PARSE_NOENT, XML_PARSE_DTDLOAD), and
    // without XML_PARSE_HUGE libxml2 stops at its own depth limit of 256 levels.
    int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (force_utf8) options |= XML_PARSE_IGNORE_ENC;
    xmlDoc* doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                    force_utf8 ? "UTF-8" : nullptr, options);
    if (doctype || (doc && (doc->intSubset || doc->extSubset))) {
        SetError(error, what + ": document type declarations (<!DOCTYPE>) are not accepted");
        if (doc) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return std::nullopt;
    }
    if (doc && ctxt->wellFormed && xmlDocGetRootElement(doc) &&
        Depth(xmlDocGetRootElement(doc)) > kMaxDepth) {
        SetError(error, what + ": elements nested deeper than 256 levels");
        xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return std::nullopt;
    }
    if (!doc || !ctxt->wellFormed || !xmlDocGetRootElement(doc)) {
        std::string msg = what + ": ";
        const xmlError* err = xmlCtxtGetLastError(ctxt);
        if (err && err->message) {
            std::string m = err->message;
            while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
            msg += m + " (line " + std::to_string(err->line) + ")";
        } else {
            msg += "not a well-formed XML document";
        }
        SetError(error, msg);
        if (doc) xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
        return std::nullopt;
    }
    xmlFreeParserCtxt(ctxt);

    bool has_declaration = prolog.has_declaration;
    if (prolog.ascii_compatible) {
        // Keep the encoding name exactly as declared (or none) for the next save.
        if (doc->encoding) xmlFree(const_cast<xmlChar*>(doc->encoding));
        doc->encoding = prolog.encoding.empty() ? nullptr : xmlStrdup(X(prolog.encoding));
    } else {
        // UTF-16 documents: saved again as UTF-16 with a declaration.
        has_declaration = true;
        if (!doc->encoding) doc->encoding = xmlStrdup(BAD_CAST "UTF-16");
    }
    return Document(doc, has_declaration);
}

std::optional<Document> Document::LoadFile(const std::filesystem::path& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, ErrnoText("cannot open", path));
        return std::nullopt;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError(error, ErrnoText("cannot read", path));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > kMaxBytes) {
            SetError(error, path.string() + ": larger than 16 MiB");
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return Parse(bytes, false, path.string(), error);
}

std::optional<Document> Document::LoadBytes(std::string_view bytes, std::string* error) {
    return Parse(bytes, false, "XML document", error);
}

std::optional<Document> Document::LoadText(std::string_view utf8, std::string* error) {
    return Parse(utf8, true, "XML document", error);
}

Element Document::Root() const { return doc_ ? Element(xmlDocGetRootElement(doc_)) : Element(); }

std::string Document::Encoding() const { return doc_ ? FromXml(doc_->encoding) : std::string(); }

void Document::SetStandalone(bool standalone) {
    if (doc_) doc_->standalone = standalone ? 1 : -1;
}

std::optional<std::string> Document::ToBytes(std::string* error) const {
    if (!doc_) {
        SetError(error, "no document");
        return std::nullopt;
    }
    std::string encoding = Encoding();
    // libxml2 writes the declaration itself when it names an encoding; otherwise the document is
    // UTF-8 and the declaration (if any) is written here, as the document had it.
    bool own_declaration = encoding.empty();
    if (encoding.empty()) encoding = "UTF-8";
    int options = XML_SAVE_FORMAT;
    if (own_declaration) options |= XML_SAVE_NO_DECL;

    xmlBuffer* buffer = xmlBufferCreate();
    if (!buffer) {
        SetError(error, "out of memory");
        return std::nullopt;
    }
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer, encoding.c_str(), options);
    if (!save) {
        xmlBufferFree(buffer);
        SetError(error, "unsupported encoding \"" + encoding + "\"");
        return std::nullopt;
    }
    long rc;
    {
        EscapedNamespaces escaped(doc_);
        rc = xmlSaveDoc(save, doc_);
    }
    int closed = xmlSaveClose(save);
    if (rc < 0 || closed < 0) {
        xmlBufferFree(buffer);
        SetError(error, "cannot write the document in \"" + encoding + "\"");
        return std::nullopt;
    }
    std::string out;
    if (own_declaration && has_declaration_) {
        out = "<?xml version=\"" + (doc_->version ? FromXml(doc_->version) : "1.0") + "\"";
        if (doc_->standalone == 1) out += " standalone=\"yes\"";
        if (doc_->standalone == 0) out += " standalone=\"no\"";
        out += "?>\n";
    }
    out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
               static_cast<size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    // What is written must load again, and as it was. It would not in an encoding that writes
    // even the declaration in a form no reader recognises (UTF-7), when a name holds a character
    // the encoding lacks (a name cannot carry a character reference), or when the converter
    // drops a character (U+FEFF) from a name.
    std::string why;
    auto again = Parse(out, false, "the written document", &why);
    if (again && Content(again->Root().node_) != Content(xmlDocGetRootElement(doc_)))
        why = "the written document reads back different";
    if (!again || !why.empty()) {
        SetError(error,
                 "cannot write the document in \"" + encoding + "\" so that it reads back: " + why);
        return std::nullopt;
    }
    return out;
}

bool Document::SaveFile(const std::filesystem::path& path, const SaveOptions& options,
                        std::string* error) const {
    auto bytes = ToBytes(error);
    if (!bytes) return false;
    std::string why;
    if (!platform::process::ReplaceFile(path, *bytes, options.owner_only, &why)) {
        SetError(error, why);
        return false;
    }
    return true;
}

namespace detail {

std::string DeclaredEncoding(std::string_view d) {
    constexpr std::string_view kKey = "encoding";
    const auto blank = [](char c) { return text::kCSpace.find(c) != std::string_view::npos; };
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto nameChar = [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    };
    for (size_t at = d.find(kKey, 1); at != std::string_view::npos; at = d.find(kKey, at + 1)) {
        if (!blank(d[at - 1])) continue;
        size_t i = at + kKey.size();
        while (i < d.size() && blank(d[i])) ++i;
        if (i == d.size() || d[i] != '=') continue;
        ++i;
        while (i < d.size() && blank(d[i])) ++i;
        if (i == d.size() || (d[i] != '"' && d[i] != '\'')) continue;
        const char quote = d[i++];
        const size_t start = i;
        if (i == d.size() || !letter(d[i])) continue;
        while (i < d.size() && nameChar(d[i])) ++i;
        // A name ends at a byte that cannot continue it: only the closing quote may stand there.
        if (i == d.size() || d[i] != quote) continue;
        return std::string(d.substr(start, i - start));
    }
    return {};
}

}  // namespace detail
}  // namespace platform::xml

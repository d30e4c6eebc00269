#include "platform/registry/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/log/log.h"
#include "platform/text/text.h"

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

using platform::text::AsciiLower;

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

bool LessName(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(AsciiLower(x)) <
               static_cast<unsigned char>(AsciiLower(y));
    });
}

// Orders names ignoring ASCII letter case; looks up by std::string_view too.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return LessName(a, b); }
};

// The parts of a key path; nullopt when it has more than `maxParts` parts
// (checked before any part is copied).
std::optional<std::vector<std::string>> SplitPath(std::string_view path, size_t maxParts) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            if (parts.size() == maxParts) return std::nullopt;
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// Names with line breaks or other control characters cannot be written to
// the file as they are; they are refused.
bool ValidName(std::string_view name) {
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string JoinPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '\\';
        out += p;
    }
    return out;
}

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16LE for the typed hex forms (hex(1), hex(2)). Bytes that are
// not valid UTF-8 travel as lone surrogates U+DC80..U+DCFF so that they come
// back unchanged.

void AppendUtf16(std::vector<uint8_t>& out, uint32_t unit) {
    out.push_back(static_cast<uint8_t>(unit & 0xff));
    out.push_back(static_cast<uint8_t>(unit >> 8));
}

// Decodes the UTF-8 sequence at s[i] into `cp`; its length, or 0 when the
// byte there does not start a valid sequence.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
    auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xe0) == 0xc0) {
        cp = b0 & 0x1f;
        len = 2;
    } else if ((b0 & 0xf0) == 0xe0) {
        cp = b0 & 0x0f;
        len = 3;
    } else if ((b0 & 0xf8) == 0xf0) {
        cp = b0 & 0x07;
        len = 4;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

// The length of a name as the registry counts it: UTF-16 code units, each
// byte that is not UTF-8 counting as one unit (as it is stored).
bool NameTooLong(std::string_view name) {
    // Every unit takes at most three bytes.
    if (name.size() <= kMaxNameLength) return false;
    if (name.size() > 3 * kMaxNameLength) return true;
    size_t units = 0;
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        size_t len = DecodeUtf8(name, i, cp);
        units += (len > 0 && cp >= 0x10000) ? 2 : 1;
        i += len > 0 ? len : 1;
    }
    return units > kMaxNameLength;
}

std::vector<uint8_t> Utf8ToUtf16Le(std::string_view s) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp = 0;
        size_t len = DecodeUtf8(s, i, cp);
        if (len == 0) {
            AppendUtf16(out, 0xdc00 + static_cast<unsigned char>(s[i]));
            i += 1;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            AppendUtf16(out, 0xd800 + (cp >> 10));
            AppendUtf16(out, 0xdc00 + (cp & 0x3ff));
        } else {
            AppendUtf16(out, cp);
        }
        i += len;
    }
    return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

std::string Utf16LeToUtf8(const uint8_t* data, size_t size) {
    std::string out;
    size_t n = size / 2;
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = data[2 * i] | (data[2 * i + 1] << 8);
        if (u >= 0xd800 && u <= 0xdbff && i + 1 < n) {
            uint32_t v = data[2 * i + 2] | (data[2 * i + 3] << 8);
            if (v >= 0xdc00 && v <= 0xdfff) {
                AppendUtf8(out, 0x10000 + ((u - 0xd800) << 10) + (v - 0xdc00));
                ++i;
                continue;
            }
        }
        if (u >= 0xdc80 && u <= 0xdcff) {
            out += static_cast<char>(u - 0xdc00);  // a byte that was not UTF-8
        } else if (u >= 0xd800 && u <= 0xdfff) {
            AppendUtf8(out, 0xfffd);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The in-memory tree of one hive.

struct StoredValue {
    std::string name;
    Value value;
    int hexType = -1;  // the type number of a "hex(N):" form read from the file, else -1
};

// Trees are walked with explicit stacks, never by recursion over their depth.
struct Node {
    using Children = std::map<std::string, std::unique_ptr<Node>, NameLess>;

    std::string name;
    std::vector<StoredValue> values;  // in the order written
    Children children;                // keyed by name, ignoring case

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() {
        // Tears the subtree down level by level; a nested unique_ptr would
        // recurse once per level.
        std::vector<std::unique_ptr<Node>> pending;
        auto detach = [&pending](Node& n) {
            for (auto& entry : n.children) pending.push_back(std::move(entry.second));
            n.children.clear();
        };
        detach(*this);
        while (!pending.empty()) {
            std::unique_ptr<Node> n = std::move(pending.back());
            pending.pop_back();
            detach(*n);
        }
    }

    Node* Child(std::string_view n) const {
        auto it = children.find(n);
        return it == children.end() ? nullptr : it->second.get();
    }
    Node* AddChild(std::string_view n) {
        auto it = children.lower_bound(n);
        if (it != children.end() && SameName(it->first, n)) return it->second.get();
        auto node = std::make_unique<Node>();
        node->name = std::string(n);
        std::string key(n);
        return children.emplace_hint(it, std::move(key), std::move(node))->second.get();
    }

    StoredValue* FindValue(std::string_view n) {
        if (values.size() <= kIndexFrom) {
            for (auto& v : values) {
                if (SameName(v.name, n)) return &v;
            }
            return nullptr;
        }
        if (!valueIndex) {
            valueIndex = std::make_unique<std::map<std::string, size_t, NameLess>>();
            for (size_t i = 0; i < values.size(); ++i) valueIndex->emplace(values[i].name, i);
        }
        auto it = valueIndex->find(n);
        return it == valueIndex->end() ? nullptr : &values[it->second];
    }
    void AddValue(StoredValue v) {
        if (valueIndex) valueIndex->emplace(v.name, values.size());
        values.push_back(std::move(v));
    }
    bool EraseValue(std::string_view n) {
        auto it = std::find_if(values.begin(), values.end(),
                               [&](const StoredValue& v) { return SameName(v.name, n); });
        if (it == values.end()) return false;
        values.erase(it);
        valueIndex.reset();  // positions moved: rebuilt on the next lookup
        return true;
    }

    // A copy of the subtree.
    std::unique_ptr<Node> Clone() const {
        auto shallow = [](const Node& from) {
            auto n = std::make_unique<Node>();
            n->name = from.name;
            n->values = from.values;
            return n;
        };
        auto root = shallow(*this);
        std::vector<std::pair<const Node*, Node*>> pending{{this, root.get()}};
        while (!pending.empty()) {
            auto [from, to] = pending.back();
            pending.pop_back();
            for (const auto& [childName, child] : from->children) {
                auto copy = shallow(*child);
                pending.emplace_back(child.get(), copy.get());
                to->children.emplace_hint(to->children.end(), childName, std::move(copy));
            }
        }
        return root;
    }

private:
    // Keys with many values look their names up in an index.
    static constexpr size_t kIndexFrom = 16;
    std::unique_ptr<std::map<std::string, size_t, NameLess>> valueIndex;
};

Node* Find(Node* root, const std::vector<std::string>& parts) {
    Node* n = root;
    for (const auto& p : parts) {
        n = n->Child(p);
        if (!n) return nullptr;
    }
    return n;
}

Node* FindOrCreate(Node* root, const std::vector<std::string>& parts) {
    Node* n = root;
    for (const auto& p : parts) n = n->AddChild(p);
    return n;
}

// Why a key path or name cannot be stored; nullptr when it can.
const char* PathProblem(const std::vector<std::string>& parts) {
    if (parts.size() > kMaxKeyDepth) return "key path deeper than 512 levels";
    for (const auto& p : parts) {
        if (NameTooLong(p)) return "key name longer than 255 characters";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Parsing. Lenient: a line that cannot be understood is skipped.

// Blanks and tabs off both ends, and the line end (CR, LF) off the end.
std::string_view TrimBlanksAndLineEnd(std::string_view s) {
    return platform::text::TrimEnd(platform::text::TrimStart(s, platform::text::kSpaceTab));
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameName(s.substr(0, prefix.size()), prefix);
}

// Reads a quoted text at the start of `s` ("..." with \\ and \" escapes);
// advances `s` past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view& s) {
    if (s.empty() || s.front() != '"') return std::nullopt;
    std::string out;
    size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\' && i + 1 < s.size()) {
            char next = s[i + 1];
            if (next == '\\' || next == '"') {
                out += next;
            } else {
                out += c;
                out += next;
            }
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    return std::nullopt;  // no closing quote
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view s) {
    std::vector<uint8_t> out;
    while (true) {
        size_t comma = s.find(',');
        std::string_view tok = TrimBlanksAndLineEnd(s.substr(0, comma));
        if (!tok.empty()) {
            if (tok.size() > 2) return std::nullopt;
            int v = 0;
            for (char c : tok) {
                int d = HexDigit(c);
                if (d < 0) return std::nullopt;
                v = v * 16 + d;
            }
            out.push_back(static_cast<uint8_t>(v));
        }
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<uint32_t> ParseHexNumber(std::string_view s, size_t maxDigits) {
    s = TrimBlanksAndLineEnd(s);
    if (s.empty() || s.size() > maxDigits) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
}

// Parses the data after "=": fills `out`; false when malformed or a deletion.
bool ParseData(std::string_view data, StoredValue& out) {
    data = TrimBlanksAndLineEnd(data);
    if (!data.empty() && data.front() == '"') {
        auto text = ParseQuoted(data);
        if (!text) return false;
        out.value.type = ValueType::String;
        out.value.text = std::move(*text);
        return true;
    }
    if (StartsWithNoCase(data, "dword:")) {
        auto v = ParseHexNumber(data.substr(6), 8);
        if (!v) return false;
        out.value.type = ValueType::Dword;
        out.value.dword = *v;
        return true;
    }
    if (!StartsWithNoCase(data, "hex")) return false;
    data.remove_prefix(3);
    int hexType = -1;
    if (!data.empty() && data.front() == '(') {
        size_t close = data.find(')');
        if (close == std::string_view::npos) return false;
        auto t = ParseHexNumber(data.substr(1, close - 1), 8);
        if (!t) return false;
        hexType = static_cast<int>(*t);
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') return false;
    auto bytes = ParseHexBytes(data.substr(1));
    if (!bytes) return false;
    if (hexType == 1 || hexType == 2) {
        // REG_SZ / REG_EXPAND_SZ: UTF-16LE, usually with a terminating NUL.
        size_t size = bytes->size() & ~size_t{1};
        if (size >= 2 && (*bytes)[size - 1] == 0 && (*bytes)[size - 2] == 0) size -= 2;
        out.value.type = ValueType::String;
        out.value.text = Utf16LeToUtf8(bytes->data(), size);
        out.hexType = hexType;
        return true;
    }
    if (hexType == 4 && bytes->size() == 4) {
        out.value.type = ValueType::Dword;
        out.value.dword = (*bytes)[0] | ((*bytes)[1] << 8) | ((*bytes)[2] << 16) |
                          (static_cast<uint32_t>((*bytes)[3]) << 24);
        return true;
    }
    out.value.type = ValueType::Binary;
    out.value.binary = std::move(*bytes);
    out.hexType = hexType == 3 ? -1 : hexType;  // hex(3) is plain binary
    return true;
}

// False when the value is left out for a name beyond the limit.
bool ParseValueLine(std::string_view line, Node* key) {
    StoredValue v;
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else {
        auto name = ParseQuoted(line);
        if (!name) return true;
        v.name = std::move(*name);
    }
    line = TrimBlanksAndLineEnd(line);
    if (line.empty() || line.front() != '=') return true;
    if (NameTooLong(v.name)) return false;
    if (!ParseData(line.substr(1), v)) return true;
    if (StoredValue* existing = key->FindValue(v.name)) {
        existing->value = std::move(v.value);
        existing->hexType = v.hexType;
    } else {
        key->AddValue(std::move(v));
    }
    return true;
}

std::string DecodeFileText(std::string bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
        static_cast<unsigned char>(bytes[1]) == 0xfe) {
        // A regedit export saved as UTF-16LE.
        return Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
    }
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xef\xbb\xbf") == 0) bytes.erase(0, 3);
    return bytes;
}

// Parses a hive file's content; `what` names it in the log. Sections deeper
// than the limit or with a name beyond it are left out with their values.
std::unique_ptr<Node> Parse(std::string_view raw, std::string_view hiveName,
                            std::string_view what) {
    auto root = std::make_unique<Node>();
    root->name = std::string(hiveName);
    std::string text = DecodeFileText(std::string(raw));

    size_t droppedKeys = 0;
    size_t droppedValues = 0;
    Node* current = nullptr;  // null: outside any section of this hive
    auto handle = [&](std::string_view line) {
        if (line.empty()) return;
        if (line.front() == '[') {
            size_t close = line.rfind(']');
            current = nullptr;
            if (close == std::string_view::npos) return;
            std::string_view section = line.substr(1, close - 1);
            if (!section.empty() && section.front() == '-') return;  // a deletion entry
            size_t first = section.find_first_not_of('\\');
            if (first == std::string_view::npos) return;
            std::string_view top = section.substr(first, section.find('\\', first) - first);
            if (!SameName(top, hiveName)) return;               // another hive's key
            auto parts = SplitPath(section, kMaxKeyDepth + 1);  // with the hive's name
            if (parts) parts->erase(parts->begin());
            if (!parts || PathProblem(*parts)) {
                ++droppedKeys;
                return;
            }
            current = FindOrCreate(root.get(), *parts);
            return;
        }
        if (!current) return;
        if (line.front() == '@' || line.front() == '"') {
            if (!ParseValueLine(line, current)) ++droppedValues;
        }
    };

    // Joins continued lines (a trailing "\" in hex data) into logical lines and
    // handles each when it is complete. A line that starts a new section or
    // value ends a continuation early.
    std::string logical;
    bool have = false;
    bool continued = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line = TrimBlanksAndLineEnd(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (continued && !line.empty() &&
            (line.front() == '[' || line.front() == '"' || line.front() == '@')) {
            continued = false;
        }
        if (continued && line.empty()) {
            continued = false;
            continue;
        }
        if (continued) {
            logical += line;
        } else if (line.empty() || line.front() == ';') {
            continue;
        } else {
            if (have) handle(logical);
            logical.assign(line);
            have = true;
        }
        continued = !logical.empty() && logical.front() != '[' && logical.back() == '\\';
        if (continued) logical.pop_back();
    }
    if (have) handle(logical);

    if (droppedKeys > 0 || droppedValues > 0) {
        platform::log::Warning("registry",
                               std::string(what) + ": left out " + std::to_string(droppedKeys) +
                                   " key(s) deeper than 512 levels or with a name longer than 255 "
                                   "characters, and " +
                                   std::to_string(droppedValues) +
                                   " value(s) with a name longer than 255 characters");
    }
    return root;
}

// ---------------------------------------------------------------------------
// Writing.

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A text that the quoted form cannot carry (line breaks, other control
// characters) is written in the typed hex form of a string instead.
bool NeedsHexString(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
}

void AppendHex(std::string& out, std::string prefix, const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string line = std::move(prefix);
    for (size_t i = 0; i < bytes.size(); ++i) {
        line += kDigits[bytes[i] >> 4];
        line += kDigits[bytes[i] & 0xf];
        if (i + 1 < bytes.size()) {
            line += ',';
            if (line.size() >= 76) {
                out += line;
                out += "\\\n";
                line = "  ";
            }
        }
    }
    out += line;
    out += '\n';
}

void WriteValue(std::string& out, const StoredValue& v) {
    std::string prefix = v.name.empty() ? "@=" : Quote(v.name) + "=";
    const Value& val = v.value;
    switch (val.type) {
        case ValueType::String:
            if (v.hexType == 2 || NeedsHexString(val.text)) {
                auto bytes = Utf8ToUtf16Le(val.text);
                bytes.push_back(0);
                bytes.push_back(0);
                AppendHex(out, prefix + (v.hexType == 2 ? "hex(2):" : "hex(1):"), bytes);
            } else {
                out += prefix + Quote(val.text) + "\n";
            }
            break;
        case ValueType::Dword: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", val.dword);
            out += prefix + buf + "\n";
            break;
        }
        case ValueType::Binary: {
            std::string tag = "hex:";
            if (v.hexType >= 0) {
                char buf[24];
                std::snprintf(buf, sizeof buf, "hex(%x):", v.hexType);
                tag = buf;
            }
            AppendHex(out, prefix + tag, val.binary);
            break;
        }
    }
}

void WriteSection(std::string& out, const Node& node, const std::string& fullPath) {
    out += "[" + fullPath + "]\n";
    for (const auto& v : node.values) WriteValue(out, v);
    out += "\n";
}

// The file's content; nullopt when it would be larger than a hive file may be.
std::optional<std::string> Serialize(const Node& root) {
    std::string out = kHeader;
    out += "\n\n";
    std::string path = root.name;
    if (!root.values.empty()) WriteSection(out, root, path);

    // Depth first, each key before its subkeys; `path` holds the current key's.
    struct Frame {
        const Node* node;
        Node::Children::const_iterator next;
        size_t pathSize;
    };
    std::vector<Frame> pending{{&root, root.children.begin(), path.size()}};
    while (!pending.empty()) {
        Frame& top = pending.back();
        if (top.next == top.node->children.end()) {
            pending.pop_back();
            continue;
        }
        const Node& child = *(top.next++)->second;
        path.resize(top.pathSize);
        path += '\\';
        path += child.name;
        WriteSection(out, child, path);
        if (out.size() > kMaxFileBytes) return std::nullopt;
        pending.push_back(Frame{&child, child.children.begin(), path.size()});
    }
    if (out.size() > kMaxFileBytes) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------
// The hive files and their cache.

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const FileId& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileId IdOf(const struct stat& st) {
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { Reset(); }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class ReadResult { Ok, Failed, TooLarge };

// Reads the file to its end, giving up past kMaxFileBytes (it may grow while
// it is read).
ReadResult ReadAll(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadResult::Failed;
        }
        if (n == 0) return ReadResult::Ok;
        if (out.size() + static_cast<size_t>(n) > kMaxFileBytes) return ReadResult::TooLarge;
        out.append(buf, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

struct HiveCache {
    std::mutex mutex;
    // The file the tree was read from stays open, so its inode cannot be
    // reused by a later version of the file while we compare against it.
    Fd file;
    FileId id;
    bool absent = false;  // the tree stands for a missing file
    bool loaded = false;
    std::unique_ptr<Node> root;
    // The version of the file last refused as too large, so that it is
    // reported once rather than at every read.
    std::optional<FileId> refused;
};

HiveCache& CacheFor(const fs::path& file) {
    static std::mutex mapMutex;
    static std::map<fs::path, std::unique_ptr<HiveCache>> caches;
    std::lock_guard lock(mapMutex);
    auto& slot = caches[file];
    if (!slot) slot = std::make_unique<HiveCache>();
    return *slot;
}

fs::path HiveFile(Hive hive) { return RegistryDir() / (std::string(HiveName(hive)) + ".reg"); }

// Brings the cache up to date with the file; called with cache.mutex held.
// False when the file exists but cannot be read: the cache then answers as an
// empty hive, which must never be written back over the file.
bool Refresh(HiveCache& cache, Hive hive, const fs::path& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        if (!cache.loaded || !cache.absent) {
            cache.file.Reset();
            cache.absent = true;
            cache.loaded = true;
            cache.root = std::make_unique<Node>();
            cache.root->name = HiveName(hive);
        }
        return true;
    }
    if (cache.loaded && !cache.absent && IdOf(st) == cache.id) return true;

    // Retry a few times in case the file is replaced while we read it.
    std::string reason;
    bool tooLarge = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        reason.clear();
        Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) break;
        struct stat before;
        if (::fstat(fd.get(), &before) != 0) break;
        if (cache.refused && IdOf(before) == *cache.refused) {
            tooLarge = true;  // reported already
            break;
        }
        if (static_cast<uint64_t>(before.st_size) > kMaxFileBytes) {
            cache.refused = IdOf(before);
            tooLarge = true;
            reason = "larger than 16 MiB";
            break;
        }
        std::string raw;
        ReadResult read = ReadAll(fd.get(), raw);
        if (read == ReadResult::Failed) break;
        struct stat after;
        if (::fstat(fd.get(), &after) != 0) break;
        if (!(IdOf(before) == IdOf(after))) {  // edited in place while reading
            reason = "it kept changing while it was read";
            continue;
        }
        if (read == ReadResult::TooLarge) {
            cache.refused = IdOf(after);
            tooLarge = true;
            reason = "larger than 16 MiB";
            break;
        }
        cache.root = Parse(raw, HiveName(hive), file.string());
        cache.id = IdOf(after);
        cache.file = std::move(fd);
        cache.absent = false;
        cache.loaded = true;
        cache.refused.reset();
        return true;
    }
    // Unreadable: answer as if empty rather than with stale data.
    if (!tooLarge && reason.empty()) reason = std::strerror(errno);
    if (!reason.empty()) {
        platform::log::Error("registry", "cannot read " + file.string() + ": " + reason +
                                             "; it reads as empty and is not written over");
    }
    cache.file.Reset();
    cache.absent = true;
    cache.loaded = true;
    cache.root = std::make_unique<Node>();
    cache.root->name = HiveName(hive);
    return false;
}

bool EnsureDir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    fs::create_directories(dir, ec);
    if (ec) return false;
    ::chmod(dir.c_str(), 0700);
    return true;
}

// Runs `change` on the newest tree under the hive's lock and writes the result.
// `change` returns false to leave the file untouched (nothing to do); the
// result then is `unchanged`.
template <typename F>
bool Modify(Hive hive, F&& change, bool unchanged = false) {
    fs::path file = HiveFile(hive);
    fs::path dir = file.parent_path();
    HiveCache& cache = CacheFor(file);
    std::lock_guard lock(cache.mutex);
    if (!EnsureDir(dir)) return false;

    fs::path lockPath = file;
    lockPath += ".lock";
    Fd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lockFd) return false;
    while (::flock(lockFd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }

    // A hive that exists but cannot be read is left as it is: writing the
    // empty tree back would lose every value in it.
    if (!Refresh(cache, hive, file)) return false;
    auto copy = cache.root->Clone();
    if (!change(copy.get())) return unchanged;

    std::optional<std::string> data = Serialize(*copy);
    if (!data) {
        platform::log::Error("registry",
                             "not written: " + file.string() + " would grow beyond 16 MiB");
        return false;
    }
    std::string tmpl = (dir / (file.filename().string() + ".XXXXXX")).string();
    Fd tmp(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!tmp) return false;
    bool ok = WriteAll(tmp.get(), *data) && ::fsync(tmp.get()) == 0;
    struct stat st;
    ok = ok && ::fstat(tmp.get(), &st) == 0 && ::rename(tmpl.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.c_str());
        return false;
    }
    // The written file becomes the cached one; its descriptor stays open.
    cache.root = std::move(copy);
    cache.id = IdOf(st);
    cache.file = std::move(tmp);
    cache.absent = false;
    cache.loaded = true;
    return true;
}

// Runs `read` on the current tree.
template <typename F>
auto Read(Hive hive, F&& read) {
    fs::path file = HiveFile(hive);
    HiveCache& cache = CacheFor(file);
    std::lock_guard lock(cache.mutex);
    Refresh(cache, hive, file);
    return read(cache.root.get());
}

}  // namespace

fs::path RegistryDir() {
    if (const char* dir = std::getenv("FENNIMAR_REGISTRY_DIR"); dir && *dir) return fs::path(dir);
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
        }
        base = fs::path(home ? home : "/") / ".config";
    }
    return base / "fennimar-suite" / "registry";
}

const char* HiveName(Hive hive) {
    switch (hive) {
        case Hive::CurrentUser:
            return "HKEY_CURRENT_USER";
        case Hive::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case Hive::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
    }
    return "HKEY_CURRENT_USER";
}

std::optional<Key> Key::Open(Hive hive, std::string_view path) {
    // A key beyond the limits cannot exist.
    auto parts = SplitPath(path, kMaxKeyDepth);
    if (!parts || PathProblem(*parts)) return std::nullopt;
    bool exists = Read(hive, [&](Node* root) { return Find(root, *parts) != nullptr; });
    if (!exists) return std::nullopt;
    return Key(hive, JoinPath(*parts));
}

std::optional<Key> Key::Create(Hive hive, std::string_view path) {
    if (!ValidName(path)) return std::nullopt;
    auto split = SplitPath(path, kMaxKeyDepth);
    const char* problem = split ? PathProblem(*split) : "key path deeper than 512 levels";
    if (problem) {
        platform::log::Warning(
            "registry", std::string("key not created in ") + HiveName(hive) + ": " + problem);
        return std::nullopt;
    }
    const std::vector<std::string>& parts = *split;
    bool exists = Read(hive, [&](Node* root) { return Find(root, parts) != nullptr; });
    if (!exists) {
        bool ok = Modify(
            hive,
            [&](Node* root) {
                if (Find(root, parts)) return false;  // created meanwhile by someone else
                FindOrCreate(root, parts);
                return true;
            },
            true);
        if (!ok) return std::nullopt;
    }
    return Key(hive, JoinPath(parts));
}

namespace {
// The parts of a key handle's path (it passed the limits when it was made).
std::vector<std::string> PartsOf(const std::string& path) {
    return SplitPath(path, kMaxKeyDepth).value_or(std::vector<std::string>{});
}
}  // namespace

std::optional<Value> Key::Get(std::string_view name) const {
    auto parts = PartsOf(path_);
    return Read(hive_, [&](Node* root) -> std::optional<Value> {
        Node* n = Find(root, parts);
        if (!n) return std::nullopt;
        StoredValue* v = n->FindValue(name);
        if (!v) return std::nullopt;
        return v->value;
    });
}

std::optional<std::string> Key::GetString(std::string_view name) const {
    auto v = Get(name);
    if (!v || v->type != ValueType::String) return std::nullopt;
    return std::move(v->text);
}

std::optional<uint32_t> Key::GetDword(std::string_view name) const {
    auto v = Get(name);
    if (!v || v->type != ValueType::Dword) return std::nullopt;
    return v->dword;
}

bool Key::Set(std::string_view name, Value value) {
    if (!ValidName(name)) return false;
    if (NameTooLong(name)) {
        platform::log::Warning("registry", "value not set in " + std::string(HiveName(hive_)) +
                                               "\\" + path_ +
                                               ": value name longer than 255 characters");
        return false;
    }
    auto parts = PartsOf(path_);
    bool missing = false;
    bool ok = Modify(hive_, [&](Node* root) {
        Node* n = Find(root, parts);
        if (!n) {
            missing = true;
            return false;
        }
        if (StoredValue* v = n->FindValue(name)) {
            v->value = std::move(value);
            v->hexType = -1;
        } else {
            n->AddValue(StoredValue{std::string(name), std::move(value), -1});
        }
        return true;
    });
    return ok && !missing;
}

bool Key::SetString(std::string_view name, std::string_view value) {
    Value v;
    v.type = ValueType::String;
    v.text = std::string(value);
    return Set(name, std::move(v));
}

bool Key::SetDword(std::string_view name, uint32_t value) {
    Value v;
    v.type = ValueType::Dword;
    v.dword = value;
    return Set(name, std::move(v));
}

bool Key::SetBinary(std::string_view name, const std::vector<uint8_t>& value) {
    Value v;
    v.type = ValueType::Binary;
    v.binary = value;
    return Set(name, std::move(v));
}

bool Key::DeleteValue(std::string_view name) {
    auto parts = PartsOf(path_);
    return Modify(hive_, [&](Node* root) {
        Node* n = Find(root, parts);
        return n && n->EraseValue(name);
    });
}

std::vector<std::string> Key::SubKeyNames() const {
    auto parts = PartsOf(path_);
    return Read(hive_, [&](Node* root) {
        std::vector<std::string> names;
        if (Node* n = Find(root, parts)) {
            for (const auto& entry : n->children) names.push_back(entry.second->name);
        }
        return names;
    });
}

std::vector<std::string> Key::ValueNames() const {
    auto parts = PartsOf(path_);
    return Read(hive_, [&](Node* root) {
        std::vector<std::string> names;
        if (Node* n = Find(root, parts)) {
            for (const auto& v : n->values) names.push_back(v.name);
        }
        return names;
    });
}

bool DeleteKey(Hive hive, std::string_view path) {
    auto split = SplitPath(path, kMaxKeyDepth);
    if (!split || split->empty() || PathProblem(*split)) return false;  // root or cannot exist
    std::vector<std::string> parts = std::move(*split);
    std::string last = parts.back();
    parts.pop_back();
    return Modify(hive, [&](Node* root) {
        Node* parent = Find(root, parts);
        if (!parent) return false;
        auto it = parent->children.find(last);
        if (it == parent->children.end()) return false;
        parent->children.erase(it);
        return true;
    });
}

std::optional<std::string> RewriteHiveText(Hive hive, std::string_view bytes, std::string* error) {
    auto fail = [error](const char* reason) -> std::optional<std::string> {
        if (error) *error = reason;
        return std::nullopt;
    };
    if (bytes.size() > kMaxFileBytes) return fail("larger than 16 MiB");
    auto root = Parse(bytes, HiveName(hive), "hive text");
    auto text = Serialize(*root);
    if (!text) return fail("its written form would be larger than 16 MiB");
    return text;
}

}  // namespace platform::registry

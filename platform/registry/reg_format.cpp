/*
 * Reads a hive file's text into a Node tree and writes a tree back as text. Parse decodes the
 * bytes and joins continued lines into logical lines. It passes each logical line to its `handle`
 * lambda, which points `current` at the key of the last section of this hive. Value lines then go
 * through ParseValueLine and ParseData into that key. Serialize writes the header, then one
 * section per key, depth first. It uses WriteSection, WriteValue and AppendHex, whose hex wrapping
 * the parser's line joining undoes.
 */
#include "platform/registry/reg_format.h"

#include <algorithm>
#include <cstdio>

#include "platform/log/log.h"
#include "platform/registry/utf16.h"
#include "platform/text/text.h"

namespace platform::registry::detail {
namespace {

using platform::text::AsciiLower;
using platform::text::StartsWithNoCase;

// ---------------------------------------------------------------------------
// Parsing. Lenient: a line that cannot be understood is skipped.

// Blanks and tabs off both ends, and the line end (CR, LF) off the end.
std::string_view TrimBlanksAndLineEnd(std::string_view s) {
    return platform::text::TrimEnd(platform::text::TrimStart(s, platform::text::kSpaceTab));
}

// Reads a quoted text at the start of `s` ("..." with \\ and \" escapes);
// advances `s` past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view& s) {
    // On failure `s` is left as it was; it only advances on success.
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

// The digit's value 0 to 15, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Tokens are separated by commas and empty tokens are skipped, so "00,,ff," gives {0x00, 0xff} and
// an empty text gives no bytes. One bad token fails the whole list.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view s) {
    std::vector<uint8_t> out;
    while (true) {
        size_t comma = s.find(',');
        std::string_view tok = TrimBlanksAndLineEnd(s.substr(0, comma));
        if (!tok.empty()) {
            // At most two digits, so a token never exceeds 0xff.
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
    // With `maxDigits` 8 the largest value is 0xffffffff, so `v` cannot overflow.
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
    // Text after the closing quote is ignored.
    if (!data.empty() && data.front() == '"') {
        auto text = ParseQuoted(data);
        if (!text) return false;
        out.value.type = ValueType::String;
        out.value.text = std::move(*text);
        return true;
    }
    // "dword:" is six characters, followed by up to eight hex digits, e.g. "dword:0000002a" gives
    // 42.
    if (StartsWithNoCase(data, "dword:")) {
        auto v = ParseHexNumber(data.substr(6), 8);
        if (!v) return false;
        out.value.type = ValueType::Dword;
        out.value.dword = *v;
        return true;
    }
    // Every other form, such as the "=-" deletion, is refused here.
    if (!StartsWithNoCase(data, "hex")) return false;
    data.remove_prefix(3);
    int hexType = -1;
    // The type number in "hex(N):" is hexadecimal: "hex(7):" gives 7 and "hex(b):" gives 11.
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
    // Only exactly four bytes become a dword, read little-endian: 2a,00,00,00 gives 42. Other
    // lengths stay binary and keep type 4.
    if (hexType == 4 && bytes->size() == 4) {
        out.value.type = ValueType::Dword;
        // The top byte is widened to uint32_t first, so shifting it by 24 cannot overflow a
        // promoted int.
        out.value.dword = (*bytes)[0] | ((*bytes)[1] << 8) | ((*bytes)[2] << 16) |
                          (static_cast<uint32_t>((*bytes)[3]) << 24);
        return true;
    }
    out.value.type = ValueType::Binary;
    out.value.binary = std::move(*bytes);
    // With -1 the value is written back as plain "hex:".
    out.hexType = hexType == 3 ? -1 : hexType;  // hex(3) is plain binary
    return true;
}

// False when the value is left out for a name beyond the limit.
bool ParseValueLine(std::string_view line, Node* key) {
    StoredValue v;
    // The caller passes only non-empty lines starting with '@' or '"'. '@' stands for the default
    // value, whose name is empty.
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else {
        auto name = ParseQuoted(line);
        // Malformed lines return true: they are skipped without being counted as dropped.
        if (!name) return true;
        v.name = std::move(*name);
    }
    line = TrimBlanksAndLineEnd(line);
    if (line.empty() || line.front() != '=') return true;
    // Only an over-long name makes the line count as a dropped value.
    if (NameTooLong(v.name)) return false;
    if (!ParseData(line.substr(1), v)) return true;
    // A name repeated in the file overwrites the earlier value. It keeps the first spelling and
    // position.
    if (StoredValue* existing = key->FindValue(v.name)) {
        existing->value = std::move(v.value);
        existing->hexType = v.hexType;
    } else {
        key->AddValue(std::move(v));
    }
    return true;
}

std::string DecodeFileText(std::string bytes) {
    // The UTF-16LE byte order mark FF FE means the rest is decoded to UTF-8.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
        static_cast<unsigned char>(bytes[1]) == 0xfe) {
        // A regedit export saved as UTF-16LE.
        return Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
    }
    // A UTF-8 byte order mark is removed; any other content is taken as UTF-8 as it is.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xef\xbb\xbf") == 0) bytes.erase(0, 3);
    return bytes;
}

}  // namespace

// Never returns null: a file with nothing usable gives an empty root named `hiveName`.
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
            // The last ']' closes the section, so a ']' inside a key name is kept.
            size_t close = line.rfind(']');
            // Reset first, so values after a refused or foreign section are dropped and never
            // attach to the previous key.
            current = nullptr;
            if (close == std::string_view::npos) return;
            std::string_view section = line.substr(1, close - 1);
            if (!section.empty() && section.front() == '-') return;  // a deletion entry
            // Leading separators are skipped to find the top part, e.g. "HKEY_CURRENT_USER" in
            // "[\HKEY_CURRENT_USER\Software]".
            size_t first = section.find_first_not_of('\\');
            if (first == std::string_view::npos) return;
            std::string_view top = section.substr(first, section.find('\\', first) - first);
            if (!EqualsNoCase(top, hiveName)) return;           // another hive's key
            // One extra part for the hive name: the hive plus 512 levels passes, and one more
            // level fails.
            auto parts = SplitPath(section, kMaxKeyDepth + 1);  // with the hive's name
            // A section naming only the hive leaves no parts, so FindOrCreate returns the root and
            // its values attach there.
            if (parts) parts->erase(parts->begin());
            if (!parts || PathProblem(*parts)) {
                ++droppedKeys;
                return;
            }
            current = FindOrCreate(root.get(), *parts);
            return;
        }
        // Value lines before any section of this hive are ignored.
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
        // A line starting a section or value ends an open continuation and is handled as a new
        // logical line.
        if (continued && !line.empty() &&
            (line.front() == '[' || line.front() == '"' || line.front() == '@')) {
            continued = false;
        }
        // A blank line also ends a continuation and is dropped.
        if (continued && line.empty()) {
            continued = false;
            continue;
        }
        if (continued) {
            logical += line;
        } else if (line.empty() || line.front() == ';') {
            continue;
        } else {
            // A logical line is handled only when the next one starts, so the last is handled
            // after the loop.
            if (have) handle(logical);
            logical.assign(line);
            have = true;
        }
        // Section lines never continue. The trailing backslash is removed, so "hex:01,02,\"
        // followed by "  03" joins into "hex:01,02,03".
        continued = !logical.empty() && logical.front() != '[' && logical.back() == '\\';
        if (continued) logical.pop_back();
    }
    if (have) handle(logical);

    // One warning sums up both counts for the whole file.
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

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

// Escapes only backslash and quote, the two escapes ParseQuoted undoes.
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
    // Tab may stay in the quoted form; every other byte below 0x20 forces the hex form.
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; });
}

// Each byte is two lower-case digits, separated by commas. After a comma, a line of 76 or more
// characters is broken with a trailing backslash, and the next line starts with two spaces. With
// no bytes only the prefix is written.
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
            // A hex(2) string always stays hex(2). Other strings go to hex(1) only when they hold
            // control characters. The NUL pair appended here is the one ParseData strips again.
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
            // Eight lower-case digits, e.g. 42 gives "dword:0000002a". The 15 characters with the
            // NUL fit in `buf`.
            std::snprintf(buf, sizeof buf, "dword:%08x", val.dword);
            out += prefix + buf + "\n";
            break;
        }
        case ValueType::Binary: {
            std::string tag = "hex:";
            // A kept type number returns as "hex(N):", e.g. 7 gives "hex(7):". A four-byte-less
            // hex(4) value is written back as "hex(4):".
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

// The section header, the values in stored order, then a blank line.
void WriteSection(std::string& out, const Node& node, const std::string& fullPath) {
    out += "[" + fullPath + "]\n";
    for (const auto& v : node.values) WriteValue(out, v);
    out += "\n";
}

}  // namespace

std::optional<std::string> Serialize(const Node& root) {
    std::string out = kHeader;
    out += "\n\n";
    std::string path = root.name;
    // The root gets a section only when it has values of its own.
    if (!root.values.empty()) WriteSection(out, root, path);

    // Depth first, each key before its subkeys; `path` holds the current key's.
    struct Frame {
        const Node* node;
        Node::Children::const_iterator next;
        size_t pathSize;
    };
    // Each frame holds the next child to visit and the length of its key's path in `path`.
    std::vector<Frame> pending{{&root, root.children.begin(), path.size()}};
    while (!pending.empty()) {
        Frame& top = pending.back();
        if (top.next == top.node->children.end()) {
            pending.pop_back();
            continue;
        }
        const Node& child = *(top.next++)->second;
        // The path is cut back to this frame's key before the child's name is added, e.g.
        // "HKEY_CURRENT_USER\A" becomes "HKEY_CURRENT_USER\A\B". Children come in case-insensitive
        // name order, with their stored spelling.
        path.resize(top.pathSize);
        path += '\\';
        path += child.name;
        WriteSection(out, child, path);
        // Checked after each section, so an oversized tree stops being written early.
        if (out.size() > kMaxFileBytes) return std::nullopt;
        pending.push_back(Frame{&child, child.children.begin(), path.size()});
    }
    // Covers a tree whose root alone exceeds the limit.
    if (out.size() > kMaxFileBytes) return std::nullopt;
    return out;
}

}  // namespace platform::registry::detail

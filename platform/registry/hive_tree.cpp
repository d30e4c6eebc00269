/*
 * Supplies the name ordering, path splitting, joining and checking, and the walks that find or
 * build keys in a hive's Node tree. SplitPath turns a path into parts and PathProblem checks them
 * against the limits. Find and FindOrCreate then walk the parts from the hive's root.
 */
#include "platform/registry/hive_tree.h"

#include <algorithm>

#include "platform/registry/utf16.h"
#include "platform/text/text.h"

namespace platform::registry::detail {

using platform::text::AsciiLower;

// Compares byte by byte after ASCII lowering, as unsigned values, so "abc" sorts before "ABD" and
// "Key" is neither less nor greater than "KEY".
bool LessName(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(AsciiLower(x)) <
               static_cast<unsigned char>(AsciiLower(y));
    });
}

std::optional<std::vector<std::string>> SplitPath(std::string_view path, size_t maxParts) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts from leading, doubled or trailing separators are skipped, so "\A\\B\" gives
    // {"A", "B"} and an empty path gives no parts.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            // A further non-empty part once `maxParts` are held fails the whole split.
            if (parts.size() == maxParts) return std::nullopt;
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

bool ValidName(std::string_view name) {
    // Any byte below 0x20, tab included, makes the name invalid.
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

Node* Find(Node* root, const std::vector<std::string>& parts) {
    Node* n = root;
    for (const auto& p : parts) {
        // Child lookup ignores case; an empty `parts` returns `root` itself.
        n = n->Child(p);
        if (!n) return nullptr;
    }
    return n;
}

Node* FindOrCreate(Node* root, const std::vector<std::string>& parts) {
    Node* n = root;
    // AddChild reuses an existing child of any case, so the first spelling stays.
    for (const auto& p : parts) n = n->AddChild(p);
    return n;
}

const char* PathProblem(const std::vector<std::string>& parts) {
    if (parts.size() > kMaxKeyDepth) return "key path deeper than 512 levels";
    for (const auto& p : parts) {
        if (NameTooLong(p)) return "key name longer than 255 characters";
    }
    return nullptr;
}

}  // namespace platform::registry::detail

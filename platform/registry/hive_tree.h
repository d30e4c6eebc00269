// The registry's names and key paths, and the in-memory tree of one hive.
// Internal to the registry library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace platform::registry::detail {

// Names compare without regard to ASCII letter case.
using platform::text::EqualsNoCase;
bool LessName(std::string_view a, std::string_view b);

// Orders names ignoring ASCII letter case; looks up by std::string_view too.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return LessName(a, b); }
};

// The parts of a key path; nullopt when it has more than `maxParts` parts
// (checked before any part is copied).
std::optional<std::vector<std::string>> SplitPath(std::string_view path, size_t maxParts);

// Names with line breaks or other control characters cannot be written to
// the file as they are; they are refused.
bool ValidName(std::string_view name);

std::string JoinPath(const std::vector<std::string>& parts);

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
        if (it != children.end() && EqualsNoCase(it->first, n)) return it->second.get();
        auto node = std::make_unique<Node>();
        node->name = std::string(n);
        std::string key(n);
        return children.emplace_hint(it, std::move(key), std::move(node))->second.get();
    }

    StoredValue* FindValue(std::string_view n) {
        if (values.size() <= kIndexFrom) {
            for (auto& v : values) {
                if (EqualsNoCase(v.name, n)) return &v;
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
                               [&](const StoredValue& v) { return EqualsNoCase(v.name, n); });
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

Node* Find(Node* root, const std::vector<std::string>& parts);
Node* FindOrCreate(Node* root, const std::vector<std::string>& parts);

// Why a key path or name cannot be stored; nullptr when it can.
const char* PathProblem(const std::vector<std::string>& parts);

}  // namespace platform::registry::detail

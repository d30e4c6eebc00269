/*
 * Implements the registry's key handles and key deletion over the hive store's Read and Modify.
 * Each call splits the handle's path again and checks it against the limits. It then runs a lambda
 * on the hive's root Node; Read passes the lambda's result back, and Modify receives a bool from
 * its lambda. RewriteHiveText skips the store and goes straight from Parse to Serialize.
 */
#include "platform/registry/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/log/log.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/hive_tree.h"
#include "platform/registry/reg_format.h"
#include "platform/registry/utf16.h"

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

using detail::Find;
using detail::FindOrCreate;
using detail::JoinPath;
using detail::Modify;
using detail::NameTooLong;
using detail::Node;
using detail::Parse;
using detail::PathProblem;
using detail::Read;
using detail::Serialize;
using detail::SplitPath;
using detail::StoredValue;
using detail::ValidName;

}  // namespace

fs::path RegistryDir() {
    // A non-empty override variable wins outright.
    if (const char* dir = std::getenv("FENNIMAR_REGISTRY_DIR"); dir && *dir) return fs::path(dir);
    fs::path base;
    // XDG_CONFIG_HOME counts only when absolute; a relative value is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            // Without HOME, the user's password entry gives the home directory, and "/" is the
            // last fallback.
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
    // Reached only for a value outside the enum; it gives the current-user name.
    return "HKEY_CURRENT_USER";
}

std::optional<Key> Key::Open(Hive hive, std::string_view path) {
    // A key beyond the limits cannot exist.
    auto parts = SplitPath(path, kMaxKeyDepth);
    // A path beyond the limits returns nullopt without reading the file.
    if (!parts || PathProblem(*parts)) return std::nullopt;
    bool exists = Read(hive, [&](Node* root) { return Find(root, *parts) != nullptr; });
    if (!exists) return std::nullopt;
    // The stored path is normalised, e.g. "\Software\\App\" becomes "Software\App". An empty path
    // opens the hive root.
    return Key(hive, JoinPath(*parts));
}

std::optional<Key> Key::Create(Hive hive, std::string_view path) {
    // The whole path is checked for control characters before it is split.
    if (!ValidName(path)) return std::nullopt;
    auto split = SplitPath(path, kMaxKeyDepth);
    // A failed split can only mean too many parts.
    const char* problem = split ? PathProblem(*split) : "key path deeper than 512 levels";
    if (problem) {
        platform::log::Warning(
            "registry", std::string("key not created in ") + HiveName(hive) + ": " + problem);
        return std::nullopt;
    }
    const std::vector<std::string>& parts = *split;
    // An existing key is found by a read alone, without a write.
    bool exists = Read(hive, [&](Node* root) { return Find(root, parts) != nullptr; });
    if (!exists) {
        bool ok = Modify(
            hive,
            [&](Node* root) {
                // Checked again inside Modify, since the file may have changed since the read.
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
    // The path passed SplitPath when the handle was made. The empty fallback would make Find
    // return the hive root.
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
        // Returns a copy of the stored value, made while inside Read.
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
    // The name is checked before the hive file is touched.
    if (NameTooLong(name)) {
        platform::log::Warning("registry", "value not set in " + std::string(HiveName(hive_)) +
                                               "\\" + path_ +
                                               ": value name longer than 255 characters");
        return false;
    }
    auto parts = PartsOf(path_);
    // Tells a key deleted meanwhile apart from the result Modify reports.
    bool missing = false;
    bool ok = Modify(hive_, [&](Node* root) {
        Node* n = Find(root, parts);
        if (!n) {
            missing = true;
            return false;
        }
        if (StoredValue* v = n->FindValue(name)) {
            v->value = std::move(value);
            // Resetting the type number makes a former hex(2) string write back quoted, or as
            // hex(1) when it holds control characters.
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
        // The name matches regardless of case; the first match is removed.
        return n && n->EraseValue(name);
    });
}

std::vector<std::string> Key::SubKeyNames() const {
    auto parts = PartsOf(path_);
    return Read(hive_, [&](Node* root) {
        std::vector<std::string> names;
        if (Node* n = Find(root, parts)) {
            // Names come in case-insensitive order, each in its stored spelling.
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
            // Values come in the order they were added.
            for (const auto& v : n->values) names.push_back(v.name);
        }
        return names;
    });
}

bool DeleteKey(Hive hive, std::string_view path) {
    auto split = SplitPath(path, kMaxKeyDepth);
    // An empty path is refused, so the hive root itself cannot be deleted.
    if (!split || split->empty() || PathProblem(*split)) return false;  // root or cannot exist
    std::vector<std::string> parts = std::move(*split);
    std::string last = parts.back();
    parts.pop_back();
    return Modify(hive, [&](Node* root) {
        Node* parent = Find(root, parts);
        if (!parent) return false;
        // The lookup ignores case; erasing frees the subtree through Node's level-by-level
        // destructor.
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
    // The size is checked before parsing. Parse itself never fails and logs its warnings under
    // "hive text".
    if (bytes.size() > kMaxFileBytes) return fail("larger than 16 MiB");
    auto root = Parse(bytes, HiveName(hive), "hive text");
    auto text = Serialize(*root);
    if (!text) return fail("its written form would be larger than 16 MiB");
    return text;
}

}  // namespace platform::registry

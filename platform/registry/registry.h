// The registry: HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT,
// each kept as one file in the registry-export text format
// ("Windows Registry Editor Version 5.00") in RegistryDir().
//
// Key paths use "\" as separator (a trailing "\" is allowed); key and value
// names compare without regard to ASCII letter case, and the first spelling
// written is kept. The empty value name is the key's default value.
//
// Limits, as the Windows registry has them: a key lies at most 512 levels
// below its hive's root, and a key or value name has at most 255 characters
// (UTF-16 code units). A hive file over 16 MiB is not read (it answers as an
// empty hive and is never written over). Keys and values in a file beyond
// these limits are left out with a warning in the log; a call that would
// create them fails, as does a write whose file would exceed 16 MiB.
//
// Every write rewrites the hive file atomically (temporary file + rename)
// under an advisory lock, so concurrent writers in several processes never
// lose each other's values; every read rereads the file when it changed, so
// a write is visible to every process at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::registry {

enum class Hive { CurrentUser, LocalMachine, ClassesRoot };

inline constexpr size_t kMaxKeyDepth = 512;
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;
enum class ValueType { String, Dword, Binary };

struct Value {
    ValueType type = ValueType::String;
    std::string text;             // String
    uint32_t dword = 0;           // Dword
    std::vector<uint8_t> binary;  // Binary
};

// $FENNIMAR_REGISTRY_DIR when set, else $XDG_CONFIG_HOME (or ~/.config)
// followed by fennimar-suite/registry.
std::filesystem::path RegistryDir();

// The root name of a hive as written in its file: "HKEY_CURRENT_USER", ...
const char* HiveName(Hive hive);

// A handle to an existing key; cheap to copy. Every call reads or writes the
// hive file, so a handle never holds stale data.
class Key {
public:
    // nullopt when the key is absent.
    static std::optional<Key> Open(Hive hive, std::string_view path);
    // Opens the key, creating it and its parents; nullopt when the hive file
    // cannot be written, the path holds a control character (a line break
    // cannot be stored in the file) or goes beyond the limits above.
    static std::optional<Key> Create(Hive hive, std::string_view path);

    // nullopt when the value (or by now the key) is absent.
    std::optional<Value> Get(std::string_view name) const;
    // nullopt when absent or not a string.
    std::optional<std::string> GetString(std::string_view name) const;
    // nullopt when absent or not a dword.
    std::optional<uint32_t> GetDword(std::string_view name) const;

    // The setters fail (false) when the key has been deleted meanwhile, the
    // value name holds a control character or is longer than 255 characters,
    // or the hive file cannot be written.
    bool SetString(std::string_view name, std::string_view value);
    bool SetDword(std::string_view name, uint32_t value);
    bool SetBinary(std::string_view name, const std::vector<uint8_t>& value);
    // false when the value was absent or the file cannot be written.
    bool DeleteValue(std::string_view name);

    std::vector<std::string> SubKeyNames() const;
    std::vector<std::string> ValueNames() const;

    // The normalised path (no leading or trailing "\").
    const std::string& Path() const { return path_; }

private:
    Key(Hive hive, std::string path) : hive_(hive), path_(std::move(path)) {}
    bool Set(std::string_view name, Value value);

    Hive hive_;
    std::string path_;
};

// Deletes a key with its subkeys; false when it was absent or the file cannot
// be written.
bool DeleteKey(Hive hive, std::string_view path);

// Reads the content of a hive file (UTF-8, or UTF-16 LE with a byte order
// mark as regedit exports it) and writes it back in the form a write gives
// it. nullopt, with the reason in `error`, when the content is over 16 MiB or
// its written form would be.
std::optional<std::string> RewriteHiveText(Hive hive, std::string_view bytes,
                                           std::string* error = nullptr);

}  // namespace platform::registry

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

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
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

std::vector<uint8_t> Utf8ToUtf16Le(std::string_view s) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < s.size()) {
        auto b0 = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        size_t len = 0;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if ((b0 & 0xe0) == 0xc0) {
            cp = b0 & 0x1f;
            len = 2;
        } else if ((b0 & 0xf0) == 0xe0) {
            cp = b0 & 0x0f;
            len = 3;
        } else if ((b0 & 0xf8) == 0xf0) {
            cp = b0 & 0x07;
            len = 4;
        }
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xc0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3f);
        }
        if (ok) {
            static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        }
        if (!ok) {
            AppendUtf16(out, 0xdc00 + b0);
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

struct Node {
    std::string name;
    std::vector<StoredValue> values;              // in the order written
    std::vector<std::unique_ptr<Node>> children;  // sorted by name, ignoring case

    Node* Child(std::string_view n) const {
        for (const auto& c : children) {
            if (SameName(c->name, n)) return c.get();
        }
        return nullptr;
    }
    Node* AddChild(std::string_view n) {
        if (Node* c = Child(n)) return c;
        auto node = std::make_unique<Node>();
        node->name = std::string(n);
        auto pos = std::upper_bound(children.begin(), children.end(), n,
                                    [](std::string_view a, const std::unique_ptr<Node>& b) {
                                        return LessName(a, b->name);
                                    });
        return children.insert(pos, std::move(node))->get();
    }
    StoredValue* FindValue(std::string_view n) {
        for (auto& v : values) {
            if (SameName(v.name, n)) return &v;
        }
        return nullptr;
    }
    std::unique_ptr<Node> Clone() const {
        auto n = std::make_unique<Node>();
        n->name = name;
        n->values = values;
        for (const auto& c : children) n->children.push_back(c->Clone());
        return n;
    }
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

// ---------------------------------------------------------------------------
// Parsing. Lenient: a line that cannot be understood is skipped.

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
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
        std::string_view tok = Trim(s.substr(0, comma));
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
    s = Trim(s);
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
    data = Trim(data);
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

void ParseValueLine(std::string_view line, Node* key) {
    StoredValue v;
    if (line.front() == '@') {
        line.remove_prefix(1);
    } else {
        auto name = ParseQuoted(line);
        if (!name) return;
        v.name = std::move(*name);
    }
    line = Trim(line);
    if (line.empty() || line.front() != '=') return;
    if (!ParseData(line.substr(1), v)) return;
    if (StoredValue* existing = key->FindValue(v.name)) {
        existing->value = std::move(v.value);
        existing->hexType = v.hexType;
    } else {
        key->values.push_back(std::move(v));
    }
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

std::unique_ptr<Node> Parse(const std::string& raw, std::string_view hiveName) {
    auto root = std::make_unique<Node>();
    root->name = std::string(hiveName);
    std::string text = DecodeFileText(raw);

    // Join continued lines (a trailing "\" in hex data) into logical lines. A
    // line that starts a new section or value ends a continuation early.
    std::vector<std::string> lines;
    bool continued = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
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
            lines.back() += line;
        } else if (line.empty() || line.front() == ';') {
            continue;
        } else {
            lines.emplace_back(line);
        }
        std::string& last = lines.back();
        continued = !last.empty() && last.front() != '[' && last.back() == '\\';
        if (continued) last.pop_back();
    }

    Node* current = nullptr;  // null: outside any section of this hive
    for (const std::string& logical : lines) {
        std::string_view line = logical;
        if (line.empty()) continue;
        if (line.front() == '[') {
            size_t close = line.rfind(']');
            current = nullptr;
            if (close == std::string_view::npos) continue;
            std::string_view section = line.substr(1, close - 1);
            if (!section.empty() && section.front() == '-') continue;  // a deletion entry
            auto parts = SplitPath(section);
            if (parts.empty() || !SameName(parts.front(), hiveName)) continue;
            parts.erase(parts.begin());
            current = FindOrCreate(root.get(), parts);
            continue;
        }
        if (!current) continue;
        if (line.front() == '@' || line.front() == '"') ParseValueLine(line, current);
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

void WriteNode(std::string& out, const Node& node, const std::string& fullPath, bool isRoot) {
    if (!isRoot || !node.values.empty()) {
        out += "[" + fullPath + "]\n";
        for (const auto& v : node.values) WriteValue(out, v);
        out += "\n";
    }
    for (const auto& c : node.children) WriteNode(out, *c, fullPath + "\\" + c->name, false);
}

std::string Serialize(const Node& root) {
    std::string out = kHeader;
    out += "\n\n";
    WriteNode(out, root, root.name, true);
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

bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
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
    for (int attempt = 0; attempt < 5; ++attempt) {
        Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) break;
        struct stat before;
        if (::fstat(fd.get(), &before) != 0) break;
        std::string raw;
        if (!ReadAll(fd.get(), raw)) break;
        struct stat after;
        if (::fstat(fd.get(), &after) != 0) break;
        if (!(IdOf(before) == IdOf(after))) continue;  // edited in place while reading
        cache.root = Parse(raw, HiveName(hive));
        cache.id = IdOf(after);
        cache.file = std::move(fd);
        cache.absent = false;
        cache.loaded = true;
        return true;
    }
    // Unreadable: answer as if empty rather than with stale data.
    std::fprintf(stderr, "registry: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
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

    std::string data = Serialize(*copy);
    std::string tmpl = (dir / (file.filename().string() + ".XXXXXX")).string();
    Fd tmp(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!tmp) return false;
    bool ok = WriteAll(tmp.get(), data) && ::fsync(tmp.get()) == 0;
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
    auto parts = SplitPath(path);
    bool exists = Read(hive, [&](Node* root) { return Find(root, parts) != nullptr; });
    if (!exists) return std::nullopt;
    return Key(hive, JoinPath(parts));
}

std::optional<Key> Key::Create(Hive hive, std::string_view path) {
    auto parts = SplitPath(path);
    if (!ValidName(path)) return std::nullopt;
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

std::optional<Value> Key::Get(std::string_view name) const {
    auto parts = SplitPath(path_);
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
    auto parts = SplitPath(path_);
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
            n->values.push_back(StoredValue{std::string(name), std::move(value), -1});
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
    auto parts = SplitPath(path_);
    return Modify(hive_, [&](Node* root) {
        Node* n = Find(root, parts);
        if (!n) return false;
        auto it = std::find_if(n->values.begin(), n->values.end(),
                               [&](const StoredValue& v) { return SameName(v.name, name); });
        if (it == n->values.end()) return false;
        n->values.erase(it);
        return true;
    });
}

std::vector<std::string> Key::SubKeyNames() const {
    auto parts = SplitPath(path_);
    return Read(hive_, [&](Node* root) {
        std::vector<std::string> names;
        if (Node* n = Find(root, parts)) {
            for (const auto& c : n->children) names.push_back(c->name);
        }
        return names;
    });
}

std::vector<std::string> Key::ValueNames() const {
    auto parts = SplitPath(path_);
    return Read(hive_, [&](Node* root) {
        std::vector<std::string> names;
        if (Node* n = Find(root, parts)) {
            for (const auto& v : n->values) names.push_back(v.name);
        }
        return names;
    });
}

bool DeleteKey(Hive hive, std::string_view path) {
    auto parts = SplitPath(path);
    if (parts.empty()) return false;  // the hive's root cannot be deleted
    std::string last = parts.back();
    parts.pop_back();
    return Modify(hive, [&](Node* root) {
        Node* parent = Find(root, parts);
        if (!parent) return false;
        auto it = std::find_if(parent->children.begin(), parent->children.end(),
                               [&](const auto& c) { return SameName(c->name, last); });
        if (it == parent->children.end()) return false;
        parent->children.erase(it);
        return true;
    });
}

}  // namespace platform::registry

// The hive files on disk and their process-wide cache. Every write rewrites
// the hive file atomically (temporary file + rename) under an advisory lock;
// every read rereads the file when it changed, so a write is visible to every
// process at once. Internal to the registry library.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/log/log.h"
#include "platform/registry/hive_tree.h"
#include "platform/registry/reg_format.h"
#include "platform/registry/registry.h"

namespace platform::registry::detail {

namespace fs = std::filesystem;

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

FileId IdOf(const struct stat& st);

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

bool WriteAll(int fd, const std::string& data);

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

HiveCache& CacheFor(const fs::path& file);

fs::path HiveFile(Hive hive);

// Brings the cache up to date with the file; called with cache.mutex held.
// False when the file exists but cannot be read: the cache then answers as an
// empty hive, which must never be written back over the file.
bool Refresh(HiveCache& cache, Hive hive, const fs::path& file);

bool EnsureDir(const fs::path& dir);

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

}  // namespace platform::registry::detail

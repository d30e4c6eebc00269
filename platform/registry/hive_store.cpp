/*
 * Keeps one parsed tree per hive file for the life of the process and rereads the file only when
 * its identity changes, judged by device, inode, size, modification time and change time. Refresh
 * rereads with up to five attempts, retrying when the file changed during the read. A file over
 * the size limit is refused, and that version is remembered so the error is logged once. A missing
 * file and an unreadable one both leave an empty root named for the hive, but only the unreadable
 * case returns false.
 */
#include "platform/registry/hive_store.h"

#include <cstring>
#include <map>

namespace platform::registry::detail {

FileId IdOf(const struct stat& st) {
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

namespace {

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
        // Checked before appending, so out never holds more than kMaxFileBytes even when the file
        // grows during the read.
        if (out.size() + static_cast<size_t>(n) > kMaxFileBytes) return ReadResult::TooLarge;
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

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

HiveCache& CacheFor(const fs::path& file) {
    static std::mutex mapMutex;
    static std::map<fs::path, std::unique_ptr<HiveCache>> caches;
    std::lock_guard lock(mapMutex);
    auto& slot = caches[file];
    // Entries are never removed and each cache sits behind a unique_ptr, so a returned reference
    // stays valid while other paths are added.
    if (!slot) slot = std::make_unique<HiveCache>();
    return *slot;
}

fs::path HiveFile(Hive hive) { return RegistryDir() / (std::string(HiveName(hive)) + ".reg"); }

bool Refresh(HiveCache& cache, Hive hive, const fs::path& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) {
        // The empty tree is rebuilt only when the cache was not already standing for a missing
        // file, so repeated reads of a missing hive keep the same tree.
        if (!cache.loaded || !cache.absent) {
            cache.file.Reset();
            cache.absent = true;
            cache.loaded = true;
            cache.root = std::make_unique<Node>();
            cache.root->name = HiveName(hive);
        }
        return true;
    }
    // An unchanged identity means the cached tree still matches the file, so no read is needed.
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
        // The same oversized version was refused and logged before, so it is skipped without
        // another log entry.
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
        // A size or time change between the two fstat calls means a writer touched the file
        // mid-read; the loop tries again, and after five tries the reason is still set and gets
        // logged.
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

}  // namespace platform::registry::detail

#include "platform/process/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/log/log.h"
#include "platform/log/private_folder.h"

namespace platform::process {
namespace {

std::mutex& FolderMutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path& FolderOverride() {
    static std::filesystem::path folder;
    return folder;
}

std::string ErrnoText(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

void SetWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

// A new file beside `path` (its name with a random suffix), open for writing with `mode` less
// the umask; -1 with errno set when none can be made.
int CreateBeside(const std::filesystem::path& path, mode_t mode, std::filesystem::path& temp) {
    std::random_device rd;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%08x%08x", rd(), rd());
        temp = path.parent_path() / (path.filename().string() + suffix);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

// Puts the complete file `temp` in the place of the regular file `path` by exchanging the two
// names, then removes the old file, now at `temp`. A rename over an existing file makes ext4
// write the new file's data out before the rename (its guard for files replaced without a
// flush), which costs several times the whole write; an exchange is not guarded so. False,
// with nothing changed, where the file system cannot exchange names: the caller renames then.
bool ExchangeAndDrop(const std::filesystem::path& temp, const std::filesystem::path& path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0)
        return false;
    if (::unlink(temp.c_str()) != 0)
        platform::log::Warning("ReplaceFile", ErrnoText("cannot remove the old file", temp));
    return true;
}

// False with errno set.
bool WriteAll(int fd, const char* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Copies everything from `in` to `out`; false with errno set. `head` gets the first four bytes.
bool CopyAll(int in, int out, std::string& head) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (head.size() < 4) head.append(buffer, std::min<size_t>(4 - head.size(), n));
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
    }
}

// An ELF program ("\177ELF") or a script ("#!").
bool IsProgram(std::string_view head) {
    return head.starts_with("\177ELF") || head.starts_with("#!");
}

}  // namespace

std::filesystem::path ProgramFolder() {
    {
        std::lock_guard lock(FolderMutex());
        if (!FolderOverride().empty()) return FolderOverride();
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

void SetProgramFolder(std::filesystem::path folder) {
    std::lock_guard lock(FolderMutex());
    FolderOverride() = std::move(folder);
}

std::string RuntimeDir() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') {
        struct stat st;
        if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    }
    std::string dir = "/tmp/" + std::to_string(::getuid()) + "-fennimar-suite";
    // Someone else may have made the name first: use it only if it is our
    // own folder, not a link, and private.
    std::string why;
    if (!platform::log::MakePrivateFolder(dir, &why)) throw std::runtime_error(why);
    return dir;
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::TryAcquire(std::string_view name) {
    std::string file;
    for (char c : name) file += (c == '/' || c == '\0') ? '_' : c;
    std::string path = RuntimeDir() + "/" + file + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err == EINTR) continue;
        ::close(fd);
        if (err == EWOULDBLOCK) return nullptr;
        throw std::system_error(err, std::generic_category(), "cannot lock " + path);
    }
    return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(fd, std::move(path)));
}

SingleInstanceLock::~SingleInstanceLock() { ::close(fd_); }

bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly,
                 std::string* why, Durability durability) {
    // An existing file that may not be written, or that is marked read-only (no write bit at
    // all, which even the superuser respects here), stays as it is; rename would replace it.
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && (::access(path.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)) {
        if ((st.st_mode & 0222) == 0) errno = EACCES;
        SetWhy(why, ErrnoText("cannot write", path));
        return false;
    }
    mode_t mode = 0666;  // less the umask, applied by open
    bool force_mode = false;
    if (ownerOnly) {
        mode = 0600;
        force_mode = true;
    } else if (exists) {
        mode = st.st_mode & 07777;
        force_mode = true;
    }

    std::filesystem::path temp;
    const int fd = CreateBeside(path, mode, temp);
    if (fd < 0) {
        SetWhy(why, ErrnoText("cannot create a file beside", path));
        return false;
    }
    auto fail = [&](const char* what) {
        SetWhy(why, ErrnoText(what, temp));
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    if (force_mode && ::fchmod(fd, mode) != 0) return fail("cannot set the mode of");
    if (!WriteAll(fd, bytes.data(), bytes.size())) return fail("cannot write");
    if (durability == Durability::Synced && ::fsync(fd) != 0) return fail("cannot flush");
    if (::close(fd) != 0) {
        SetWhy(why, ErrnoText("cannot write", temp));
        ::unlink(temp.c_str());
        return false;
    }
    if (durability == Durability::Unsynced && exists && S_ISREG(st.st_mode) &&
        ExchangeAndDrop(temp, path))
        return true;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        SetWhy(why, ErrnoText("cannot replace", path));
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::error_code CopyReplaceFile(const std::filesystem::path& source,
                                const std::filesystem::path& target, mode_t newMode,
                                bool executableIfProgram) {
    const auto failure = [](int error) {
        return std::error_code(error ? error : EIO, std::generic_category());
    };
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return failure(errno);
    struct stat sourceInfo {};
    const int sourceError = ::fstat(in, &sourceInfo) != 0  ? errno
                            : S_ISDIR(sourceInfo.st_mode)  ? EISDIR
                            : !S_ISREG(sourceInfo.st_mode) ? EINVAL
                                                           : 0;
    if (sourceError != 0) {
        ::close(in);
        return failure(sourceError);
    }
    std::filesystem::path temp;
    const int out = CreateBeside(target, 0600, temp);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return failure(error);
    }
    std::string head;
    bool ok = CopyAll(in, out, head);
    int error = ok ? 0 : errno;
    ::close(in);
    if (ok) {
        struct stat targetInfo {};
        mode_t mode = ::stat(target.c_str(), &targetInfo) == 0 && S_ISREG(targetInfo.st_mode)
                          ? (targetInfo.st_mode & 07777)
                          : newMode;
        if (executableIfProgram && IsProgram(head)) mode |= (mode & 0444) >> 2;
        ok = ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
        if (!ok) error = errno;
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return failure(error);
    }
    // The rename is on the disk once the folder is.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace platform::process

#include "platform/process/process.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>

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
    uid_t uid = ::getuid();
    std::string dir = "/tmp/" + std::to_string(uid) + "-fennimar-suite";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + dir);
    }
    // Someone else may have made the name first: use it only if it is our
    // own folder and not a link.
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
        throw std::runtime_error(dir + " is not a folder of this user");
    }
    if ((st.st_mode & 0777) != 0700) ::chmod(dir.c_str(), 0700);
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

}  // namespace platform::process

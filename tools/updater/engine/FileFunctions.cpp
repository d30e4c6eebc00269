#include "tools/updater/engine/FileFunctions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/digest/digest.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;

std::string GetExeFolder() {
    std::string folder = platform::process::ProgramFolder().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string GetExeFileName() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.filename().string();
}

bool CreateSubFolder(const std::string& base, const std::string& name) {
    const std::string path = base + name;
    if (FileExists(path)) return true;
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

bool CreateFolderPath(const std::string& base, const std::string& relativePath) {
    for (size_t slash = relativePath.find('/'); slash != std::string::npos;
         slash = relativePath.find('/', slash + 1)) {
        const std::string prefix = relativePath.substr(0, slash);
        if (prefix.empty()) continue;
        const std::string path = base + prefix;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

std::string GetFileMd5(const std::string& path) { return platform::digest::FileMd5Hex(path); }

bool CopyFileReplace(const std::string& source, const std::string& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat targetStat {};
    mode_t mode = 0644;
    if (::stat(target.c_str(), &targetStat) == 0) mode = targetStat.st_mode & 07777;
    std::string temp = target + ".XXXXXX";
    int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> block(256 * 1024);
    for (;;) {
        ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        const char* p = block.data();
        size_t left = static_cast<size_t>(n);
        while (ok && left > 0) {
            ssize_t w = ::write(out, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = false;
            else {
                p += w;
                left -= static_cast<size_t>(w);
            }
        }
        if (!ok) break;
    }
    ::close(in);
    if (ok) ok = ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
    if (::close(out) != 0) ok = false;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
    }
    return ok;
}

bool DeleteFileIfExists(const std::string& path) {
    if (!FileExists(path)) return true;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool DeleteFolderTree(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    fs::path root(folder);
    if (!root.has_filename()) root = root.parent_path();
    if (!FileExists(root.string())) return false;
    fs::remove_all(root, ec);  // links are removed, never followed
    return !ec && !FileExists(root.string());
}

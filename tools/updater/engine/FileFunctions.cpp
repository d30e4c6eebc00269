/*
 * Small helpers over POSIX calls and std::filesystem that the update engine uses to create folders
 * under the program folder, test for, hash and delete files, and remove a whole folder tree. Paths
 * are joined by plain string concatenation, so a base must end in "/", which GetExeFolder ensures.
 */
#include "tools/updater/engine/FileFunctions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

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
    // Empty when the link cannot be read.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.filename().string();
}

bool CreateSubFolder(const std::string& base, const std::string& name) {
    const std::string path = base + name;
    if (FileExists(path)) return true;
    // EEXIST counts as success, so a folder that appears between the check and mkdir is no
    // failure.
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

bool CreateFolderPath(const std::string& base, const std::string& relativePath) {
    for (size_t slash = relativePath.find('/'); slash != std::string::npos;
         slash = relativePath.find('/', slash + 1)) {
        // For "a/b/c.txt" the prefixes are "a" and "a/b"; the part after the last slash is never
        // created. The empty prefix from a leading slash is skipped.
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
    // lstat does not follow links, so a dangling link still counts as existing.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

std::string GetFileMd5(const std::string& path) { return platform::digest::FileMd5Hex(path); }

bool DeleteFileIfExists(const std::string& path) {
    if (!FileExists(path)) return true;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool DeleteFolderTree(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    fs::path root(folder);
    // A trailing slash leaves no file name, so "dl/" becomes "dl" and the checks test the folder
    // itself.
    if (!root.has_filename()) root = root.parent_path();
    if (!FileExists(root.string())) return false;
    fs::remove_all(root, ec);  // links are removed, never followed
    return !ec && !FileExists(root.string());
}

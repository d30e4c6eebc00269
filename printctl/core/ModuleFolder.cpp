/*
 * Finds the folder on which the control's file paths are built, ending in "/". An override set
 * under a mutex wins; otherwise it is the folder of the binary that holds ModuleFolder itself.
 * TemplatePath checks a name before joining it to that folder's "Template/".
 */
#include "printctl/core/ModuleFolder.h"

#include <filesystem>
#include <mutex>

#include "platform/automation/classes.h"

namespace printctl {

namespace pa = platform::automation;

namespace {

std::mutex& FolderMutex() {
    static std::mutex m;
    return m;
}
std::string& FolderOverride() {
    static std::string folder;
    return folder;
}

}  // namespace

std::string ModuleFolder() {
    {
        std::lock_guard lock(FolderMutex());
        // The override is copied out while the lock is still held.
        if (!FolderOverride().empty()) return FolderOverride();
    }
    // Passing this function's own address makes the lookup find the binary that contains this
    // code.
    const std::string path = pa::ModulePathOf(reinterpret_cast<const void*>(&ModuleFolder));
    if (path.empty()) return "./";
    std::string folder = std::filesystem::path(path).parent_path().string();
    // For example, "/opt/x/lib.so" gives the parent "/opt/x", which becomes "/opt/x/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

void SetModuleFolder(const std::string& folder) {
    std::lock_guard lock(FolderMutex());
    FolderOverride() = folder;
    // An empty folder stays empty, so ModuleFolder falls back to the default.
    if (!folder.empty() && folder.back() != '/') FolderOverride() += '/';
}

std::optional<std::string> TemplatePath(std::string_view name) {
    if (name.empty() || name.front() == '.') return std::nullopt;
    for (unsigned char c : name) {
        // With both separators refused, and ".." refused by the leading-dot rule, the name cannot
        // leave "Template/".
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return std::nullopt;
    }
    return ModuleFolder() + "Template/" + std::string(name);
}

}  // namespace printctl

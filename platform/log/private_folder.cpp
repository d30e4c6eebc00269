/*
 * Creates or checks a folder that only the effective user may enter, making every check and the
 * mode change on the opened descriptor, and reports the first reason it is refused.
 */
#include "platform/log/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::log {

bool MakePrivateFolder(const std::filesystem::path& folder, std::string* why) {
    const auto fail = [&](const std::string& reason) {
        if (why) *why = folder.string() + ": " + reason;
        return false;
    };
    // An existing entry (EEXIST) is not an error here; it goes through the same checks below as a
    // folder just made.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(std::string("cannot create: ") + std::strerror(errno));
    // Someone else may have made the name first: the checks and the mode go
    // to what was opened, never through a link.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno == ELOOP || errno == ENOTDIR
                        ? std::string("not a folder (or a link)")
                        : std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    std::string reason = ok ? "" : std::string("cannot read: ") + std::strerror(errno);
    if (ok && st.st_uid != ::geteuid()) {
        ok = false;
        reason = "owned by another user";
    }
    // All mode bits, setuid, setgid and sticky included, must equal 0700: 0755 is narrowed with
    // fchmod, while 0700 is left untouched.
    if (ok && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        ok = false;
        reason = std::string("cannot make it private: ") + std::strerror(errno);
    }
    ::close(fd);
    // fail always returns false, so the result is true when every check passed; otherwise the
    // reason is stored and false is returned.
    return ok || fail(reason);
}

}  // namespace platform::log

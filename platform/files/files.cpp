/*
 * Reads a file to its end in 64 KiB blocks, appending each block to the caller's string and
 * stopping at the first error or at the cap.
 */
#include "platform/files/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {

std::error_code ReadFile(const std::filesystem::path& path, size_t maxBytes, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    std::error_code error;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = {errno, std::generic_category()};
            break;
        }
        if (n == 0) break;
        // Compared against the room left, so nothing overflows: with maxBytes 100 and 90 bytes
        // held, a 20-byte block is refused.
        if (static_cast<size_t>(n) > maxBytes - bytes.size()) {
            error = std::make_error_code(std::errc::file_too_large);
            break;
        }
        bytes.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    if (error) bytes.clear();
    return error;
}

}  // namespace platform::files

// Reading a whole file, at most a given number of bytes of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform::files {

// Reads the file at `path` into `bytes` (replacing what it held). A file longer than `maxBytes`
// is refused with std::errc::file_too_large as soon as the read passes the cap, so a huge file
// is never held. Reads to the end, so the files of /proc, which tell no size, come whole. The
// error of the open or the read (no_such_file_or_directory for a missing file, is_a_directory
// for a folder), none on success; `bytes` is empty after an error.
std::error_code ReadFile(const std::filesystem::path& path, size_t maxBytes, std::string& bytes);

}  // namespace platform::files

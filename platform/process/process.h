// The running program's place: its program folder, the user's runtime folder,
// a per-user single-instance lock, and the safe replacement of a file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::process {

// The folder of the running executable (from /proc/self/exe), unless
// SetProgramFolder() has pointed the program elsewhere.
std::filesystem::path ProgramFolder();
// Overrides ProgramFolder() (tests); an empty path restores the default.
void SetProgramFolder(std::filesystem::path folder);

// Writes `bytes` to `path` so that a crash, a full disk or a failed write
// never leaves a half file: a temporary file beside it, flushed, then renamed
// over it. An existing file that may not be written, or that has no write bit
// at all, stays as it is. The new file keeps an existing file's mode; a new
// one gets 0666 less the umask, or 0600 with `ownerOnly`. False with the
// reason in `why` (when given); the temporary file is gone then.
// `Unsynced` leaves out the flush to the disk, and an existing regular file is
// replaced by exchanging the two names (then the old file is removed), where
// the file system can, so that ext4 does not write the data out first: for
// files that are rebuilt from the database before every use. A crash of the
// program never leaves a half file (the exchange is atomic); after a power cut
// the file may be missing or shorter than written.
enum class Durability { Synced, Unsynced };
bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes, bool ownerOnly = false,
                 std::string* why = nullptr, Durability durability = Durability::Synced);

// Copies the regular file `source` over `target` as ReplaceFile writes (a temporary file beside
// the target, flushed, renamed over it), and flushes the folder after the rename: the target is
// never half written, and a running program at its place is no obstacle. The copy keeps the mode
// of a regular file that stands at `target`, else it gets `newMode` as given (no umask applied);
// with `executableIfProgram`, a copy that starts as an ELF program or a "#!" script is also
// executable wherever it is readable. The error of the step that failed, none on success; the
// temporary file is gone then.
std::error_code CopyReplaceFile(const std::filesystem::path& source,
                                const std::filesystem::path& target, mode_t newMode,
                                bool executableIfProgram = false);

// The user's runtime folder: $XDG_RUNTIME_DIR, else /tmp/<uid>-fennimar-suite
// (created with mode 0700). Throws std::runtime_error when the fallback
// folder cannot be made private (see platform/log/private_folder.h): another
// user's folder, a link, or a mode that cannot be narrowed to 0700.
std::string RuntimeDir();

// A lock named per user, held for the life of the object. The lock is an
// advisory lock on a file in RuntimeDir(), so the system releases it when the
// holding process dies.
class SingleInstanceLock {
public:
    // Null when another process holds the lock. Throws std::system_error when
    // the lock file cannot be opened or locked for another reason.
    static std::unique_ptr<SingleInstanceLock> TryAcquire(std::string_view name);
    ~SingleInstanceLock();

    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    const std::string& FilePath() const { return path_; }

private:
    SingleInstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

}  // namespace platform::process

// Other processes: a snapshot of the running ones (from /proc) and a detached
// start of a program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    // The executable's file name (no folder; " (deleted)" dropped when the
    // file was replaced while it runs), or the kernel's short name ("comm")
    // when the executable cannot be read (a process of another user).
    std::string name;
};

// The processes that run now. Zombies (ended, not yet reaped) and processes
// that end while the snapshot is taken are not listed.
std::vector<ProcessEntry> ProcessSnapshot();

// True while a process with that id runs (a zombie does not). An id of 0 or
// below is never looked up and is false.
bool IsProcessAlive(int64_t pid);

// True when a running process's executable file name equals `name`; by
// default without regard to ASCII letter case (as the Windows programs
// compared), exactly with `caseSensitive`. A name with a "/" never matches.
bool IsProcessNameRunning(std::string_view name, bool caseSensitive = false);

// Starts `argv[0]` with the arguments `argv` in the folder `workingFolder`
// (empty: the caller's), without a shell, in a session of its own, and does
// not wait for it; it is reaped in the background, so no zombie stays with the
// caller. A relative argv[0] is taken from `workingFolder`. Returns the new
// process id, or nullopt with the reason (the system's error text) in `why`.
std::optional<pid_t> StartDetached(const std::vector<std::string>& argv,
                                   const std::filesystem::path& workingFolder = {},
                                   std::string* why = nullptr);

}  // namespace platform::process

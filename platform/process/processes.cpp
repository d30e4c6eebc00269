/*
 * Lists running processes by walking the numeric entries of /proc, reading each one's stat file
 * for its state, parent and kernel short name, and its exe link for the executable's file name.
 * ProcessSnapshot drops zombies and entries whose stat cannot be read. IsProcessAlive reads the
 * same stat line for one id, and IsProcessNameRunning compares names from a fresh snapshot.
 * StartDetached spawns a program with posix_spawn in a new session with a cleared signal mask and
 * default signal actions, then reaps it on a detached thread.
 */
#include "platform/process/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/files/files.h"
#include "platform/text/text.h"

extern char** environ;

namespace platform::process {
namespace {

bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A /proc/<pid>/stat line is some hundred bytes: a 15-byte name and about fifty numbers.
constexpr size_t kMaxStatBytes = 64 * 1024;

// State and parent from /proc/<pid>/stat: "pid (comm) S ppid ..."; comm may
// hold blanks and parentheses, so the fields start after the last ")".
bool ReadStat(const std::string& dir, char& state, pid_t& parent, std::string& comm) {
    std::string stat;
    // A ReadFile result that tests true is a failure here, which includes a process that ended
    // between readdir and this read.
    if (platform::files::ReadFile(dir + "/stat", kMaxStatBytes, stat)) return false;
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    // Guards the two fixed offsets after ")": for "1 (a) S 0", close is 4, the state is at 6 and
    // the parent number starts at 8, and the check 4 + 4 <= 9 passes.
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 4 > stat.size())
        return false;
    comm = stat.substr(open + 1, close - open - 1);
    state = stat[close + 2];
    parent = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
    return true;
}

std::string ExecutableName(const std::string& dir, const std::string& comm) {
    char target[4096];
    // readlink does not add a terminating NUL, so the length n decides where the name ends. A
    // failed link, as for a process of another user, falls back to comm.
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) return comm;
    std::string path(target, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // "/usr/bin/foo (deleted)" becomes "/usr/bin/foo" and then "foo". A path that is exactly "
    // (deleted)" is left as it is.
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Z is a zombie, and X or x is a process already dead, so neither counts as running.
bool LiveState(char state) { return state != 'Z' && state != 'X' && state != 'x'; }

}  // namespace

std::vector<ProcessEntry> ProcessSnapshot() {
    std::vector<ProcessEntry> entries;
    DIR* proc = ::opendir("/proc");
    if (!proc) return entries;
    while (const dirent* item = ::readdir(proc)) {
        if (!IsDigits(item->d_name)) continue;
        const std::string dir = std::string("/proc/") + item->d_name;
        char state = 0;
        ProcessEntry entry;
        std::string comm;
        if (!ReadStat(dir, state, entry.parent, comm) || !LiveState(state)) continue;
        entry.pid = static_cast<pid_t>(std::strtol(item->d_name, nullptr, 10));
        entry.name = ExecutableName(dir, comm);
        entries.push_back(std::move(entry));
    }
    ::closedir(proc);
    return entries;
}

bool IsProcessAlive(int64_t pid) {
    // An id above 0x7fffffff does not fit a 32-bit pid_t and is rejected before it is formatted
    // into a /proc path.
    if (pid <= 0 || pid > 0x7fffffff) return false;
    char state = 0;
    pid_t parent = 0;
    std::string comm;
    return ReadStat("/proc/" + std::to_string(pid), state, parent, comm) && LiveState(state);
}

bool IsProcessNameRunning(std::string_view name, bool caseSensitive) {
    // Snapshot names hold no folder, so a name with "/" could never match and the scan is skipped.
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    for (const auto& entry : ProcessSnapshot())
        if (caseSensitive ? entry.name == name : platform::text::EqualsNoCase(entry.name, name))
            return true;
    return false;
}

std::optional<pid_t> StartDetached(const std::vector<std::string>& argv,
                                   const std::filesystem::path& workingFolder, std::string* why) {
    auto fail = [&](std::string text) -> std::optional<pid_t> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    if (argv.empty() || argv[0].empty()) return fail("no program to start");
    std::vector<char*> args;
    for (const auto& arg : argv) {
        // c_str() would silently cut such an argument at the NUL, so it is refused.
        if (arg.find('\0') != std::string::npos) return fail("an argument holds a NUL character");
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    // The new program starts with no blocked signals and the default actions
    // for the ones a caller may ignore or catch, in a session of its own.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // args[0] is used as a path with no PATH search, so a relative name is resolved against the
    // working folder set by the chdir action.
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return fail("cannot start " + argv[0] + ": " + std::strerror(rc));
    // Reaped in the background: the caller never waits for it, and it leaves
    // no zombie behind while the caller goes on running.
    std::thread([pid] {
        // Retries only when a signal interrupts the wait; any other error ends the thread.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

}  // namespace platform::process

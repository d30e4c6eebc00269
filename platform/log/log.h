// The suite's log: one file per program under the user's state folder
// ($XDG_STATE_HOME/fennimar-suite/, by default ~/.local/state/fennimar-suite/,
// with the passwd entry's home when $HOME is not set), and standard error. The
// folder is the user's own with mode 0700; without such a folder the program
// logs to standard error only. While the file takes the entries, standard
// error gets only errors (what a person must act on; SetStandardErrorLevel);
// an entry that the file does not take goes to standard error whatever its
// level. The file is kept below a size cap with one rotation
// (<name>.log.1 holds the lines before).
//
// What the suite logs: every failure that a command swallows, with its reason.
// What it never logs: a password, a digest, a login file's content, or any
// other secret. Callers pass reasons, not data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

enum class Level { Debug, Info, Warning, Error };

const char* LevelName(Level level);

// Writes one line: "<time> <LEVEL> <where>: <message>". Control bytes inside
// `where` and the message are written as escapes ("\n", "\r", "\t", else
// "\x1b" and the like), so that one entry is always one line and no terminal
// sequence gets through; UTF-8 text stays as it is. Never throws; a log that
// cannot be written is given up silently.
void Write(Level level, std::string_view where, std::string_view message);

inline void Debug(std::string_view where, std::string_view message) {
    Write(Level::Debug, where, message);
}
inline void Info(std::string_view where, std::string_view message) {
    Write(Level::Info, where, message);
}
inline void Warning(std::string_view where, std::string_view message) {
    Write(Level::Warning, where, message);
}
inline void Error(std::string_view where, std::string_view message) {
    Write(Level::Error, where, message);
}

// --- Set-up (once, at the start of a program) ---------------------------

inline constexpr std::size_t kDefaultMaxFileBytes = 1024 * 1024;

// Names the program's file: <state folder>/<name>.log, after making the state
// folder private (see private_folder.h). Until it is called, or when there is
// no such folder (that reason is logged), the log writes to standard error
// only. The file is written only when it is a regular file of this user,
// never through a link.
void OpenProgramLog(std::string_view programName);
// The same with a file of one's choosing (tests); an empty path closes it.
void SetFile(const std::filesystem::path& file);
std::filesystem::path File();
// The folder of the program logs; empty when the user has no home folder.
std::filesystem::path StateFolder();
void SetMaxFileBytes(std::size_t bytes);
// Entries below `level` are dropped (default Info).
void SetMinimumLevel(Level level);
// Entries below `level` go to the file only, while it takes them (default
// Error).
void SetStandardErrorLevel(Level level);
// Standard error on or off (default on).
void SetStandardError(bool on);

// --- Tests ----------------------------------------------------------------

struct Entry {
    Level level;
    std::string where;
    std::string message;
};

// Collects every entry written while it lives (besides writing them).
class ScopedCapture {
public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<Entry> Entries() const;
    // All entries' texts joined by lines: "<LEVEL> <where>: <message>".
    std::string Text() const;
    void Add(const Entry& entry);

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    ScopedCapture* previous_;
};

}  // namespace platform::log

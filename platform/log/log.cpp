#include "platform/log/log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/clock/clock.h"
#include "platform/log/private_folder.h"

namespace platform::log {
namespace {

struct State {
    std::mutex mutex;
    std::filesystem::path file;
    std::size_t maxBytes = kDefaultMaxFileBytes;
    Level minimum = Level::Info;
    Level terminalMinimum = Level::Error;
    bool standardError = true;
    ScopedCapture* capture = nullptr;
};

State& TheState() {
    static State* state = new State;  // outlives every static destructor that logs
    return *state;
}

// The text with every control byte escaped ("\n", "\r", "\t", else "\xHH"): one
// entry stays one line, and no escape sequence reaches a terminal that shows
// the log. Other bytes, UTF-8 text among them, stay as they are.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string TimeText() {
    const int64_t ms = platform::clock::NowEpochMs();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms % 1000 < 0 ? 0 : ms % 1000));
    return text;
}

// The log file open for appending, or -1: never through a link, and only a
// regular file of this user (nothing that another user put in its place).
int OpenLogFile(const std::filesystem::path& file, struct stat& st) {
    const int fd = ::open(
        file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Appends a line to the file, first moving a file at its cap aside; false
// when the file took none of it.
bool AppendToFile(State& s, const std::string& line) {
    if (s.file.empty()) return false;
    struct stat st {};
    int fd = OpenLogFile(s.file, st);
    if (fd < 0) return false;
    if (static_cast<std::size_t>(st.st_size) + line.size() > s.maxBytes) {
        ::close(fd);
        std::filesystem::path old = s.file;
        old += ".1";
        std::error_code ec;
        std::filesystem::rename(s.file, old, ec);
        fd = OpenLogFile(s.file, st);
        if (fd < 0) return false;
    }
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    return left < line.size();
}

}  // namespace

const char* LevelName(Level level) {
    switch (level) {
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return "INFO";
        case Level::Warning:
            return "WARNING";
        case Level::Error:
            return "ERROR";
    }
    return "?";
}

void Write(Level level, std::string_view where, std::string_view message) {
    try {
        State& s = TheState();
        std::lock_guard lock(s.mutex);
        if (s.capture) s.capture->Add({level, std::string(where), std::string(message)});
        if (level < s.minimum) return;
        const std::string line = TimeText() + " " + LevelName(level) + " " + OneLine(where) + ": " +
                                 OneLine(message) + "\n";
        const bool kept = AppendToFile(s, line);
        // The terminal shows what a person must act on; the file keeps the
        // rest. Without a file the terminal is the only place for a line.
        if (s.standardError && (!kept || level >= s.terminalMinimum)) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
    } catch (...) {
    }
}

namespace {

// $HOME when it is an absolute path, else the home of the user's passwd entry;
// empty when there is neither.
std::filesystem::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return {};
    return found->pw_dir;
}

}  // namespace

std::filesystem::path StateFolder() {
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = state;
    } else {
        const std::filesystem::path home = HomeFolder();
        if (home.empty()) return {};
        base = home / ".local" / "state";
    }
    return base / "fennimar-suite";
}

void OpenProgramLog(std::string_view programName) {
    const std::filesystem::path folder = StateFolder();
    std::string why = "no home folder";
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (MakePrivateFolder(folder, &why)) {
            SetFile(folder / (std::string(programName) + ".log"));
            return;
        }
    }
    SetFile({});
    Warning("log", "no log file, standard error only: " + why);
}

void SetFile(const std::filesystem::path& file) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.file = file;
}

std::filesystem::path File() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.file;
}

void SetMaxFileBytes(std::size_t bytes) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.maxBytes = bytes;
}

void SetMinimumLevel(Level level) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.minimum = level;
}

void SetStandardErrorLevel(Level level) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.terminalMinimum = level;
}

void SetStandardError(bool on) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.standardError = on;
}

ScopedCapture::ScopedCapture() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    previous_ = s.capture;
    s.capture = this;
}

ScopedCapture::~ScopedCapture() {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.capture = previous_;
}

void ScopedCapture::Add(const Entry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
}

std::vector<Entry> ScopedCapture::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::string ScopedCapture::Text() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const Entry& e : entries_) {
        text += LevelName(e.level);
        text += ' ';
        text += e.where;
        text += ": ";
        text += e.message;
        text += '\n';
    }
    return text;
}

}  // namespace platform::log

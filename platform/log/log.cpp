#include "platform/log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/clock/clock.h"

namespace platform::log {
namespace {

struct State {
    std::mutex mutex;
    std::filesystem::path file;
    std::size_t maxBytes = kDefaultMaxFileBytes;
    Level minimum = Level::Info;
    bool standardError = true;
    ScopedCapture* capture = nullptr;
};

State& TheState() {
    static State* state = new State;  // outlives every static destructor that logs
    return *state;
}

std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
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

// Appends a line to the file, first moving a file at its cap aside.
void AppendToFile(State& s, const std::string& line) {
    if (s.file.empty()) return;
    std::error_code ec;
    const auto size = std::filesystem::file_size(s.file, ec);
    if (!ec && size + line.size() > s.maxBytes) {
        std::filesystem::path old = s.file;
        old += ".1";
        std::filesystem::rename(s.file, old, ec);
    }
    const int fd = ::open(s.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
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
        if (s.standardError) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
        AppendToFile(s, line);
    } catch (...) {
    }
}

std::filesystem::path StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::filesystem::path base;
    if (state && *state == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state";
    }
    return base / "fennimar-suite";
}

void OpenProgramLog(std::string_view programName) {
    std::error_code ec;
    const std::filesystem::path folder = StateFolder();
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    SetFile(folder / (std::string(programName) + ".log"));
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

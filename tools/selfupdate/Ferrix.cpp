#include "tools/selfupdate/Ferrix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"

namespace ferrix {

namespace {

constexpr char kWhere[] = "Ferrix";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

void Box(const std::string& text) {
    platform::ui::Boxes().Show({.text = text,
                                .caption = kCaption,
                                .buttons = platform::ui::Buttons::Ok,
                                .icon = platform::ui::Icon::Warning});
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

mode_t DefaultMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Copies everything from `in` to `out`; false with errno set. `head` gets the
// first bytes, to tell a program from data.
bool CopyBytes(int in, int out, std::string& head) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (head.size() < 4) head.append(buffer, std::min<size_t>(4 - head.size(), n));
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
    }
}

bool IsProgram(const std::string& head) {
    return head.rfind(
               "\x7f"
               "ELF",
               0) == 0 ||
           head.rfind("#!", 0) == 0;
}

}  // namespace

std::optional<Arguments> ParseArguments(std::string_view text) {
    const std::string line = Trim(text);
    if (line.empty()) return std::nullopt;
    const size_t blank = line.find(' ', 1);
    if (blank == std::string::npos) return std::nullopt;
    Arguments arguments{Trim(std::string_view(line).substr(0, blank)),
                        Trim(std::string_view(line).substr(blank + 1))};
    // Only what the updater hands over: its download folder and a file of
    // the program folder, so that nothing outside it is read, written or run.
    if (arguments.folder != kDownloadFolder || arguments.file.empty() || arguments.file == "." ||
        arguments.file == ".." || arguments.file.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return arguments;
}

int ReplaceWithCopy(const std::filesystem::path& source, const std::filesystem::path& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat sourceInfo {};
    if (::fstat(in, &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) {
        const int error = S_ISDIR(sourceInfo.st_mode) ? EISDIR : (errno ? errno : EINVAL);
        ::close(in);
        return error;
    }

    std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }

    std::string head;
    bool ok = CopyBytes(in, out, head);
    int error = ok ? 0 : errno;
    ::close(in);
    if (ok) {
        struct stat targetInfo {};
        mode_t mode = ::stat(target.c_str(), &targetInfo) == 0 && S_ISREG(targetInfo.st_mode)
                          ? (targetInfo.st_mode & 07777)
                          : DefaultMode();
        if (IsProgram(head)) mode |= (mode & 0444) >> 2;
        ok = ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
        if (!ok) error = errno;
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return error ? error : EIO;
    }
    // The rename is on disk once the folder is.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

bool ReplaceUpdater(const std::filesystem::path& programFolder, const Arguments& arguments) {
    const auto source = programFolder / arguments.folder / arguments.file;
    const auto target = programFolder / arguments.file;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(source, ec))) {
        platform::log::Error(kWhere, "no new copy of the updater at " + source.string());
        Box("未找到更新程序的源文件,自升级失败");
        return false;
    }
    if (const int error = ReplaceWithCopy(source, target); error != 0) {
        platform::log::Error(kWhere, "the updater " + target.string() +
                                         " cannot be replaced: " + std::strerror(error));
        Box("更新程序自升级失败,错误代码：" + std::to_string(error));
        return false;
    }
    platform::log::Info(kWhere, "replaced the updater " + target.string());
    return true;
}

std::vector<std::string> ContinueCommand(const std::filesystem::path& programFolder,
                                         const Arguments& arguments) {
    return {(programFolder / arguments.file).string(), "-c"};
}

}  // namespace ferrix

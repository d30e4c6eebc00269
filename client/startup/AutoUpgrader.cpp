/*
 * Checks an update server for a newer version and hands over to an updater program, reporting each
 * outcome through the AutoUpgrader's event callbacks. A check sends a GET for the information file
 * through the HTTP client, sorts failures into unreachable host, lost connection or missing file,
 * and compares the version read with VersionNumber. A hand-over spawns the updater with a single
 * argument and keeps its pid and, where the kernel allows, a pid descriptor. The owner must then
 * pass the window's update notices to HandleNotify and call UpdaterEnded when that descriptor
 * turns readable. settled_ ensures that OnCloseApp or OnFinished ends a hand-over only once.
 */
#include "client/startup/AutoUpgrader.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "client/session/Globle.h"
#include "client/startup/VersionFile.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

// Passed to posix_spawn so the updater starts with this process's environment.
extern char** environ;

namespace startup {
namespace {

constexpr char kWhere[] = "AutoUpgrader";

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// A failure before any connection was made: the host is not reachable.
bool IsUnreachable(const platform::http::Response& response) {
    // Status 0 means no HTTP reply came at all; the error text is then matched against fragments
    // of connection-failure messages.
    if (response.status != 0) return false;
    const std::string& e = response.error;
    return Contains(e, "resolve") || Contains(e, "Failed to connect") ||
           Contains(e, "Couldn't connect") || Contains(e, "Connection refused") ||
           Contains(e, "Connection timed out");
}

std::string HostOf(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        return authority.substr(1, close == std::string::npos ? close : close - 1);
    }
    return authority.substr(0, authority.find(':'));
}

// Where the system offers pidfd_open, the descriptor becomes readable once the process ends;
// otherwise -1 is returned with errno set to ENOSYS.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

std::string ReadUpdateServer() {
    namespace reg = platform::registry;
    // A missing settings key gives an empty server, and with an empty server there is no check.
    auto key = reg::Key::Open(reg::Hive::CurrentUser, Globle::kSettingsKey);
    if (!key) return {};
    return std::string(platform::text::Trim(key->GetString(kUpdateServerValue).value_or(""),
                                            platform::text::kSpaceTab));
}

std::string InfoFileUrl(const std::string& server) {
    std::string base = server;
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.pop_back();
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return {};
    return base + kInfoFilePath;
}

AutoUpgrader::AutoUpgrader() {
    // Connecting may take 5 s and each read 20 s, inside the overall deadline; HttpOptions lets
    // the owner change these after construction.
    client_.options().connectTimeoutMs = 5000;
    client_.options().readTimeoutMs = 20000;
    client_.options().deadlineMs = kCheckDeadlineMs;
    client_.options().maxBodyBytes = kInfoFileCap;
}

AutoUpgrader::~AutoUpgrader() {
    // A running updater goes on without us (it waits for this process to
    // end); one that has ended is collected.
    if (pid_ > 0) {
        // WNOHANG keeps destruction from blocking; an updater that is still running is not waited
        // for.
        int status = 0;
        ::waitpid(pid_, &status, WNOHANG);
    }
    if (pidFd_ >= 0) ::close(pidFd_);
}

bool AutoUpgrader::CheckUpdate(bool wait) { return wait ? Check() : StartUpdater(); }

bool AutoUpgrader::Check() {
    // Cleared first, so a failed check leaves ServerVersion empty.
    serverVersion_.clear();
    platform::http::Response response;
    try {
        response = client_.Send(platform::http::Request::Get(InfoFileURL));
    } catch (const std::exception& e) {
        platform::log::Warning(kWhere, std::string("the check could not be sent: ") + e.what());
        // A request that cannot even be sent is reported in the same way as an unreachable host.
        if (OnHostUnreachable) OnHostUnreachable(InfoFileURL, HostOf(InfoFileURL));
        return false;
    }
    if (!response.Completed()) {
        platform::log::Warning(kWhere, "the check failed: " + response.error);
        // A passed deadline counts as unreachable, so a slow server does not hold up the start;
        // other incomplete replies, such as an Abort, count as a lost connection.
        if (response.pastDeadline || IsUnreachable(response)) {
            if (OnHostUnreachable) OnHostUnreachable(InfoFileURL, HostOf(InfoFileURL));
        } else if (OnConnLost) {
            OnConnLost();
        }
        return false;
    }
    // 404 means the server answers but has no information file; every other non-OK status counts
    // as a lost connection.
    if (response.status == 404) {
        platform::log::Info(kWhere, "no information file at " + InfoFileURL);
        if (OnNoInfoFile) OnNoInfoFile();
        return false;
    }
    if (!response.Ok()) {
        platform::log::Warning(kWhere,
                               "the update server answered " + std::to_string(response.status));
        if (OnConnLost) OnConnLost();
        return false;
    }
    const auto version = VersionFromText(response.body);
    if (!version) {
        platform::log::Info(kWhere, "the information file has no version");
        if (OnNoInfoFile) OnNoInfoFile();
        return false;
    }
    serverVersion_ = *version;
    // Only a strictly greater number returns true, so an equal version does not offer an upgrade.
    return VersionToNumber(serverVersion_) > VersionToNumber(VersionNumber);
}

namespace {

// Starts a program that inherits only standard input, output and error: the
// descriptors this process holds besides (the browser engine's among them,
// whose processes end only when every copy is closed) stay here.
int SpawnWithStandardDescriptors(pid_t& pid, const std::filesystem::path& program,
                                 const std::vector<char*>& argv) {
    // Returns 0 or the error number reported by posix_spawn; pid is written only on success.
    // Closing from descriptor 3 upward in the child leaves it only standard input, output and
    // error.
    posix_spawn_file_actions_t actions;
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0) return error;
    int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (error == 0)
        error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

}  // namespace

bool AutoUpgrader::StartUpdater() {
    // A pid descriptor that is still open means a hand-over is running, so a second call starts no
    // second updater.
    if (pidFd_ >= 0) return true;  // the hand-over is under way
    const auto updater = platform::process::ProgramFolder() / kUpdaterName;
    // With AppName "A", WindowName "w1" and pid 4242, the argument reads "app=A;hwnd=w1;pid=4242".
    const std::string argument =
        "app=" + AppName + ";hwnd=" + WindowName + ";pid=" + std::to_string(::getpid());
    // argv points into these strings, so they must stay alive until the spawn returns; the nullptr
    // ends the list as exec requires.
    std::vector<std::string> texts{updater.string(), argument};
    std::vector<char*> argv;
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int error = 0;
    // If the file is missing or not executable, no spawn is attempted; errno from access is used,
    // and ENOENT stands in when errno is 0.
    if (::access(updater.c_str(), X_OK) != 0 || !std::filesystem::is_regular_file(updater))
        error = errno ? errno : ENOENT;
    else
        error = SpawnWithStandardDescriptors(pid, updater, argv);
    if (error != 0) {
        platform::log::Error(kWhere, "the updater " + updater.string() +
                                         " cannot be started: " + std::strerror(error));
        bool continueUpgrade = true;
        // The callback gets the path, a flag and the error number; the call returns false whatever
        // the callback does.
        if (OnLostFile) OnLostFile(updater.string(), continueUpgrade, error);
        return false;
    }
    pid_ = pid;
    // If no descriptor can be opened, the hand-over still counts as started; pid_ is kept so that
    // UpdaterEnded can still collect the process.
    pidFd_ = OpenPidFd(pid);
    if (pidFd_ < 0)
        platform::log::Warning(
            kWhere, std::string("the updater's end cannot be watched: ") + std::strerror(errno));
    // Arms exactly one ending for this hand-over: a notice, or the updater's exit without one.
    settled_ = false;
    platform::log::Info(kWhere, "handed over to the updater, process " + std::to_string(pid));
    return true;
}

// After settling, later notices are ignored. UPDN_CLOSEAPP settles without OnFinished,
// UPDN_FINISHED goes through Settle, and unknown values are only logged.
void AutoUpgrader::HandleNotify(int64_t wParam) {
    if (settled_) return;
    if (wParam == UPDN_CLOSEAPP) {
        settled_ = true;
        platform::log::Info(kWhere, "the updater asks the program to end");
        if (OnCloseApp) OnCloseApp();
    } else if (wParam == UPDN_FINISHED) {
        platform::log::Info(kWhere, "the updater finished without an upgrade");
        Settle();
    } else {
        platform::log::Warning(kWhere, "unknown update notice " + std::to_string(wParam));
    }
}

void AutoUpgrader::UpdaterEnded() {
    if (pid_ > 0) {
        int status = 0;
        // Returning here leaves the descriptor open so the owner can keep watching it; any other
        // result, including an error from waitpid, treats the process as gone.
        if (::waitpid(pid_, &status, WNOHANG) == 0) return;  // still running
        pid_ = -1;
    }
    if (pidFd_ >= 0) {
        ::close(pidFd_);
        pidFd_ = -1;
    }
    // An updater that exits without having sent a notice still ends the hand-over, as a finish
    // without an upgrade.
    if (!settled_) {
        platform::log::Warning(kWhere, "the updater ended without a notice");
        Settle();
    }
}

void AutoUpgrader::Settle() {
    // The guard lets OnFinished fire at most once per hand-over, even when a notice and the
    // process's end both arrive.
    if (settled_) return;
    settled_ = true;
    if (OnFinished) OnFinished();
}

}  // namespace startup

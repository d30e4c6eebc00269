/*
 * Runs the update procedure against CUpdateEngine and reports each step to an IWendrelView.
 * StartUpdate calls RunUpdate, which either takes the continue run straight into Install or walks
 * the rows in order: get info, download, wait for the caller to exit, self-update check, install.
 * Install runs the pre-install program, installs the files and saves the local version. Every wait
 * goes through WaitFor with the injected pause function, so a test can drive a fake clock.
 * callerClosed_ and handOver_ are the state that StartUpdate and the dialog read afterwards, and
 * Init must run first to give the engine its progress flag and exe name.
 */
#include "tools/updater/WendrelUpdate.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/process/message_endpoint.h"
#include "platform/process/processes.h"

namespace wendrel {

namespace {

constexpr char kWhere[] = "Wendrel";

// Six tries with a 2000 ms wait after each failure, the last included, mean a server that never
// answers costs about 12 s.
constexpr int kQuietTries = 6;
constexpr std::chrono::milliseconds kQuietRetryWait{2000};
constexpr std::chrono::milliseconds kCallerFirstWait{1000};
// The caller gets 1000 ms first, then up to 51 waits of 1500 ms, so 77.5 s in all before the run
// gives up.
constexpr std::chrono::milliseconds kCallerWait{1500};
constexpr int kCallerWaits = 51;
constexpr std::chrono::milliseconds kPreInstallFirstWait{1500};
constexpr std::chrono::milliseconds kPreInstallWait{1000};
// The pre-install program gets 1500 ms, then up to 61 waits of 1000 ms, so 62.5 s at most;
// installation goes on after that either way.
constexpr int kPreInstallWaits = 61;
constexpr std::chrono::milliseconds kPauseStep{50};

}  // namespace

void RealPause(std::chrono::milliseconds step) { std::this_thread::sleep_for(step); }

// Polls the deadline rather than sleeping once, so a fake pause that moves the clock on also ends
// the wait. Each pause is the time left clamped to 1..50 ms: 120 ms left gives 50, 30 gives 30,
// and a rest below one millisecond truncates to 0 and gives 1.
void WaitFor(std::chrono::milliseconds duration, const PauseFunction& pause) {
    const platform::clock::Deadline deadline(duration);
    while (!deadline.Expired()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline.Remaining());
        pause(std::clamp(left, std::chrono::milliseconds(1), kPauseStep));
    }
}

bool NotifyCaller(long hwnd, int64_t code) {
    if (hwnd == 0) return false;
    std::string why;
    const auto answer = platform::process::SendWindowMessage(
        std::to_string(hwnd), {WM_UPDATE_NOTIFY, code, 0}, kNotifyTimeout, &why);
    if (!answer) {
        // The end notice finds no window when the caller has closed, as it
        // does for every upgrade that asked it to: nothing to tell then.
        if (code == UPDN_FINISHED && !platform::process::IsWindow(std::to_string(hwnd))) {
            return false;
        }
        // Every other undelivered notice is logged with the platform's reason, the close request
        // included; RunUpdate ignores the result.
        platform::log::Warning(kWhere, "notice " + std::to_string(code) + " to window " +
                                           std::to_string(hwnd) + " not delivered: " + why);
        return false;
    }
    return true;
}

// A fresh engine with no view does the check. Only UPD_OK and UPD_NO_UPDATE end the loop early;
// any other result counts as a passing failure and is tried again.
bool QuietUpdateCheck(const PauseFunction& pause) {
    CUpdateEngine engine(nullptr);
    for (int attempt = 1; attempt <= kQuietTries; ++attempt) {
        const int result = engine.CheckServerVersion();
        if (result == UPD_OK) return true;
        if (result == UPD_NO_UPDATE) return false;
        platform::log::Warning(kWhere, "version check " + std::to_string(attempt) +
                                           " failed: " + engine.GetErrorText());
        WaitFor(kQuietRetryWait, pause);
    }
    return false;
}

WendrelUpdate::WendrelUpdate(CUpdateEngine& engine, IWendrelView& view,
                             const CommandLine& commandLine, PauseFunction pause)
    : engine_(engine), view_(view), commandLine_(commandLine), pause_(std::move(pause)) {}

// Quiet mode turns the engine's progress off and saves the caller's name; both modes then set the
// exe name, and all four rows start idle.
void WendrelUpdate::Init() {
    if (QuietMode()) {
        engine_.SetShowProgressFlag(false);
        engine_.SaveExeName(commandLine_.app);
    } else {
        engine_.SetShowProgressFlag(true);
    }
    engine_.SetExeName(commandLine_.app);
    for (int row = kRowGetInfo; row <= kRowFinish; ++row) view_.SetStepState(row, kStateIdle);
}

// A negative row marks no step, which is used when the failure belongs to no row. The box returns
// only once answered, so the worker thread waits for the user.
void WendrelUpdate::Fail(int row, const std::string& text) {
    if (row >= 0) view_.SetStepState(row, kStateFailed);
    platform::log::Error(kWhere, "update failed: " + text);
    view_.ShowBox(text, platform::ui::Icon::Error);
}

// UPD_SELFUPDATE returns true without the run-after program, because the prepared hand-over takes
// over. A run-after program that fails to start is only logged, and the result still counts as
// success.
bool WendrelUpdate::StartUpdate() {
    const int result = RunUpdate();
    if (result == UPD_OK) {
        if (!engine_.RunAfter().empty()) StartProgram(engine_.RunAfter(), "run-after");
        return true;
    }
    if (result == UPD_SELFUPDATE) return true;
    // The caller was asked to exit, or exited for the self-update: it must
    // not stay down because the update failed.
    if (callerClosed_ || ContinueMode()) RestartCaller();
    return false;
}

int WendrelUpdate::RunUpdate() {
    // The continue run marks the first two rows done and reads again the local config, the server
    // version and the file list, then installs. Only UPD_FAILED from ReadServerVersion counts as
    // an error here.
    if (ContinueMode()) {
        view_.SetStepState(kRowGetInfo, kStateDone);
        view_.SetStepState(kRowDownload, kStateDone);
        view_.SetStepState(kRowInstall, kStateRunning);
        if (!engine_.ReadLocalConfig() || engine_.ReadServerVersion() == UPD_FAILED ||
            !engine_.ReadFileList()) {
            // The engine's reason goes to the log, while the user sees a fixed text.
            const std::string reason = engine_.GetErrorText();
            if (!reason.empty()) platform::log::Error(kWhere, reason);
            Fail(kRowInstall, "获取更新信息失败。");
            return UPD_FAILED;
        }
        return Install();
    }

    view_.SetStepState(kRowGetInfo, kStateRunning);
    const int info = engine_.GetUpdateInfo();
    if (info == UPD_FAILED || info == UPD_CONFIG_ERROR) {
        Fail(kRowGetInfo, engine_.GetErrorText());
        return UPD_FAILED;
    }
    // No update shows the engine's text as information and returns UPD_OK, so StartUpdate still
    // looks for a run-after program.
    if (info == UPD_NO_UPDATE) {
        view_.ShowBox(engine_.GetErrorText(), platform::ui::Icon::Information);
        return UPD_OK;
    }
    if (info != UPD_OK) {
        Fail(kRowGetInfo, engine_.GetErrorText());
        return UPD_FAILED;
    }
    view_.SetCaption("升级 " + engine_.LocalVersion() + " 到 " + engine_.ServerVersion());
    view_.SetStepState(kRowGetInfo, kStateDone);
    view_.SetStepState(kRowDownload, kStateRunning);

    if (!engine_.DownloadFiles()) {
        Fail(kRowDownload, engine_.GetErrorText());
        return UPD_FAILED;
    }
    view_.SetStepState(kRowDownload, kStateDone);
    view_.SetStepState(kRowInstall, kStateRunning);

    // This runs only when a caller was named by pid or app name. The window is shown, the user
    // confirms, and the caller is asked to close. callerClosed_ is set whatever NotifyCaller
    // returned, so any later failure tries to restart the caller.
    if (commandLine_.pid != 0 || !commandLine_.app.empty()) {
        view_.ShowNormal();
        view_.ShowBox("升级文件下载完毕,点击确定暂时退出应用程序并完成更新.",
                      platform::ui::Icon::Information);
        NotifyCaller(commandLine_.hwnd, UPDN_CLOSEAPP);
        callerClosed_ = true;
        WaitFor(kCallerFirstWait, pause_);
        // The caller is tested before each wait, 52 times at most; if it still runs at the last
        // test, the run fails without marking a row, and RestartCaller then finds it running and
        // leaves it.
        for (int waits = 0; IsCallerRunning(); ++waits) {
            if (waits == kCallerWaits) {
                Fail(-1, "应用程序暂时无法退出,更新失败.");
                return UPD_FAILED;
            }
            WaitFor(kCallerWait, pause_);
        }
    }

    // Cleared first, so HandOver is empty unless this run prepares a self-update.
    handOver_.clear();
    // 1 means the updater itself must be replaced, 0 means it need not be, and any other value is
    // an error.
    const int self = engine_.CheckSelfUpdate();
    if (self == 1) {
        if (PrepareSelfUpdate()) return UPD_SELFUPDATE;
        Fail(kRowInstall, "运行自升级程序发生错误,可能是自升级程序不存在");
        return UPD_FAILED;
    }
    if (self != 0) {
        Fail(kRowInstall, engine_.GetErrorText());
        return UPD_FAILED;
    }
    return Install();
}

// The result of the pre-install program is ignored. The version is saved only after every file was
// installed, so a failed install leaves the saved version untouched.
int WendrelUpdate::Install() {
    RunPreInstall();
    if (!engine_.InstallFiles()) {
        Fail(kRowInstall, engine_.GetErrorText());
        return UPD_FAILED;
    }
    view_.SetStepState(kRowInstall, kStateDone);
    view_.SetStepState(kRowFinish, kStateRunning);
    if (!engine_.SaveLocalVersion()) {
        Fail(kRowFinish, engine_.GetErrorText());
        return UPD_FAILED;
    }
    view_.SetStepState(kRowFinish, kStateDone);
    platform::log::Info(kWhere, "updated to version " + engine_.ServerVersion());
    return UPD_OK;
}

bool WendrelUpdate::PrepareSelfUpdate() {
    // The self-updater must be a plain executable of the program folder (the
    // new one was verified and installed by CheckSelfUpdate).
    const auto program = engine_.ResolveSelfUpdater();
    if (!program) {
        platform::log::Error(
            kWhere, "no self-updater " + engine_.SelfUpdateName() + ": " + engine_.GetErrorText());
        return false;
    }
    // The argument vector is the self-updater, then the download folder's name, then this
    // program's own exe name.
    handOver_ = {*program, CUpdateEngine::kDownloadFolderName, engine_.OwnExeName()};
    return true;
}

void WendrelUpdate::RunPreInstall() {
    if (engine_.PreInstall().empty()) return;
    std::string name;
    // The wait needs the started file name; a program that did not start leaves nothing to wait
    // for.
    if (!StartProgram(engine_.PreInstall(), "pre-install", &name)) return;
    WaitFor(kPreInstallFirstWait, pause_);
    // The test goes by file name, so any process of that name also keeps the wait going, up to the
    // 61 waits.
    for (int waits = 0; waits < kPreInstallWaits && platform::process::IsProcessNameRunning(name);
         ++waits)
        WaitFor(kPreInstallWait, pause_);
}

// A pid is the exact test; without one, any process whose name matches the app name, case
// included, counts as the caller.
bool WendrelUpdate::IsCallerRunning() const {
    if (commandLine_.pid != 0) return platform::process::IsProcessAlive(commandLine_.pid);
    return platform::process::IsProcessNameRunning(commandLine_.app, /*caseSensitive=*/true);
}

void WendrelUpdate::RestartCaller() {
    // Falls back to the engine's exe name when no app was given. A name with a slash, or "." or
    // "..", is refused, so the program can only be a file directly in the program folder.
    const std::string name = !commandLine_.app.empty() ? commandLine_.app : engine_.ExeName();
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        platform::log::Warning(kWhere, "no caller to start again");
        return;
    }
    const bool running = commandLine_.pid != 0
                             ? platform::process::IsProcessAlive(commandLine_.pid)
                             : platform::process::IsProcessNameRunning(name, true);
    if (running) return;
    const std::filesystem::path folder = engine_.ProgramFolder();
    const std::filesystem::path program = folder / name;
    // Only a regular file with at least one execute bit is started; stat follows links, so a link
    // to such a file also passes.
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & 0111) == 0) {
        platform::log::Error(kWhere, "the caller " + program.string() + " cannot be started");
        return;
    }
    std::string why;
    if (!platform::process::StartDetached({program.string()}, folder, &why))
        platform::log::Error(kWhere, "the caller " + program.string() + " did not start: " + why);
    else
        platform::log::Info(kWhere, "started the caller " + program.string() + " again");
}

// The engine turns the configured text into an argument vector that starts detached in the program
// folder. startedName receives only the file name of the first argument, which is what
// RunPreInstall polls.
bool WendrelUpdate::StartProgram(const std::string& text, const char* what,
                                 std::string* startedName) {
    const auto program = engine_.ResolveProgram(text);
    if (!program) {
        platform::log::Error(kWhere, std::string("the ") + what +
                                         " program is not started: " + engine_.GetErrorText());
        return false;
    }
    std::string why;
    if (!platform::process::StartDetached(*program, engine_.ProgramFolder(), &why)) {
        platform::log::Error(kWhere, std::string("the ") + what + " program " + program->front() +
                                         " did not start: " + why);
        return false;
    }
    if (startedName) *startedName = std::filesystem::path(program->front()).filename().string();
    return true;
}

}  // namespace wendrel

// The update procedure of Wendrel's dialog, without the window: the quiet
// check, the full and the continue run, the notices to the caller, the waits
// for the caller and the pre-install program, and the programs started
// around the installation. The dialog (CWendrelDlg) runs it on a worker
// thread and shows what it reports through IWendrelView.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/messagebox.h"
#include "tools/updater/WendrelCmdLine.h"
#include "tools/updater/engine/UpdateEngine.h"

namespace wendrel {

// The message to the caller's window and its two notices.
inline constexpr uint32_t WM_UPDATE_NOTIFY = 2088;  // WM_USER + 1064
enum : int64_t { UPDN_FINISHED = 0, UPDN_CLOSEAPP = 1 };

// The longest wait for the caller's window to take a notice.
inline constexpr std::chrono::milliseconds kNotifyTimeout{30000};

// The caption of Wendrel's boxes.
inline constexpr char kCaption[] = "Wendrel";

// Step rows and their states.
enum StepRow { kRowGetInfo = 0, kRowDownload = 1, kRowInstall = 2, kRowFinish = 3 };
enum StepState { kStateIdle = 0, kStateRunning = 1, kStateDone = 2, kStateFailed = 3 };

// What the procedure shows. Calls come on the procedure's thread.
class IWendrelView {
public:
    virtual ~IWendrelView() = default;
    virtual void SetStepState(int row, int state) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // Quiet mode: the hidden window is shown once the download is complete.
    virtual void ShowNormal() = 0;
    // A box with an OK button and the program's name as caption; returns
    // once it was answered.
    virtual void ShowBox(const std::string& text, platform::ui::Icon icon) = 0;
};

// Moves time on for the waits: the program sleeps, tests advance a fake clock.
using PauseFunction = std::function<void(std::chrono::milliseconds)>;
void RealPause(std::chrono::milliseconds step);

// Waits `duration` on platform::clock, in steps of `pause`.
void WaitFor(std::chrono::milliseconds duration, const PauseFunction& pause);

// Sends WM_UPDATE_NOTIFY with `code` to the caller's window `hwnd` (nothing
// for 0) and waits for its answer at most kNotifyTimeout. False when it was
// not delivered or not answered: logged, unless it is the end notice and the
// caller's window is gone (it closed for the upgrade).
bool NotifyCaller(long hwnd, int64_t code);

// The check of the quiet mode, before any window: up to six tries of the
// server's version, 2000 ms apart (also after the sixth failure). True when
// a newer version exists; a server that cannot be reached means no update.
bool QuietUpdateCheck(const PauseFunction& pause = RealPause);

class WendrelUpdate {
public:
    WendrelUpdate(CUpdateEngine& engine, IWendrelView& view, const CommandLine& commandLine,
                  PauseFunction pause = RealPause);

    // The engine's part of the dialog's start: the quiet mode stores the
    // caller's name in Update.xml and hides the progress; all rows idle.
    void Init();

    // RunUpdate, then the run-after program after success. True when the
    // dialog ends with OK (success, no update, self-update prepared). A
    // failure after the caller was asked to exit starts the caller again.
    bool StartUpdate();
    int RunUpdate();
    bool PrepareSelfUpdate();
    void RunPreInstall();
    bool IsCallerRunning() const;

    // The self-updater's argument vector once a self-update is prepared.
    const std::vector<std::string>& HandOver() const { return handOver_; }
    bool QuietMode() const { return commandLine_.mode == Mode::Quiet; }
    bool ContinueMode() const { return commandLine_.mode == Mode::Continue; }
    const CommandLine& Command() const { return commandLine_; }
    // True once UPDN_CLOSEAPP was sent.
    bool CallerClosed() const { return callerClosed_; }

    // Starts the caller again (after a failure once it was asked to exit, or
    // when the hand-over cannot start): its plain executable in the program
    // folder, without arguments, unless it runs.
    void RestartCaller();

private:
    void Fail(int row, const std::string& text);
    int Install();
    bool StartProgram(const std::string& text, const char* what,
                      std::string* startedName = nullptr);

    CUpdateEngine& engine_;
    IWendrelView& view_;
    CommandLine commandLine_;
    PauseFunction pause_;
    std::vector<std::string> handOver_;
    bool callerClosed_ = false;
};

}  // namespace wendrel

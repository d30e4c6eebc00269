// The upgrade component of Fennimar's main window (auAutoUpgrader1).
//
// Check: GET the update server's information file (the format of the local
// "AutoUpdate.inf") and compare its version with the local one as numbers.
// Upgrade: hand over to the suite's updater Wendrel in its quiet mode. Wendrel
// is started from the program folder with the one argument
// "app=Fennimar;hwnd=N;pid=P" (N: the main window's message endpoint) and
// tells the window, by WM_UPDATE_NOTIFY, either to end (UPDN_CLOSEAPP: it then
// installs and starts "Fennimar /afterupgrade") or that it has finished
// without an upgrade (UPDN_FINISHED). Fennimar itself only reads a version
// number and starts its own Wendrel, which checks each downloaded file.
//
// The outcomes reach the owner through the events below, on the thread that
// called CheckUpdate, HandleNotify or UpdaterEnded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/http/http.h"

namespace startup {

inline constexpr uint32_t WM_UPDATE_NOTIFY = 2088;
inline constexpr int64_t UPDN_FINISHED = 0;
inline constexpr int64_t UPDN_CLOSEAPP = 1;

// The information file's path on the update server.
inline constexpr char kInfoFilePath[] = "/download/Fennimar/AutoUpdate.inf";
// The information file is a few lines of text; a reply with a longer body
// fails the check.
inline constexpr int64_t kInfoFileCap = 64 * 1024;
// Longest the check may take as a whole, on the suite's clock: a server that
// trickles its reply in more slowly is taken as out of reach, and the start
// goes on.
inline constexpr long kCheckDeadlineMs = 60000;
// The updater's file name in the program folder.
inline constexpr char kUpdaterName[] = "Wendrel";

// Fennimar's setting (in Globle::kSettingsKey) with the update server's
// address, e.g. "http://update.example.cn"; without it there is no check.
inline constexpr char kUpdateServerValue[] = "UpdateServer";
// The setting's value, trimmed; empty when it is missing.
std::string ReadUpdateServer();

// The information file's URL on `server` (an address such as
// "http://host:port" or "http://host:port/"); empty for an empty server.
std::string InfoFileUrl(const std::string& server);

class AutoUpgrader {
public:
    AutoUpgrader();
    ~AutoUpgrader();
    AutoUpgrader(const AutoUpgrader&) = delete;
    AutoUpgrader& operator=(const AutoUpgrader&) = delete;

    // Settings.
    std::string InfoFileURL;
    std::string VersionNumber;                    // the local version
    std::string RestartParams = "/afterupgrade";  // the switch Wendrel restarts with
    std::string AppName = "Fennimar";             // "app=" of the hand-over
    std::string WindowName;                       // "hwnd=": the window's endpoint name
    platform::http::Options& HttpOptions() { return client_.options(); }

    // Events. OnLostFile: a file of the upgrade is missing (the updater
    // itself); clearing `continueUpgrade` stops the upgrade. OnHostUnreachable:
    // no connection, or a check that did not end within kCheckDeadlineMs.
    std::function<void()> OnLaterUpgrade;
    std::function<void()> OnAborted;
    std::function<void(const std::string& url, bool& continueUpgrade, int error)> OnLostFile;
    std::function<void()> OnConnLost;
    std::function<void()> OnNoInfoFile;
    std::function<void(const std::string& url, const std::string& host)> OnHostUnreachable;
    // The updater asks the program to end now (UPDN_CLOSEAPP).
    std::function<void()> OnCloseApp;
    // The updater has finished without an upgrade (UPDN_FINISHED first, or it
    // ended without a word).
    std::function<void()> OnFinished;

    // wait = true: asks the server (the event loop keeps running through
    // Client::Send); true when it offers a newer version. Failures fire their
    // event and give false. wait = false: starts the hand-over; true when the
    // updater runs, false after OnLostFile.
    bool CheckUpdate(bool wait);

    // The server's version of the last check (empty when none was read).
    const std::string& ServerVersion() const { return serverVersion_; }

    // The running updater: its process id and a descriptor that becomes
    // readable when it ends (-1 when none runs).
    pid_t UpdaterPid() const { return pid_; }
    int UpdaterFd() const { return pidFd_; }

    // A WM_UPDATE_NOTIFY's wParam has arrived at the window.
    void HandleNotify(int64_t wParam);
    // The updater's descriptor became readable: collects the ended process.
    void UpdaterEnded();
    // Stops the check under way (it fails as a lost connection).
    void Abort() { client_.Abort(); }

private:
    bool Check();
    bool StartUpdater();
    void Settle();

    platform::http::Client client_;
    std::string serverVersion_;
    pid_t pid_ = -1;
    int pidFd_ = -1;
    bool settled_ = true;
};

}  // namespace startup

// The start-up decision: does Fennimar run online (the invoicing server's
// start page) or offline (the local login page), or not at all.
//
// The program decides with the start-up window (LogoStartupDecider): the
// upgrade check or the after-upgrade work, the server probe and the network
// test.
#pragma once

#include <QPointer>
#include <QStringList>
#include <functional>

class TfrmMain;
class Tfrmlogo;

enum class StartupDecision { Online, Offline, Quit };

class StartupDecider {
public:
    virtual ~StartupDecider() = default;
    // Decides; the user interface keeps running meanwhile (a nested event
    // loop). Quit means the program must end without showing its main window.
    virtual StartupDecision decide() = 0;
    // Ends a running decide() with Quit (also when called before it).
    virtual void cancel() = 0;
};

// True when the first argument after the program name is exactly
// "/afterupgrade" (the upgrade component's restart).
bool IsAfterUpgradeSwitch(const QStringList& arguments);

// The start-up window decides: Rejected ("退出") is Quit; Accepted is Offline
// when the window set OfflineMode, else Online.
//
// With `autoAnswer` (FENNIMAR_AUTOANSWER_BOXES=1) an outcome that shows
// buttons is answered at once with its default button: "确定" for the offline
// notice (the program runs offline), "退出" for the no-network notice (the
// program ends); the window's text and the button go to standard error.
//
// The main window's browser engine is started first, before the start-up
// window is made (its start would hold up that window's event loop).
class LogoStartupDecider : public StartupDecider {
public:
    // The upgrade check is the main window's CheckForUpgrade unless
    // `checkForUpgrade` is set.
    LogoStartupDecider(TfrmMain& mainWindow, bool afterUpgrade, bool autoAnswer);
    ~LogoStartupDecider() override;

    std::function<int()> checkForUpgrade;

    StartupDecision decide() override;
    void cancel() override;

private:
    TfrmMain& main_;
    bool afterUpgrade_;
    bool autoAnswer_;
    bool cancelled_ = false;
    QPointer<Tfrmlogo> logo_;
};

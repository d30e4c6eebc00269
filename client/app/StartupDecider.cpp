#include "client/app/StartupDecider.h"

#include "client/app/AppPlatform.h"
#include "client/app/Logo.h"
#include "client/app/webBrowerMain.h"
#include "client/session/Printparams.h"
#include "client/startup/ServerProbe.h"

bool IsAfterUpgradeSwitch(const QStringList& arguments) {
    return arguments.size() > 1 && arguments.at(1) == QLatin1String("/afterupgrade");
}

LogoStartupDecider::LogoStartupDecider(TfrmMain& mainWindow, bool afterUpgrade, bool autoAnswer)
    : main_(mainWindow), afterUpgrade_(afterUpgrade), autoAnswer_(autoAnswer) {}

LogoStartupDecider::~LogoStartupDecider() = default;

StartupDecision LogoStartupDecider::decide() {
    if (cancelled_) return StartupDecision::Quit;
    Tfrmlogo::Services services;
    services.checkForUpgrade =
        checkForUpgrade ? checkForUpgrade : [this] { return main_.CheckForUpgrade(); };
    services.registerComServer = &TfrmMain::RegisterComServer;
    services.probeServers = [this] { return main_.ProbeServers(); };
    services.probe = &main_.Probe;
    services.programFolder = AppProgramFolder();
    services.databasePath = Printparams::LocalDatabasePath.str();
    services.networkTestPage = startup::ReadNetworkTestPage();
    services.autoAnswer = autoAnswer_;

    // The browser engine's start holds the event loop for a second or more
    // (longer on a busy machine): it goes before the start-up window, whose
    // dots must keep moving, and the warm-up page then loads while the window
    // waits for its first step.
    main_.StartBrowser();
    if (cancelled_) return StartupDecision::Quit;

    Tfrmlogo logo(afterUpgrade_, std::move(services));
    logo_ = &logo;
    const int result = logo.exec();
    logo_ = nullptr;
    if (cancelled_ || result != QDialog::Accepted) return StartupDecision::Quit;
    main_.OfflineMode = logo.OfflineMode();
    return logo.OfflineMode() ? StartupDecision::Offline : StartupDecision::Online;
}

void LogoStartupDecider::cancel() {
    cancelled_ = true;
    main_.Probe.client().Abort();
    if (logo_) logo_->reject();
}

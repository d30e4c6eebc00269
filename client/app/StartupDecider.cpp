#include "client/app/StartupDecider.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "client/app/AppPlatform.h"
#include "client/app/Logo.h"
#include "client/app/webBrowerMain.h"
#include "client/session/Printparams.h"
#include "client/startup/ServerProbe.h"
#include "platform/clock/clock.h"

bool IsAfterUpgradeSwitch(const QStringList& arguments) {
    return arguments.size() > 1 && arguments.at(1) == QLatin1String("/afterupgrade");
}

ProbeStartupDecider::ProbeStartupDecider(std::string homePage, std::chrono::milliseconds timeout,
                                         QObject* parent)
    : QObject(parent), homePage_(std::move(homePage)), timeout_(timeout) {}

ProbeStartupDecider::~ProbeStartupDecider() {
    if (reply_) reply_->abort();
}

StartupDecision ProbeStartupDecider::decide() {
    if (cancelled_) return StartupDecision::Quit;
    const QUrl url(QString::fromStdString(homePage_), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (homePage_.empty() || !url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return StartupDecision::Offline;
    }

    if (!network_) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(timeout_.count()));
    // The page is not needed, only whether the server answers.
    reply_ = network_->get(request);

    QEventLoop loop;
    loop_ = &loop;
    connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A guard in case the transfer time-out does not cover a stalled
    // connection attempt, measured on the suite's clock; the tick only looks
    // at it.
    const platform::clock::Deadline guard(timeout_ + std::chrono::seconds(1));
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [this, &guard] {
        if (guard.Expired() && reply_) reply_->abort();
    });
    tick.start(std::chrono::milliseconds(50));
    if (!reply_->isFinished()) loop.exec();
    loop_ = nullptr;

    StartupDecision decision = StartupDecision::Offline;
    if (cancelled_) {
        decision = StartupDecision::Quit;
    } else if (reply_ && reply_->error() == QNetworkReply::NoError) {
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 200 && status < 300) decision = StartupDecision::Online;
    }
    if (reply_) reply_->deleteLater();
    return decision;
}

void ProbeStartupDecider::cancel() {
    cancelled_ = true;
    if (reply_) reply_->abort();
    if (loop_) loop_->quit();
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

// The start-up decision: does Fennimar run online (the invoicing server's
// start page) or offline (the local login page), or not at all.
//
// For now the rule is the smallest honest one: the stored start page address
// answers an HTTP GET within a few seconds (online) or not (offline); an empty
// address is offline. The start-up window with the upgrade check and the
// server probe takes this place later, behind the same interface.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <string>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;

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

// Online when `homePage` answers a GET with a success status (2xx, after
// redirects) within `timeout`; offline otherwise. The request runs on Qt's
// network thread; decide() waits in a nested event loop.
class ProbeStartupDecider : public QObject, public StartupDecider {
    Q_OBJECT
public:
    explicit ProbeStartupDecider(std::string homePage,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                 QObject* parent = nullptr);
    ~ProbeStartupDecider() override;

    StartupDecision decide() override;
    void cancel() override;

private:
    std::string homePage_;
    std::chrono::milliseconds timeout_;
    bool cancelled_ = false;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QEventLoop* loop_ = nullptr;
};

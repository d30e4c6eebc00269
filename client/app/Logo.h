// The start-up window (unit Logo): a small frameless window shown modally
// after the main window is created. Driven by three timers it runs, once,
// either the after-upgrade work (registering the print control again and
// importing the new dictionary) or the upgrade check, then probes the
// invoicing server and ends with one of three outcomes:
//   online      a server answered: the window closes with OK;
//   offline     no server, but the internet answers: "确定" (default) or "退出";
//   no network  nothing answers: only "退出".
// The window ends with Accepted (OK) or Rejected (退出); OfflineMode() tells
// whether the program is to run offline.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/http/http.h"

class QLabel;
class QPushButton;

namespace startup {
class ServerProbe;
}

// The timers' periods and the waits of the window (tests shorten them).
struct LogoTimings {
    std::chrono::milliseconds dots{500};
    std::chrono::milliseconds steps{2000};
    std::chrono::milliseconds watchdog{4000};
    // Longest probe, measured on the suite's clock from the probe's start.
    std::chrono::milliseconds probeLimit{120000};
    long networkTestTimeoutMs = 5000;
};

// What the window calls out to.
struct LogoServices {
    // Non-zero when an update was found and is being installed.
    std::function<int()> checkForUpgrade;
    // Registers a library (its path); false when that failed.
    std::function<bool(const std::string& libraryPath)> registerComServer;
    // The server probe; true when a server answered.
    std::function<bool()> probeServers;
    // The probe whose request the watchdog cuts (may be null: no watchdog).
    startup::ServerProbe* probe = nullptr;
    std::filesystem::path programFolder;
    std::string databasePath;
    // The network test's page; empty: no test page is set (see Logo.cpp).
    std::string networkTestPage;
    // Press the default button of an outcome at once (unattended runs).
    bool autoAnswer = false;
};

class Tfrmlogo : public QDialog {
    Q_OBJECT
public:
    // Timer ids, as the step machine knows them.
    static constexpr int IDT_LOGO_DOTS = 1;
    static constexpr int IDT_LOGO_STEPS = 2;
    static constexpr int IDT_LOGO_WATCHDOG = 3;

    using Timings = LogoTimings;
    using Services = LogoServices;

    Tfrmlogo(bool afterUpgrade, Services services, Timings timings = {}, QWidget* parent = nullptr);
    ~Tfrmlogo() override;

    // The upgrade's events end the window with OK through this.
    void ClickOk();

    bool AfterUpgrade() const { return afterUpgrade_; }
    // Set by the offline and no-network outcomes.
    bool OfflineMode() const { return offlineMode_; }

    // The step machine: one tick of a timer.
    void RunStartupStep(int timerId);
    // The dictionary import (after an upgrade); a database error shows the
    // program's error box after the rollback. False when nothing was imported.
    bool ImportDictionary();

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    // The window's own HTTP client: the network test.
    platform::http::Client IdHTTP1;

    bool DotsRunning() const { return dots_.isActive(); }
    bool WatchdogRunning() const { return watchdog_.isActive(); }

public slots:
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void RunSteps();
    void Probe();
    void ShowOutcome(bool withOk);

    bool afterUpgrade_;
    Services services_;
    Timings timings_;
    bool offlineMode_ = false;
    QTimer dots_;
    QTimer steps_;
    QTimer watchdog_;
    // The pen and brush left by the last painting.
    QColor penColor_;
    QColor brushColor_;
    bool dragging_ = false;
    QPoint dragOffset_;
};

// The start-up window while it exists (null otherwise).
extern Tfrmlogo* frmlogo;

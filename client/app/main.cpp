// Fennimar's entry point: one instance per user, the user category on the
// first start, the main window, then the start-up decision.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "client/app/AppPlatform.h"
#include "client/app/Logo.h"
#include "client/app/Serviceipset.h"
#include "client/app/StartupDecider.h"
#include "client/app/webBrowerMain.h"
#include "client/session/Globle.h"
#include "platform/browser/engine_start.h"
#include "platform/browser/webview.h"
#include "platform/http/http_qt.h"
#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/qt_modal.h"
#include "platform/ui/qt_notices.h"
#include "platform/ui/qt_program.h"
#include "platform/ui/qt_translations.h"

namespace {

bool EnvFlag(const char* name) {
    const char* v = std::getenv(name);
    return v && std::string(v) == "1";
}

// FENNIMAR_TRACE=1 (tests): each finished page load, each text of the start-up
// window's status line and each text of the time panel are written to
// standard error.
void TraceLoads(TfrmMain& w) {
    QObject::connect(&w, &TfrmMain::pageLoaded, &w, [&w](bool ok) {
        std::fprintf(stderr, "Fennimar loaded: ok=%d url=%s caption=%s title=%s\n", ok ? 1 : 0,
                     w.CppWebBrowser1->url().toString().toUtf8().constData(),
                     w.windowTitle().toUtf8().constData(),
                     w.CppWebBrowser1->title().toUtf8().constData());
        std::fflush(stderr);
    });
    // The texts are looked at on every pass of the event loop while the
    // start-up window is up (its steps keep the loop running while they wait
    // on the network), a few times a second afterwards.
    auto* watch = new QTimer(&w);
    auto lastStep = std::make_shared<QString>();
    auto lastTime = std::make_shared<QString>();
    QObject::connect(watch, &QTimer::timeout, &w, [&w, watch, lastStep, lastTime] {
        if (frmlogo && frmlogo->Label1->text() != *lastStep) {
            *lastStep = frmlogo->Label1->text();
            std::fprintf(stderr, "Fennimar start-up: %s\n", lastStep->toUtf8().constData());
            std::fflush(stderr);
        }
        if (const QString time = w.StatusText(TfrmMain::kTimePanel); time != *lastTime) {
            *lastTime = time;
            std::fprintf(stderr, "Fennimar panel %d: %s\n", TfrmMain::kTimePanel,
                         time.toUtf8().constData());
            std::fflush(stderr);
        }
        const int interval = frmlogo ? 0 : 100;
        if (watch->interval() != interval) watch->setInterval(interval);
    });
    watch->start(0);
}

int Run(QApplication& app) {
    // One instance per user.
    auto instance = platform::process::SingleInstanceLock::TryAcquire("Fennimar");
    if (!instance) {
        AppShowBox({.text = "当前已经有一个Fennimar在运行中.",
                    .caption = "提醒",
                    .icon = platform::ui::Icon::Warning,
                    .systemModal = true});
        return 0;
    }

    // "/afterupgrade": the upgrade component restarted the program; the
    // start-up step runs the after-upgrade work in place of the upgrade check.
    const bool afterUpgrade = IsAfterUpgradeSwitch(app.arguments());

    // The user category, asked once.
    if (Globle::ReadUserCategory() == "-1") {
        TfrmServiceIPSet dialog;
        frmServiceIPSet = &dialog;
        const int answer = dialog.exec();
        frmServiceIPSet = nullptr;
        if (answer != QDialog::Accepted) return 0;
    }

    // The browser engine starts with the decision, before the start-up
    // window shows (LogoStartupDecider), and its warm-up page loads while
    // that window waits for its first step.
    TfrmMain mainWindow(nullptr, TfrmMain::BrowserStart::OnRequest);
    QObject::connect(&mainWindow, &TfrmMain::closed, &app, &QCoreApplication::quit);
    if (EnvFlag("FENNIMAR_TRACE")) TraceLoads(mainWindow);

    // The start-up window: upgrade check (or the after-upgrade work), server
    // probe, network test. FENNIMAR_AUTOANSWER_BOXES=1 answers its notices
    // with their default button, as it does the message boxes.
    LogoStartupDecider decider(mainWindow, afterUpgrade, platform::ui::AutoAnswerBoxes());
    const StartupDecision decision = decider.decide();
    if (decision == StartupDecision::Quit) return 0;
    mainWindow.OfflineMode = decision == StartupDecision::Offline;

    // Maximised; the size also holds where no window manager maximises.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        mainWindow.resize(screen->availableGeometry().size());
    }
    mainWindow.showMaximized();
    return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    platform::ui::QuietQtNotices();
    platform::browser::RegisterSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    platform::ui::UseChineseDates();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fennimar"));
    app.setQuitOnLastWindowClosed(false);
    platform::log::OpenProgramLog("Fennimar");
    platform::ui::InstallQtChineseTexts();
    // A minimised modal window comes back when a window it blocks is activated.
    platform::ui::KeepModalWindowsReachable();
    // Requests to the servers run off this thread while the windows keep painting.
    platform::http::InstallAntiFreeze();

    // FENNIMAR_AUTOANSWER_BOXES=1 (tests): message boxes are written to standard
    // error and answered with their default button instead of waiting for a person.
    platform::ui::ProgramBoxes boxes;

    // As root the browser engine would end the program with no window: the
    // user is told why instead.
    if (platform::browser::RefusesToStart()) {
        platform::log::Error("Fennimar", "run as root with the browser engine's sandbox on");
        AppShowBox({.text = platform::browser::RefusalText("Fennimar"),
                    .caption = "Fennimar",
                    .icon = platform::ui::Icon::Error});
        return 1;
    }
    try {
        return Run(app);
    } catch (const std::exception& e) {
        AppShowBox({.text = e.what(), .caption = "Fennimar", .icon = platform::ui::Icon::Error});
    } catch (...) {
        AppShowBox({.text = "", .caption = "Fennimar", .icon = platform::ui::Icon::Error});
    }
    return 1;
}

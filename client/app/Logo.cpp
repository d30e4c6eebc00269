/*
 * Shows the start-up window and runs its one-time start sequence from timers. The constructor lays
 * out the labels and hidden buttons, then starts three timers that all enter RunStartupStep: dots
 * cycles Label2, steps fires once and runs RunSteps, and the watchdog polls the server probe.
 * RunSteps does the after-upgrade work or the upgrade check. Probe then either accepts at once
 * when a server answers, or runs a network test and shows an offline or no-network outcome through
 * ShowOutcome. Each call that may run the event loop is followed by a QPointer check, so a window
 * destroyed meanwhile is never touched.
 */
#include "client/app/Logo.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <cstdio>

#include "client/app/AppPlatform.h"
#include "client/commands/ComServer.h"
#include "client/session/OfflineBoxes.h"
#include "client/startup/DictionaryImport.h"
#include "client/startup/ServerProbe.h"
#include "platform/log/log.h"

// Set by the constructor. The destructor clears it only while it still points at that window, so
// deleting an older window leaves a newer window's pointer in place.
Tfrmlogo* frmlogo = nullptr;

namespace {

constexpr char kWhere[] = "Tfrmlogo";
constexpr int kWidth = 498;
// Fixed window size in pixels; paintEvent's margins derive from the height.
constexpr int kHeight = 302;

// All labels share one look: bold italic dark green text on a transparent background, so the frame
// painted by paintEvent shows behind them.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* family, int px, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(px);
    font.setBold(true);
    font.setItalic(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
    label->setPalette(palette);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

Tfrmlogo::Tfrmlogo(bool afterUpgrade, Services services, Timings timings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      afterUpgrade_(afterUpgrade),
      services_(std::move(services)),
      timings_(timings) {
    frmlogo = this;
    setObjectName(QStringLiteral("frmlogo"));
    setWindowTitle(QStringLiteral("Fennimar"));
    setFixedSize(kWidth, kHeight);
    QFont font(Text("宋体"));
    font.setPixelSize(12);
    setFont(font);
    penColor_ = Qt::black;
    brushColor_ = palette().color(QPalette::Window);

    // Label3 sits 5 pixels below Label2. ShowOutcome hides Label2, so in the offline outcome
    // Label3's line takes its place.
    Label1 = MakeLabel(this, "Label1", "宋体", 19, "欢迎使用Fennimar, 正在初始化");
    Label1->setGeometry(40, 110, 418, 30);
    Label1->setAlignment(Qt::AlignCenter);
    Label2 = MakeLabel(this, "Label2", "楷体_GB2312", 19, "...");
    Label2->setGeometry(40, 145, 418, 30);
    Label2->setAlignment(Qt::AlignCenter);
    Label3 = MakeLabel(this, "Label3", "宋体", 16, "");
    Label3->setGeometry(40, 150, 418, 30);
    Label3->setAlignment(Qt::AlignCenter);
    Label3->hide();

    btnOk = new QPushButton(Text("确定"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(150, 220, 80, 28);
    btnOk->setDefault(true);
    btnOk->hide();
    // accept and reject both pass through the overridden done, which stops the timers.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    btnCancel = new QPushButton(Text("退出"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(268, 220, 80, 28);
    btnCancel->hide();
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Centred on the primary screen's free area; without a screen the window keeps its default
    // place.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The start-up timeout applies to every request of IdHTTP1 until Probe overrides the timeouts
    // for the network test.
    startup::ApplyClientSettings(IdHTTP1.options(), startup::kStartupClientTimeoutMs);

    dots_.setInterval(timings_.dots);
    // Each timer only passes its id to RunStartupStep, so the step machine can also be driven by
    // calling RunStartupStep directly.
    connect(&dots_, &QTimer::timeout, this, [this] { RunStartupStep(IDT_LOGO_DOTS); });
    steps_.setInterval(timings_.steps);
    // The step is what every start waits for: not a coarse timer's up to 5%
    // more.
    steps_.setTimerType(Qt::PreciseTimer);
    connect(&steps_, &QTimer::timeout, this, [this] { RunStartupStep(IDT_LOGO_STEPS); });
    watchdog_.setInterval(timings_.watchdog);
    connect(&watchdog_, &QTimer::timeout, this, [this] { RunStartupStep(IDT_LOGO_WATCHDOG); });
    // With the default timings the dots move every 500 ms, the single step runs after 2000 ms, and
    // the watchdog checks every 4000 ms.
    dots_.start();
    steps_.start();
    watchdog_.start();
}

Tfrmlogo::~Tfrmlogo() {
    if (frmlogo == this) frmlogo = nullptr;
}

void Tfrmlogo::ClickOk() { btnOk->click(); }

void Tfrmlogo::done(int result) {
    // Closing ends the dots and the watchdog; the step timer has ended itself.
    dots_.stop();
    watchdog_.stop();
    QDialog::done(result);
}

void Tfrmlogo::RunStartupStep(int timerId) {
    switch (timerId) {
        case IDT_LOGO_DOTS: {
            // Cycles "..." → "." → ".." → "..." on each tick; any other text is left unchanged.
            const QString dots = Label2->text();
            if (dots == QLatin1String("..."))
                Label2->setText(QStringLiteral("."));
            else if (dots == QLatin1String(".."))
                Label2->setText(QStringLiteral("..."));
            else if (dots == QLatin1String("."))
                Label2->setText(QStringLiteral(".."));
            break;
        }
        case IDT_LOGO_STEPS:
            // Once only, even when a request below keeps the event loop running.
            steps_.stop();
            RunSteps();
            break;
        case IDT_LOGO_WATCHDOG:
            // Before a probe has begun, the watchdog ends at once.
            if (!services_.probe || services_.probe->WatchdogExpired(timings_.probeLimit))
                watchdog_.stop();
            break;
        default:
            break;
    }
}

void Tfrmlogo::RunSteps() {
    // self turns null if the window is destroyed while a service call or message box runs the
    // event loop. Every step after such a call checks it before touching a member.
    QPointer<Tfrmlogo> self(this);
    if (afterUpgrade_) {
        Label1->setText(Text("正在注册控件"));
        const std::string library =
            (services_.programFolder / std::string(kPrintControlLibrary)).string();
        // A missing registration service counts as a failure. The failure is logged and shown, and
        // the dictionary import still follows.
        if (!services_.registerComServer || !services_.registerComServer(library)) {
            platform::log::Error(kWhere, "registering " + library + " after the upgrade failed");
            AppShowBox({.text = "Pellarin.DLL注册失败！", .caption = "错误"});
            if (!self) return;
        }
        ImportDictionary();
        if (!self) return;
    } else {
        // With no upgrade checker the result is zero, the same as no update found.
        const int found = services_.checkForUpgrade ? services_.checkForUpgrade() : 0;
        if (!self) return;
        if (found != 0) {
            // The upgrade's own events decide what follows.
            Label1->setText(Text("有可用更新，开始更新文件"));
            // Returning here leaves the dots and the watchdog running and starts no probe; ClickOk
            // is how this path ends the window.
            return;
        }
        Label1->setText(Text("暂无更新，进入Fennimar"));
    }
    Probe();
}

bool Tfrmlogo::ImportDictionary() {
    // Imports the dictionary file from the program folder into the local database. Only a database
    // error that carries an error shows a box, and the result is true only for Status::Imported.
    const auto result = startup::ImportDictionary(
        services_.programFolder / startup::kDictionaryFile, services_.databasePath);
    using Status = startup::ImportResult::Status;
    if (result.status == Status::DatabaseError && result.error) {
        // Rolled back already; the file stays marked for the next start.
        offline::ShowErrorBox(*result.error);
    }
    return result.status == Status::Imported;
}

void Tfrmlogo::Probe() {
    QPointer<Tfrmlogo> self(this);
    // A missing probe service counts as no answer.
    const bool answered = services_.probeServers && services_.probeServers();
    if (!self) return;
    if (answered) {
        Label1->setText(Text("Fennimar服务器网络测试正常，进入在线开票系统"));
        // btnOk is still hidden here, but click() emits clicked on a hidden enabled button, so the
        // window is accepted and done stops the timers.
        ClickOk();
        return;
    }

    // The network test. Without a test page set there is nothing to tell the
    // internet by: the start goes on offline, where the user still chooses.
    bool internet = true;
    if (!services_.networkTestPage.empty()) {
        // These timeouts stay on IdHTTP1 after the test; the deadline caps the whole request.
        IdHTTP1.options().connectTimeoutMs = timings_.networkTestTimeoutMs;
        IdHTTP1.options().readTimeoutMs = timings_.networkTestTimeoutMs;
        IdHTTP1.options().deadlineMs = startup::kNetworkTestDeadlineMs;
        try {
            const auto response = IdHTTP1.Send(startup::StartupGet(services_.networkTestPage));
            // Only a response that startup::Answers accepts counts as internet. Otherwise the log
            // gives the status when the request completed, or its error when it did not.
            internet = startup::Answers(response);
            if (!internet)
                platform::log::Info(
                    kWhere, "the network test page does not answer: " +
                                (response.Completed() ? "status " + std::to_string(response.status)
                                                      : response.error));
        } catch (const std::exception& e) {
            platform::log::Warning(kWhere, std::string("the network test fails: ") + e.what());
            // A thrown error is treated like a page that does not answer, which leads to the
            // no-network outcome.
            internet = false;
        }
        if (!self) return;
    } else {
        platform::log::Info(kWhere, "no network test page is set; the start goes on offline");
    }

    // Set for both remaining outcomes. In the no-network outcome only "退出" is offered, and it
    // rejects the window.
    offlineMode_ = true;
    if (internet) {
        Label1->setText(Text("温馨提示：您已进入离线开票系统！"));
        Label3->setText(Text("在线系统部分功能将不能使用"));
        Label3->show();
    } else {
        Label1->setText(Text("您的网络没有连接，请连接后重新登录！"));
    }
    ShowOutcome(internet);
}

// Shows "退出" always and "确定" only when withOk. Stopping the dots and hiding Label2 freezes the
// progress line.
void Tfrmlogo::ShowOutcome(bool withOk) {
    btnCancel->show();
    if (withOk) btnOk->show();
    dots_.stop();
    Label2->hide();
    if (services_.autoAnswer) {
        // Unattended: the default button ("确定" when shown, else "退出").
        QTimer::singleShot(0, this, [this] {
            QPushButton* button = btnOk->isVisible() ? btnOk : btnCancel;
            std::fprintf(stderr, "[Fennimar] %s %s -> %s\n", Label1->text().toUtf8().constData(),
                         Label3->isVisible() ? Label3->text().toUtf8().constData() : "",
                         button->text().toUtf8().constData());
            std::fflush(stderr);
            button->click();
        });
    }
}

void Tfrmlogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // With the fixed 302-pixel height, m is 20. The light-blue rounded rect then spans
    // (17,17)-(481,285) and the grey frame spans (20,20)-(478,282).
    const int m = h / 15;
    painter.setPen(QPen(penColor_, 1));
    painter.setBrush(brushColor_);
    // The outer border uses the colours left by the previous paint: black on the window colour the
    // first time, then grey on light blue.
    painter.drawRect(0, 0, w - 1, h - 1);

    const QColor fill(193, 224, 242);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(fill);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawRoundedRect(QRect(QPoint(m - 3, m - 3), QPoint(w - m + 3, h - m + 3)), 4, 4);
    const QColor frame(166, 182, 193);
    painter.setPen(QPen(frame, 3));
    painter.drawRoundedRect(QRect(QPoint(m, m), QPoint(w - m, h - m)), 4, 4);
    penColor_ = frame;
    brushColor_ = fill;
}

void Tfrmlogo::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
    dragging_ = true;
    // Remembers where inside the window the press landed, so moving the window keeps that point
    // under the cursor.
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void Tfrmlogo::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QDialog::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - dragOffset_);
}

void Tfrmlogo::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return QDialog::mouseReleaseEvent(event);
    dragging_ = false;
    // Dropped at its new place, no longer above every other window.
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // Changing a window flag hides a shown widget in Qt, so it must be shown again; processEvents
    // applies this before the handler returns.
    show();
    QCoreApplication::processEvents();
}

void Tfrmlogo::keyPressEvent(QKeyEvent* event) {
    // Escape does not end the start: only the buttons do.
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

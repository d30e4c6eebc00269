/*
 * Hosts the program's main window: a browser view over a seven-panel status bar, with the time
 * synchronisation, the USB notices and the upgrade check. The constructor builds the status bar,
 * registers the print control, arms the first time request and opens the endpoint the updater
 * sends notices to. The browser is made then, or later by StartBrowser, whose warm-up load is kept
 * out of the window's own load handling. The first show (FormShow) creates the page handler,
 * configures the browser with the trusted server and the offline flag, and opens either the
 * server's start page or the local offline login. The time exchange runs on two timers and one UDP
 * socket and ends on the first handled reply, a socket error or a failed send.
 */
#include "client/app/webBrowerMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QUdpSocket>
#include <memory>
#include <utility>

#include "client/app/AppPlatform.h"
#include "client/app/Logo.h"
#include "client/app/Report.h"
#include "client/app/submitOfflineData.h"
#include "client/commands/ComServer.h"
#include "client/printer/PrinterStatus.h"
#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "client/startup/VersionFile.h"
#include "platform/devices/usb_notifier_qt.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

// Set by the constructor and cleared by the destructor only while it still points at that window.
TfrmMain* TfrmMain::instance_ = nullptr;
// Set by OpenReportWindow; being a QPointer, it turns null once the report window is destroyed,
// which PreviewReport checks.
QPointer<TfrmReport> frmReport;
// Empty until the first show creates it and again after the destructor; while it is empty, the
// browser's external-object and address hooks give nothing.
platform::automation::Ref<MyDocHandler> MainDocHandler;

namespace {

const char kOfflineCaptionSuffix[] = "——您现在正在进行离线开票！";
const char kOfflineLoginPage[] = "html/企业端系统登录.htm";
const char kWarmUpPage[] = "html/warmup.htm";

// For an owner-drawn panel the text is kept only in the "panelText" property, and the label itself
// shows no text because a child widget fills it.
struct PanelSpec {
    const char* text;
    int width;
    Qt::Alignment alignment;
    bool ownerDrawn;
};

// The seven status panels: text, width, alignment; panels 1 and 6 hold the
// printer lamp and the page-load progress bar instead of a text.
const PanelSpec kPanels[TfrmMain::kPanelCount] = {
    {"打印机状态", 100, Qt::AlignRight | Qt::AlignVCenter, false},
    {"打印机状态", 200, Qt::AlignLeft | Qt::AlignVCenter, true},
    {"浏览器版本", 100, Qt::AlignRight | Qt::AlignVCenter, false},
    {"IE8.0", 50, Qt::AlignLeft | Qt::AlignVCenter, false},
    {"技术支持：Brennick", 300, Qt::AlignLeft | Qt::AlignVCenter, false},
    {"同步系统时间", 150, Qt::AlignLeft | Qt::AlignVCenter, false},
    {"", 50, Qt::AlignLeft | Qt::AlignVCenter, true},
};

}  // namespace

// Example: a folder of "/opt/fennimar" gives "/opt/fennimar/", so callers can append "html/..."
// directly.
QString ProgramFolderPath() {
    QString folder = QString::fromStdString(AppProgramFolder().string());
    if (!folder.endsWith('/')) folder += '/';
    return folder;
}

PrinterLampWidget::PrinterLampWidget(QWidget* parent) : QWidget(parent), color_(Qt::gray) {
    setFixedSize(sizeHint());
}

void PrinterLampWidget::SetColor(const QColor& color) {
    color_ = color;
    update();
}

void PrinterLampWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn one pixel in from each edge with a darker outline of the same colour; the lamp stays
    // grey until SetPrinterLamp picks green or red.
    p.setPen(QPen(color_.darker(160), 1));
    p.setBrush(color_);
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

TfrmMain::TfrmMain(QWidget* parent, BrowserStart browserStart) : QMainWindow(parent) {
    // Each of these three registrations is undone by the destructor only when it still points at
    // this window, so a newer window's registration survives.
    instance_ = this;
    SetMainWindow(this);
    updateWindow_ = std::make_unique<UpdateWindowOpener>(this);
    datasync::SetUpdateWindow(updateWindow_.get());
    setObjectName("frmMain");
    setWindowTitle(QStringLiteral("Fennimar"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    resize(1126, 537);

    // With OnRequest, the browser is created later by StartBrowser, at the latest on the first
    // show.
    if (browserStart == BrowserStart::AtOnce) CreateBrowser();

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    setStatusBar(StatusBar1);
    for (int i = 0; i < kPanelCount; ++i) {
        auto* panel = new QLabel(StatusBar1);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFixedWidth(kPanels[i].width);
        panel->setAlignment(kPanels[i].alignment);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        // StatusText reads this property, so it returns the last text for every panel, owner-drawn
        // or not.
        panel->setProperty("panelText", QString::fromUtf8(kPanels[i].text));
        if (!kPanels[i].ownerDrawn) panel->setText(QString::fromUtf8(kPanels[i].text));
        StatusBar1->addWidget(panel);
        panels_[i] = panel;
    }

    // Constructor steps: the local database's path, then the print control.
    Printparams::LocalDatabasePath =
        (ProgramFolderPath() + QStringLiteral("DB/Fennimar.txt")).toStdString();
    // A failed registration only shows a box, and construction goes on.
    RegisterPrintControl();

    // FormCreate: the printer lamp and the progress bar live in their panels.
    PrinterLamp = new PrinterLampWidget(panels_[kLampPanel]);
    PrinterLamp->setObjectName("PrinterLamp");
    // Both panels are watched so that resizing either one places the lamp and the bar again.
    panels_[kLampPanel]->installEventFilter(this);
    ProgressBar = new QProgressBar(panels_[kProgressPanel]);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setTextVisible(false);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    panels_[kProgressPanel]->installEventFilter(this);
    LayOutStatusControls();

    // The time synchronisation's socket and first timer.
    CreateSntpSocket();

    // The upgrade component and the endpoint its updater sends notices to.
    OpenMessageEndpoint();
}

void TfrmMain::CreateBrowser() {
    CppWebBrowser1 = new AppWebView(this);
    CppWebBrowser1->setObjectName("CppWebBrowser1");
    setCentralWidget(CppWebBrowser1);
    ConfigureBrowser(CppWebBrowser1);
    CppWebBrowser1->SetNewWindowHandler([this] { return OpenReportWindow(); });
    connect(CppWebBrowser1, &QWebEngineView::loadProgress, this,
            &TfrmMain::CppWebBrowser1ProgressChange);
    connect(CppWebBrowser1, &QWebEngineView::loadFinished, this, [this](bool ok) {
        // The warm-up page of the engine's start is no page of the window's.
        if (std::exchange(warmUpLoading_, false)) return;
        if (ok) CppWebBrowser1DocumentComplete(CppWebBrowser1->url());
        emit pageLoaded(ok);
    });
}

void TfrmMain::StartBrowser() {
    // Does nothing when the browser already exists (AtOnce, or an earlier call), and in that case
    // no warm-up load is flagged.
    if (CppWebBrowser1) return;
    CreateBrowser();
    warmUpLoading_ = true;
    const QString warmUp = ProgramFolderPath() + QString::fromLatin1(kWarmUpPage);
    // A missing warm-up file falls back to an empty page, so there is still one load for the flag
    // to absorb.
    CppWebBrowser1->Navigate(QFileInfo::exists(warmUp) ? QUrl::fromLocalFile(warmUp)
                                                       : QUrl(QStringLiteral("about:blank")));
}

TfrmMain::~TfrmMain() {
    if (frmMain() == this) SetMainWindow(nullptr);
    if (datasync::UpdateWindow() == updateWindow_.get()) datasync::SetUpdateWindow(nullptr);
    if (instance_ == this) instance_ = nullptr;
    // Released here so that the hooks of any view still alive find no handler.
    MainDocHandler = {};
    UnregisterUsbNotification();
    CloseSntpSocket();
}

bool TfrmMain::ProbeServers() {
    // The probe gets a hook that runs pending events, so the windows keep being served while the
    // probe waits.
    Probe.processMessages = [] { QCoreApplication::processEvents(); };
    return Probe.Run(AppProgramFolder() / startup::kServerListFile);
}

bool TfrmMain::RegisterComServer(const std::string& libraryPath) {
    return ::RegisterComServer(libraryPath);
}

void TfrmMain::RegisterPrintControl() {
    if (!EnsurePrintControlRegistered(AppProgramFolder())) {
        AppShowBox({.text = std::string(kPrintControlLoadError),
                    .caption = std::string(kPrintControlLoadErrorCaption)});
    }
}

void TfrmMain::ConfigureBrowser(AppWebView* view) const {
    // Every page gets a new command object from the host handler.
    view->SetExternalFactory([]() -> platform::automation::Ref<platform::automation::Dispatch> {
        // With no handler, or when the handler fails to hand out its object, the page gets an
        // empty reference, meaning no external object.
        if (!MainDocHandler) return {};
        platform::automation::Dispatch* external = nullptr;
        if (platform::automation::Failed(MainDocHandler->GetExternal(&external))) return {};
        return platform::automation::Ref<platform::automation::Dispatch>::Adopt(external);
    });
    view->SetLocalPagesFolder((ProgramFolderPath() + QStringLiteral("html")).toStdString());
    // The host handler's three pseudo-addresses.
    view->SetUrlTranslator([](const QUrl& url) -> std::optional<QUrl> {
        // With no handler, or any result other than S_OK, the address is left untranslated.
        if (!MainDocHandler) return std::nullopt;
        std::string target;
        if (MainDocHandler->TranslateUrl(url.toString().toStdString(), target) !=
            platform::automation::S_OK) {
            return std::nullopt;
        }
        return QUrl(QString::fromStdString(target));
    });
    // The trusted server follows the start page address read when the window
    // is shown; a browser created later takes the same. Offline, the local
    // pages know it is absent and print without its 2-D code pictures.
    view->SetTrustedServer(trustedServer_);
    // A browser made during the start-up decision is configured while OfflineMode is still false.
    // FormShow configures it again after main has set the flag, so the offline value reaches the
    // view.
    view->SetServerAbsent(OfflineMode);
}

QString TfrmMain::StatusText(int panel) const {
    // panel must lie in 0..kPanelCount-1; the text comes from the property, not from the label.
    const QLabel* label = panels_.at(panel);
    return label->property("panelText").toString();
}

void TfrmMain::SetStatusText(int panel, const std::string& text) {
    SetStatusText(panel, QString::fromStdString(text));
}

void TfrmMain::SetStatusText(int panel, const QString& text) {
    QLabel* label = panels_.at(panel);
    label->setProperty("panelText", text);
    // Text panels also show the text; owner-drawn panels only store it.
    if (!kPanels[panel].ownerDrawn) label->setText(text);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == panels_[kProgressPanel] || watched == panels_[kLampPanel]) &&
        event->type() == QEvent::Resize) {
        LayOutStatusControls();
    }
    // The event is not consumed, so the panels still handle their own resize.
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::LayOutStatusControls() {
    // The lamp sits at the left of its panel, centred in height; the progress
    // bar takes its panel's left third over the whole height.
    const QWidget* lampPanel = panels_[kLampPanel];
    PrinterLamp->move(4, (lampPanel->height() - PrinterLamp->height()) / 2);
    const QWidget* panel = panels_[kProgressPanel];
    // Example: a 50-pixel progress panel gives a bar 16 pixels wide (50/3 in integers) and as tall
    // as the panel.
    ProgressBar->setGeometry(0, 0, panel->width() / 3, panel->height());
}

void TfrmMain::SetPrinterLamp(bool green) {
    PrinterLamp->SetColor(green ? QColor(Qt::green) : QColor(Qt::red));
    // Laid out again before showing, so the lamp is placed for the panel's current height.
    LayOutStatusControls();
    PrinterLamp->show();
}

int TfrmMain::TestPrinters(const std::string& names) { return printer::TestPrinters(names); }

void TfrmMain::CppWebBrowser1DocumentComplete(const QUrl& url) {
    printer::DocumentComplete(url.toString().toStdString());
}

void TfrmMain::CppWebBrowser1ProgressChange(int progress) {
    // The maximum is set again each time, so the bar always measures the engine's 0..100 load
    // progress.
    ProgressBar->setMaximum(100);
    ProgressBar->setValue(progress);
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // shown_ limits FormShow to the first show; later shows only reach the base class.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmMain::FormShow() {
    RegisterUsbNotification();
    // The browser, started before the start-up window (or now), with its
    // warm-up page loaded.
    StartBrowser();
    // If the warm-up page does not finish, the flag is cleared so the next real page's load is not
    // swallowed as the warm-up.
    if (warmUpLoading_ && !CppWebBrowser1->WaitUntilLoaded()) {
        platform::log::Warning("TfrmMain", "the browser's warm-up page did not finish loading");
        warmUpLoading_ = false;
    }
    // Read as the probe reads it (trimmed): after an upgrade event that ended
    // the start before the probe, the stored value is as it was written.
    const QString homePage = QString::fromStdString(Globle::ReadHomePageAddress());
    // Created before ConfigureBrowser, so the hooks installed there find a handler from the first
    // page on.
    MainDocHandler = platform::automation::Ref<MyDocHandler>::Adopt(new MyDocHandler);
    // Set before ConfigureBrowser, which hands it to the view.
    trustedServer_ = QUrl(homePage);  // the view keeps only its origin
    ConfigureBrowser(CppWebBrowser1);
    if (OfflineMode) {
        Navigate(QUrl::fromLocalFile(ProgramFolderPath() + QString::fromUtf8(kOfflineLoginPage)));
        // Called after Navigate, so its one-shot handler catches the finish of this very load.
        LoadLoginDefaults();
        // The suffix is appended only once, because FormShow runs only on the first show.
        setWindowTitle(windowTitle() + QString::fromUtf8(kOfflineCaptionSuffix));
    } else {
        Navigate(QUrl(homePage));
    }
}

// Through the view's own Navigate, so that the browser counts as busy from
// here on and a page script handed over next waits for the new page.
void TfrmMain::Navigate(const QUrl& url) { CppWebBrowser1->Navigate(url); }

bool TfrmMain::Navigate(const std::string& address) {
    if (!CppWebBrowser1) return false;
    const QString text = QString::fromStdString(address);
    Navigate(text.startsWith('/') ? QUrl::fromLocalFile(text) : QUrl(text));
    return true;
}

// False when there is no browser or when the view reports that no call was answered.
bool TfrmMain::AnswerPageCall() { return CppWebBrowser1 && CppWebBrowser1->AnswerCall(); }

std::optional<LoginFile::Login> TfrmMain::ReadUserInfoFile() const {
    return LoginFile::ReadDefault(LoginFile::DefaultPath());
}

void TfrmMain::LoadLoginDefaults() {
    const std::optional<LoginFile::Login> login = ReadUserInfoFile();
    if (!login) return;  // the page keeps its own empty fields
    using platform::text::EscapeJsString;
    // The script fills only those fields whose ids exist on the page; a missing field is skipped
    // without error.
    const std::string script =
        "(function(){var v={taxRegisterNo:'" + EscapeJsString(login->taxRegisterNo) +
        "',loginName:'" + EscapeJsString(login->loginName) + "',password:'" +
        EscapeJsString(login->password) +
        "'};for(var k in v){var e=document.getElementById(k);if(e)e.value=v[k];}})();";
    const QUrl page =
        QUrl::fromLocalFile(ProgramFolderPath() + QString::fromUtf8(kOfflineLoginPage));
    // The connection is held in a shared pointer so the handler can disconnect itself. It
    // therefore runs for the first finished load only, whatever page that is.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(CppWebBrowser1, &QWebEngineView::loadFinished, this,
                          [this, script, page, connection](bool ok) {
                              QObject::disconnect(*connection);
                              // Query and fragment are dropped before comparing, so the login page
                              // with parameters still counts. A failed load or another page gets
                              // no script, and the handler is gone all the same.
                              if (ok && CppWebBrowser1->url().adjusted(
                                            QUrl::RemoveQuery | QUrl::RemoveFragment) == page) {
                                  RunPageScript(script);
                              }
                          });
}

bool TfrmMain::RunPageScript(const std::string& script) {
    return CppWebBrowser1->RunPageScript(script);
}

AppWebView* TfrmMain::OpenReportWindow() {
    // Parented to the main window. The returned view becomes the target of the page's new-window
    // request, and frmReport tracks the newest report window.
    auto* report = new TfrmReport(this);
    frmReport = report;
    if (const QScreen* s = screen()) report->resize(s->availableGeometry().size());
    report->showMaximized();
    return report->CppWebBrowser1;
}

bool TfrmMain::PreviewReport() {
    // False when no report window exists, either never opened or already destroyed.
    if (!frmReport) return false;
    // Opened once the page's call has returned: the report page was opened by
    // that page and shares its renderer, which cannot lay the report out for
    // the preview while it waits for the call.
    QPointer<TfrmReport> report = frmReport;
    // The QPointer is checked again when the timer fires, because the report window may have been
    // closed in between.
    QTimer::singleShot(0, this, [report] {
        if (report) report->ShowPrintPreview();
    });
    return true;
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // Only an accepted close stops the USB notices, both time timers and the socket, then emits
    // closed, which main connects to quitting the application.
    if (event->isAccepted()) {
        UnregisterUsbNotification();
        if (sntpWaitTimer_) sntpWaitTimer_->stop();
        if (sntpSendTimer_) sntpSendTimer_->stop();
        CloseSntpSocket();
        emit closed();
    }
}

// --- Time synchronisation -------------------------------------------------

namespace {
constexpr const char* kSntpLog = "TfrmMain::TimeSync";
}

void TfrmMain::CreateSntpSocket() {
    // The setter that SetClockFromSntpReply uses is taken from the environment once, here.
    SntpClockSetter = startup::ClockSetterFromEnvironment();
    sntpSendTimer_ = new QTimer(this);
    sntpSendTimer_->setObjectName("IDT_SNTP_SEND");
    connect(sntpSendTimer_, &QTimer::timeout, this, [this] { OnTimer(IDT_SNTP_SEND); });
    sntpWaitTimer_ = new QTimer(this);
    sntpWaitTimer_->setObjectName("IDT_SNTP_WAIT");
    connect(sntpWaitTimer_, &QTimer::timeout, this, [this] { OnTimer(IDT_SNTP_WAIT); });

    SntpSocket = new QUdpSocket(this);
    // Port 0 lets the system pick a local port. On failure the socket is marked closed, so every
    // later send returns false, and the send timer is never started.
    if (!SntpSocket->bind(QHostAddress::AnyIPv4, 0)) {
        platform::log::Error(kSntpLog, "no socket for the time synchronisation: " +
                                           SntpSocket->errorString().toStdString());
        sntpSocketClosed_ = true;
        SntpSocket->close();
        AppShowBox({.text = "WM_SOCKET Error", .caption = "Fennimar"});
        return;
    }
    connect(SntpSocket, &QUdpSocket::readyRead, this, &TfrmMain::OnSocketMessage);
    connect(SntpSocket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { OnSocketError(static_cast<int>(error)); });
    SetStatusText(kTimePanel, QString::fromUtf8(startup::kSntpStartText));
    // The first request goes out one SntpSendInterval after construction.
    sntpSendTimer_->start(SntpSendInterval);
}

void TfrmMain::CloseSntpSocket() {
    // Closed once, whichever path ends the exchange first.
    if (!SntpSocket || sntpSocketClosed_) return;
    sntpSocketClosed_ = true;
    // All the socket's signals to this window are cut, so no readyRead or error arrives after the
    // close.
    SntpSocket->disconnect(this);
    SntpSocket->close();
}

void TfrmMain::EndTimeExchange() {
    sntpWaitTimer_->stop();
    sntpSendTimer_->stop();
}

bool TfrmMain::SntpTimerActive(int id) const {
    if (id == IDT_SNTP_SEND) return sntpSendTimer_ && sntpSendTimer_->isActive();
    if (id == IDT_SNTP_WAIT) return sntpWaitTimer_ && sntpWaitTimer_->isActive();
    return false;
}

// SEND: a request that goes out switches to the wait timer; one that cannot go out shows its text
// and stops, with no retry. WAIT: polls until kSntpReplyWait has passed since the send, then shows
// the retry text and restarts the send timer. A handled reply or error stops both timers through
// EndTimeExchange.
void TfrmMain::OnTimer(int id) {
    if (id == IDT_SNTP_SEND) {
        if (SendTimeRequest()) {
            sntpSendTimer_->stop();
            sntpWaitTimer_->start(SntpWaitInterval);
        } else {
            SetStatusText(kTimePanel, QString::fromUtf8(startup::kSntpCannotSendText));
            sntpSendTimer_->stop();
        }
    } else if (id == IDT_SNTP_WAIT) {
        // The wait is measured on the monotonic clock, so setting the system clock does not
        // shorten or stretch it.
        if (platform::clock::Current().Monotonic() - SntpSendTick > kSntpReplyWait) {
            sntpWaitTimer_->stop();
            sntpSendTimer_->start(SntpSendInterval);
            SetStatusText(kTimePanel, QString::fromUtf8(startup::kSntpRetryText));
        }
    }
}

bool TfrmMain::SendTimeRequest() {
    if (!SntpSocket || sntpSocketClosed_) return false;
    std::string why;
    // The server is read from its file on each send, so a changed file applies from the next
    // retry; an unreadable file means nothing is sent.
    const auto server =
        startup::ReadTimeServerFile(AppProgramFolder() / startup::kTimeServerFile, &why);
    if (!server) {
        platform::log::Error(kSntpLog, "no time request sent: " + why);
        return false;
    }
    SntpServerIp = server->ip;
    SntpServerPort = server->port;
    // Kept so that CheckSntpReply can check the reply against this request.
    SntpRequest = startup::MakeSntpRequest();
    const qint64 sent = SntpSocket->writeDatagram(
        reinterpret_cast<const char*>(SntpRequest.data()), SntpRequest.size(),
        QHostAddress(QString::fromStdString(SntpServerIp)), SntpServerPort);
    // A short or failed write closes the socket for good, and every later send returns false.
    if (sent != static_cast<qint64>(SntpRequest.size())) {
        platform::log::Error(kSntpLog, "the time request cannot be sent: " +
                                           SntpSocket->errorString().toStdString());
        CloseSntpSocket();
        return false;
    }
    SntpSendTick = platform::clock::Current().Monotonic();
    return true;
}

void TfrmMain::OnSocketMessage() {
    // Drains every pending datagram, stopping as soon as the exchange has closed the socket.
    while (SntpSocket && !sntpSocketClosed_ && SntpSocket->hasPendingDatagrams()) {
        // A datagram longer than 2048 bytes is cut to that length.
        const QNetworkDatagram datagram = SntpSocket->receiveDatagram(2048);
        if (!datagram.isValid()) {
            platform::log::Error(kSntpLog, "the time reply cannot be received: " +
                                               SntpSocket->errorString().toStdString());
            CloseSntpSocket();
            EndTimeExchange();
            return;
        }
        // Only the server's address and port answer; nothing before a request.
        const QHostAddress server(QString::fromStdString(SntpServerIp));
        // SntpServerPort stays 0 until the first request, so any datagram arriving before one is
        // dropped. Addresses are compared as IPv4 numbers.
        if (SntpServerPort == 0 ||
            datagram.senderAddress().toIPv4Address() != server.toIPv4Address() ||
            datagram.senderPort() != SntpServerPort) {
            platform::log::Warning(kSntpLog, "a datagram from another sender was ignored");
            continue;
        }
        const QByteArray bytes = datagram.data();
        const startup::SntpReplyCheck check = startup::CheckSntpReply(
            reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), SntpRequest);
        // A dropped reply leaves the exchange open: the wait timer keeps running and the next
        // datagram is still read.
        if (check.verdict == startup::SntpVerdict::Drop) {
            platform::log::Warning(kSntpLog, "a time reply was ignored: " + check.reason);
            continue;
        }
        // EndExchange ends without setting the clock. Otherwise the status text changes only when
        // the clock was actually set.
        if (check.verdict == startup::SntpVerdict::EndExchange) {
            platform::log::Warning(kSntpLog, "time synchronisation ends: " + check.reason);
        } else if (startup::SetClockFromSntpReply(check, SntpClockSetter)) {
            SetStatusText(kTimePanel, QString::fromUtf8(startup::kSntpSetText));
        }
        // The exchange is over: no later datagram sets the clock again.
        EndTimeExchange();
        CloseSntpSocket();
        return;
    }
}

void TfrmMain::OnSocketError(int code) {
    // Errors that come after the socket has closed are ignored.
    if (!SntpSocket || sntpSocketClosed_) return;
    platform::log::Error(
        kSntpLog, "time synchronisation socket error: " + SntpSocket->errorString().toStdString());
    SetStatusText(kTimePanel, QString::fromStdString(startup::SntpSocketErrorText(code)));
    CloseSntpSocket();
    EndTimeExchange();
}

// --- USB devices -------------------------------------------------------------

bool TfrmMain::RegisterUsbNotification() {
    // The notifier is made and connected once; later calls only register it again.
    if (!usbNotifier_) {
        usbNotifier_ = std::make_unique<platform::devices::UsbNotifier>();
        connect(usbNotifier_.get(), &platform::devices::UsbNotifier::deviceChanged, this,
                &TfrmMain::OnDeviceChange);
    }
    return usbNotifier_->Register();
}

void TfrmMain::UnregisterUsbNotification() {
    if (usbNotifier_) usbNotifier_->Unregister();
}

void TfrmMain::OnDeviceChange(platform::devices::UsbChange change, const QString& devpath) {
    // Arrivals and removals are only logged.
    platform::log::Info(
        "TfrmMain::OnDeviceChange",
        std::string(change == platform::devices::UsbChange::Arrival ? "USB device arrived: "
                                                                    : "USB device removed: ") +
            devpath.toStdString());
}

// --- Upgrade check -------------------------------------------------------------

namespace {

constexpr const char* kUpgradeLog = "TfrmMain::CheckForUpgrade";

void ShowUpgradeHint(const char* text) {
    AppShowBox({.text = text,
                .caption = "提示",
                .buttons = platform::ui::Buttons::Ok,
                .icon = platform::ui::Icon::Information,
                .topmost = true});
}

// Ends the start-up window with OK: the start goes on in this version.
void ClickStartupOk() {
    // Does nothing when the start-up window is not up.
    if (frmlogo) frmlogo->ClickOk();
}

}  // namespace

void TfrmMain::OpenMessageEndpoint() {
    // First rejects any start-up window, which the decider reads as Quit, then asks the
    // application to exit with 0.
    EndProgram = [] {
        if (frmlogo) frmlogo->reject();
        QCoreApplication::exit(0);
    };
    auAutoUpgrader1 = std::make_unique<startup::AutoUpgrader>();
    auto* upgrader = auAutoUpgrader1.get();
    upgrader->OnLaterUpgrade = [this] { auAutoUpgrader1LaterUpgrade(); };
    upgrader->OnAborted = [this] { auAutoUpgrader1Aborted(); };
    upgrader->OnLostFile = [this](const std::string& url, bool& go, int error) {
        auAutoUpgrader1LostFile(url, go, error);
    };
    upgrader->OnConnLost = [this] { auAutoUpgrader1ConnLost(); };
    upgrader->OnNoInfoFile = [this] { auAutoUpgrader1NoInfoFile(); };
    upgrader->OnHostUnreachable = [this](const std::string& url, const std::string& host) {
        auAutoUpgrader1HostUnreachable(url, host);
    };
    upgrader->OnCloseApp = [this] {
        if (EndProgram) EndProgram();
    };
    upgrader->OnFinished = [] { ClickStartupOk(); };

    try {
        // Without an endpoint the window still works: no notices are read, WindowHandleName is
        // empty, and CheckForUpgrade logs that the updater cannot reach the window.
        messageEndpoint_ = platform::process::MessageEndpoint::Open();
    } catch (const std::exception& e) {
        platform::log::Error(kUpgradeLog, std::string("no message endpoint: ") + e.what());
        return;
    }
    // Each readable event dispatches the waiting messages. Only WM_UPDATE_NOTIFY goes to the
    // upgrader, and every message is answered with 0.
    messageNotifier_ = new QSocketNotifier(messageEndpoint_->Fd(), QSocketNotifier::Read, this);
    connect(messageNotifier_, &QSocketNotifier::activated, this, [this] {
        messageEndpoint_->Dispatch([this](const platform::process::WindowMessage& message) {
            if (message.message == startup::WM_UPDATE_NOTIFY && auAutoUpgrader1)
                auAutoUpgrader1->HandleNotify(message.wParam);
            return int64_t{0};
        });
    });
}

std::string TfrmMain::WindowHandleName() const {
    return messageEndpoint_ ? messageEndpoint_->Name() : std::string();
}

void TfrmMain::WatchUpdater() {
    // Only one notifier exists at a time, and none when the upgrader has no updater descriptor.
    if (updaterNotifier_ || auAutoUpgrader1->UpdaterFd() < 0) return;
    updaterNotifier_ =
        new QSocketNotifier(auAutoUpgrader1->UpdaterFd(), QSocketNotifier::Read, this);
    connect(updaterNotifier_, &QSocketNotifier::activated, this, [this] {
        // The descriptor is closed by UpdaterEnded: the notifier goes first.
        updaterNotifier_->setEnabled(false);
        // Deleted later because this code runs inside the notifier's own signal.
        updaterNotifier_->deleteLater();
        updaterNotifier_ = nullptr;
        auAutoUpgrader1->UpdaterEnded();
        // UpdaterEnded may leave a new descriptor, which is then watched in turn.
        if (auAutoUpgrader1->UpdaterFd() >= 0) WatchUpdater();
    });
}

// Returns 0, and the start goes on, when the version file cannot be read, no update server is set,
// or CheckUpdate(true) returns false. Returns 1 once the hint has been shown.
int TfrmMain::CheckForUpgrade() {
    const auto version = startup::ReadLocalVersion(AppProgramFolder() / startup::kVersionFileName);
    if (!version) return 0;
    const std::string server = startup::ReadUpdateServer();
    if (server.empty()) {
        platform::log::Info(kUpgradeLog, "no update server is set: no check");
        return 0;
    }
    auAutoUpgrader1->InfoFileURL = startup::InfoFileUrl(server);
    auAutoUpgrader1->VersionNumber = *version;
    auAutoUpgrader1->WindowName = WindowHandleName();
    if (auAutoUpgrader1->WindowName.empty())
        platform::log::Warning(kUpgradeLog, "the updater cannot send notices to this window");
    if (!auAutoUpgrader1->CheckUpdate(true)) return 0;

    // The start-up window is brought to the front before the topmost hint appears.
    if (frmlogo) {
        frmlogo->raise();
        frmlogo->activateWindow();
    }
    ShowUpgradeHint(
        "Fennimar有新版本可用！如果您安装了安全卫士和杀毒软件，请暂时禁用，否则可能会升级失败！");
    // The updater is watched only when the second call, with false, returns true.
    if (auAutoUpgrader1->CheckUpdate(false)) WatchUpdater();
    return 1;
}

// A later upgrade and an aborted one both end the program the same way OnCloseApp does.
void TfrmMain::auAutoUpgrader1LaterUpgrade() {
    if (EndProgram) EndProgram();
}

void TfrmMain::auAutoUpgrader1Aborted() {
    if (EndProgram) EndProgram();
}

void TfrmMain::auAutoUpgrader1LostFile(const std::string&, bool& continueUpgrade, int) {
    ShowUpgradeHint("没有找到升级文件！");
    // The upgrade is told not to go on, and the start-up window ends with OK.
    continueUpgrade = false;
    ClickStartupOk();
}

void TfrmMain::auAutoUpgrader1ConnLost() {
    ShowUpgradeHint("无法连接升级服务器！");
    ClickStartupOk();
}

void TfrmMain::auAutoUpgrader1NoInfoFile() {
    ShowUpgradeHint("没有找到升级文件！");
    ClickStartupOk();
}

void TfrmMain::auAutoUpgrader1HostUnreachable(const std::string&, const std::string&) {
    ShowUpgradeHint("主机不可连接！升级将在下次进行。");
    // While the check waits, the start-up steps go on to the probe and its
    // outcome. Should it come once the hand-over has begun, the start-up
    // window would have no step and no button left: it ends with OK then.
    if (auAutoUpgrader1->UpdaterPid() > 0) ClickStartupOk();
}

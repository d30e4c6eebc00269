// Fennimar's main window: the embedded browser that shows the invoicing pages
// above a status bar of seven panels.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/app/AppWebView.h"
#include "client/commands/MyDocHandler.h"
#include "client/login/LoginFile.h"
#include "client/session/MainWindowApi.h"
#include "client/startup/AutoUpgrader.h"
#include "client/startup/ServerProbe.h"
#include "client/startup/TimeSync.h"
#include "platform/clock/clock.h"
#include "platform/devices/uevent.h"
#include "platform/process/message_endpoint.h"
class QProgressBar;
class QStatusBar;
class QTimer;
class QUdpSocket;
class QSocketNotifier;
class TfrmReport;
class UpdateWindowOpener;
namespace platform::devices {
class UsbNotifier;
}

// The printer lamp in status panel 1: a small round light whose colour the
// printer checks set.
class PrinterLampWidget : public QWidget {
    Q_OBJECT
public:
    explicit PrinterLampWidget(QWidget* parent = nullptr);
    void SetColor(const QColor& color);
    QColor Color() const { return color_; }
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};

class TfrmMain : public QMainWindow, public MainWindowApi {
    Q_OBJECT
public:
    static constexpr int kPanelCount = 7;
    static constexpr int kLampPanel = 1;
    static constexpr int kVersionPanel = 3;
    static constexpr int kTimePanel = 5;
    static constexpr int kProgressPanel = 6;

    // When the browser engine starts: with the window (AtOnce), or when
    // StartBrowser is called or the window is first shown (OnRequest).
    enum class BrowserStart { AtOnce, OnRequest };

    explicit TfrmMain(QWidget* parent = nullptr, BrowserStart browserStart = BrowserStart::AtOnce);
    ~TfrmMain() override;

    // Creates the main browser, hidden, if it is not there yet. Started on
    // request, it opens the warm-up page at once (html/warmup.htm: the local
    // pages' style sheet, script and Chinese fonts; a blank page without it),
    // so that the engine's page process and what the first page needs are
    // ready by the time the window shows its first page; the window waits
    // for that page when it is shown.
    void StartBrowser();

    // The one main window (null before it is created). Page commands reach it
    // as frmMain().
    static TfrmMain* Instance() { return instance_; }

    // Runs a script in the browser's current page; true when the page's
    // script engine accepted it.
    bool RunPageScript(const std::string& script) override;
    void SetStatusText(int panel, const std::string& text) override;
    // The printer lamp over panel 1: shown, green or red.
    void SetPrinterLamp(bool green) override;
    // The printer test behind the page's printer commands.
    int TestPrinters(const std::string& names) override;
    // A document has finished loading in the main browser: after the server's
    // start page the printer set-up is checked.
    void CppWebBrowser1DocumentComplete(const QUrl& url);
    // Opens an address in the main browser.
    void Navigate(const QUrl& url);
    // The same for the page commands: a URL, or the absolute path of a local file.
    bool Navigate(const std::string& address) override;
    bool AnswerPageCall() override;

    // The default login of the login file UserInfo.xml in the program folder
    // (the first ROW whose DELFAULT is "1"); nullopt when the file does not load
    // or has no such row.
    std::optional<LoginFile::Login> ReadUserInfoFile() const;
    // Hands the default login to the local login page once it has loaded: its
    // registration number, login name and password fields start with them.
    // The values go to the page by script, never into an address or a log.
    void LoadLoginDefaults();

    // The text and the widget of a status panel (0 to 6).
    QString StatusText(int panel) const;
    void SetStatusText(int panel, const QString& text);
    QWidget* StatusPanel(int panel) const { return panels_.at(panel); }

    // Opens a report window for a page that asks for a new window and returns
    // its browser, into which the new page loads.
    AppWebView* OpenReportWindow();
    // The print preview of the latest report window still open.
    bool PreviewReport() override;

    // Gives a browser of this program its window.external, the trusted
    // server and the local pages.
    void ConfigureBrowser(AppWebView* view) const;

    // The program runs offline; set by the start-up decision before the
    // window is shown and read once, when it is shown.
    bool OfflineMode = false;

    // The start-up probe of the invoicing server: the stored start page
    // address, then the program folder's ServerURL.xml; true when a server
    // answered, whose address is then the stored one.
    bool ProbeServers();
    // Registers the library at `libraryPath` (its DllRegisterServer).
    static bool RegisterComServer(const std::string& libraryPath);
    // The probe's HTTP client and start, which the start-up window's watchdog
    // reads and cuts.
    startup::ServerProbe Probe;

    // --- Time synchronisation: one SNTP exchange per run, shown in panel 5.
    static constexpr int IDT_SNTP_SEND = 4;
    static constexpr int IDT_SNTP_WAIT = 5;
    // The timers' intervals; tests shorten them before creating the window.
    static inline std::chrono::milliseconds SntpSendInterval{1000};
    static inline std::chrono::milliseconds SntpWaitInterval{200};
    // A request without a reply for this long is sent again.
    static constexpr std::chrono::milliseconds kSntpReplyWait{4000};
    // Timer ticks of IDT_SNTP_SEND and IDT_SNTP_WAIT; other ids are ignored.
    void OnTimer(int id);
    // Reads the time-server file and sends one request; true when it was sent.
    bool SendTimeRequest();
    // Reads the datagrams waiting on the socket and sets the clock from the
    // server's answer.
    void OnSocketMessage();
    // A socket error ends the exchange.
    void OnSocketError(int code);
    // Whether a timer of the exchange is running.
    bool SntpTimerActive(int id) const;
    // Sets the clock; by default the one FENNIMAR_CLOCK_SETTER chooses.
    startup::ClockSetter SntpClockSetter;

    // --- USB devices: arrival and removal are recognised, nothing more.
    bool RegisterUsbNotification();
    void UnregisterUsbNotification();
    void OnDeviceChange(platform::devices::UsbChange change, const QString& devpath);

    // --- Upgrade check: the upgrade component and the handlers of its events.
    // 1 when a newer version is offered and the hand-over to the updater has
    // begun; 0 otherwise (no file version, no server setting, no newer
    // version, or a failure that its event has handled).
    int CheckForUpgrade();
    void auAutoUpgrader1LaterUpgrade();
    void auAutoUpgrader1Aborted();
    void auAutoUpgrader1LostFile(const std::string& url, bool& continueUpgrade, int error);
    void auAutoUpgrader1ConnLost();
    void auAutoUpgrader1NoInfoFile();
    void auAutoUpgrader1HostUnreachable(const std::string& url, const std::string& host);
    std::unique_ptr<startup::AutoUpgrader> auAutoUpgrader1;
    // The name of this window's message endpoint ("hwnd"); empty when it
    // could not be opened.
    std::string WindowHandleName() const;
    // Ends the program when the updater asks for it; tests replace it.
    std::function<void()> EndProgram;

    AppWebView* CppWebBrowser1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    PrinterLampWidget* PrinterLamp = nullptr;
    QProgressBar* ProgressBar = nullptr;

signals:
    void closed();
    // A page of the main browser has finished loading (not the warm-up page
    // of the engine's start).
    void pageLoaded(bool ok);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateBrowser();
    void FormShow();
    void RegisterPrintControl();
    void LayOutStatusControls();
    void CppWebBrowser1ProgressChange(int progress);
    void CreateSntpSocket();
    void CloseSntpSocket();
    void EndTimeExchange();

    static TfrmMain* instance_;
    // The update window for showUpdateClientWindow, installed while this lives.
    std::unique_ptr<UpdateWindowOpener> updateWindow_;
    std::array<QLabel*, kPanelCount> panels_{};
    bool shown_ = false;
    // The warm-up page of the browser's start is loading.
    bool warmUpLoading_ = false;
    QUrl trustedServer_;

    QUdpSocket* SntpSocket = nullptr;
    bool sntpSocketClosed_ = false;
    std::string SntpServerIp;
    uint16_t SntpServerPort = 0;
    startup::SntpPacket SntpRequest{};
    platform::clock::MonotonicTime SntpSendTick{};
    QTimer* sntpSendTimer_ = nullptr;
    QTimer* sntpWaitTimer_ = nullptr;
    std::unique_ptr<platform::devices::UsbNotifier> usbNotifier_;

    void OpenMessageEndpoint();
    void WatchUpdater();
    std::unique_ptr<platform::process::MessageEndpoint> messageEndpoint_;
    QSocketNotifier* messageNotifier_ = nullptr;
    QSocketNotifier* updaterNotifier_ = nullptr;
};

// The one browser host handler, created when the main window is shown.
extern platform::automation::Ref<MyDocHandler> MainDocHandler;
// The report window that was opened last (earlier ones stay open); null once
// that window is closed.
extern QPointer<TfrmReport> frmReport;

// The folder of the running program, with a trailing "/".
QString ProgramFolderPath();

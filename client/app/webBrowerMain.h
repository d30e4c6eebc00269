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
#include <memory>
#include <optional>
#include <string>

#include "client/app/AppWebView.h"
#include "client/commands/MyDocHandler.h"
#include "client/login/LoginFile.h"
#include "client/session/MainWindowApi.h"
class QProgressBar;
class QStatusBar;
class TfrmReport;
class UpdateWindowOpener;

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

    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The one main window (null before it is created). Page commands reach it
    // as frmMain().
    static TfrmMain* Instance() { return instance_; }

    // Runs a script in the browser's current page; true when the page's
    // script engine accepted it.
    bool RunPageScript(const std::string& script) override;
    void SetStatusText(int panel, const std::string& text) override;
    // Opens an address in the main browser.
    void Navigate(const QUrl& url);
    // The same for the page commands: a URL, or the absolute path of a local file.
    bool Navigate(const std::string& address) override;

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

    // Gives a browser of this program its window.external, the trusted
    // server and the local pages.
    void ConfigureBrowser(AppWebView* view) const;

    // The program runs offline; set by the start-up decision before the
    // window is shown and read once, when it is shown.
    bool OfflineMode = false;

    AppWebView* CppWebBrowser1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    PrinterLampWidget* PrinterLamp = nullptr;
    QProgressBar* ProgressBar = nullptr;

signals:
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void RegisterPrintControl();
    void LayOutStatusControls();
    void CppWebBrowser1ProgressChange(int progress);

    static TfrmMain* instance_;
    // The update window for showUpdateClientWindow, installed while this lives.
    std::unique_ptr<UpdateWindowOpener> updateWindow_;
    std::array<QLabel*, kPanelCount> panels_{};
    bool shown_ = false;
    QUrl trustedServer_;
};

// The one browser host handler, created when the main window is shown.
extern platform::automation::Ref<MyDocHandler> MainDocHandler;
// The report window that was opened last (earlier ones stay open); null once
// that window is closed.
extern QPointer<TfrmReport> frmReport;

// The folder of the running program, with a trailing "/".
QString ProgramFolderPath();

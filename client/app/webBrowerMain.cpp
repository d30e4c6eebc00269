#include "client/app/webBrowerMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <memory>

#include "client/app/AppPlatform.h"
#include "client/app/Report.h"
#include "client/app/submitOfflineData.h"
#include "client/commands/ComServer.h"
#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "platform/text/text.h"

TfrmMain* TfrmMain::instance_ = nullptr;
QPointer<TfrmReport> frmReport;
platform::automation::Ref<MyDocHandler> MainDocHandler;

namespace {

const char kOfflineCaptionSuffix[] = "——您现在正在进行离线开票！";
const char kOfflineLoginPage[] = "html/企业端系统登录.htm";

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
    p.setPen(QPen(color_.darker(160), 1));
    p.setBrush(color_);
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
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

    CppWebBrowser1 = new AppWebView(this);
    CppWebBrowser1->setObjectName("CppWebBrowser1");
    setCentralWidget(CppWebBrowser1);
    ConfigureBrowser(CppWebBrowser1);
    CppWebBrowser1->SetNewWindowHandler([this] { return OpenReportWindow(); });
    connect(CppWebBrowser1, &QWebEngineView::loadProgress, this,
            &TfrmMain::CppWebBrowser1ProgressChange);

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
        panel->setProperty("panelText", QString::fromUtf8(kPanels[i].text));
        if (!kPanels[i].ownerDrawn) panel->setText(QString::fromUtf8(kPanels[i].text));
        StatusBar1->addWidget(panel);
        panels_[i] = panel;
    }

    // Constructor steps: the local database's path, then the print control.
    Printparams::LocalDatabasePath =
        (ProgramFolderPath() + QStringLiteral("DB/Fennimar.txt")).toStdString();
    RegisterPrintControl();

    // FormCreate: the printer lamp and the progress bar live in their panels.
    PrinterLamp = new PrinterLampWidget(panels_[kLampPanel]);
    PrinterLamp->setObjectName("PrinterLamp");
    panels_[kLampPanel]->installEventFilter(this);
    ProgressBar = new QProgressBar(panels_[kProgressPanel]);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setTextVisible(false);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    panels_[kProgressPanel]->installEventFilter(this);
    LayOutStatusControls();
}

TfrmMain::~TfrmMain() {
    if (frmMain() == this) SetMainWindow(nullptr);
    if (datasync::UpdateWindow() == updateWindow_.get()) datasync::SetUpdateWindow(nullptr);
    if (instance_ == this) instance_ = nullptr;
    MainDocHandler = {};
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
        if (!MainDocHandler) return {};
        platform::automation::Dispatch* external = nullptr;
        if (platform::automation::Failed(MainDocHandler->GetExternal(&external))) return {};
        return platform::automation::Ref<platform::automation::Dispatch>::Adopt(external);
    });
    view->SetLocalPagesFolder((ProgramFolderPath() + QStringLiteral("html")).toStdString());
    // The host handler's three pseudo-addresses.
    view->SetUrlTranslator([](const QUrl& url) -> std::optional<QUrl> {
        if (!MainDocHandler) return std::nullopt;
        std::string target;
        if (MainDocHandler->TranslateUrl(url.toString().toStdString(), target) !=
            platform::automation::S_OK) {
            return std::nullopt;
        }
        return QUrl(QString::fromStdString(target));
    });
    // The trusted server follows the start page address read when the window
    // is shown; a browser created later takes the same.
    view->SetTrustedServer(trustedServer_);
}

QString TfrmMain::StatusText(int panel) const {
    const QLabel* label = panels_.at(panel);
    return label->property("panelText").toString();
}

void TfrmMain::SetStatusText(int panel, const std::string& text) {
    SetStatusText(panel, QString::fromStdString(text));
}

void TfrmMain::SetStatusText(int panel, const QString& text) {
    QLabel* label = panels_.at(panel);
    label->setProperty("panelText", text);
    if (!kPanels[panel].ownerDrawn) label->setText(text);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == panels_[kProgressPanel] || watched == panels_[kLampPanel]) &&
        event->type() == QEvent::Resize) {
        LayOutStatusControls();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::LayOutStatusControls() {
    // The lamp sits at the left of its panel, centred in height; the progress
    // bar takes its panel's left third over the whole height.
    const QWidget* lampPanel = panels_[kLampPanel];
    PrinterLamp->move(4, (lampPanel->height() - PrinterLamp->height()) / 2);
    const QWidget* panel = panels_[kProgressPanel];
    ProgressBar->setGeometry(0, 0, panel->width() / 3, panel->height());
}

void TfrmMain::CppWebBrowser1ProgressChange(int progress) {
    ProgressBar->setMaximum(100);
    ProgressBar->setValue(progress);
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TfrmMain::FormShow() {
    const QString homePage = QString::fromStdString(Globle::ReadHomePage());
    MainDocHandler = platform::automation::Ref<MyDocHandler>::Adopt(new MyDocHandler);
    trustedServer_ = QUrl(homePage);  // the view keeps only its origin
    ConfigureBrowser(CppWebBrowser1);
    if (OfflineMode) {
        Navigate(QUrl::fromLocalFile(ProgramFolderPath() + QString::fromUtf8(kOfflineLoginPage)));
        LoadLoginDefaults();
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

std::optional<LoginFile::Login> TfrmMain::ReadUserInfoFile() const {
    return LoginFile::ReadDefault(LoginFile::DefaultPath());
}

void TfrmMain::LoadLoginDefaults() {
    const std::optional<LoginFile::Login> login = ReadUserInfoFile();
    if (!login) return;  // the page keeps its own empty fields
    using platform::text::EscapeJsString;
    const std::string script =
        "(function(){var v={taxRegisterNo:'" + EscapeJsString(login->taxRegisterNo) +
        "',loginName:'" + EscapeJsString(login->loginName) + "',password:'" +
        EscapeJsString(login->password) +
        "'};for(var k in v){var e=document.getElementById(k);if(e)e.value=v[k];}})();";
    const QUrl page =
        QUrl::fromLocalFile(ProgramFolderPath() + QString::fromUtf8(kOfflineLoginPage));
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(CppWebBrowser1, &QWebEngineView::loadFinished, this,
                          [this, script, page, connection](bool ok) {
                              QObject::disconnect(*connection);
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
    auto* report = new TfrmReport(this);
    frmReport = report;
    if (const QScreen* s = screen()) report->resize(s->availableGeometry().size());
    report->showMaximized();
    return report->CppWebBrowser1;
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) emit closed();
}

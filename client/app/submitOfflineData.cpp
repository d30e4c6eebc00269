/*
 * Builds and runs the update window, a fixed 488×259 frameless modal dialog with a percentage
 * gauge, a green status text, moving dots and two buttons that stay hidden until an outcome needs
 * them. A repeating timer turns the dots. A single-shot timer starts RunSteps, which runs the
 * download and then the upload on the steps object the window owns; each transfer's progress comes
 * back into the gauge through HttpProgress. The two results decide whether the window closes by
 * itself with Accepted, shows only OK while the main window goes to the offline login page, or
 * shows both buttons. done() refuses every close while the steps run.
 */
#include "client/app/submitOfflineData.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>
#include <exception>
#include <string_view>
#include <utility>

#include "client/app/webBrowerMain.h"
#include "client/session/Globle.h"
#include "client/session/MainWindowApi.h"
#include "platform/browser/cookies.h"
#include "platform/log/log.h"

// Set by UpdateWindowOpener just before exec() and reset to null right after; being a QPointer, it
// also turns null if the window is destroyed first.
QPointer<TfrmSubmitOfflineData> frmSubmitOfflineData;

namespace {

const char kWhere[] = "showUpdateClientWindow";
const char kOfflineLoginPage[] = "html/企业端系统登录.htm";

const QColor kFrameFill(193, 224, 242);
const QColor kInnerFramePen(166, 182, 193);
const QColor kStatusGreen(0, 128, 0);
const QColor kGaugeBorder(128, 128, 128);
const QColor kGaugeBack(192, 192, 192);
const QColor kGaugeBar(113, 249, 212);

QFont SongFont(int pixelHeight, bool boldItalic = false) {
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(pixelHeight);
    f.setBold(boldItalic);
    f.setItalic(boldItalic);
    return f;
}

QLabel* StatusLabel(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setFont(SongFont(19, true));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kStatusGreen);
    label->setPalette(p);
    label->setGeometry(geometry);
    return label;
}

// Not auto-default, so Enter in the dialog does not press a button that is still hidden.
QPushButton* HiddenButton(QWidget* parent, const char* name, const char* text, QRect geometry) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    button->hide();
    return button;
}

}  // namespace

// ---- SubmitGauge ------------------------------------------------------------

SubmitGauge::SubmitGauge(QWidget* parent) : QWidget(parent) { setFont(SongFont(12)); }

// Example: with a position of 80, SetMaxValue(50) pulls the position down to 50; SetMaxValue(-1)
// gives a maximum of 0, and the gauge then shows 0%.
void SubmitGauge::SetMaxValue(int64_t max) {
    max_ = max < 0 ? 0 : max;
    if (position_ > max_) position_ = max_;
    update();
}

void SubmitGauge::SetProgress(int64_t position) {
    // Example with a maximum of 400: -5 gives 0, 150 stays 150, 900 gives 400.
    position_ = position < 0 ? 0 : (position > max_ ? max_ : position);
    update();
}

int SubmitGauge::PercentDone() const {
    // Integer division rounds down, so position 150 of 400 gives 37. A maximum of 0 gives 0
    // instead of dividing by zero.
    return max_ > 0 ? static_cast<int>(position_ * 100 / max_) : 0;
}

void SubmitGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect all = rect();
    p.fillRect(all, kGaugeBack);
    const QRect inner = all.adjusted(1, 1, -1, -1);
    // The bar's width comes from the percentage, not the raw position, and is widened to 64 bits
    // before the multiply. For the 363-pixel gauge the inner width is 361, so 37% gives 361*37/100
    // = 133 pixels.
    const int barWidth =
        static_cast<int>(inner.width() * static_cast<int64_t>(PercentDone()) / 100);
    p.fillRect(QRect(inner.left(), inner.top(), barWidth, inner.height()), kGaugeBar);
    p.setPen(kGaugeBorder);
    p.drawRect(all.adjusted(0, 0, -1, -1));
    p.setPen(Qt::red);
    p.drawText(all, Qt::AlignCenter, QStringLiteral("%1%").arg(PercentDone()));
}

// ---- TfrmSubmitOfflineData --------------------------------------------------

TfrmSubmitOfflineData::TfrmSubmitOfflineData(QWidget* owner, const std::string& registrationNo,
                                             const std::string& pageText2,
                                             std::unique_ptr<SubmitSteps> steps,
                                             SubmitWindowSettings settings)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint),
      taxRegisterNo_(registrationNo),
      pageText2_(pageText2),
      steps_(std::move(steps)),
      settings_(std::move(settings)) {
    setObjectName(QStringLiteral("frmSubmitOfflineData"));
    setWindowTitle(QStringLiteral("更新数据"));
    setModal(true);
    setFont(SongFont(12));
    setFixedSize(488, 259);

    CGauge1 = new SubmitGauge(this);
    CGauge1->setObjectName(QStringLiteral("CGauge1"));
    CGauge1->setGeometry(56, 129, 363, 18);
    // The two buttons with a gap between them (not edge to edge), 退出 where it
    // always was.
    btnOk = HiddenButton(this, "btnOk", "确定", QRect(230, 176, 75, 25));
    btnCancel = HiddenButton(this, "btnCancel", "退出", QRect(313, 176, 75, 25));
    Label1 = StatusLabel(this, "Label1", "正在检查本机数据", QRect(56, 96, 160, 19));
    Label2 = StatusLabel(this, "Label2", "...", QRect(222, 96, 33, 19));
    connect(btnOk, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    // Every transfer of both steps drives the gauge.
    if (steps_) {
        // The callback points at this window, so the destructor clears it before the steps object
        // is destroyed along with the window.
        steps_->SetProgress(
            [this](const platform::http::Progress& progress) { HttpProgress(progress); });
    }

    dotsTimer_.setInterval(settings_.dotsIntervalMs);
    connect(&dotsTimer_, &QTimer::timeout, this, [this] { DotsTick(); });
    dotsTimer_.start();
    stepsTimer_.setSingleShot(true);
    stepsTimer_.setInterval(settings_.stepsDelayMs);
    connect(&stepsTimer_, &QTimer::timeout, this, [this] { RunSteps(); });
    // Construction only arms the timers. With the default 2000 ms, the steps begin from inside the
    // dialog's event loop once exec() has shown the window.
    stepsTimer_.start();
}

TfrmSubmitOfflineData::~TfrmSubmitOfflineData() {
    dotsTimer_.stop();
    stepsTimer_.stop();
    if (steps_) steps_->SetProgress({});
}

std::string TfrmSubmitOfflineData::OfflineLoginPage() {
    return (ProgramFolderPath() + QString::fromUtf8(kOfflineLoginPage)).toStdString();
}

void TfrmSubmitOfflineData::showEvent(QShowEvent* event) {
    // Centred on the main window (or on the screen without one).
    if (!event->spontaneous()) {
        QRect around;
        if (QWidget* owner = parentWidget()) {
            around = owner->window()->frameGeometry();
        } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            around = screen->availableGeometry();
        }
        if (around.isValid()) move(around.center() - rect().center());
    }
    QDialog::showEvent(event);
}

void TfrmSubmitOfflineData::DotsTick() {
    const QString dots = Label2->text();
    if (dots == QLatin1String("...")) {
        Label2->setText(QStringLiteral("."));
    } else if (dots == QLatin1String(".")) {
        Label2->setText(QStringLiteral(".."));
    } else if (dots == QLatin1String("..")) {
        Label2->setText(QStringLiteral("..."));
    }
}

void TfrmSubmitOfflineData::HttpProgress(const platform::http::Progress& progress) {
    // The gauge shows the bytes of the transfer under way: its maximum is what
    // the transfer expects, its position what has gone so far.
    if (progress.event == platform::http::Progress::Event::WorkBegin) {
        // WorkBegin's count is the expected size. An unknown (negative) size becomes a maximum of
        // 0, and the gauge then stays at 0% for that transfer. Resetting the position keeps the
        // previous transfer's bytes from showing.
        CGauge1->SetMaxValue(progress.count);
        CGauge1->SetProgress(0);
    } else {
        CGauge1->SetProgress(progress.count);
    }
}

std::string TfrmSubmitOfflineData::SessionCookie() const {
    // The settings hook comes first. Otherwise an empty home page address gives an empty cookie,
    // and so does a store with no "JSESSIONID" cookie for that address.
    if (settings_.sessionCookie) return settings_.sessionCookie();
    const std::string homePage = Globle::ReadHomePageAddress();
    if (homePage.empty()) return std::string();
    return platform::browser::CookieValue(QUrl(QString::fromStdString(homePage)), "JSESSIONID")
        .value_or(std::string());
}

void TfrmSubmitOfflineData::RunSteps() {
    stepsTimer_.stop();  // the steps run once
    if (!steps_) return;
    // While this is true, done() ignores every button and close, because the transfers let the
    // event loop run while they wait.
    running_ = true;
    int download = 0;
    int upload = 0;
    // A step reports its failures as a result; one that throws counts as failed.
    try {
        // Both results start at 0, so a step that throws counts as failed in the checks below.
        download = steps_->UpdateLocalData(taxRegisterNo_, pageText2_, SessionCookie());
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, std::string("download failed: ") + e.what());
    }
    if (download == 1) Label1->setText(QStringLiteral("本地数据更新成功，开始提交本地数据"));
    Label1->adjustSize();
    try {
        // The upload runs even when the download failed, and its result alone decides whether the
        // offline path below is taken.
        upload = steps_->SubmitLocalData(taxRegisterNo_);
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, std::string("upload failed: ") + e.what());
    }
    running_ = false;

    if (download == 1 && upload == 1) {
        Label1->setText(QStringLiteral("本地数据提交成功，可以正常在线开票"));
        Label1->adjustSize();
        // With running_ now false, the click reaches done(Accepted) and the window closes without
        // waiting for the user.
        btnOk->click();
        return;
    }
    // Reached whenever the upload failed, whatever the download gave. Only 确定 is shown, so the
    // window can end only with Accepted.
    if (upload != 1) {
        Label1->setText(QStringLiteral("本地数据未能提交，进入离线开票系统"));
        Label1->adjustSize();
        btnOk->show();
        // The invoices not sent stay marked and go with the next upload;
        // meanwhile the main window goes back to the offline login. The page
        // whose call opened the window has its answer first: a page waiting
        // in a call cannot be left, and the login page is to load behind the
        // window while it waits for its button.
        MainWindowApi* main = frmMain();
        if (main) main->AnswerPageCall();
        if (!main || !main->Navigate(OfflineLoginPage())) {
            platform::log::Warning(kWhere, "the main window cannot open the offline login page");
        }
        Label2->hide();
        return;
    }
    // Reached only when the upload succeeded but the download did not. 确定 ends with Accepted, 退出
    // with Rejected, and UpdateWindowOpener turns Rejected into false.
    Label1->setText(QStringLiteral("本地数据未能更新，请重新登录！"));
    Label1->adjustSize();
    Label2->hide();
    btnOk->show();
    btnCancel->show();
}

void TfrmSubmitOfflineData::done(int result) {
    if (running_) return;
    dotsTimer_.stop();
    QDialog::done(result);
}

void TfrmSubmitOfflineData::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width();
    const int h = height();
    // For the fixed 488×259 size, d is 17. The outer frame is drawn at (14,14) sized 460×231, and
    // the inner one at (17,17) sized 454×225.
    const int d = h / 15;
    // The window's one-pixel frame over its face.
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(palette().color(QPalette::Window));
    // Width and height less one keep the one-pixel frame inside the widget.
    p.drawRect(0, 0, w - 1, h - 1);
    // The outer rounded frame, then the inner one over it.
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(kFrameFill);
    p.setPen(QPen(Qt::black, 2));
    p.drawRoundedRect(QRectF(d - 3, d - 3, w - 2 * d + 6, h - 2 * d + 6), 4, 4);
    p.setPen(QPen(kInnerFramePen, 3));
    p.drawRoundedRect(QRectF(d, d, w - 2 * d, h - 2 * d), 4, 4);
}

/*
 * The updater's windows. CWendrelDlg shows four step rows and owns a CUpdateEngine, a
 * WendrelUpdate and a CProgressDlg. WendrelUpdate::StartUpdate runs on worker_, and it calls back
 * into the dialog to show state. Step icons, caption, showing the window and boxes are run on the
 * UI thread, and the worker waits for them. Progress calls are only queued. Finish, queued by the
 * worker, joins it and ends the dialog; Run waits on a local event loop for that end.
 * CWendrelApp::InitInstance builds the dialog from the command line and may hand over to the
 * self-updater afterwards.
 */
#include "tools/updater/WendrelDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/process/processes.h"
#include "platform/ui/messagebox.h"

namespace {

constexpr char kWhere[] = "Wendrel";

// Delay before a continue-mode update starts on its own.
constexpr int kContinueTimerMs = 1000;
// Delay before a quiet-mode update starts on its own.
constexpr int kQuietTimerMs = 200;

struct RowIds {
    const char* icon;
    const char* text;
    const char* caption;
};
// One entry per step, indexed by the row number that SetStepState and StepState take. Each entry
// holds the object names of the icon and text labels and the caption text.
constexpr RowIds kRows[4] = {
    {"1000", "1001", "从服务器获取更新信息"},
    {"1007", "1006", "正在从服务器下载更新文件"},
    {"1005", "1004", "正在更新本地文件"},
    {"1009", "1008", "更新完成"},
};

// QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Builds a Qt widget, so it must run on the UI thread. CWendrelDlg::ShowBox routes it there, and
// InitInstance calls it after Run has returned.
void ShowBoxNow(QWidget* owner, const std::string& text, platform::ui::Icon icon) {
    platform::ui::Boxes().Show({.owner = owner,
                                .text = text,
                                .caption = wendrel::kCaption,
                                .buttons = platform::ui::Buttons::Ok,
                                .icon = icon});
}

}  // namespace

// --- progress window ------------------------------------------------------

CProgressDlg::CProgressDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("CProgressDlg");
    auto* layout = new QVBoxLayout(this);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("1002");
    // 0 to 100 until the update sets its own range through SetProgressRange.
    bar_->setRange(0, 100);
    bar_->setValue(0);
    text_ = new QLabel(this);
    text_->setObjectName("1003");
    text_->setAlignment(Qt::AlignCenter);
    layout->addWidget(bar_);
    layout->addWidget(text_);
    resize(420, 70);
}

// --- settings dialog ------------------------------------------------------

CSettingDlg::CSettingDlg(QString url, QWidget* parent) : QDialog(parent), url_(std::move(url)) {
    setObjectName("CSettingDlg");
    setWindowTitle(QStringLiteral("设置"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    auto* row = new QHBoxLayout(group);
    row->addWidget(new QLabel(QStringLiteral("升级服务器："), group));
    edit_ = new QLineEdit(group);
    edit_->setObjectName("1016");
    row->addWidget(edit_, 1);
    layout->addWidget(group);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName("1");
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName("2");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CSettingDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A dialog of a fixed size, as laid out: a window manager gives a window
    // that can be resized a grip bar along its bottom edge.
    setFixedSize(QSize(480, 110).expandedTo(sizeHint()));
}

void CSettingDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Refilled on each show from url_, so a reopened dialog drops any unconfirmed edit.
    edit_->setText(url_);
}

bool CSettingDlg::IsUrlAccepted(const QString& text) {
    // Only HTTP URLs are fetched: the text must start with "http://" and name
    // something after it.
    return text.size() >= 10 && text.startsWith(QStringLiteral("http://"));
}

void CSettingDlg::OnOK() {
    const QString text = edit_->text();
    if (!IsUrlAccepted(text)) {
        platform::ui::Boxes().Show({.owner = this,
                                    .text = "错误的URL格式!",
                                    .caption = wendrel::kCaption,
                                    .icon = platform::ui::Icon::Warning});
        edit_->setFocus();
        // The dialog stays open on bad text, and url_ keeps its old value.
        return;
    }
    // Url() hands this value to OnSetting after accept.
    url_ = text;
    accept();
}

// --- main dialog ----------------------------------------------------------

CWendrelDlg::CWendrelDlg(const wendrel::CommandLine& commandLine, wendrel::PauseFunction pause,
                         QWidget* parent)
    : QDialog(parent), commandLine_(commandLine) {
    setObjectName("CWendrelDlg");
    setWindowTitle(QStringLiteral("在线升级"));
    setWindowIcon(style()->standardIcon(QStyle::SP_BrowserReload));

    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    auto* groupLayout = new QHBoxLayout(group);
    auto* banner = new QLabel(group);
    banner->setFixedWidth(64);
    banner->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    banner->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    groupLayout->addWidget(banner);
    auto* steps = new QVBoxLayout;
    steps->addWidget(new QLabel(QStringLiteral("请点击“升级”按钮进行系统更新"), group));
    for (int row = 0; row < 4; ++row) {
        auto* line = new QHBoxLayout;
        icons_[row] = new QLabel(group);
        icons_[row]->setObjectName(kRows[row].icon);
        icons_[row]->setFixedSize(20, 20);
        texts_[row] = new QLabel(QString::fromUtf8(kRows[row].caption), group);
        texts_[row]->setObjectName(kRows[row].text);
        line->addWidget(icons_[row]);
        line->addWidget(texts_[row], 1);
        steps->addLayout(line);
    }
    groupLayout->addLayout(steps, 1);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    settingButton_ = new QPushButton(QStringLiteral("设置..."), this);
    settingButton_->setObjectName("1015");
    okButton_ = new QPushButton(QStringLiteral("升级"), this);
    okButton_->setObjectName("1");
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
    cancelButton_->setObjectName("2");
    buttons->addWidget(settingButton_);
    buttons->addStretch(1);
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    layout->addLayout(buttons);
    connect(okButton_, &QPushButton::clicked, this, &CWendrelDlg::OnOK);
    connect(cancelButton_, &QPushButton::clicked, this, &CWendrelDlg::reject);
    connect(settingButton_, &QPushButton::clicked, this, &CWendrelDlg::OnSetting);
    // A window of a fixed size with a caption, a window menu, a minimise and a
    // close button (no maximise, no grip bar along its bottom edge).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // At least 420×270, and larger if the laid-out contents need more.
    setFixedSize(QSize(420, 270).expandedTo(sizeHint()));
    // Placed now, not by the window system when it is first shown: in quiet
    // mode the boxes come while the window is still hidden, and are centred
    // on it. The top of the screen, centred across: a caller's start-up
    // window stands in the middle of the screen, above other windows, while
    // a quiet update runs.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.left() + (area.width() - width()) / 2, area.top());
    }

    // engine_ is built first because WendrelUpdate keeps references to *engine_ and *this.
    engine_ = std::make_unique<CUpdateEngine>(this);
    update_ =
        std::make_unique<wendrel::WendrelUpdate>(*engine_, *this, commandLine_, std::move(pause));
    // A Qt child of the dialog, so the dialog deletes it.
    progress_ = new CProgressDlg(this);
    // Runs in the constructor, so the timers set here fire only once Run's event loop is running.
    OnInitDialog();
}

CWendrelDlg::~CWendrelDlg() {
    // The worker's lambda uses this, so the thread must end before the dialog's members go.
    if (worker_.joinable()) worker_.join();
}

void CWendrelDlg::OnInitDialog() {
    update_->Init();
    // Continue mode is tested first; in either mode the update starts without a click.
    if (update_->ContinueMode())
        QTimer::singleShot(kContinueTimerMs, this, &CWendrelDlg::StartUpdate);
    else if (update_->QuietMode())
        QTimer::singleShot(kQuietTimerMs, this, &CWendrelDlg::StartUpdate);
}

// done() emits finished, which ends this loop. result() is then Accepted only when the update
// returned true.
int CWendrelDlg::Run() {
    // In quiet mode the dialog stays invisible until the download is complete.
    if (!(update_->QuietMode() && hide_)) show();
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return result();
}

int CWendrelDlg::StepState(int row) const {
    if (row < 0 || row > 3) return -1;
    // The property is set by SetStepState; a row never set reads as 0.
    return icons_[row]->property("stepState").toInt();
}

void CWendrelDlg::OnOK() {
    // In continue mode the timer starts the update, so the button does nothing.
    if (update_->ContinueMode()) return;
    StartUpdate();
}

void CWendrelDlg::OnSetting() {
    if (running_) return;
    CSettingDlg dialog(Q(engine_->BaseUrl()), this);
    // The base URL only changes on OK; a failed save is logged, and the new address still serves
    // this run.
    if (dialog.exec() != QDialog::Accepted) return;
    engine_->SetBaseUrl(dialog.Url().toStdString());
    if (!engine_->SaveServerUrl())
        platform::log::Warning(kWhere,
                               "the server address was not saved: " + engine_->GetErrorText());
}

void CWendrelDlg::StartUpdate() {
    // Both a timer and the OK button lead here; the flag lets only one worker start.
    if (running_) return;
    running_ = true;
    okButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
    settingButton_->setEnabled(false);
    // Finish joins this thread before clearing running_, so a later call never assigns over a
    // joinable thread.
    worker_ = std::thread([this] {
        const bool ok = update_->StartUpdate();
        // Queued, so Finish runs on the UI thread after the worker has posted its result.
        QMetaObject::invokeMethod(
            this, [this, ok] { Finish(ok); }, Qt::QueuedConnection);
    });
}

void CWendrelDlg::Finish(bool ok) {
    if (worker_.joinable()) worker_.join();
    running_ = false;
    progress_->hide();
    // Ends Run's event loop with Accepted on success and Rejected otherwise.
    done(ok ? QDialog::Accepted : QDialog::Rejected);
}

void CWendrelDlg::reject() {
    // Also blocks the Escape key and the disabled Cancel button while an update runs.
    if (running_) return;  // the update ends the dialog itself
    QDialog::reject();
}

void CWendrelDlg::closeEvent(QCloseEvent* event) {
    if (running_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

template <typename F>
void CWendrelDlg::OnUiThread(F call) {
    // A blocking queued call from the UI thread itself would wait for a call it has to run, so on
    // that thread the call runs directly. From the worker, it waits until the UI thread has run
    // it.
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

void CWendrelDlg::SetStepState(int row, int state) {
    OnUiThread([this, row, state] {
        if (row < 0 || row > 3) return;
        QLabel* icon = icons_[row];
        icon->setProperty("stepState", state);
        // Running, done and failed get an icon, and any other state clears it. The text is greyed
        // except for running and done.
        switch (state) {
            case wendrel::kStateRunning:
                icon->setPixmap(style()->standardIcon(QStyle::SP_ArrowRight).pixmap(16, 16));
                break;
            case wendrel::kStateDone:
                icon->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(16, 16));
                break;
            case wendrel::kStateFailed:
                icon->setPixmap(
                    style()->standardIcon(QStyle::SP_DialogCancelButton).pixmap(16, 16));
                break;
            default:
                icon->clear();
        }
        texts_[row]->setEnabled(state == wendrel::kStateRunning || state == wendrel::kStateDone);
    });
}

void CWendrelDlg::SetCaption(const std::string& caption) {
    OnUiThread([this, caption] { setWindowTitle(Q(caption)); });
}

void CWendrelDlg::ShowNormal() {
    OnUiThread([this] {
        // Clears hide_, so a later Run shows the window even in quiet mode.
        hide_ = false;
        showNormal();
        raise();
        activateWindow();
    });
}

void CWendrelDlg::ShowBox(const std::string& text, platform::ui::Icon icon) {
    // Owned by the window, hidden or not, so that the box stands over it.
    OnUiThread([this, text, icon] { ShowBoxNow(this, text, icon); });
}

void CWendrelDlg::ShowProgress(bool show) {
    // Queued, not blocking, so the worker never waits on progress. Calls posted to the same object
    // run in the order they were posted.
    QMetaObject::invokeMethod(
        this,
        [this, show] {
            if (show && !progress_->isVisible()) progress_->show();
            if (!show) progress_->hide();
        },
        Qt::QueuedConnection);
}

void CWendrelDlg::SetProgressText(const std::string& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { progress_->Text()->setText(Q(text)); }, Qt::QueuedConnection);
}

void CWendrelDlg::SetProgressRange(int lower, int upper) {
    // upper is raised to lower when smaller, so (0, -5) becomes 0 to 0.
    QMetaObject::invokeMethod(
        this, [this, lower, upper] { progress_->Bar()->setRange(lower, std::max(lower, upper)); },
        Qt::QueuedConnection);
}

void CWendrelDlg::SetProgressPos(int pos) {
    QMetaObject::invokeMethod(
        this, [this, pos] { progress_->Bar()->setValue(pos); }, Qt::QueuedConnection);
}

// --- application ----------------------------------------------------------

bool CWendrelApp::InitInstance(int argc, const char* const* argv,
                               const wendrel::PauseFunction& pause) {
    const wendrel::CommandLine commandLine =
        wendrel::ParseCommandLine(wendrel::JoinArguments(argc, argv));

    // When the quiet check fails, the caller is notified and no window is built.
    if (commandLine.mode == wendrel::Mode::Quiet && !wendrel::QuietUpdateCheck(pause)) {
        wendrel::NotifyCaller(commandLine.hwnd, wendrel::UPDN_FINISHED);
        return false;
    }

    CWendrelDlg dialog(commandLine, pause);
    const bool ok = dialog.Run() == QDialog::Accepted;
    // A non-empty HandOver after success is the self-updater's command line, run from the engine's
    // program folder.
    if (ok && !dialog.HandOver().empty()) {
        // The self-updater takes over; no notice is sent.
        std::string why;
        const auto folder = dialog.Engine().ProgramFolder();
        // On a successful start, no notice reaches the caller.
        if (platform::process::StartDetached(dialog.HandOver(), folder, &why)) return false;
        platform::log::Error(
            kWhere, "the self-updater " + dialog.HandOver().front() + " did not start: " + why);
        ShowBoxNow(&dialog, "运行自升级程序发生错误,可能是自升级程序不存在",
                   platform::ui::Icon::Error);
        // After the error box, the caller is started again, and the notice below is still sent
        // when there is a window.
        dialog.Update().RestartCaller();
    }
    // Sent only when the caller named a window.
    if (commandLine.hwnd != 0) wendrel::NotifyCaller(commandLine.hwnd, wendrel::UPDN_FINISHED);
    return false;
}

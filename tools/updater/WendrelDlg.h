// Wendrel's windows: the main dialog "在线升级" with its four step rows, the
// progress window of the downloads and the settings dialog. The update runs
// on a worker thread, so the windows keep painting; what it reports comes
// back to this thread.
//
// Object names are the dialog's control ids: buttons "1" (升级), "2" (取消),
// "1015" (设置...); step rows' icons "1000", "1007", "1005", "1009" and texts
// "1001", "1006", "1004", "1008"; the settings edit "1016"; the progress
// bar "1002" and its text "1003".
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tools/updater/WendrelUpdate.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CProgressDlg : public QDialog {
    Q_OBJECT
public:
    explicit CProgressDlg(QWidget* parent = nullptr);
    QProgressBar* Bar() const { return bar_; }
    QLabel* Text() const { return text_; }

private:
    QProgressBar* bar_;
    QLabel* text_;
};

class CSettingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSettingDlg(QString url, QWidget* parent = nullptr);
    const QString& Url() const { return url_; }
    // Takes the edit's text when it is an HTTP URL of at least 10 characters;
    // otherwise "错误的URL格式!" and the focus goes back to the edit.
    void OnOK();
    static bool IsUrlAccepted(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString url_;
    QLineEdit* edit_;
};

class CWendrelDlg : public QDialog, public wendrel::IWendrelView, public IUpdateOwner {
    Q_OBJECT
public:
    explicit CWendrelDlg(const wendrel::CommandLine& commandLine,
                         wendrel::PauseFunction pause = wendrel::RealPause,
                         QWidget* parent = nullptr);
    ~CWendrelDlg() override;

    // Shows the dialog (unless the quiet mode keeps it hidden) and runs it
    // until it ends; QDialog::Accepted or Rejected.
    int Run();

    const std::vector<std::string>& HandOver() const { return update_->HandOver(); }
    wendrel::WendrelUpdate& Update() { return *update_; }
    CUpdateEngine& Engine() { return *engine_; }
    int StepState(int row) const;
    bool Running() const { return running_; }

    void OnOK();
    void OnSetting();
    void StartUpdate();

    // IWendrelView (from the worker thread).
    void SetStepState(int row, int state) override;
    void SetCaption(const std::string& caption) override;
    void ShowNormal() override;
    void ShowBox(const std::string& text, platform::ui::Icon icon) override;

    // IUpdateOwner (from the worker thread).
    void ShowProgress(bool show) override;
    void SetProgressText(const std::string& text) override;
    void SetProgressRange(int lower, int upper) override;
    void SetProgressPos(int pos) override;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void Finish(bool ok);
    // Runs `call` on the window's thread and waits for it.
    template <typename F>
    void OnUiThread(F call);

    wendrel::CommandLine commandLine_;
    std::unique_ptr<CUpdateEngine> engine_;
    std::unique_ptr<wendrel::WendrelUpdate> update_;
    CProgressDlg* progress_ = nullptr;
    bool hide_ = true;
    std::atomic<bool> running_{false};
    std::thread worker_;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* settingButton_ = nullptr;
    QLabel* icons_[4] = {};
    QLabel* texts_[4] = {};
};

class CWendrelApp {
public:
    // The whole program: the command line, the quiet check, the dialog, the
    // hand-over to the self-updater or the last notice to the caller. Always
    // false: the program ends afterwards.
    static bool InitInstance(int argc, const char* const* argv,
                             const wendrel::PauseFunction& pause = wendrel::RealPause);
};

// The update window: a small frameless modal window that first brings the
// local database up to date from the invoicing server and then uploads the
// invoices issued offline, showing the progress of each transfer and the
// outcome. The page command showUpdateClientWindow opens it.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/sync/UpdateWindowApi.h"
#include "platform/http/http.h"

class QLabel;
class QPushButton;

// The window's two steps. The program's come from MakeSyncSteps; tests give
// their own.
class SubmitSteps {
public:
    virtual ~SubmitSteps() = default;
    // Every later transfer of both steps reports its progress to `progress`
    // (on the calling thread, while the transfer waits).
    virtual void SetProgress(platform::http::ProgressCallback progress) = 0;
    // Download and merge of the server's data: 1 on success, anything else
    // on failure. `sessionCookie`: the value of the browser's "JSESSIONID"
    // cookie for the server (empty when it holds none).
    virtual int UpdateLocalData(const std::string& registrationNo, const std::string& pageText2,
                                const std::string& sessionCookie) = 0;
    // Upload of the invoices issued offline: 1 when accepted or when there is
    // nothing to send, anything else on failure.
    virtual int SubmitLocalData(const std::string& registrationNo) = 0;
};

// The download and the upload of client/sync on one connection whose
// requests time out after `timeoutMs` (connect and read).
std::unique_ptr<SubmitSteps> MakeSyncSteps(long timeoutMs);

struct SubmitWindowSettings {
    int dotsIntervalMs = 500;        // the dots beside the status text move
    int stepsDelayMs = 2000;         // the steps start this long after creation
    long transferTimeoutMs = 20000;  // connect and read time-out of the steps' requests
    // The session cookie's value handed to the download; empty: that of the
    // browser's "JSESSIONID" cookie for the server's start page ("HomePage").
    std::function<std::string()> sessionCookie;
};

// The progress gauge: a sunken bar with the percentage in its middle.
class SubmitGauge : public QWidget {
    Q_OBJECT
public:
    explicit SubmitGauge(QWidget* parent = nullptr);
    int64_t MaxValue() const { return max_; }
    int64_t Progress() const { return position_; }
    // A negative maximum (size not known) counts as 0.
    void SetMaxValue(int64_t max);
    // Clamped to 0..MaxValue().
    void SetProgress(int64_t position);
    int PercentDone() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int64_t max_ = 100;
    int64_t position_ = 0;
};

class TfrmSubmitOfflineData : public QDialog {
    Q_OBJECT
public:
    // Timer names of the window: the dots, and the one start of the steps.
    static constexpr int IDT_SUBMIT_DOTS = 1;
    static constexpr int IDT_SUBMIT_STEPS = 2;

    // `owner`: the main window, on which the window is centred (may be null).
    // `steps` must not be null.
    TfrmSubmitOfflineData(QWidget* owner, const std::string& registrationNo,
                          const std::string& pageText2, std::unique_ptr<SubmitSteps> steps,
                          SubmitWindowSettings settings = {});
    ~TfrmSubmitOfflineData() override;

    const std::string& TaxRegisterNo() const { return taxRegisterNo_; }
    const std::string& PageText2() const { return pageText2_; }
    // True while the two steps run; the window cannot be closed meanwhile.
    bool StepsRunning() const { return running_; }

    SubmitGauge* CGauge1 = nullptr;
    QPushButton* btnOk = nullptr;      // "确定": closes with Accepted
    QPushButton* btnCancel = nullptr;  // "退出": closes with Rejected
    QLabel* Label1 = nullptr;          // status text
    QLabel* Label2 = nullptr;          // the moving dots

    // One tick of the dots: "..." -> "." -> ".." -> "..."; any other text
    // stays.
    void DotsTick();

    // The local offline login page that a failed upload opens in the main
    // window: html/企业端系统登录.htm in the program folder.
    static std::string OfflineLoginPage();

public slots:
    // The window leaves only through its buttons (and its own OK after two
    // successful steps): Escape and a close request do nothing.
    void reject() override {}
    // Closes with `result`, except while the steps run: a step's connection
    // belongs to the window.
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void RunSteps();
    void HttpProgress(const platform::http::Progress& progress);
    std::string SessionCookie() const;

    std::string taxRegisterNo_;
    std::string pageText2_;
    std::unique_ptr<SubmitSteps> steps_;
    SubmitWindowSettings settings_;
    QTimer dotsTimer_;
    QTimer stepsTimer_;
    bool running_ = false;
};

// The update window while it is shown, null otherwise.
extern QPointer<TfrmSubmitOfflineData> frmSubmitOfflineData;

// The program's update window for the page commands: shows the window
// modally over `owner` and ends the program by quitting its event loop.
class UpdateWindowOpener : public datasync::UpdateWindowApi {
public:
    explicit UpdateWindowOpener(QWidget* owner, SubmitWindowSettings settings = {});
    bool ShowUpdateWindow(const std::string& registrationNo,
                          const std::string& secondText) override;
    void EndProgram() override;

private:
    QPointer<QWidget> owner_;
    SubmitWindowSettings settings_;
};

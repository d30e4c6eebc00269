// The update window offscreen, with steps of the test's making: the outcome
// of the two steps, the dots, the buttons, the session cookie handed to the
// download, and painting while a transfer waits.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/app/submitOfflineData.h"
#include "client/session/Globle.h"
#include "client/session/MainWindowApi.h"
#include "platform/browser/cookies.h"
#include "platform/http/http.h"
#include "support/fixtures/temp_dir.h"
#include "support/httpserver/http_server.h"

namespace {

// Upper bound for every wait on the window and for how long the held reply waits to be released; a
// step that never finishes fails the wait instead of hanging the run.
constexpr int kWaitMs = 10000;

// Steps that answer as told and record how they were called; `during` runs
// inside each step, while the window waits for it.
struct StepLog {
    // One entry per step call, in call order, with its arguments joined by spaces; WaitForSteps
    // reads two entries as both steps having been called.
    std::vector<std::string> calls;
    // The callback the window hands to SetProgress; tests call it directly to move the gauge, or
    // pass it into a real request so its byte counts reach the window.
    platform::http::ProgressCallback progress;
};

// Stands in for the real download and upload: each returns the fixed code given at construction,
// records its call in the shared StepLog, and runs its hook while the window is still waiting on
// it.
class FakeSteps : public SubmitSteps {
public:
    // The log is borrowed, not owned: it must outlive the fake, which the fixture's log_ does,
    // since every window is a local of a test body.
    FakeSteps(StepLog* log, int download, int upload)
        : log_(log), download_(download), upload_(upload) {}
    void SetProgress(platform::http::ProgressCallback progress) override {
        log_->progress = std::move(progress);
    }
    // The recorded line is the step, the registration number, the second page text and the cookie;
    // with FastSettings this gives "download 440301123456789 second s1".
    int UpdateLocalData(const std::string& registrationNo, const std::string& pageText2,
                        const std::string& sessionCookie) override {
        log_->calls.push_back("download " + registrationNo + " " + pageText2 + " " + sessionCookie);
        // The hook runs before the return, so whatever it does happens while the window still
        // counts its steps as running.
        if (duringDownload) duringDownload();
        return download_;
    }
    int SubmitLocalData(const std::string& registrationNo) override {
        log_->calls.push_back("upload " + registrationNo);
        if (duringUpload) duringUpload();
        return upload_;
    }
    std::function<void()> duringDownload;
    std::function<void()> duringUpload;

private:
    StepLog* log_;
    int download_;
    int upload_;
};

// Main window installed for each test: script and status calls are accepted and dropped, and only
// navigations and answered page calls are kept, in one list, so their order can be checked.
class RecordingMainWindow : public MainWindowApi {
public:
    bool RunPageScript(const std::string&) override { return true; }
    void SetStatusText(int, const std::string&) override {}
    bool Navigate(const std::string& address) override {
        navigations.push_back(address);
        return true;
    }
    // Recorded among the navigations, in order.
    bool AnswerPageCall() override {
        navigations.push_back("<page call answered>");
        return true;
    }
    std::vector<std::string> navigations;
};

// Settings that let the window run at once: dots every 10 ms, no delay before the steps, and a
// fixed session cookie "s1" so no browser is needed. Tests that must see the window before the
// steps raise stepsDelayMs to 60000.
SubmitWindowSettings FastSettings() {
    SubmitWindowSettings s;
    s.dotsIntervalMs = 10;
    s.stepsDelayMs = 0;
    s.sessionCookie = [] { return std::string("s1"); };
    return s;
}

class SubmitWindow : public ::testing::Test {
protected:
    // Keeps the window that was installed before, which TearDown puts back, so each test records
    // only its own navigations.
    void SetUp() override { previous_ = SetMainWindow(&main_); }
    void TearDown() override { SetMainWindow(previous_); }

    // A window on FakeSteps, shown modally without blocking.
    std::unique_ptr<TfrmSubmitOfflineData> Open(int download, int upload,
                                                FakeSteps** steps = nullptr,
                                                SubmitWindowSettings settings = FastSettings()) {
        // The fake moves into the window; the raw pointer handed back through steps is valid only
        // while that window lives.
        auto fake = std::make_unique<FakeSteps>(&log_, download, upload);
        if (steps) *steps = fake.get();
        auto window = std::make_unique<TfrmSubmitOfflineData>(nullptr, "440301123456789", "second",
                                                              std::move(fake), std::move(settings));
        // open() shows the window modally but returns at once, unlike exec(), so the test goes on
        // and turns the event loop through qWaitFor.
        window->open();
        return window;
    }
    bool WaitForSteps(TfrmSubmitOfflineData& w) {
        // Two calls alone are not enough: the upload is logged as it starts, so the window must
        // also report that its steps have ended.
        return QTest::qWaitFor([&] { return log_.calls.size() == 2 && !w.StepsRunning(); },
                               kWaitMs);
    }

    StepLog log_;
    RecordingMainWindow main_;
    MainWindowApi* previous_ = nullptr;
};

TEST_F(SubmitWindow, StartsAsLaidOut) {
    SubmitWindowSettings slow = FastSettings();
    // A minute's delay keeps the steps from starting, so the checks below see the window as first
    // laid out and the log stays empty.
    slow.stepsDelayMs = 60000;
    auto w = Open(1, 1, nullptr, slow);
    EXPECT_EQ(w->windowTitle(), "更新数据");
    EXPECT_TRUE(w->isModal());
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w->size(), QSize(488, 259));
    EXPECT_EQ(w->Label1->text(), "正在检查本机数据");
    EXPECT_EQ(w->Label2->text(), "...");
    EXPECT_EQ(w->CGauge1->geometry(), QRect(56, 129, 363, 18));
    EXPECT_EQ(w->btnOk->text(), "确定");
    EXPECT_EQ(w->btnCancel->text(), "退出");
    // Side by side on one line, apart: a button's edge never meets the other's.
    EXPECT_EQ(w->btnOk->geometry().top(), w->btnCancel->geometry().top());
    // right() is the OK button's last pixel column, so this asks for at least six pixels between
    // the two buttons.
    EXPECT_GE(w->btnCancel->geometry().left() - w->btnOk->geometry().right(), 6);
    EXPECT_FALSE(w->btnOk->isVisible());
    EXPECT_FALSE(w->btnCancel->isVisible());
    EXPECT_TRUE(log_.calls.empty());
}

TEST_F(SubmitWindow, FramesAreDrawnAtTheirInsets) {
    // d = 259 / 15 = 17: the inner frame's line at 17, the outer one's at 14.
    SubmitWindowSettings slow = FastSettings();
    slow.stepsDelayMs = 60000;
    auto w = Open(1, 1, nullptr, slow);
    const QImage image = w->grab().toImage();
    ASSERT_EQ(image.size(), QSize(488, 259));
    const int x = 244;  // the middle of the top edges, away from the widgets
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::black));                     // the window's frame
    EXPECT_EQ(image.pixelColor(x, 14), QColor(Qt::black));                    // outer frame
    EXPECT_EQ(image.pixelColor(x, 17), QColor(166, 182, 193));                // inner frame
    EXPECT_EQ(image.pixelColor(x, 40), QColor(193, 224, 242));                // the fill inside
    EXPECT_EQ(image.pixelColor(x, 5), w->palette().color(QPalette::Window));  // the face
    // The inner frame's bottom edge, at the same 17-pixel inset counted up from the last row: 259
    // - 1 - 17 = 241.
    EXPECT_EQ(image.pixelColor(x, 259 - 1 - 17), QColor(166, 182, 193));
}

TEST_F(SubmitWindow, OutcomeOfTheTwoSteps) {
    const std::string offlineLogin = TfrmSubmitOfflineData::OfflineLoginPage();
    ASSERT_TRUE(QString::fromStdString(offlineLogin).endsWith("/html/企业端系统登录.htm"));
    // Each row gives the codes the two steps return and what the window must show after them; the
    // last row asks that -1 and 2 end just as 0 and 0 do.
    const struct {
        int download, upload;
        const char* status;
        bool closesWithOk, dotsShown, okShown, cancelShown, navigates;
    } rows[] = {
        {1, 1, "本地数据提交成功，可以正常在线开票", true, true, false, false, false},
        {1, 0, "本地数据未能提交，进入离线开票系统", false, false, true, false, true},
        {0, 1, "本地数据未能更新，请重新登录！", false, false, true, true, false},
        {0, 0, "本地数据未能提交，进入离线开票系统", false, false, true, false, true},
        {-1, 2, "本地数据未能提交，进入离线开票系统", false, false, true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.download << "/" << row.upload);
        // The log and the navigations belong to the fixture and are shared by all rows, so they
        // are emptied before each new window.
        log_.calls.clear();
        main_.navigations.clear();
        FakeSteps* steps = nullptr;
        auto w = Open(row.download, row.upload, &steps);
        QString statusDuringUpload;
        // Taken while the upload step runs, so it shows what the window said after the download's
        // result: the success text only when the download returned 1.
        steps->duringUpload = [&] { statusDuringUpload = w->Label1->text(); };
        ASSERT_TRUE(WaitForSteps(*w));

        EXPECT_EQ(log_.calls, (std::vector<std::string>{"download 440301123456789 second s1",
                                                        "upload 440301123456789"}));
        EXPECT_EQ(statusDuringUpload,
                  row.download == 1 ? "本地数据更新成功，开始提交本地数据" : "正在检查本机数据");
        EXPECT_EQ(w->Label1->text(), QString::fromUtf8(row.status));
        // The page's call is let go just before the page is sent away, and
        // only then: otherwise it returns when the window has ended.
        const std::vector<std::string> expected =
            row.navigates ? std::vector<std::string>{"<page call answered>", offlineLogin}
                          : std::vector<std::string>{};
        EXPECT_EQ(main_.navigations, expected);
        // A full success closes the window as Accepted, so its dots and buttons are not checked.
        if (row.closesWithOk) {
            EXPECT_FALSE(w->isVisible());
            EXPECT_EQ(w->result(), QDialog::Accepted);
            continue;
        }
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->Label2->isVisible(), row.dotsShown);
        EXPECT_EQ(w->btnOk->isVisible(), row.okShown);
        EXPECT_EQ(w->btnCancel->isVisible(), row.cancelShown);
    }
}

TEST_F(SubmitWindow, ButtonsDecideTheResult) {
    // A failed download with a good upload is the case that shows both buttons, so either can be
    // pressed.
    auto ok = Open(0, 1);
    ASSERT_TRUE(WaitForSteps(*ok));
    ok->btnOk->click();
    EXPECT_FALSE(ok->isVisible());
    EXPECT_EQ(ok->result(), QDialog::Accepted);

    log_.calls.clear();
    auto cancel = Open(0, 1);
    ASSERT_TRUE(WaitForSteps(*cancel));
    // Escape and a close request leave the choice to the buttons.
    QTest::keyClick(cancel.get(), Qt::Key_Escape);
    cancel->close();
    EXPECT_TRUE(cancel->isVisible());
    cancel->btnCancel->click();
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(cancel->result(), QDialog::Rejected);
}

TEST_F(SubmitWindow, CannotBeClosedWhileTheStepsRun) {
    FakeSteps* steps = nullptr;
    auto w = Open(1, 1, &steps);
    // Every way to close the window is tried from inside the download step, while the window's
    // steps are running.
    bool visibleAfterTries = false;
    steps->duringDownload = [&] {
        QTest::keyClick(w.get(), Qt::Key_Escape);
        w->close();
        w->reject();
        w->done(QDialog::Rejected);
        w->btnCancel->click();
        visibleAfterTries = w->isVisible();
    };
    ASSERT_TRUE(WaitForSteps(*w));
    EXPECT_TRUE(visibleAfterTries);
    EXPECT_EQ(w->result(), QDialog::Accepted);  // the steps' own outcome
}

TEST_F(SubmitWindow, DotsCycle) {
    SubmitWindowSettings slow = FastSettings();
    slow.stepsDelayMs = 60000;
    slow.dotsIntervalMs = 60000;
    auto w = Open(1, 1, nullptr, slow);
    // The starting text comes first; with both intervals a minute long only the explicit DotsTick
    // calls change it, so the cycle can be read tick by tick: three dots wrap back to one.
    std::vector<QString> seen{w->Label2->text()};
    for (int i = 0; i < 4; ++i) {
        w->DotsTick();
        seen.push_back(w->Label2->text());
    }
    EXPECT_EQ(seen, (std::vector<QString>{"...", ".", "..", "...", "."}));
    w->Label2->setText("x");
    // A text not made of dots is left as it is by a tick.
    w->DotsTick();
    EXPECT_EQ(w->Label2->text(), "x");

    // The timer moves them by itself.
    SubmitWindowSettings moving = slow;
    // A 5 ms interval lets the timer itself move the dots, while the minute's delay keeps the
    // steps from running.
    moving.dotsIntervalMs = 5;
    auto m = Open(1, 1, nullptr, moving);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m->Label2->text() == "."; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m->Label2->text() == ".."; }, kWaitMs));
}

TEST_F(SubmitWindow, GaugeShowsTheBytesOfTheTransfer) {
    SubmitWindowSettings slow = FastSettings();
    slow.stepsDelayMs = 60000;
    auto w = Open(1, 1, nullptr, slow);
    using P = platform::http::Progress;
    // WorkBegin sets the gauge's maximum from the transfer size; each Work gives the bytes done so
    // far.
    log_.progress({P::Event::WorkBegin, P::Direction::Upload, 1000});
    EXPECT_EQ(w->CGauge1->MaxValue(), 1000);
    log_.progress({P::Event::Work, P::Direction::Upload, 300});
    log_.progress({P::Event::Work, P::Direction::Upload, 600});
    EXPECT_EQ(w->CGauge1->Progress(), 600);  // bytes so far, not a sum of counts
    EXPECT_EQ(w->CGauge1->PercentDone(), 60);
    log_.progress({P::Event::Work, P::Direction::Upload, 5000});
    EXPECT_EQ(w->CGauge1->Progress(), 1000);                           // clamped to the maximum
    log_.progress({P::Event::WorkBegin, P::Direction::Download, -1});  // size unknown
    EXPECT_EQ(w->CGauge1->MaxValue(), 0);
    EXPECT_EQ(w->CGauge1->Progress(), 0);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    // Returns false so the paint still reaches the gauge; the filter only counts.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

TEST_F(SubmitWindow, RepaintsWhileATransferWaits) {
    // A real upload whose reply the server holds back: while the step waits
    // in the HTTP client, the dots move and the gauge shows the sent bytes.
    test_support::HttpServer server;
    // The handler holds its reply until Release or kWaitMs, so Send waits with the whole upload
    // already sent.
    server.HandleRequest("/held", [&](const test_support::HttpServer::Request&) {
        server.WaitForRelease(std::chrono::milliseconds(kWaitMs));
        return test_support::HttpServer::Reply{.contentType = "text/plain",
                                               .body = std::string(4096, 'r')};
    });
    // 65536 bytes: once sent, the gauge must show 65536 as both maximum and progress.
    const std::string body(64 * 1024, 'b');
    FakeSteps* steps = nullptr;
    auto w = Open(1, 1, &steps);
    PaintCounter gaugePaints;
    w->CGauge1->installEventFilter(&gaugePaints);

    // Everything the watch sees happens before it releases the reply.
    std::set<QString> dotsWhileWaiting;
    int paintsBeforeSend = -1;
    bool sawBody = false;
    // The reply is released only from this timer, so Send returns before kWaitMs only if timers
    // keep firing while the step waits in the client.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        dotsWhileWaiting.insert(w->Label2->text());
        sawBody = sawBody || (w->CGauge1->MaxValue() == static_cast<int64_t>(body.size()) &&
                              w->CGauge1->Progress() == static_cast<int64_t>(body.size()));
        // Release waits for three different dot texts, the whole body shown on the gauge, and at
        // least one gauge paint since the request began.
        if (sawBody && dotsWhileWaiting.size() == 3 && gaugePaints.paints > paintsBeforeSend) {
            server.Release();
        }
    });
    platform::http::Response reply;
    steps->duringDownload = [&] {
        // Paints counted before the request, so a larger count later means the gauge was repainted
        // during the wait.
        paintsBeforeSend = gaugePaints.paints;
        watch.start(2);
        platform::http::Client client;
        platform::http::Request request =
            platform::http::Request::Post(server.Url("/held"), body, "text/plain");
        // Shares the window's callback, so the request's byte counts drive the gauge; the reply's
        // 4096 bytes replace the upload's figures.
        request.progress = log_.progress;
        reply = client.Send(request);
        watch.stop();
    };
    ASSERT_TRUE(WaitForSteps(*w));
    EXPECT_TRUE(reply.Ok()) << reply.error;
    EXPECT_TRUE(sawBody);
    EXPECT_EQ(dotsWhileWaiting.size(), 3u);
    EXPECT_GT(gaugePaints.paints, paintsBeforeSend);
    EXPECT_EQ(w->CGauge1->MaxValue(), 4096);  // then the reply's transfer
    EXPECT_EQ(w->CGauge1->Progress(), 4096);
}

TEST_F(SubmitWindow, DownloadGetsTheBrowsersSessionCookie) {
    // The page's session lives in the browser (HttpOnly); the download speaks for it.
    test_support::HttpServer server;
    // The start page sets an HttpOnly session cookie, which only the browser's cookie store holds.
    server.HandleRequest("/fennimar/start", [](const test_support::HttpServer::Request&) {
        return test_support::HttpServer::Reply{
            .body = "<html><body>start</body></html>",
            .headers = {{"Set-Cookie", "JSESSIONID=browser-session; Path=/; HttpOnly"}}};
    });
    const QUrl start(QString::fromStdString(server.Url("/fennimar/start")));
    QWebEngineView view;
    view.load(start);
    // Waits until the browser has stored the cookie for the start address.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return platform::browser::CookieValue(start, "JSESSIONID").has_value(); }, kWaitMs));
    // A registry of the test's own, so the home page written next stays out of the real settings.
    test_support::TempRegistry registry;
    // Written with blanks and a line break around the address; the expectation below needs the
    // lookup to reach the browser's cookie despite them.
    ASSERT_TRUE(Globle::WriteHomePage("  " + server.Url("/fennimar/start") + " \r\n"));

    SubmitWindowSettings fromBrowser = FastSettings();
    // Without a cookie source the window takes the cookie from the browser instead of the fixed
    // "s1".
    fromBrowser.sessionCookie = nullptr;
    auto w = Open(1, 1, nullptr, fromBrowser);
    ASSERT_TRUE(WaitForSteps(*w));
    ASSERT_FALSE(log_.calls.empty());
    EXPECT_EQ(log_.calls[0], "download 440301123456789 second browser-session");
}

}  // namespace

// Fennimar's windows in-process, with the real browser engine offscreen.
#include <gtest/gtest.h>
#include <time.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app_test_support.h"
#include "client/app/Logo.h"
#include "client/app/Report.h"
#include "client/app/Serviceipset.h"
#include "client/app/StartupDecider.h"
#include "client/app/submitOfflineData.h"
#include "client/app/webBrowerMain.h"
#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "client/sync/UpdateWindowApi.h"
#include "platform/clock/clock.h"
#include "platform/http/http.h"
#include "platform/registry/registry.h"
#include "platform/ui/messagebox.h"
#include "support/httpserver/http_server.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;
using app_test::RegisterPrintControlClass;

using app_test::kLoadWaitMs;
const char kSettingsKey[] = "SOFTWARE\\Fennimar\\Fennimar\\Settings";

// The start page on 127.0.0.1.
class TestServer : public test_support::HttpServer {
public:
    TestServer() {
        Serve("/start",
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>开票首页</title>"
              "</head><body>server page</body></html>");
    }
};

// Evaluates an expression in the view's page and returns its value (the
// answer to state of its own, as app_test::Evaluate keeps it).
QVariant EvalInPage(QWebEngineView* view, const QString& script) {
    auto answer = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer->has_value(); }, kLoadWaitMs))
        << script.toStdString();
    return answer->value_or(QVariant());
}

// Each test gets its own registry and program folder; the program folder
// holds the built local pages and no print control library.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<app_test::TempProgramFolder>(FENNIMAR_DIR);
        root_ = folder_->root();
        Globle::HomePage.clear();
        Globle::UserCategory.clear();
    }
    void TearDown() override { folder_.reset(); }
    static void SetSetting(const char* name, const std::string& value) {
        ASSERT_TRUE(reg::Key::Create(reg::Hive::CurrentUser, kSettingsKey)->SetString(name, value));
    }
    // Shows the window and waits for its first page.
    static void ShowAndWaitForPage(TfrmMain& w) {
        QSignalSpy loaded(w.CppWebBrowser1, &QWebEngineView::loadFinished);
        w.showMaximized();
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() > 0; }, kLoadWaitMs));
        EXPECT_TRUE(loaded.first().first().toBool());
    }
    QString ProgramFolder() const { return QString::fromStdString((root_ / "Fennimar/").string()); }

    std::unique_ptr<app_test::TempProgramFolder> folder_;
    fs::path root_;
    platform::ui::ScopedRecordingBoxes boxes_;
};

TEST_F(AppTest, OfflineStartShowsTheLocalLoginPageAndCaption) {
    TfrmMain w;
    // No class key and no library in the program folder: the box, then on.
    ASSERT_EQ(boxes_.Count(), 1u);
    EXPECT_EQ(boxes_.Requests()[0].text, "不能载入Pellarin.DLL");
    EXPECT_EQ(boxes_.Requests()[0].caption, "错误");
    EXPECT_EQ(Printparams::LocalDatabasePath.str(),
              (ProgramFolder() + "DB/Fennimar.txt").toStdString());
    EXPECT_EQ(frmMain(), &w);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Fennimar"));

    w.OfflineMode = true;
    ShowAndWaitForPage(w);
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Fennimar——您现在正在进行离线开票！"));
    EXPECT_EQ(w.CppWebBrowser1->url().toLocalFile(),
              ProgramFolder() + QStringLiteral("html/企业端系统登录.htm"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.CppWebBrowser1->title() == QStringLiteral("企业端系统登录"); }, 10000));
    EXPECT_EQ(w.ProgressBar->value(), 100);

    // The login page reaches the program through window.external; a login
    // that fails (no such taxpayer here) is shown to the person in the page.
    const QVariant hasExternal =
        EvalInPage(w.CppWebBrowser1, "typeof window.external.LoginFennimar === 'function'");
    EXPECT_EQ(hasExternal, QVariant(true));
    EvalInPage(w.CppWebBrowser1,
               "document.getElementById('taxRegisterNo').value = '440300000000001';"
               "document.getElementById('loginName').value = 'admin';"
               "document.getElementById('loginButton').click(); true");
    const QVariant message =
        EvalInPage(w.CppWebBrowser1,
                   "var m = document.getElementById('message'); m.className + '|' + m.textContent");
    EXPECT_TRUE(message.toString().startsWith("err|")) << message.toString().toStdString();
}

// The update window of showUpdateClientWindow over the main window, on steps
// that give fixed results. While it waits for its button (a step failed), a
// watch presses "确定" once the main browser has finished loading a page
// (the one the window sends it to), or after the load wait. When the window
// has ended, a script marks it in the page (inside the call, it runs before
// the call returns there).
class FixedStepsWindow : public datasync::UpdateWindowApi {
public:
    FixedStepsWindow(TfrmMain& main, int download, int upload)
        : main_(main),
          download_(download),
          upload_(upload),
          previous_(datasync::SetUpdateWindow(this)) {}
    ~FixedStepsWindow() override { datasync::SetUpdateWindow(previous_); }

    bool ShowUpdateWindow(const std::string& registrationNo,
                          const std::string& secondText) override {
        SubmitWindowSettings settings;
        settings.dotsIntervalMs = 10;
        settings.stepsDelayMs = 0;
        settings.sessionCookie = [] { return std::string(); };
        TfrmSubmitOfflineData window(&main_, registrationNo, secondText,
                                     std::make_unique<Steps>(download_, upload_), settings);
        frmSubmitOfflineData = &window;
        QMetaObject::Connection loads = QObject::connect(
            main_.CppWebBrowser1, &QWebEngineView::loadFinished, &window, [&](bool ok) {
                if (ok && window.isVisible()) loadedBehind = main_.CppWebBrowser1->url();
            });
        QTimer watch;
        const platform::clock::Deadline giveUp{std::chrono::milliseconds(kLoadWaitMs)};
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!window.btnOk->isVisible() || window.StepsRunning()) return;
            if (!loadedBehind.isEmpty() || giveUp.Expired()) window.btnOk->click();
        });
        watch.start(20);
        const bool ok = window.exec() == QDialog::Accepted;
        QObject::disconnect(loads);
        frmSubmitOfflineData = nullptr;
        main_.RunPageScript("window.updateWindowEnded = " + std::string(ok ? "'ok'" : "'cancel'"));
        ++ended;
        return ok;
    }
    void EndProgram() override {}

    int ended = 0;
    QUrl loadedBehind;  // the page the main browser loaded while the window was up

private:
    class Steps : public SubmitSteps {
    public:
        Steps(int download, int upload) : download_(download), upload_(upload) {}
        void SetProgress(platform::http::ProgressCallback) override {}
        int UpdateLocalData(const std::string&, const std::string&, const std::string&) override {
            return download_;
        }
        int SubmitLocalData(const std::string&) override { return upload_; }

    private:
        int download_, upload_;
    };
    TfrmMain& main_;
    int download_, upload_;
    datasync::UpdateWindowApi* previous_;
};

// The page's call of showUpdateClientWindow returns once the window has
// ended: the script after it reads what the window left.
TEST_F(AppTest, UpdateWindowCallReturnsWhenTheWindowHasEnded) {
    TfrmMain w;
    w.OfflineMode = true;
    ShowAndWaitForPage(w);
    FixedStepsWindow window(w, 1, 1);  // both steps succeed: it closes itself
    EXPECT_EQ(EvalInPage(w.CppWebBrowser1,
                         "window.external.showUpdateClientWindow('440301123456789', 'x');"
                         "String(window.updateWindowEnded)"),
              QVariant("ok"));
    EXPECT_EQ(window.ended, 1);
}

// After a refused upload the window sends the main browser to the offline
// login page and waits for its button: the page's call has had its answer by
// then, so that the login page loads behind the window.
TEST_F(AppTest, RefusedUploadLoadsTheLoginPageBehindTheWaitingWindow) {
    TfrmMain w;
    w.OfflineMode = true;
    ShowAndWaitForPage(w);
    // The page the call comes from: the login page with a query, which the
    // plain login page is told apart from.
    const QUrl loginPage =
        QUrl::fromLocalFile(ProgramFolder() + QStringLiteral("html/企业端系统登录.htm"));
    QUrl caller = loginPage;
    caller.setQuery(QStringLiteral("loginName=caller"));
    QSignalSpy loaded(w.CppWebBrowser1, &QWebEngineView::loadFinished);
    w.Navigate(caller);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.count() > 0; }, kLoadWaitMs));

    FixedStepsWindow window(w, 1, 0);
    // From a timer of the page, so that this evaluation returns at once; the
    // command and its modal window then run inside the wait below.
    EvalInPage(w.CppWebBrowser1,
               "setTimeout(function () {"
               "  window.external.showUpdateClientWindow('440301123456789', 'x'); }, 0); 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ended == 1; }, 2 * kLoadWaitMs));
    EXPECT_EQ(window.loadedBehind, loginPage);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return EvalInPage(w.CppWebBrowser1, "String(window.updateWindowEnded)") == "ok"; },
        kLoadWaitMs));
}

TEST_F(AppTest, StatusBarHoldsTheSevenPanels) {
    RegisterPrintControlClass();
    TfrmMain w;
    struct Row {
        const char* text;
        int width;
        Qt::Alignment align;
        bool shown;
    } rows[] = {
        {"打印机状态", 100, Qt::AlignRight, true},
        {"打印机状态", 200, Qt::AlignLeft, false},
        {"浏览器版本", 100, Qt::AlignRight, true},
        {"IE8.0", 50, Qt::AlignLeft, true},
        {"技术支持：Brennick", 300, Qt::AlignLeft, true},
        // The time synchronisation starts as the window is created.
        {"开始更新客户机时间", 150, Qt::AlignLeft, true},
        {"", 50, Qt::AlignLeft, false},
    };
    for (int i = 0; i < TfrmMain::kPanelCount; ++i) {
        SCOPED_TRACE(i);
        auto* label = qobject_cast<QLabel*>(w.StatusPanel(i));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(w.StatusText(i), QString::fromUtf8(rows[i].text));
        EXPECT_EQ(label->width(), rows[i].width);
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, rows[i].align);
        EXPECT_EQ(label->text(), rows[i].shown ? QString::fromUtf8(rows[i].text) : QString());
    }
    EXPECT_EQ(w.PrinterLamp->parentWidget(), w.StatusPanel(TfrmMain::kLampPanel));
    EXPECT_EQ(w.ProgressBar->parentWidget(), w.StatusPanel(TfrmMain::kProgressPanel));
    w.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 5000));
    EXPECT_EQ(w.ProgressBar->width(), w.StatusPanel(TfrmMain::kProgressPanel)->width() / 3);

    // The commands reach the panels through the main window's interface.
    frmMain()->SetStatusText(TfrmMain::kVersionPanel, "Chromium");
    EXPECT_EQ(w.StatusText(TfrmMain::kVersionPanel), QStringLiteral("Chromium"));
    // The class key was there: no registration, no box.
    EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(AppTest, OnlineStartOpensTheStartPage) {
    TestServer server;
    SetSetting("HomePage", server.Url("/start"));
    RegisterPrintControlClass();
    TfrmMain w;
    ShowAndWaitForPage(w);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Fennimar"));
    EXPECT_EQ(w.CppWebBrowser1->url().toString().toStdString(), server.Url("/start"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.CppWebBrowser1->title() == QStringLiteral("开票首页"); }, 10000));
}

// The browser started on request (before the start-up window, or when the
// window is first shown) opens the warm-up page first; the window shows its
// first page once that has loaded, and only that page counts as the window's.
TEST_F(AppTest, BrowserStartedOnRequestOpensTheFirstPageAfterItsWarmUpPage) {
    TestServer server;
    SetSetting("HomePage", server.Url("/start"));
    RegisterPrintControlClass();
    for (const bool startedBeforeShow : {true, false}) {
        SCOPED_TRACE(startedBeforeShow ? "started while hidden" : "started when shown");
        TfrmMain w(nullptr, TfrmMain::BrowserStart::OnRequest);
        EXPECT_EQ(w.CppWebBrowser1, nullptr);
        QSignalSpy pages(&w, &TfrmMain::pageLoaded);
        std::vector<QString> loads;
        auto watch = [&] {
            QObject::connect(w.CppWebBrowser1, &QWebEngineView::loadFinished, &w,
                             [&](bool) { loads.push_back(w.CppWebBrowser1->url().toString()); });
        };
        if (startedBeforeShow) {
            w.StartBrowser();
            ASSERT_NE(w.CppWebBrowser1, nullptr);
            AppWebView* view = w.CppWebBrowser1;
            w.StartBrowser();  // once only
            EXPECT_EQ(w.CppWebBrowser1, view);
            EXPECT_FALSE(view->isVisible());
            watch();
        }
        w.showMaximized();
        ASSERT_NE(w.CppWebBrowser1, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pages.count() > 0; }, kLoadWaitMs));
        EXPECT_TRUE(pages.first().first().toBool());
        EXPECT_EQ(w.CppWebBrowser1->url().toString().toStdString(), server.Url("/start"));
        QTest::qWait(200);
        EXPECT_EQ(pages.count(), 1);
        if (startedBeforeShow) {
            EXPECT_EQ(loads,
                      (std::vector<QString>{
                          QUrl::fromLocalFile(ProgramFolder() + "html/warmup.htm").toString(),
                          QString::fromStdString(server.Url("/start"))}));
        }
    }
}

TEST_F(AppTest, NewWindowsOpenReportWindows) {
    RegisterPrintControlClass();
    TfrmMain w;
    w.OfflineMode = true;
    ShowAndWaitForPage(w);

    ASSERT_TRUE(w.RunPageScript("window.open('Fennimar.htm', '_blank');"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frmReport != nullptr; }, kLoadWaitMs));
    TfrmReport* first = frmReport;
    ASSERT_TRUE(w.RunPageScript("window.open('Fennimar.htm?second', '_blank');"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frmReport != first; }, kLoadWaitMs));
    TfrmReport* second = frmReport;

    // Both stay open and belong to the main window; frmReport names the last.
    EXPECT_EQ(w.findChildren<TfrmReport*>().size(), 2);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Fennimar"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return second->CppWebBrowser1->url().query() == QStringLiteral("second"); },
        kLoadWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return second->CppWebBrowser1->title() == QStringLiteral("Fennimar 离线开票"); },
        kLoadWaitMs));

    // Closed ("返回" closes), a report window is freed with its browser, and
    // frmReport names none once the last one opened is gone.
    QPointer<TfrmReport> firstAlive(first);
    QPointer<TfrmReport> secondAlive(second);
    second->Button2->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondAlive.isNull(); }, kLoadWaitMs));
    EXPECT_TRUE(frmReport.isNull());
    EXPECT_TRUE(firstAlive->isVisible());
    first->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstAlive.isNull(); }, kLoadWaitMs));
    EXPECT_TRUE(w.findChildren<TfrmReport*>().isEmpty());
}

// A script handed to the window right after it was told to open a page runs
// in that page, once it has loaded.
TEST_F(AppTest, ScriptAfterANavigationRunsInTheNewPage) {
    RegisterPrintControlClass();
    TfrmMain w;
    w.OfflineMode = true;
    ShowAndWaitForPage(w);
    ASSERT_TRUE(w.Navigate((ProgramFolder() + "html/Fennimar.htm").toStdString()));
    ASSERT_TRUE(w.RunPageScript("window.reviewMark = location.pathname;"));
    EXPECT_TRUE(EvalInPage(w.CppWebBrowser1, "String(window.reviewMark)")
                    .toString()
                    .endsWith(QStringLiteral("/html/Fennimar.htm")));
}

TEST_F(AppTest, ClearPageHeaderFooterEmptiesAnExistingPageSetup) {
    const char* key = "Software\\Microsoft\\Internet Explorer\\PageSetup";
    // No page set-up key: nothing is created.
    TfrmReport::ClearPageHeaderFooter();
    EXPECT_FALSE(reg::Key::Open(reg::Hive::CurrentUser, key).has_value());

    auto k = reg::Key::Create(reg::Hive::CurrentUser, key);
    ASSERT_TRUE(k->SetString("header", "&w&b页码，&p/&P"));
    ASSERT_TRUE(k->SetString("footer", "&u&b&d"));
    ASSERT_TRUE(k->SetString("margin_top", "0.75"));
    TfrmReport::ClearPageHeaderFooter();
    EXPECT_EQ(k->GetString("header"), std::optional<std::string>(""));
    EXPECT_EQ(k->GetString("footer"), std::optional<std::string>(""));
    EXPECT_EQ(k->GetString("margin_top"), std::optional<std::string>("0.75"));
}

TEST_F(AppTest, UserCategoryDialogStoresTheChosenItem) {
    SetSetting("Delfault", "-1");
    {
        // "移动用户" and OK store "1".
        TfrmServiceIPSet dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("请选择用户类别"));
        EXPECT_EQ(dialog.ItemIndex(), 0);
        auto items = dialog.RadioGroup1->findChildren<QRadioButton*>();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0]->text(), QStringLiteral("电信用户"));
        EXPECT_EQ(items[1]->text(), QStringLiteral("移动用户"));
        QTimer::singleShot(0, &dialog, [&] {
            items[1]->click();
            dialog.Button1->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(Globle::ReadUserCategory(), "1");
    }
    {
        // Cancel leaves the stored category alone.
        TfrmServiceIPSet dialog;
        EXPECT_EQ(dialog.Button2->text(), QStringLiteral("取消(&C)"));
        QTimer::singleShot(0, &dialog, [&] { dialog.Button2->click(); });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_EQ(Globle::ReadUserCategory(), "1");
    }
}

// A cancelled decision ends with Quit, whether it was cancelled before the
// start-up window came up or while it runs its steps.
TEST_F(AppTest, CancelledStartupDecisionQuits) {
    TfrmMain w;
    {
        LogoStartupDecider decider(w, /*afterUpgrade=*/false, /*autoAnswer=*/true);
        decider.checkForUpgrade = [] { return 0; };
        decider.cancel();
        EXPECT_EQ(decider.decide(), StartupDecision::Quit);
    }
    LogoStartupDecider decider(w, /*afterUpgrade=*/false, /*autoAnswer=*/true);
    decider.checkForUpgrade = [] { return 0; };
    QTimer::singleShot(100, [&] { decider.cancel(); });
    EXPECT_EQ(decider.decide(), StartupDecision::Quit);
}

// Calls `shown` when the start-up window is shown, before its loop runs.
class LogoShowWatch : public QObject {
public:
    explicit LogoShowWatch(std::function<void()> shown) : shown_(std::move(shown)) {
        qApp->installEventFilter(this);
    }
    ~LogoShowWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && frmlogo && watched == frmlogo) shown_();
        return false;
    }

private:
    std::function<void()> shown_;
};

// The browser engine's start holds the event loop for a second or more, so
// it comes before the start-up window: the engine is up when that window is
// shown, its first status text reaches an observer of its loop at once, and
// the steps begin a whole step after that (the suite's clock; a half step
// tells it from a start that stalled the window). Between two turns of the
// window's loop, from its showing to the steps, its thread never works for
// anything near that half step: measured in the thread's own processor time,
// since on a busy machine the loop may wait that long for a core.
TEST_F(AppTest, StartupWindowRunsWithTheBrowserEngineAlreadyUp) {
    using platform::clock::Current;
    const auto threadTime = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    TfrmMain w(nullptr, TfrmMain::BrowserStart::OnRequest);
    ASSERT_EQ(w.CppWebBrowser1, nullptr);
    LogoStartupDecider decider(w, /*afterUpgrade=*/false, /*autoAnswer=*/true);

    struct {
        bool shown = false;
        bool seen = false;
        bool browserUp = false;
        QString firstText;
        platform::clock::MonotonicTime first, last, steps;
        platform::clock::Duration longestPause{};
        std::chrono::nanoseconds lastWork{}, longestWork{};
    } window;
    // The steps begin with the upgrade check.
    decider.checkForUpgrade = [&] {
        window.steps = Current().Monotonic();
        return 0;
    };
    LogoShowWatch shown([&] {
        if (std::exchange(window.shown, true)) return;
        window.browserUp = w.CppWebBrowser1 != nullptr;
        window.last = Current().Monotonic();
        window.lastWork = threadTime();
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!window.shown || window.steps != platform::clock::MonotonicTime{}) return;
        const auto now = Current().Monotonic();
        if (!window.seen) {
            window.seen = true;
            window.firstText = frmlogo->Label1->text();
            window.first = now;
        }
        window.longestPause = std::max(window.longestPause, now - window.last);
        window.last = now;
        const auto work = threadTime();
        window.longestWork = std::max(window.longestWork, work - window.lastWork);
        window.lastWork = work;
    });
    watch.start(0);
    decider.decide();
    watch.stop();

    ASSERT_TRUE(window.seen);
    EXPECT_TRUE(window.browserUp);  // started before, not in the window's loop
    EXPECT_EQ(window.firstText, QStringLiteral("欢迎使用Fennimar, 正在初始化"));
    ASSERT_NE(window.steps, platform::clock::MonotonicTime{});
    const auto halfStep = LogoTimings{}.steps / 2;
    EXPECT_GE(window.steps - window.first, halfStep);
    EXPECT_LT(window.longestWork, halfStep);
    std::printf(
        "start-up window: first text %.3f s before the steps, longest pause %.3f s "
        "(%.3f s of work)\n",
        std::chrono::duration<double>(window.steps - window.first).count(),
        std::chrono::duration<double>(window.longestPause).count(),
        std::chrono::duration<double>(window.longestWork).count());
}

TEST(StartupDecider, AfterUpgradeSwitchIsTheExactFirstArgument) {
    EXPECT_TRUE(IsAfterUpgradeSwitch({"Fennimar", "/afterupgrade"}));
    EXPECT_TRUE(IsAfterUpgradeSwitch({"Fennimar", "/afterupgrade", "x"}));
    EXPECT_FALSE(IsAfterUpgradeSwitch({"Fennimar"}));
    EXPECT_FALSE(IsAfterUpgradeSwitch({"Fennimar", "/AfterUpgrade"}));
    EXPECT_FALSE(IsAfterUpgradeSwitch({"Fennimar", "x", "/afterupgrade"}));
}

}  // namespace

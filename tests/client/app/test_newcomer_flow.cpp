// A newcomer's first day, end to end in one process with the real browser
// engine offscreen: Fennimar starts online on the invoicing server's start
// page, fetches the taxpayer's data and remembers a login there; after a
// restart without the server it starts offline, the local login page comes
// up filled with the remembered login, and logging in opens the local main
// page with the taxpayer's session. And while a page's download waits on a
// server that does not answer, the window keeps running.
#include <gtest/gtest.h>

#include <QPixmap>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "client/app/StartupDecider.h"
#include "client/app/webBrowerMain.h"
#include "client/db/Sqlitedb.h"
#include "client/login/LoginFile.h"
#include "client/login/Md5code.h"
#include "client/login/TaxpayerDownload.h"
#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "platform/ui/messagebox.h"
#include "sim/invoicing-server/invoicing_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_test::Evaluate;

constexpr int kLoadWaitMs = 60000;
constexpr char kRegNo[] = "440301123456789";
constexpr char kLogin[] = "lina";
constexpr char kPassword[] = "开票8888";  // not ASCII: the digest is taken over GBK bytes

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Waits until the page's expression gives `expected`; the last value seen otherwise.
QString WaitForValue(QWebEngineView* view, const QString& expression, const QString& expected) {
    QString value;
    const bool seen = QTest::qWaitFor(
        [&] {
            value = Evaluate(view, expression);
            return value == expected;
        },
        kLoadWaitMs);
    return seen ? expected : value;
}

// Waits until the view shows the page of that title, completely loaded.
bool WaitForPage(QWebEngineView* view, const char* title) {
    return QTest::qWaitFor(
        [&] {
            return view->title() == Q(title) &&
                   Evaluate(view, "document.readyState") == QStringLiteral("complete");
        },
        kLoadWaitMs);
}

std::string Scalar(const fs::path& database, const std::string& sql) {
    SqliteDb db;
    db.OpenFile(database.string());
    SqliteQuery q = db.RunQuery(sql);
    return q.AtEnd() ? std::string("<no row>") : q.ColumnStr(0);
}

TEST(NewcomerFlow, FetchOnlineThenLogInOfflineAfterRestart) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR, /*copyShippedDatabase=*/true);
    app_test::RegisterPrintControlClass();
    platform::ui::ScopedRecordingBoxes boxes;
    Globle::HomePage.clear();

    // The shipped database holds no taxpayer yet.
    ASSERT_EQ(Scalar(folder.Database(), "SELECT COUNT(*) FROM KVB_TAXPAYER"), "0");

    sim::invoicing::Server server(sim::invoicing::LoadDataSet(SIM_INVOICING_DATA));
    server.Start(0);
    ASSERT_TRUE(Globle::WriteHomePage(server.BaseUrl()));

    // 1. The server answers: the main window starts online on its start page.
    {
        ProbeStartupDecider decider(Globle::ReadHomePage(), 5s);
        ASSERT_EQ(decider.decide(), StartupDecision::Online);
        TfrmMain w;
        w.OfflineMode = false;
        w.showMaximized();
        QWebEngineView* view = w.CppWebBrowser1;
        ASSERT_TRUE(WaitForPage(view, "开票服务（模拟）"));
        EXPECT_EQ(view->url().toString().toStdString(), server.BaseUrl() + "/");
        EXPECT_EQ(w.windowTitle(), Q("Fennimar"));
        ASSERT_EQ(Evaluate(view, "typeof window.external.GetUserInfo"), Q("function"));

        // 2. The person fills the fields and presses the page's two buttons.
        Evaluate(view, QString("document.getElementById('regno').value = '%1';"
                               "document.getElementById('login').value = '%2';"
                               "document.getElementById('password').value = '%3'; 1")
                           .arg(Q(kRegNo), Q(kLogin), Q(kPassword)));
        Evaluate(view, "document.getElementById('download').click(); 1");
        EXPECT_EQ(WaitForValue(view, "document.getElementById('result').textContent",
                               Q("纳税人数据已下载到客户端。")),
                  Q("纳税人数据已下载到客户端。"));
        Evaluate(view, "document.getElementById('remember').click(); 1");
        EXPECT_EQ(WaitForValue(view, "document.getElementById('result').textContent",
                               Q("登录信息已保存。")),
                  Q("登录信息已保存。"));
    }

    // The download and the user sync each said so, and nothing else was shown.
    {
        std::vector<std::string> texts;
        for (const auto& r : boxes.Requests()) texts.push_back(r.text);
        EXPECT_EQ(texts, std::vector<std::string>(2, "更新成功！"));
    }
    EXPECT_EQ(server.LastRequest().path, "/ActiveX/updateUserInfo.aspx");
    // The database holds the taxpayer and its users, the password as its digest.
    EXPECT_EQ(Scalar(folder.Database(),
                     "SELECT TAXPAYER_ID || '/' || TAXPAYER_NAME FROM KVB_TAXPAYER "
                     "WHERE TAXREGISTERNO = '440301123456789'"),
              "1001/深圳市明远商贸有限公司");
    EXPECT_EQ(Scalar(folder.Database(),
                     "SELECT group_concat(LOGINNAME, ',') FROM (SELECT LOGINNAME FROM "
                     "KVB_TAXPAYER_USER WHERE TAXPAYER_ID = 1001 ORDER BY TAXPAYER_USER_ID)"),
              "zhangwei,lina");
    EXPECT_EQ(Scalar(folder.Database(),
                     "SELECT PASSWORD FROM KVB_TAXPAYER_USER WHERE LOGINNAME = 'lina'"),
              Md5PasswordDigest(kPassword));
    // The login file holds the row as the default login, readable by its owner only.
    const fs::path loginFile = folder.program() / LoginFile::kFileName;
    const auto remembered = LoginFile::ReadDefault(loginFile);
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(remembered->taxRegisterNo, kRegNo);
    EXPECT_EQ(remembered->loginName, kLogin);
    EXPECT_EQ(remembered->password, kPassword);
    EXPECT_EQ(fs::status(loginFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // 3. A restart without the server. The server stops on a thread of its
    // own: its stop waits out the browser's idle keep-alive connections, but
    // it refuses new ones at once, and the start-up decision goes offline.
    auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return ProbeStartupDecider(Globle::ReadHomePage(), 2s).decide() ==
                   StartupDecision::Offline;
        },
        kLoadWaitMs));
    boxes.Clear();
    Printparams::TaxpayerId.clear();
    Printparams::TaxRegisterNo.clear();
    Printparams::TaxpayerName.clear();
    Printparams::LoginName.clear();
    Printparams::UserName.clear();
    {
        TfrmMain w;
        w.OfflineMode = true;
        w.showMaximized();
        QWebEngineView* view = w.CppWebBrowser1;
        ASSERT_TRUE(WaitForPage(view, "企业端系统登录"));
        EXPECT_EQ(w.windowTitle(), Q("Fennimar——您现在正在进行离线开票！"));
        // The page starts with the remembered login.
        EXPECT_EQ(WaitForValue(view, "document.getElementById('password').value", Q(kPassword)),
                  Q(kPassword));
        EXPECT_EQ(Evaluate(view, "document.getElementById('taxRegisterNo').value"), Q(kRegNo));
        EXPECT_EQ(Evaluate(view, "document.getElementById('loginName').value"), Q(kLogin));

        Evaluate(view, "document.getElementById('loginButton').click(); 1");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view->url().path().endsWith(QStringLiteral("/html/Fennimar.htm")); },
            kLoadWaitMs));
        EXPECT_TRUE(WaitForPage(view, "Fennimar 离线开票"));
        // The session holds the taxpayer and the user.
        EXPECT_EQ(Printparams::TaxpayerId, "1001");
        EXPECT_EQ(Printparams::TaxRegisterNo, kRegNo);
        EXPECT_EQ(Printparams::TaxpayerName, "深圳市明远商贸有限公司");
        EXPECT_EQ(Printparams::LoginName, kLogin);
        EXPECT_EQ(Printparams::UserName, "李娜");
    }
    for (const auto& r : boxes.Requests()) ADD_FAILURE() << "box: " << r.text;
    stopped.wait();
}

// The page's GetUserInfo waits on the server's download reply, which the
// server holds back. The call runs on the window's thread; meanwhile that
// thread must go on serving its events: a timer keeps firing inside the wait
// and the window can be painted. Released, the reply (empty) ends the call
// and the page gets its answer.
TEST(NewcomerFlow, StalledDownloadKeepsTheWindowRunning) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR, /*copyShippedDatabase=*/true);
    app_test::RegisterPrintControlClass();
    platform::ui::ScopedRecordingBoxes boxes;
    Globle::HomePage.clear();

    sim::invoicing::Server server(sim::invoicing::LoadDataSet(SIM_INVOICING_DATA));
    server.Start(0);
    ASSERT_TRUE(Globle::WriteHomePage(server.BaseUrl()));

    TfrmMain w;
    w.OfflineMode = false;
    w.showMaximized();
    QWebEngineView* view = w.CppWebBrowser1;
    ASSERT_TRUE(WaitForPage(view, "开票服务（模拟）"));
    ASSERT_EQ(Evaluate(view, "typeof window.external.GetUserInfo"), Q("function"));

    server.SetFault(offline::kDownloadPath, sim::invoicing::Fault::Stall);

    // The call blocks the page's script and, on this side, runs inside an
    // event loop of its own until the transfer ends; this test's own code
    // waits beneath that loop. So the timer does the watching: it counts
    // its ticks while the request is held by the server and the call is
    // still under way (an event loop deeper than this test's), grabs the
    // window meanwhile, and releases the reply after a few ticks.
    const int outerLoopLevel = QThread::currentThread()->loopLevel();
    int ticksWhileWaiting = 0;
    bool released = false;
    QSize grabbedSize;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (released || server.LastRequest().path != offline::kDownloadPath) return;
        if (QThread::currentThread()->loopLevel() <= outerLoopLevel) return;
        ++ticksWhileWaiting;
        if (ticksWhileWaiting == 3) grabbedSize = w.grab().size();
        if (ticksWhileWaiting == 6) {
            released = true;
            server.ReleaseStalled();
        }
    });
    timer.start();

    Evaluate(view, QString("window.stalledResult = 'pending';"
                           "setTimeout(function () {"
                           "  window.stalledResult ="
                           "      String(window.external.GetUserInfo('%1', '%2'));"
                           "}, 0); 1")
                       .arg(Q(kRegNo), Q(kLogin)));
    const bool answered = QTest::qWaitFor(
        [&] { return Evaluate(view, "window.stalledResult") != QStringLiteral("pending"); }, 10000);
    timer.stop();

    ASSERT_TRUE(answered) << "the page's call never ended";
    EXPECT_TRUE(released) << "the timer did not fire while the call waited on the server";
    EXPECT_EQ(ticksWhileWaiting, 6);
    EXPECT_EQ(grabbedSize, w.size()) << "the window could not be painted during the wait";
    // An empty reply stores nothing: the page is told the download failed.
    EXPECT_EQ(Evaluate(view, "window.stalledResult"), Q("0"));
    EXPECT_EQ(server.LastRequest().path, offline::kDownloadPath);
    EXPECT_EQ(Scalar(folder.Database(), "SELECT COUNT(*) FROM KVB_TAXPAYER"), "0");
    for (const auto& r : boxes.Requests()) ADD_FAILURE() << "box: " << r.text;
}

}  // namespace

// A newcomer's first days, end to end in one process with the real browser
// engine offscreen: the start-up window finds the invoicing server and
// Fennimar starts online on its start page; the person logs in there, fetches the taxpayer's data,
// remembers the login and lets the update window bring the server's data. After a restart without
// the server Fennimar starts offline, the local login page comes up filled with the remembered
// login, and two invoices are issued on the local page. Online again, the update window uploads
// them. And while a page's download waits on a server that does not answer, the window keeps
// running.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "client/app/StartupDecider.h"
#include "client/app/submitOfflineData.h"
#include "client/app/webBrowerMain.h"
#include "client/db/Sqlitedb.h"
#include "client/login/LoginFile.h"
#include "client/login/Md5code.h"
#include "client/login/TaxpayerDownload.h"
#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "client/startup/ServerProbe.h"
#include "client/sync/UpdateWindowApi.h"
#include "platform/browser/cookies.h"
#include "platform/ui/messagebox.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "support/fixtures/sample_database.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_test::Evaluate;

using app_test::kLoadWaitMs;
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

// The update window of the main window, with short timers, recording how each
// showing ended. A window that waits with its buttons shown (a step failed)
// has its status text recorded and is left through a button ("退出" when it
// shows one), so that a failure ends the test with the reason rather than a
// hang; the program's end is recorded, not done.
class RecordingUpdateWindow : public datasync::UpdateWindowApi {
public:
    explicit RecordingUpdateWindow(QWidget* owner)
        : real_(owner, FastSettings()), previous_(datasync::SetUpdateWindow(this)) {
        watch_.setInterval(20);
        QObject::connect(&watch_, &QTimer::timeout, [this] {
            TfrmSubmitOfflineData* w = frmSubmitOfflineData.data();
            if (!w || w->StepsRunning() || !w->btnOk->isVisible()) return;
            failures.push_back(w->Label1->text().toStdString());
            (w->btnCancel->isVisible() ? w->btnCancel : w->btnOk)->click();
        });
        watch_.start();
    }
    ~RecordingUpdateWindow() override { datasync::SetUpdateWindow(previous_); }

    bool ShowUpdateWindow(const std::string& registrationNo,
                          const std::string& secondText) override {
        const bool ok = real_.ShowUpdateWindow(registrationNo, secondText);
        closedWithOk.push_back(ok);
        return ok;
    }
    void EndProgram() override { ++programEnds; }

    std::vector<bool> closedWithOk;
    std::vector<std::string> failures;  // status texts of windows that waited for a button
    int programEnds = 0;

private:
    static SubmitWindowSettings FastSettings() {
        SubmitWindowSettings s;
        s.dotsIntervalMs = 20;
        s.stepsDelayMs = 20;
        return s;
    }
    UpdateWindowOpener real_;
    datasync::UpdateWindowApi* previous_;
    QTimer watch_;
};

// Logs the sample user in on the server's start page; true once the page
// names the session's taxpayer.
bool LogInOnStartPage(QWebEngineView* view) {
    Evaluate(view, QString("document.getElementById('regno').value = '%1';"
                           "document.getElementById('login').value = '%2';"
                           "document.getElementById('password').value = '%3';"
                           "document.getElementById('loginButton').click(); 1")
                       .arg(Q(kRegNo), Q(kLogin), Q(kPassword)));
    const QString session =
        "document.getElementById('session') ? "
        "document.getElementById('session').textContent : ''";
    return QTest::qWaitFor([&] { return Evaluate(view, session).contains(Q(kRegNo)); },
                           kLoadWaitMs) &&
           WaitForPage(view, "开票服务（模拟）");
}

// Presses the start page's update button and waits until the update window
// has been shown and closed again; false when it was not.
bool PressUpdate(QWebEngineView* view, const RecordingUpdateWindow& recorder) {
    const size_t before = recorder.closedWithOk.size();
    // From a timer of the page, so that this evaluation returns at once; the
    // command and its modal window then run inside the wait below.
    Evaluate(view, "setTimeout(function () { document.getElementById('update').click(); }, 0); 1");
    return QTest::qWaitFor([&] { return recorder.closedWithOk.size() > before; }, kLoadWaitMs);
}

// The program's start-up decision for the window: the start-up window with
// its upgrade check (no update server is set: none), the probe of the server
// list and, without a server, the offline notice answered with "确定".
StartupDecision Decide(TfrmMain& w) {
    LogoStartupDecider decider(w, /*afterUpgrade=*/false, /*autoAnswer=*/true);
    return decider.decide();
}

// Whether the server takes a new request to `url`, asked as the probe asks.
bool ServerAnswers(const std::string& url) {
    platform::http::Client client;
    startup::ApplyClientSettings(client.options(), 2000);
    try {
        return startup::Answers(client.Send(startup::StartupGet(url)));
    } catch (const std::exception&) {
        return false;
    }
}

// The server list of the program folder, naming one server.
void WriteServerList(const fs::path& program, const std::string& url) {
    test_support::WriteFile(program / startup::kServerListFile,
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ServerList>"
                            "<ServerURL><URL>" +
                                url + "</URL></ServerURL></ServerList>\r\n");
}

void ForgetSession() {
    Printparams::TaxpayerId.clear();
    Printparams::TaxRegisterNo.clear();
    Printparams::TaxpayerName.clear();
    Printparams::LoginName.clear();
    Printparams::UserName.clear();
}

// The whole road of a newcomer: online, log in on the server's start page,
// fetch the taxpayer's data and remember the login, then the update window
// brings the number ranges, limits and cancels; after a restart without the
// server, the offline login and two invoices issued on the local page; online
// again, the update window uploads them and the server holds both.
TEST(NewcomerFlow, FetchAndUpdateOnlineIssueOfflineUploadOnline) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR, /*shippedDatabase=*/true);
    app_test::RegisterPrintControlClass();
    platform::ui::ScopedRecordingBoxes boxes;
    Globle::HomePage.clear();
    ForgetSession();
    const fs::path db = folder.Database();

    // The shipped database holds no taxpayer yet.
    ASSERT_EQ(Scalar(db, "SELECT COUNT(*) FROM KVB_TAXPAYER"), "0");

    sim::invoicing::Server server(sim::invoicing::LoadDataSet(SIM_INVOICING_DATA));
    const int port = server.Start(0);
    WriteServerList(folder.program(), server.BaseUrl());

    // 1. The server answers: the start-up window stores its address and the
    // main window starts online on its start page.
    {
        TfrmMain w;
        ASSERT_EQ(Decide(w), StartupDecision::Online);
        EXPECT_FALSE(w.OfflineMode);
        EXPECT_EQ(Globle::ReadHomePage(), server.BaseUrl());
        w.showMaximized();
        RecordingUpdateWindow updates(&w);
        QWebEngineView* view = w.CppWebBrowser1;
        ASSERT_TRUE(WaitForPage(view, "开票服务（模拟）"));
        EXPECT_EQ(view->url().toString().toStdString(), server.BaseUrl() + "/");
        EXPECT_EQ(w.windowTitle(), Q("Fennimar"));
        ASSERT_EQ(Evaluate(view, "typeof window.external.GetUserInfo"), Q("function"));

        // 2. The person logs in on the page. The session cookie is HttpOnly:
        // the page cannot read it, the browser's cookie store holds it.
        ASSERT_TRUE(LogInOnStartPage(view));
        const std::optional<std::string> sessionId =
            platform::browser::CookieValue(QUrl(Q(server.BaseUrl().c_str())), "JSESSIONID");
        ASSERT_TRUE(sessionId.has_value());
        EXPECT_FALSE(sessionId->empty());
        EXPECT_FALSE(Evaluate(view, "document.cookie").contains(QStringLiteral("JSESSIONID")));

        // A download that cannot happen says so: an emptied field is asked
        // for before anything is sent, and a taxpayer the server does not hold
        // is refused; neither shows "更新成功！" nor stores anything.
        const QString result = "document.getElementById('result').textContent";
        const int requestsBefore = server.RequestCount();
        Evaluate(view,
                 "document.getElementById('login').value = '';"
                 "document.getElementById('download').click(); 1");
        EXPECT_EQ(WaitForValue(view, result, Q("请先填写用户名称。")), Q("请先填写用户名称。"));
        EXPECT_EQ(server.RequestCount(), requestsBefore);
        Evaluate(view, QString("document.getElementById('regno').value = '440301000000000';"
                               "document.getElementById('login').value = '%1';"
                               "document.getElementById('download').click(); 1")
                           .arg(Q(kLogin)));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return Evaluate(view, result).startsWith(Q("纳税人数据下载失败")); },
            kLoadWaitMs))
            << Evaluate(view, result).toStdString();
        EXPECT_EQ(server.RequestCount(), requestsBefore + 1);
        EXPECT_EQ(boxes.Requests().size(), 0u);
        EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM KVB_TAXPAYER"), "0");
        Evaluate(view, QString("document.getElementById('regno').value = '%1'; 1").arg(Q(kRegNo)));

        // 3. The page's buttons fetch the taxpayer's data and remember the login.
        Evaluate(view, "document.getElementById('download').click(); 1");
        EXPECT_EQ(WaitForValue(view, "document.getElementById('result').textContent",
                               Q("纳税人数据已下载到客户端。")),
                  Q("纳税人数据已下载到客户端。"));
        Evaluate(view, QString("document.getElementById('password').value = '%1';"
                               "document.getElementById('remember').click(); 1")
                           .arg(Q(kPassword)));
        EXPECT_EQ(WaitForValue(view, "document.getElementById('result').textContent",
                               Q("登录信息已保存。")),
                  Q("登录信息已保存。"));
        // The terminals came with the taxpayer's data; their number ranges not yet.
        EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM KVB_TAXPAYER_CLIENT"), "2");
        EXPECT_EQ(Scalar(db, "SELECT COUNT(*) FROM KVB_INVOICE_CLIENT"), "0");

        // 4. "更新离线数据": the update window downloads in the page's session
        // and, with nothing to upload, closes by itself with OK.
        ASSERT_TRUE(PressUpdate(view, updates));
        EXPECT_EQ(updates.closedWithOk, std::vector<bool>{true});
        EXPECT_EQ(updates.failures, std::vector<std::string>{});
        EXPECT_EQ(updates.programEnds, 0);
        const sim::invoicing::RecordedRequest download = server.LastRequest();
        EXPECT_EQ(download.path, sim::invoicing::kOfflineInvoicePath);
        EXPECT_NE(download.target.find("job=offliendb"), std::string::npos) << download.target;
        EXPECT_NE(download.Header("Cookie").find("JSESSIONID=" + *sessionId), std::string::npos);
    }

    // The download and the user sync each said so, and nothing else was shown.
    {
        std::vector<std::string> texts;
        for (const auto& r : boxes.Requests()) texts.push_back(r.text);
        EXPECT_EQ(texts, std::vector<std::string>(2, "更新成功！"));
    }
    // The database holds the taxpayer and its users, the password as its digest.
    EXPECT_EQ(Scalar(db,
                     "SELECT TAXPAYER_ID || '/' || TAXPAYER_NAME FROM KVB_TAXPAYER "
                     "WHERE TAXREGISTERNO = '440301123456789'"),
              "1001/深圳市明远商贸有限公司");
    EXPECT_EQ(Scalar(db,
                     "SELECT group_concat(LOGINNAME, ',') FROM (SELECT LOGINNAME FROM "
                     "KVB_TAXPAYER_USER WHERE TAXPAYER_ID = 1001 ORDER BY TAXPAYER_USER_ID)"),
              "zhangwei,lina");
    EXPECT_EQ(Scalar(db, "SELECT PASSWORD FROM KVB_TAXPAYER_USER WHERE LOGINNAME = 'lina'"),
              Md5PasswordDigest(kPassword));
    // The update brought the number ranges (the one that a server cancel ends
    // is closed), the limits and the cancels.
    EXPECT_EQ(Scalar(db,
                     "SELECT group_concat(ID || ':' || IFUSED, ',') FROM "
                     "(SELECT ID, IFUSED FROM KVB_INVOICE_CLIENT ORDER BY ID)"),
              "6001:0,6002:1,6003:0");
    EXPECT_EQ(Scalar(db,
                     "SELECT group_concat(AMOUNT_ID || ':' || TRADE || ':' || INVOICE_AMOUNT_BY, "
                     "',') FROM (SELECT * FROM KVB_TAXPAYER_AMOUNT ORDER BY AMOUNT_ID)"),
              "7001:FWY01:10000,7002:JZY01:50000");
    EXPECT_EQ(Scalar(db,
                     "SELECT group_concat(START_NO || '-' || END_NO || ':' || FROM_SERVER, ',') "
                     "FROM (SELECT * FROM KVB_INVOICE_CANCEL ORDER BY START_NO)"),
              "00000901-00000910:1,00000991-00001000:1");
    // The login file holds the row as the default login, readable by its owner only.
    const fs::path loginFile = folder.program() / LoginFile::kFileName;
    const auto remembered = LoginFile::ReadDefault(loginFile);
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(remembered->taxRegisterNo, kRegNo);
    EXPECT_EQ(remembered->loginName, kLogin);
    EXPECT_EQ(remembered->password, kPassword);
    EXPECT_EQ(fs::status(loginFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The trades of the invoicing page come from the dictionary that the
    // start-up window imports, which this road does not pass: put it in.
    {
        sim::invoicing::DataSet dictionary;
        dictionary["KVB_DICTIONARY"] =
            sim::invoicing::LoadDataSet(SIM_INVOICING_DATA).at("KVB_DICTIONARY");
        test_support::WriteDataSet(db.string(), dictionary);
    }

    // 5. A restart without the server. The server stops on a thread of its
    // own: its stop waits out the browser's idle keep-alive connections, but
    // it refuses new ones at once, and the start-up decision goes offline.
    auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ServerAnswers(server.BaseUrl()); }, kLoadWaitMs));
    boxes.Clear();
    ForgetSession();
    std::string issuedSum;
    {
        TfrmMain w;
        ASSERT_EQ(Decide(w), StartupDecision::Offline);
        EXPECT_TRUE(w.OfflineMode);
        w.showMaximized();
        QWebEngineView* view = w.CppWebBrowser1;
        auto js = [&](const QString& e) { return Evaluate(view, e).toStdString(); };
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

        // 6. Two invoices on the first terminal, from the downloaded range;
        // the second terminal's range is closed by the server's cancel.
        const QString terminals =
            "Array.prototype.map.call(document.querySelectorAll('#terminalRows tr'), function(r){"
            "var b=r.querySelector('button'); return r.cells[0].textContent+'|'+"
            "r.cells[2].textContent+'|'+(b?(b.disabled?'off':'on'):'-');}).join(';')";
        for (const char* number : {"00000001", "00000002"}) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return Evaluate(view, terminals).contains(QStringLiteral("财务部开票点")); },
                kLoadWaitMs));
            EXPECT_EQ(js(terminals), "前台开票点|可以开票|on;财务部开票点|已无可用发票号码|off");
            Evaluate(view, "document.querySelector('#terminalRows button').click(); 1");
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return js("document.getElementById('fInvoiceNo').textContent") == number; },
                kLoadWaitMs))
                << js("document.getElementById('message').textContent");
            EXPECT_EQ(js("document.getElementById('trade').value"), "FWY01");
            Evaluate(view, app_test::FillInvoiceScript("张 三", {"餐费|100.5|2", "住宿|300|1"}));
            Evaluate(view, "document.getElementById('issue').click(); 1");
            ASSERT_EQ(js("document.getElementById('issuedStep').hidden"), "false")
                << js("document.getElementById('message').textContent");
            EXPECT_EQ(js("document.getElementById('iInvoiceNo').textContent"), number);
            Evaluate(view, "document.getElementById('nextInvoice').click(); 1");
        }
        issuedSum = Scalar(db,
                           "SELECT MONTH_TO_DATE_SUM FROM KVB_TAXPAYER_AMOUNT "
                           "WHERE AMOUNT_ID = 7001");
        EXPECT_DOUBLE_EQ(std::stod(issuedSum), 1002.0);
    }
    for (const auto& r : boxes.Requests()) ADD_FAILURE() << "box: " << r.text;
    const std::string uploadMarks =
        "SELECT group_concat(INVOICE_NO || ':' || ISUPLOADED, ',') FROM "
        "(SELECT INVOICE_NO, ISUPLOADED FROM KVB_INVOICE_MAIN ORDER BY INVOICE_NO)";
    EXPECT_EQ(Scalar(db, uploadMarks), "00000001:0,00000002:0");

    boxes.Clear();

    // 7. Online again: the server answers at the same address (its sessions
    // gone with its restart), the person logs in on the start page once more
    // and the update window uploads the two invoices.
    stopped.wait();
    ForgetSession();
    sim::invoicing::Server again(sim::invoicing::LoadDataSet(SIM_INVOICING_DATA));
    ASSERT_EQ(again.Start(port), port);
    {
        TfrmMain w;
        ASSERT_EQ(Decide(w), StartupDecision::Online);
        EXPECT_FALSE(w.OfflineMode);
        w.showMaximized();
        RecordingUpdateWindow updates(&w);
        QWebEngineView* view = w.CppWebBrowser1;
        ASSERT_TRUE(WaitForPage(view, "开票服务（模拟）"));
        ASSERT_TRUE(LogInOnStartPage(view));
        ASSERT_TRUE(PressUpdate(view, updates));
        EXPECT_EQ(updates.closedWithOk, std::vector<bool>{true});
        EXPECT_EQ(updates.failures, std::vector<std::string>{});
        EXPECT_EQ(updates.programEnds, 0);
        EXPECT_NE(again.LastRequest().target.find("job=getzip"), std::string::npos);

        // The server holds both invoices; its page of received invoices lists them.
        std::vector<std::string> held;
        for (const sim::invoicing::Row& invoice : again.Invoices()) {
            held.push_back(invoice.at("INVOICE_CODE") + "/" + invoice.at("INVOICE_NO") + "/" +
                           invoice.at("PAYER"));
        }
        EXPECT_EQ(held, (std::vector<std::string>{"144031300110/00000001/张 三",
                                                  "144031300110/00000002/张 三"}));
        view->load(QUrl(Q((again.BaseUrl() + "/invoices").c_str())));
        ASSERT_TRUE(WaitForPage(view, "已收到的发票"));
        // The heading and the two invoices.
        EXPECT_EQ(Evaluate(view, "String(document.querySelectorAll('#invoices tr').length)")
                      .toStdString(),
                  "3");
    }
    // Both are marked uploaded; the download of the second update kept the
    // limit's month-to-date sum.
    EXPECT_EQ(Scalar(db, uploadMarks), "00000001:1,00000002:1");
    EXPECT_EQ(
        Scalar(db, "SELECT MONTH_TO_DATE_SUM FROM KVB_TAXPAYER_AMOUNT WHERE AMOUNT_ID = 7001"),
        issuedSum);
    for (const auto& r : boxes.Requests()) ADD_FAILURE() << "box: " << r.text;
    again.Stop();
}

// The page's GetUserInfo waits on the server's download reply, which the
// server holds back. The call runs on the window's thread; meanwhile that
// thread must go on serving its events: a timer keeps firing inside the wait
// and the window can be painted. Released, the reply (empty) ends the call
// and the page gets its answer.
TEST(NewcomerFlow, StalledDownloadKeepsTheWindowRunning) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR, /*shippedDatabase=*/true);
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

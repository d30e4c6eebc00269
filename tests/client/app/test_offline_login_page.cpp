// The local login page in the real browser engine (offscreen): the program
// starts it with the remembered login, the page logs in against the local
// database and the local main page opens.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <filesystem>
#include <fstream>

#include "client/app/webBrowerMain.h"
#include "client/unit/Md5code.h"
#include "client/unit/Printparams.h"
#include "client/unit/Sqlitedb.h"
#include "platform/process/process.h"
#include "platform/ui/messagebox.h"

namespace {

namespace fs = std::filesystem;
constexpr int kLoadWaitMs = 60000;

// The value of a script expression in the view's current page, as text.
QString Evaluate(QWebEngineView* view, const QString& expression) {
    QString value;
    bool done = false;
    view->page()->runJavaScript(expression, [&](const QVariant& v) {
        value = v.toString();
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000)) return "<no answer>";
    return value;
}

TEST(OfflineLoginPage, RememberedLoginLogsInAndOpensTheMainPage) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path root = temp.path().toStdString();
    const fs::path program = root / "Fennimar";
    fs::create_directories(root / "registry");
    fs::create_directories(program / "DB");
    fs::create_directory_symlink(fs::path(FENNIMAR_DIR) / "html", program / "html");
    setenv("FENNIMAR_REGISTRY_DIR", (root / "registry").c_str(), 1);
    platform::process::SetProgramFolder(program);
    platform::ui::ScopedRecordingBoxes boxes;

    {
        SqliteDb db;
        db.OpenFile((program / "DB" / "Fennimar.txt").string());
        db.RunStatement(
            "INSERT INTO KVB_TAXPAYER (TAXPAYER_ID, TAXREGISTERNO, TAXPAYER_NAME, FREEZE_STATE) "
            "VALUES (1001, '440301123456789', '明远''s 商贸', 0)");
        db.RunStatement(
            "INSERT INTO KVB_TAXPAYER_USER (TAXPAYER_USER_ID, TAXPAYER_ID, NAME, "
            "PASSWORD, LOGINNAME) VALUES (2001, 1001, '张伟', ?, 'zhangwei')",
            {Bind::Text(Md5PasswordDigest("密码'\\1"))});
    }
    // The login file as the messenger plug-in writes it.
    std::ofstream(program / "UserInfo.xml")
        << "<ROOT><ROW><TAXREGISTERNO>440301123456789</TAXREGISTERNO><LOGINNAME>zhangwei"
           "</LOGINNAME><PASSWORD>密码'\\1</PASSWORD><DELFAULT>1</DELFAULT></ROW></ROOT>";

    {
        TfrmMain w;
        w.OfflineMode = true;
        w.showMaximized();
        QWebEngineView* view = w.CppWebBrowser1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view->title() == QStringLiteral("企业端系统登录"); }, kLoadWaitMs));
        // The fields start with the remembered login; the address carries none of it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return Evaluate(view, "document.getElementById('password').value") ==
                       QStringLiteral("密码'\\1");
            },
            kLoadWaitMs));
        EXPECT_EQ(Evaluate(view, "document.getElementById('loginName').value"), "zhangwei");
        EXPECT_TRUE(view->url().query().isEmpty());

        Evaluate(view, "document.getElementById('loginButton').click(); 1");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view->url().path().endsWith(QStringLiteral("/html/Fennimar.htm")); },
            kLoadWaitMs));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return view->title() == QStringLiteral("Fennimar 离线开票"); }, kLoadWaitMs));
        EXPECT_EQ(Printparams::LoginName, "zhangwei");
        EXPECT_EQ(Printparams::TaxpayerId, "1001");
        EXPECT_EQ(Printparams::UserName, "张伟");
        for (const auto& r : boxes.Requests()) {
            EXPECT_NE(r.caption, "提示") << r.text;  // no check failure, no database error
        }
    }
    platform::process::SetProgramFolder({});
    unsetenv("FENNIMAR_REGISTRY_DIR");
}

}  // namespace

// The local login page in the real browser engine (offscreen): the program
// starts it with the remembered login, the page logs in against the local
// database and the local main page opens.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "app_test_support.h"
#include "client/app/webBrowerMain.h"
#include "client/db/Sqlitedb.h"
#include "client/login/Md5code.h"
#include "client/session/Printparams.h"
#include "platform/ui/messagebox.h"

namespace {

using app_test::Evaluate;
using app_test::kLoadWaitMs;

TEST(OfflineLoginPage, RememberedLoginLogsInAndOpensTheMainPage) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR);
    const std::filesystem::path& program = folder.program();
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
    app_test::WriteSampleLogin(program, "密码'\\1");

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
}

}  // namespace

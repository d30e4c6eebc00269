// The local invoicing page in the real browser engine (offscreen), on the
// stand-in server's sample data: offline login, the terminal list, choosing a
// terminal fills the form with its next number, the limit check answers, and
// an invoice of three rows is issued and shown with its codes.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_test_support.h"
#include "client/app/webBrowerMain.h"
#include "client/db/Sqlitedb.h"
#include "client/session/Printparams.h"
#include "platform/ui/messagebox.h"
#include "support/fixtures/sample_database.h"

namespace {

constexpr int kLoadWaitMs = 60000;
using app_test::Evaluate;

std::string QueryText(const std::filesystem::path& db, const std::string& sql) {
    SqliteDb d;
    d.OpenFile(db.string());
    SqliteQuery q = d.RunQuery(sql);
    return q.AtEnd() ? std::string("<no row>") : q.ColumnStr(0);
}

// Fills the form's item rows (adding rows as needed) and the payer.
QString FillScript(const QString& payer, const QStringList& rows) {
    QString js =
        "(function(){var body=document.getElementById('itemRows');"
        "while(body.rows.length>0)body.deleteRow(0);";
    for (const QString& row : rows) {
        const QStringList v = row.split('|');
        js += QString(
                  "var r=addItemRow();"
                  "r.getElementsByClassName('XiangMu')[0].value='%1';"
                  "r.getElementsByClassName('DanJia2')[0].value='%2';"
                  "r.getElementsByClassName('ShuLiang2')[0].value='%3';")
                  .arg(v[0], v[1], v[2]);
    }
    js += QString(
              "document.getElementById('payer').value='%1';updateTotal();"
              "return document.getElementById('total').textContent;})()")
              .arg(payer);
    return js;
}

TEST(InvoicingPage, ChooseTerminalCheckAmountAndIssue) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR);
    const std::filesystem::path& program = folder.program();
    platform::ui::ScopedRecordingBoxes boxes;

    test_support::WriteSampleDataSet(folder.Database().string());
    {
        // The second terminal has used up its only range.
        SqliteDb db;
        db.OpenFile(folder.Database().string());
        db.RunStatement("UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE CLIENTID = 3002");
    }
    std::ofstream(program / "UserInfo.xml")
        << "<ROOT><ROW><TAXREGISTERNO>440301123456789</TAXREGISTERNO><LOGINNAME>zhangwei"
           "</LOGINNAME><PASSWORD>123456</PASSWORD><DELFAULT>1</DELFAULT></ROW></ROOT>";

    TfrmMain w;
    w.OfflineMode = true;
    w.showMaximized();
    QWebEngineView* view = w.CppWebBrowser1;
    // Answers as std::string, so that a failure prints readable text.
    auto js = [&](const QString& expression) { return Evaluate(view, expression).toStdString(); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Evaluate(view,
                            "document.getElementById('password') ? "
                            "document.getElementById('password').value : ''") == "123456";
        },
        kLoadWaitMs));
    Evaluate(view, "document.getElementById('loginButton').click(); 1");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->title() == QStringLiteral("Fennimar 离线开票"); }, kLoadWaitMs));

    // The page lists the terminals on its own; the used-up one is not choosable.
    const QString terminals =
        "Array.prototype.map.call(document.querySelectorAll('#terminalRows tr'), function(r){"
        "var b=r.querySelector('button'); return r.cells[0].textContent+'|'+"
        "r.cells[2].textContent+'|'+(b?(b.disabled?'off':'on'):'-');}).join(';')";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Evaluate(view, terminals).contains(QStringLiteral("财务部开票点")); },
        kLoadWaitMs));
    EXPECT_EQ(js(terminals), "前台开票点|可以开票|on;财务部开票点|已无可用发票号码|off");

    // Choosing the first terminal fills the form with the number after its last one.
    Evaluate(view, "document.querySelector('#terminalRows button').click(); 1");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Evaluate(view, "document.getElementById('invoiceStep').hidden") == "false"; },
        kLoadWaitMs));
    EXPECT_EQ(Printparams::CurrentClientId, "3001");
    EXPECT_EQ(js("document.getElementById('fInvoiceCode').textContent"), "144031300110");
    EXPECT_EQ(js("document.getElementById('fInvoiceNo').textContent"), "00000001");
    EXPECT_EQ(js("document.getElementById('fRemaining').textContent"), "500");
    EXPECT_EQ(js("document.getElementById('fInvoiceName').textContent"),
              "深圳市服务业通用机打发票");
    EXPECT_EQ(js("Array.prototype.map.call(document.getElementById('trade').options,"
                 "function(o){return o.value+'='+o.text;}).join(',')"),
              "FWY01=餐饮服务");
    EXPECT_EQ(js("document.getElementById('kind').value"), "FWY");

    // Only the chosen kind's extra fields are shown.
    const QString shownExtras =
        "Array.prototype.filter.call(document.getElementById('extraFields').children,"
        "function(p){return !p.hidden;}).map(function(p){return p.querySelector('input').id;})"
        ".join(',')";
    EXPECT_EQ(js(shownExtras), "");
    Evaluate(view, "var k=document.getElementById('kind'); k.value='qtfwy'; k.onchange(); 1");
    EXPECT_EQ(js(shownExtras), "x_CAUSE_OF_PAYMENT,x_CONSIGNEE_NAME");
    Evaluate(view, "var k=document.getElementById('kind'); k.value='FWY'; k.onchange(); 1");

    const std::filesystem::path db = folder.Database();
    const std::string monthSum =
        "SELECT MONTH_TO_DATE_SUM FROM KVB_TAXPAYER_AMOUNT WHERE AMOUNT_ID = 7001";
    const QString message = "document.getElementById('message').textContent";

    // Over the per-invoice limit of 10000: refused, said in Chinese, nothing added.
    EXPECT_EQ(js(FillScript("张 三", {"餐费|12000|1"})), "12000.00");
    Evaluate(view, "document.getElementById('issue').click(); 1");
    EXPECT_EQ(js(message), "金额超过单张发票的开票限额，不能开具。");
    EXPECT_EQ(QueryText(db, monthSum), "0");

    // A value the issuing cannot pass on is refused on the page, before the check.
    Evaluate(view, FillScript("张三", {"餐费,午餐|10|1"}));
    Evaluate(view, "document.getElementById('issue').click(); 1");
    EXPECT_TRUE(Evaluate(view, message).contains(QStringLiteral("英文逗号")));
    EXPECT_EQ(QueryText(db, monthSum), "0");

    // Three rows within the limits and a payer with a blank: the check passes and
    // adds the total, the invoice is issued and the page shows it with its codes.
    EXPECT_EQ(js(FillScript("张 三", {"餐费|100.5|2", "住宿|300|1", "茶水|12.34|3"})), "538.02");
    Evaluate(view, "document.getElementById('issue').click(); 1");
    EXPECT_DOUBLE_EQ(std::stod(QueryText(db, monthSum)), 538.02);
    ASSERT_EQ(js("document.getElementById('issuedStep').hidden"), "false") << js(message);
    EXPECT_EQ(js("document.getElementById('iInvoiceNo').textContent"), "00000001");
    EXPECT_EQ(js("document.getElementById('iPayer').textContent"), "张 三");
    EXPECT_EQ(js("document.getElementById('iSum').textContent"), "538.02");
    const std::string queryCode = js("document.getElementById('iQueryCode').textContent");
    const std::string taxNo = js("document.getElementById('iTaxNo').textContent");
    EXPECT_FALSE(queryCode.empty());
    EXPECT_FALSE(taxNo.empty());

    // Stored: the payer whole (the form items are quoted), the codes the page
    // shows, the three rows in order; the terminal moved on.
    EXPECT_EQ(QueryText(db,
                        "SELECT PAYER || '|' || SMALL_SUM || '|' || INVOICE_CODE || '|' || "
                        "INVOICE_QUERY_CODE || '|' || TAX_NO || '|' || INVOICE_PROJECT_CODE "
                        "FROM KVB_INVOICE_MAIN WHERE INVOICE_NO = '00000001'"),
              "张 三|538.02|144031300110|" + queryCode + "|" + taxNo + "|FWY01");
    EXPECT_EQ(QueryText(db,
                        "SELECT group_concat(ITEM_NAME || ':' || PRICE || 'x' || AMOUNT || '=' "
                        "|| SUM, ';') FROM (SELECT * FROM KVB_INVOICE_ITEM "
                        "ORDER BY INVOICE_ITEM_ID)"),
              "餐费:100.5x2=201.00;住宿:300x1=300.00;茶水:12.34x3=37.02");
    EXPECT_EQ(QueryText(db, "SELECT INVOICE_NO FROM KVB_TAXPAYER_CLIENT WHERE ID = 3001"),
              "00000001");

    // The next invoice of the terminal gets the next number.
    Evaluate(view, "document.getElementById('nextInvoice').click(); 1");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.querySelectorAll('#terminalRows button').length") == "2"; },
        kLoadWaitMs));
    Evaluate(view, "document.querySelector('#terminalRows button').click(); 1");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.getElementById('fInvoiceNo').textContent") == "00000002"; },
        kLoadWaitMs));
    EXPECT_EQ(js("document.getElementById('itemRows').rows.length"), "1");  // a fresh form

    for (const auto& r : boxes.Requests()) {
        EXPECT_NE(r.caption, "提示") << r.text;  // no check failure, no database error
    }
}

}  // namespace

// The local invoicing page in the real browser engine (offscreen), on the
// stand-in server's sample data: offline login, the terminal list, choosing a
// terminal fills the form with its next number, the limit check answers, and
// an invoice of three rows is issued and shown with its codes. Then the
// invoice list with its filters and pages, one invoice's details and state,
// voiding, and a run of blank forms taken out of use.
#include <gtest/gtest.h>
#include <time.h>

#include <QTest>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "app_test_support.h"
#include "client/app/webBrowerMain.h"
#include "client/db/Sqlitedb.h"
#include "client/session/Printparams.h"
#include "platform/ui/messagebox.h"
#include "support/fixtures/sample_database.h"

namespace {

using app_test::Evaluate;
using app_test::kLoadWaitMs;
using app_test::LogInOffline;

std::string QueryText(const std::filesystem::path& db, const std::string& sql) {
    SqliteDb d;
    d.OpenFile(db.string());
    SqliteQuery q = d.RunQuery(sql);
    return q.AtEnd() ? std::string("<no row>") : q.ColumnStr(0);
}

using app_test::FillInvoiceScript;

// The sample data set with the sample login remembered, so that the offline
// start comes up with the login page filled in.
void PrepareSampleProgram(const app_test::TempProgramFolder& folder) {
    test_support::WriteSampleDataSet(folder.Database().string());
    app_test::WriteSampleLogin(folder.program());
}

TEST(InvoicingPage, ChooseTerminalCheckAmountAndIssue) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR);
    platform::ui::ScopedRecordingBoxes boxes;

    PrepareSampleProgram(folder);
    {
        // The second terminal has used up its only range.
        SqliteDb db;
        db.OpenFile(folder.Database().string());
        db.RunStatement("UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE CLIENTID = 3002");
    }

    TfrmMain w;
    w.OfflineMode = true;
    w.showMaximized();
    QWebEngineView* view = w.CppWebBrowser1;
    // Answers as std::string, so that a failure prints readable text.
    auto js = [&](const QString& expression) { return Evaluate(view, expression).toStdString(); };
    LogInOffline(view);
    if (HasFatalFailure()) return;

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
    EXPECT_EQ(js(FillInvoiceScript("张 三", {"餐费|12000|1"})), "12000.00");
    Evaluate(view, "document.getElementById('issue').click(); 1");
    EXPECT_EQ(js(message), "金额超过单张发票的开票限额，不能开具。");
    EXPECT_EQ(QueryText(db, monthSum), "0");

    // A value the issuing cannot pass on is refused on the page, before the check.
    Evaluate(view, FillInvoiceScript("张三", {"餐费,午餐|10|1"}));
    Evaluate(view, "document.getElementById('issue').click(); 1");
    EXPECT_TRUE(Evaluate(view, message).contains(QStringLiteral("英文逗号")));
    EXPECT_EQ(QueryText(db, monthSum), "0");

    // Three rows within the limits and a payer with a blank: the check passes and
    // adds the total, the invoice is issued and the page shows it with its codes.
    EXPECT_EQ(js(FillInvoiceScript("张 三", {"餐费|100.5|2", "住宿|300|1", "茶水|12.34|3"})),
              "538.02");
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

// Each kind of refusal of the issuing step, given while the page is scrolled
// down to "开具发票" (the message area sits at the top of the page): the
// refusal is within the window afterwards, and nothing is stored.
TEST(InvoicingPage, RefusalsShowWhereTheIssueButtonIs) {
    app_test::TempProgramFolder folder(FENNIMAR_DIR);
    platform::ui::ScopedRecordingBoxes boxes;
    PrepareSampleProgram(folder);
    const std::filesystem::path db = folder.Database();

    TfrmMain w;
    w.OfflineMode = true;
    w.showMaximized();
    QWebEngineView* view = w.CppWebBrowser1;
    auto js = [&](const QString& expression) { return Evaluate(view, expression).toStdString(); };
    auto sql = [&](const std::string& statement) {
        if (statement.empty()) return;
        SqliteDb d;
        d.OpenFile(db.string());
        d.RunStatement(statement);
    };
    LogInOffline(view);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.querySelectorAll('#terminalRows button').length") == "2"; },
        kLoadWaitMs));
    Evaluate(view, "document.querySelector('#terminalRows button').click(); 1");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.getElementById('invoiceStep').hidden") == "false"; },
        kLoadWaitMs));

    // Wholly inside the window: "in" or where it lies.
    const QString messageInView =
        "(function(){var r=document.getElementById('message').getBoundingClientRect();"
        "return r.top>=0&&r.bottom<=window.innerHeight&&r.height>0?'in':"
        "'top '+r.top+' bottom '+r.bottom+' window '+window.innerHeight;})()";
    struct Case {
        const char* what;
        const char* before;  // a statement run on the database first, or ""
        QString payer;
        QString row;
        std::string message;
        size_t boxes;  // boxes the program shows
    };
    const Case cases[] = {
        {"a check of the page", "", "", "餐费|10|1", "请填写付款方名称。", 0},
        {"over the single-invoice limit", "", "张三", "餐费|12000|1",
         "金额超过单张发票的开票限额，不能开具。", 0},
        {"over the monthly limit",
         "UPDATE KVB_TAXPAYER_AMOUNT SET INVOICE_AMOUNT = '50' WHERE AMOUNT_ID = 7001", "张三",
         "餐费|100|1", "本月累计开票金额将超过月度开票限额，不能开具。", 0},
        {"no limit for the trade",
         "UPDATE KVB_TAXPAYER_AMOUNT SET IS_AMOUNT_BY = '0' WHERE AMOUNT_ID = 7001", "张三",
         "餐费|100|1", "没有找到该行业和发票种类的开票限额，不能开具。", 0},
        // The program's own refusal comes as a box; the page then says the
        // invoice was not issued.
        {"a number issued before",
         "UPDATE KVB_TAXPAYER_AMOUNT SET IS_AMOUNT_BY = '1', INVOICE_AMOUNT = '100000' "
         "WHERE AMOUNT_ID = 7001; INSERT INTO KVB_INVOICE_MAIN (INVOICE_ID, INVOICE_CODE, "
         "INVOICE_NO) VALUES (900, '144031300110', '00000001')",
         "张三", "餐费|100|1", "发票没有开具，请按程序的提示修改后重新开具。", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sql(c.before);
        Evaluate(view, FillInvoiceScript(c.payer, {c.row}));
        Evaluate(view, "fennimarMessage('', false); 1");
        Evaluate(view, "document.getElementById('issue').scrollIntoView(false); 1");
        ASSERT_NE(js(messageInView), "in") << "the page does not scroll here";
        const size_t boxesBefore = boxes.Requests().size();
        Evaluate(view, "document.getElementById('issue').click(); 1");
        EXPECT_EQ(js("document.getElementById('message').textContent"), c.message);
        EXPECT_EQ(js(messageInView), "in");
        EXPECT_EQ(boxes.Requests().size(), boxesBefore + c.boxes);
        EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM KVB_INVOICE_MAIN WHERE INVOICE_ID <> 900"),
                  "0");
    }
}

// The local calendar date (yyyy-mm-dd) of a stored time.
std::string LocalDate(const std::string& epochMs) {
    const time_t seconds = static_cast<time_t>(std::stoll(epochMs) / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

TEST(InvoicingPage, ListShowVoidAndCancelBlanks) {
    namespace fs = std::filesystem;
    app_test::TempProgramFolder folder(FENNIMAR_DIR);
    platform::ui::ScopedRecordingBoxes boxes;
    PrepareSampleProgram(folder);
    const fs::path db = folder.Database();
    const fs::path listFile = folder.program() / "html" / "datagrid_data.json";

    TfrmMain w;
    w.OfflineMode = true;
    w.showMaximized();
    QWebEngineView* view = w.CppWebBrowser1;
    auto js = [&](const QString& expression) { return Evaluate(view, expression).toStdString(); };
    auto click = [&](const QString& selector) {
        Evaluate(view, "document.querySelector(\"" + selector + "\").click(); 1");
    };
    auto waitFor = [&](const QString& expression, const std::string& expected) {
        std::string seen;
        // A wait that runs out shows in the caller's comparison of what was seen.
        (void)QTest::qWaitFor(
            [&] {
                seen = js(expression);
                return seen == expected;
            },
            kLoadWaitMs);
        return seen;
    };
    LogInOffline(view);
    if (HasFatalFailure()) return;

    // Invoice 00000001 issued on the page, as a person issues it.
    ASSERT_EQ(waitFor("document.querySelectorAll('#terminalRows button').length", "2"), "2");
    click("#terminalRows button");
    ASSERT_EQ(waitFor("document.getElementById('fInvoiceNo').textContent", "00000001"), "00000001");
    Evaluate(view, FillInvoiceScript("张 三", {"餐费|100.5|2", "住宿|300|1", "茶水|12.34|3"}));
    click("#issue");
    ASSERT_EQ(js("document.getElementById('issuedStep').hidden"), "false")
        << js("document.getElementById('message').textContent");

    // Eleven older invoices of another payer, a day apart each, so that the
    // list has two pages; and a stored value that holds ";" and "=", which
    // the details must keep whole.
    const std::string issuedAt = QueryText(
        db, "SELECT INVOICE_START_DATE FROM KVB_INVOICE_MAIN WHERE INVOICE_NO = '00000001'");
    {
        SqliteDb d;
        d.OpenFile(db.string());
        for (int k = 1; k <= 11; ++k) {
            d.RunStatement(
                "INSERT INTO KVB_INVOICE_MAIN (INVOICE_NO, INVOICE_CODE, INVOICE_START_DATE, "
                "TAXPAYER_ID, INVOICE_STATE, PAYER, SMALL_SUM, TAX_ITEM, INVOICE_NAME_CODE) "
                "SELECT printf('%08d', 100 + ?1), INVOICE_CODE, INVOICE_START_DATE - ?1 * "
                "86400000, "
                "TAXPAYER_ID, INVOICE_STATE, '李四', SMALL_SUM, TAX_ITEM, INVOICE_NAME_CODE "
                "FROM KVB_INVOICE_MAIN WHERE INVOICE_NO = '00000001'",
                {SqliteValue(k)});
        }
        d.RunStatement(
            "UPDATE KVB_INVOICE_MAIN SET PAYER_MOBILE = '138;分机=2;=;' "
            "WHERE INVOICE_NO = '00000001'");
    }

    // ---- The list: newest first, ten to a page, the sum of all twelve.
    const QString rows =
        "Array.prototype.map.call(document.querySelectorAll('#listRows tr'), function(r){"
        "return Array.prototype.slice.call(r.cells, 0, 8).map(function(c){"
        "return c.textContent;}).join('|');}).join(';')";
    const QString rowCount = "String(document.getElementById('listRows').rows.length)";
    click("#tabs button[data-tab=listTab]");
    ASSERT_EQ(waitFor(rowCount, "10"), "10");
    const std::string firstRow = js("document.querySelector('#listRows tr').cells[2].textContent");
    EXPECT_EQ(firstRow.substr(0, 10), LocalDate(issuedAt));
    EXPECT_EQ(js(rows).substr(0, js(rows).find(';')),
              "144031300110|00000001|" + firstRow + "|张 三|服务业|1|538.02|正常票");
    EXPECT_EQ(js("document.getElementById('listTotal').textContent"), "12");
    EXPECT_EQ(js("document.getElementById('listFooterSum').textContent"), "6456.24");
    EXPECT_EQ(js("document.getElementById('listPageInfo').textContent"), "第 1 / 2 页");
    click("#qNext");
    ASSERT_EQ(waitFor("document.getElementById('listPageInfo').textContent", "第 2 / 2 页"),
              "第 2 / 2 页");
    ASSERT_EQ(waitFor(rowCount, "2"), "2");
    EXPECT_EQ(js("Array.prototype.map.call(document.querySelectorAll('#listRows tr'),"
                 "function(r){return r.cells[1].textContent;}).join(',')"),
              "00000110,00000111");
    EXPECT_EQ(js("document.getElementById('qNext').disabled"), "true");

    // ---- Filters: each search reads the list file afresh; no match leaves no
    // file and an empty list.
    struct Search {
        const char* setup;
        const char* total;
    };
    const std::string today = LocalDate(issuedAt);
    const std::string byDay = "qDateFrom.value='" + today + "';qDateTo.value='" + today + "';";
    const Search searches[] = {
        {"qNoFrom.value='1';qNoTo.value='1';", "1"},
        {"qNoFrom.value='00000101';qNoTo.value='103';", "3"},
        {"qPayer.value='李四';", "11"},
        {byDay.c_str(), "1"},
        {"qTaxItem.value='JZY';", "0"},
        {"", "12"},
    };
    for (const Search& s : searches) {
        SCOPED_TRACE(s.setup);
        Evaluate(view,
                 "['qNoFrom','qNoTo','qPayer','qDateFrom','qDateTo','qTaxItem'].forEach("
                 "function(id){document.getElementById(id).value='';});" +
                     QString::fromUtf8(s.setup) +
                     "document.getElementById('listRows').textContent='';"
                     "document.getElementById('qSearch').click(); 1");
        ASSERT_EQ(waitFor("String(document.getElementById('listRows').rows.length > 0)", "true"),
                  "true");
        EXPECT_EQ(js("document.getElementById('listTotal').textContent"), s.total);
        EXPECT_EQ(fs::exists(listFile), std::string(s.total) != "0");
        if (std::string(s.total) == "0") {
            EXPECT_EQ(js(rows), "没有符合条件的发票。");
            EXPECT_EQ(js("document.getElementById('listFooterSum').textContent"), "0.00");
        }
    }

    // ---- One invoice: details by column, item lines, and its state.
    click("#listRows tr button");
    ASSERT_EQ(js("document.getElementById('detailStep').hidden"), "false")
        << js("document.getElementById('message').textContent");
    auto detail = [&](const char* name) {
        return js(QString("document.querySelector('#detailMain td[data-name=%1]').textContent")
                      .arg(name));
    };
    EXPECT_EQ(detail("INVOICE_NO"), "00000001");
    EXPECT_EQ(detail("PAYER"), "张 三");
    EXPECT_EQ(detail("PAYER_MOBILE"), "138;分机=2;=;");
    EXPECT_EQ(detail("SMALL_SUM"), "538.02");
    EXPECT_EQ(detail("INVOICE_STATE"), "正常票");
    EXPECT_EQ(detail("TAXPAYER_ID"), "1001");
    EXPECT_EQ(detail("OPERATORNAME"), "张伟");
    EXPECT_EQ(js("Array.prototype.map.call(document.querySelectorAll('#detailItems tr'),"
                 "function(r){return Array.prototype.map.call(r.cells,function(c){"
                 "return c.textContent;}).join('|');}).join(';')"),
              "餐费|100.5|2|201.00;住宿|300|1|300.00;茶水|12.34|3|37.02");
    EXPECT_EQ(js("document.getElementById('dState').getAttribute('data-answer')"), "1");

    // ---- Voiding, after the page's confirmation: the state reads -2 and the
    // list says 作废票.
    click("#voidInvoice");
    EXPECT_EQ(js("document.getElementById('confirmBox').hidden"), "false");
    click("#confirmYes");
    EXPECT_EQ(js("document.getElementById('dState').getAttribute('data-answer')"), "-2");
    EXPECT_EQ(js("document.getElementById('voidInvoice').disabled"), "true");
    EXPECT_EQ(detail("INVOICE_STATE"), "作废票");
    EXPECT_EQ(QueryText(db,
                        "SELECT INVOICE_STATE FROM KVB_INVOICE_MAIN "
                        "WHERE INVOICE_NO = '00000001'"),
              "3");
    EXPECT_EQ(waitFor("document.querySelector('#listRows tr').cells[7].textContent", "作废票"),
              "作废票");
    EXPECT_EQ(js("document.getElementById('listTotal').textContent"), "12");
    EXPECT_EQ(js("document.getElementById('message').textContent"),
              "发票已作废：代码 144031300110，号码 00000001。");

    // ---- Blank forms: the form knows the terminal, the code and the
    // taxpayer; a run holding an issued number is refused, and the message
    // area says so after the box; a free run is recorded, said in the
    // colour of success, and the terminal's next number skips it.
    click("#tabs button[data-tab=blankTab]");
    EXPECT_EQ(js("document.getElementById('bClient').value"), "3001");
    EXPECT_EQ(js("document.getElementById('bCode').value"), "144031300110");
    EXPECT_EQ(js("document.getElementById('bTaxpayer').value"), "1001");
    const std::string cancelled =
        "SELECT group_concat(START_NO || '|' || END_NO || '|' || INVOICE_CODE || '|' || "
        "CANCEL_AMOUNT || '|' || TAXPAYER_ID || '|' || CLIENT_ID, ';') FROM KVB_INVOICE_CANCEL "
        "WHERE CLIENT_ID = 3001";
    const size_t boxesBefore = boxes.Requests().size();
    Evaluate(view, "bStart.value='00000001';bEnd.value='00000001';1");
    click("#blankCancel");
    click("#confirmYes");
    ASSERT_EQ(boxes.Requests().size(), boxesBefore + 1);
    EXPECT_EQ(boxes.Requests().back().text, "该号段内有已开具的发票，不能作废空白发票！");
    EXPECT_EQ(QueryText(db, cancelled), "");
    const QString message =
        "document.getElementById('message').className + '|' + "
        "document.getElementById('message').textContent";
    EXPECT_EQ(js(message),
              "err|空白发票没有作废（代码 144031300110，号码 00000001 至 00000001），"
              "请按程序的提示修改后重新作废。");

    Evaluate(view, "bStart.value='00000002';bEnd.value='00000004';1");
    click("#blankCancel");
    click("#confirmYes");
    EXPECT_EQ(boxes.Requests().size(), boxesBefore + 1);
    EXPECT_EQ(QueryText(db, cancelled), "00000002|00000004|144031300110|3|1001|3001");
    EXPECT_EQ(js(message),
              "ok|空白发票已作废：代码 144031300110，号码 00000002 至 00000004，共 3 份。");

    click("#tabs button[data-tab=issueTab]");
    ASSERT_EQ(waitFor("document.querySelectorAll('#terminalRows button').length", "2"), "2");
    click("#terminalRows button");
    EXPECT_EQ(waitFor("document.getElementById('fInvoiceNo').textContent", "00000005"), "00000005");

    for (size_t i = 0; i < boxes.Requests().size(); ++i) {
        if (i == boxesBefore) continue;  // the refusal above
        EXPECT_NE(boxes.Requests()[i].caption, "提示") << boxes.Requests()[i].text;
    }
}

}  // namespace

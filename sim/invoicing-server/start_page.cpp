#include <ctime>
#include <string>

#include "platform/text/text.h"
#include "sim/invoicing-server/pages.h"

namespace sim::invoicing {

namespace {

using platform::text::EscapeJsString;
using platform::text::EscapeXmlAttribute;
using platform::text::EscapeXmlText;

// kHead stops inside the title element, so each page appends its title text and then kStyle, which
// closes the title and head and opens the body.
const char kHead[] = R"HTML(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>)HTML";

const char kStyle[] = R"HTML(</title>
<style>
body { font-family: "宋体", sans-serif; font-size: 14px; margin: 24px; }
fieldset { width: 420px; }
label { display: inline-block; width: 110px; }
input[type=text], input[type=password] { width: 220px; }
#result { margin-top: 12px; color: #064; }
#result.failed { color: #a00; }
#notice { color: #a00; }
table { border-collapse: collapse; }
th, td { border: 1px solid #999; padding: 3px 8px; }
</style>
</head>
<body>
)HTML";

// A column the row lacks gives an empty cell instead of an error; a present value is escaped as
// element text.
std::string Field(const std::string& column, const Row& row) {
    auto it = row.find(column);
    return it == row.end() ? std::string() : EscapeXmlText(it->second);
}

// A millisecond time as the machine's local time ("2024-05-06 14:30:00"), the
// zone Fennimar shows its times in; other text as it stands.
std::string IssueTime(const std::string& text) {
    // Only 1 to 15 digits are read as milliseconds, which keeps stoll well inside its range. Empty
    // text, a sign, or any other character is shown escaped as it stands.
    if (text.empty() || text.size() > 15 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return EscapeXmlText(text);
    }
    // Integer division drops the milliseconds, so "1714998600123" becomes 1714998600 seconds
    // before the local-time conversion.
    const std::time_t seconds = static_cast<std::time_t>(std::stoll(text) / 1000);
    std::tm fields{};
    // A time that localtime_r cannot convert falls back to the escaped raw text.
    if (!localtime_r(&seconds, &fields)) return EscapeXmlText(text);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &fields);
    // The formatted time holds only digits, dashes, colons and a space, so it needs no escaping.
    return out;
}

}  // namespace

// The server's start page: a taxpayer user logs in here; the buttons fetch the
// taxpayer's data into the invoicing client, have it remember a login, and,
// once logged in, open the client's update window.
std::string StartPage(const PageSession* session, const std::string& notice) {
    std::string page = kHead;
    page += "开票服务（模拟）";
    page += kStyle;
    page += "<h2>开票服务（模拟）</h2>\n";
    // The notice paragraph appears only when a notice is given, such as a failed login's reason.
    if (!notice.empty()) page += "<p id=\"notice\">" + EscapeXmlText(notice) + "</p>\n";
    // Only a bound session adds the taxpayer line, the update button and the link to /invoices.
    if (session) {
        page += "<p id=\"session\">当前纳税人：" + EscapeXmlText(session->taxpayerName) + "（" +
                EscapeXmlText(session->taxRegisterNo) + "），用户：" +
                EscapeXmlText(session->loginName) + "</p>\n";
        page +=
            "<p><button type=\"button\" id=\"update\" onclick=\"updateClient()\">"
            "更新离线数据</button> <a href=\"/invoices\">已收到的发票</a></p>\n";
    }
    // With a session, the form comes prefilled with its registration number and login name.
    // Without one, both stay empty. The password field is never filled.
    const std::string regNo = session ? EscapeXmlAttribute(session->taxRegisterNo) : "";
    const std::string login = session ? EscapeXmlAttribute(session->loginName) : "";
    page += R"HTML(<form method="post" action="/login">
<fieldset>
<legend>纳税人登录</legend>
<p><label for="regno">税务登记证号：</label><input type="text" id="regno" name="regno" value=")HTML" +
            regNo + R"HTML("></p>
<p><label for="login">用户名称：</label><input type="text" id="login" name="login" value=")HTML" +
            login + R"HTML("></p>
<p><label for="password">密码：</label><input type="password" id="password" name="password"></p>
<p>
<button type="submit" id="loginButton">登录</button>
<button type="button" id="download" onclick="downloadTaxpayerData()">下载纳税人数据</button>
<button type="button" id="remember" onclick="rememberLogin()">记住登录</button>
</p>
</fieldset>
</form>
<fieldset id="printer">
<legend>打印机</legend>
<p><button type="button" id="listPorts" onclick="listPorts()">列出可用端口</button>
<span id="ports"></span></p>
<p><label for="posType">票据打印机型号：</label><input type="text" id="posType">
<button type="button" id="selPrinter" onclick="selPrinter()">读取设置</button></p>
<p id="posSettings"></p>
<p><label for="printerNames">打印机名称：</label><input type="text" id="printerNames">
<button type="button" id="testPrinter" onclick="testPrinter()">测试打印机</button>
<span id="printerResult"></span></p>
<p><button type="button" id="previewReport" onclick="previewReport()">打印预览</button>
<span id="previewResult"></span></p>
</fieldset>
<div id="result"></div>
<script>
)HTML";
    // sessionRegNo becomes a JS string literal read by updateClient. It is empty without a
    // session, when the update button is not on the page anyway.
    page += "var sessionRegNo = \"" +
            (session ? EscapeJsString(session->taxRegisterNo) : std::string()) + "\";\n";
    // Each button's function first asks bridge() whether window.external offers its command, and
    // otherwise tells the user to open the page in the invoicing client. GetUserInfo and
    // GetUserInfo3 count as success only when they return 1. Port lists arrive as VBArray values
    // and are joined for display. TestPrinterType gets the entered printer names with a trailing
    // comma, or an empty string when none were entered.
    page += R"HTML(function value(id) { return document.getElementById(id).value; }
function show(text, failed) {
  var result = document.getElementById("result");
  result.textContent = text;
  result.className = failed ? "failed" : "";
}
// The names of the fields that are still empty, or "" when all are filled.
function missing(ids, names) {
  var empty = [];
  for (var i = 0; i < ids.length; i++) {
    if (value(ids[i]).trim() === "") empty.push(names[i]);
  }
  return empty.join("、");
}
function bridge(command) {
  if (window.external && typeof window.external[command] !== "undefined") return window.external;
  show("请在开票客户端中打开本页面。");
  return null;
}
function downloadTaxpayerData() {
  var empty = missing(["regno", "login"], ["税务登记证号", "用户名称"]);
  if (empty) { show("请先填写" + empty + "。", true); return; }
  var ext = bridge("GetUserInfo");
  if (!ext) return;
  var r = ext.GetUserInfo(value("regno"), value("login"));
  show(r == 1 ? "纳税人数据已下载到客户端。" : "纳税人数据下载失败：服务器没有该纳税人的数据，" +
       "或无法连接服务器。请核对税务登记证号和用户名称。", r != 1);
}
function rememberLogin() {
  var empty = missing(["regno", "login", "password"], ["税务登记证号", "用户名称", "密码"]);
  if (empty) { show("请先填写" + empty + "。", true); return; }
  var ext = bridge("GetUserInfo3");
  if (!ext) return;
  var r = ext.GetUserInfo3(value("regno"), value("login"), value("password"));
  show(r == 1 ? "登录信息已保存。" : "登录信息保存失败。", r != 1);
}
function setText(id, text) { document.getElementById(id).textContent = text; }
function showPorts(list) {
  var names = list === undefined || list === null ? [] : new VBArray(list).toArray();
  setText("ports", names.length ? names.join("、") : "没有可用的端口");
}
function listPorts() {
  var ext = bridge("GetPrinterPort");
  if (ext) showPorts(ext.GetPrinterPort());
}
// The client hands the stored settings of the chosen printer type here.
function selJsPrinter() {
  setText("posSettings", Array.prototype.join.call(arguments, " | "));
}
function selPrinter() {
  var ext = bridge("SelPrinter");
  if (!ext) return;
  setText("posSettings", "");
  var list = ext.SelPrinter(value("posType"));
  if (list === undefined || list === null) setText("ports", "没有票据打印机设置");
  else showPorts(list);
}
function testPrinter() {
  var ext = bridge("TestPrinterType");
  if (!ext) return;
  var names = value("printerNames");
  var r = ext.TestPrinterType(names === "" ? "" : names + ",");
  setText("printerResult", r == 1 ? "打印机就绪" :
          "没有就绪的端口打印机。打印队列（打印设置中的发票打印机、这里填写的打印机）" +
          "不在此测试：即使就绪也显示本句，其状态由打印控件在打印时检查。");
}
function previewReport() {
  var ext = bridge("yvReport");
  if (!ext) return;
  ext.yvReport();
  setText("previewResult", "打印预览用于报表窗口（页面在新窗口中打开的报表），显示最近打开的" +
          "那一个；还没有打开过报表窗口时，不显示预览。");
}
function updateClient() {
  var ext = bridge("showUpdateClientWindow");
  if (!ext) return;
  ext.showUpdateClientWindow(sessionRegNo, "");
}
</script>
</body>
</html>
)HTML";
    return page;
}

std::string InvoicesPage(const PageSession& session, const std::vector<Row>& invoices) {
    std::string page = kHead;
    page += "已收到的发票";
    page += kStyle;
    // The count shown is the size of the given list, so the caller decides which invoices belong
    // to this taxpayer.
    page += "<h2>已收到的发票</h2>\n<p>纳税人：" + EscapeXmlText(session.taxpayerName) + "（" +
            EscapeXmlText(session.taxRegisterNo) + "），共 " + std::to_string(invoices.size()) +
            " 张。<a href=\"/\">返回</a></p>\n";
    page +=
        "<table id=\"invoices\">\n<tr><th>发票代码</th><th>发票号码</th><th>开票时间</th>"
        "<th>付款方</th><th>项目</th><th>金额</th><th>开票终端</th><th>开票人</th></tr>\n";
    // Cells follow the header's column order. The issue time goes through IssueTime, which escapes
    // non-numeric text itself, instead of through Field.
    for (const Row& invoice : invoices) {
        auto start = invoice.find("INVOICE_START_DATE");
        page += "<tr><td>" + Field("INVOICE_CODE", invoice) + "</td><td>" +
                Field("INVOICE_NO", invoice) + "</td><td>" +
                IssueTime(start == invoice.end() ? std::string() : start->second) + "</td><td>" +
                Field("PAYER", invoice) + "</td><td>" + Field("ITEM_NAME", invoice) + "</td><td>" +
                Field("SMALL_SUM", invoice) + "</td><td>" + Field("CLIENTID", invoice) +
                "</td><td>" + Field("OPERATOR", invoice) + "</td></tr>\n";
    }
    page += "</table>\n</body>\n</html>\n";
    return page;
}

}  // namespace sim::invoicing

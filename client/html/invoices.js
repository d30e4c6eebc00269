// The invoice list, one invoice's details, voiding and cancelling blank forms
// on Fennimar's local main page. Values that come from the database are
// outside input: they only ever reach the page as text (textContent), never
// as markup.
"use strict";

// ---- Helpers ---------------------------------------------------------------

function byId(id) { return document.getElementById(id); }

function addCell(row, value) {
    var td = row.insertCell(-1);
    td.textContent = value === undefined || value === null ? "" : String(value);
    return td;
}

function addButton(parent, label, onclick) {
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    button.onclick = onclick;
    parent.appendChild(button);
    return button;
}

// A number as the invoices write it: up to 8 digits, padded to 8; "" stays
// "", anything else is null.
function invoiceNumber(value) {
    var v = value.trim();
    if (v === "") { return ""; }
    if (!/^\d{1,8}$/.test(v)) { return null; }
    while (v.length < 8) { v = "0" + v; }
    return v;
}

// A "yyyy-mm-dd" text that names a real day.
function isDateText(value) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
    if (!m) { return false; }
    var d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    return d.getFullYear() === Number(m[1]) && d.getMonth() === Number(m[2]) - 1 &&
           d.getDate() === Number(m[3]);
}

function todayText() {
    var d = new Date();
    var two = function (n) { return (n < 10 ? "0" : "") + n; };
    return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate());
}

// Epoch milliseconds (as the database keeps them) as local date and time.
function localTimeText(ms) {
    if (!/^\d+$/.test(ms)) { return ms; }
    var d = new Date(Number(ms));
    var two = function (n) { return (n < 10 ? "0" : "") + n; };
    return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) + " " +
           two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
}

// ---- Confirmation ------------------------------------------------------------

var confirmAction = null;

// Asks the person on the page itself; `action` runs only after "确认".
function askConfirm(question, yesLabel, action) {
    confirmAction = action;
    byId("confirmText").textContent = question;
    byId("confirmYes").textContent = yesLabel;
    byId("confirmBox").hidden = false;
    byId("confirmBox").scrollIntoView();
    byId("confirmNo").focus();
}

function closeConfirm() {
    confirmAction = null;
    byId("confirmBox").hidden = true;
}

// ---- The invoice list --------------------------------------------------------

var STATE_NAMES = { "1": "正常票", "3": "作废票" };

var listPage = 0;          // the page shown, from 0
var listFilters = null;    // the filters of the last search
var listRequest = 0;       // the number of the newest read of the list file

// The search form's values, checked; null (and a message) when one is wrong.
function readListFilters() {
    var from = invoiceNumber(byId("qNoFrom").value), to = invoiceNumber(byId("qNoTo").value);
    if (from === null || to === null) {
        fennimarMessage("发票号码应为不超过8位的数字。", true);
        return null;
    }
    if (from !== "" && to !== "" && from > to) {
        fennimarMessage("起始发票号码不能大于终止发票号码。", true);
        return null;
    }
    var dateFrom = byId("qDateFrom").value.trim(), dateTo = byId("qDateTo").value.trim();
    if ((dateFrom !== "" && !isDateText(dateFrom)) || (dateTo !== "" && !isDateText(dateTo))) {
        fennimarMessage("开票日期应写作 年-月-日（例如 2024-05-01）。", true);
        return null;
    }
    if (dateFrom !== "" && dateTo !== "" && dateFrom > dateTo) {
        fennimarMessage("开始日期不能晚于结束日期。", true);
        return null;
    }
    return { taxItem: byId("qTaxItem").value, numberFrom: from, numberTo: to,
             payer: byId("qPayer").value.trim(), dateFrom: dateFrom, dateTo: dateTo };
}

function searchInvoices() {
    var filters = readListFilters();
    if (!filters) { return; }
    listFilters = filters;
    listPage = 0;
    loadInvoicePage();
}

function pageSize() { return Number(byId("qPageSize").value); }

// Asks the program for the page `listPage` of the list, then reads the list
// file that it wrote. `quiet`: a refresh after another step, whose message
// stays.
function loadInvoicePage(quiet) {
    if (!listFilters) { listFilters = readListFilters(); }
    if (!listFilters) { return; }
    var f = listFilters, size = pageSize();
    if (!quiet) { fennimarMessage("正在查询发票……", false); }
    fennimarCall("QueryInvoice2", [String(listPage * size), String(size), f.taxItem, f.numberFrom,
                                   f.numberTo, f.payer, f.dateFrom, f.dateTo]);
    if (fennimarCall.failed) { return; }
    readListFile(function (doc) { showInvoiceList(doc, quiet); });
}

// Reads html/datagrid_data.json beside this page afresh (never a kept copy)
// and hands its document to `done`; null when there is no file, which means
// that no invoice matched. Only the newest read reaches `done`.
// XMLHttpRequest, not fetch(): the browser engine's fetch() refuses file:
// addresses, while a request of a local page for a file beside it is allowed
// (the engine's LocalContentCanAccessFileUrls, on by default). A missing file
// ends in onerror.
function readListFile(done) {
    var request = ++listRequest;
    var xhr = new XMLHttpRequest();
    xhr.open("GET", "datagrid_data.json?read=" + Date.now() + "-" + request, true);
    xhr.overrideMimeType("application/json; charset=utf-8");
    xhr.setRequestHeader("Cache-Control", "no-cache");
    xhr.onload = function () {
        if (request !== listRequest) { return; }
        if (xhr.status !== 0 && xhr.status !== 200) { done(null); return; }
        var doc;
        try {
            doc = JSON.parse(xhr.responseText);
        } catch (e) {
            fennimarMessage("发票列表文件无法读取：" + e.message, true);
            done(null);
            return;
        }
        done(doc);
    };
    xhr.onerror = function () {
        if (request === listRequest) { done(null); }
    };
    xhr.send();
}

function sumText(value) {
    var n = Number(value);
    return isFinite(n) ? n.toFixed(2) : String(value);
}

function showInvoiceList(doc, quiet) {
    var body = byId("listRows");
    body.textContent = "";
    var rows = (doc && Array.isArray(doc.rows)) ? doc.rows : [];
    var total = (doc && isFinite(Number(doc.total))) ? Number(doc.total) : 0;
    var footer = (doc && Array.isArray(doc.footer) && doc.footer[0]) ? doc.footer[0] : null;

    for (var i = 0; i < rows.length; i++) {
        var r = rows[i], row = body.insertRow(-1);
        var state = String(r.INVOICE_STATE);
        row.className = state === "作废票" ? "voided" : "";
        addCell(row, r.INVOICE_CODE);
        addCell(row, r.INVOICE_NO);
        addCell(row, String(r.INVOICE_START_DATE || "").trim());
        addCell(row, r.PAYER);
        addCell(row, r.NAME);
        addCell(row, r.INVOICENAME);
        addCell(row, r.SMALL_SUM).className = "money";
        addCell(row, state);
        var actions = row.insertCell(-1);
        addButton(actions, "查看", showInvoiceOf(r.INVOICE_CODE, r.INVOICE_NO));
    }
    if (rows.length === 0) {
        addCell(body.insertRow(-1), listPage > 0 ? "本页没有发票。" : "没有符合条件的发票。")
            .colSpan = 9;
    }
    byId("listFooterName").textContent = footer ? footer.NAME : "开票总金额:";
    byId("listFooterSum").textContent = sumText(footer ? footer.SMALL_SUM : 0);
    byId("listTotal").textContent = String(total);

    var pages = Math.max(1, Math.ceil(total / pageSize()));
    byId("listPageInfo").textContent = "第 " + (listPage + 1) + " / " + Math.max(pages, listPage + 1) + " 页";
    byId("qPrev").disabled = listPage === 0;
    byId("qNext").disabled = (listPage + 1) * pageSize() >= total;
    if (!quiet) {
        fennimarMessage(total === 0 ? "没有符合条件的发票。" : "共找到 " + total + " 张发票。", false);
    }
}

function previousPage() {
    if (listPage > 0) { listPage--; loadInvoicePage(); }
}

function nextPage() {
    listPage++;
    loadInvoicePage();
}

function clearListFilters() {
    ["qNoFrom", "qNoTo", "qPayer", "qDateFrom", "qDateTo"].forEach(function (id) {
        byId(id).value = "";
    });
    byId("qTaxItem").value = "";
    searchInvoices();
}

// ---- One invoice ---------------------------------------------------------------

// The names handed over by doQueryInvoice, in the order the program writes them.
var MAIN_COLUMNS = [
    ["INVOICE_NO", "发票号码"], ["INVOICE_CODE", "发票代码"], ["INVOICE_QUERY_CODE", "查询码"],
    ["INVOICE_RANDOM_CODE", "随机码"], ["INVOICE_SIGN_CODE", "防伪签名码"],
    ["INVOICE_START_DATE", "开票时间"], ["TAXPAYER_ID", "纳税人编号"],
    ["INVOICE_STATE", "发票状态"], ["PAYEE", "收款单位"], ["TEL", "收款单位电话"],
    ["TAXREGISTERNO", "纳税人识别号"], ["TAX_NO", "税控码"], ["PAYER", "付款方"],
    ["PAYER_MOBILE", "付款方电话"], ["SMALL_SUM", "金额"], ["TAX_ITEM", "税目"],
    ["OPERATOR", "开票人编号"], ["TAX_CODE", "主管税务机关代码"], ["TAX_NAME", "主管税务机关"],
    ["CLIENTID", "开票终端编号"], ["PAYER_TYPE", "付款方类型"],
    ["PAYER_TAXREGISTERNO", "付款方识别号"], ["INVOICE_NAME_CODE", "发票种类代码"],
    ["INVOICE_PROJECT_CODE", "行业代码"], ["OPERATORNAME", "当前操作员"],
    ["MAINTAXBUREAUID", "本纳税人主管税务机关代码"], ["MAINTAXBUREAUNAME", "本纳税人主管税务机关"]
];

var EXTEND_COLUMNS = [
    ["PROJECT_NAME", "项目名称"], ["PROJECT_NO", "项目编号"], ["ROOM_NO", "房号"],
    ["BUILDING_AREA", "建筑面积"], ["PRICE", "单价"], ["FUNDS_PROPERTY", "款项性质"],
    ["TAX_RATE", "税率"], ["TAX_AMT", "税额"], ["TAX_EVIDENCE_NO", "完税凭证号"],
    ["IS_CHIEF_CONTRACT", "是否总包合同"], ["IS_BRANCH_CONTRACT", "是否分包合同"],
    ["PROJECT_ACCOUNTS", "工程款项"], ["PROXY_ARREST_TAX_AMT", "代扣代缴税额"],
    ["PROXY_INVOICE_APPLY_NO", "代开申请号"], ["COVERAGE", "险种"], ["POLICY_NO", "保险单号"],
    ["END_NO", "批单号"], ["PREMIUM_AMOUNT", "保费金额"], ["VESSEL_TAX", "车船税"],
    ["OVERDUE_FINE", "滞纳金"], ["RE_CHECK", "复核"], ["CAUSE_OF_PAYMENT", "付款事由"],
    ["ADDRESS", "地址"], ["BANK", "开户银行"], ["VESSEL", "船名"], ["DATE_ARRIVAL", "到港日期"],
    ["BANK_ACCOUNT", "银行账号"], ["ORIGIN", "起运地"], ["LOAD_PORT", "装货港"],
    ["DIS_PORT", "卸货港"], ["DESTINATION", "目的地"], ["BL_NO", "提单号"],
    ["DATE_SAILED", "开航日期"], ["BUSINESS_LICENSE_NO", "营业执照号"],
    ["CONSIGNEE_NAME", "收款人名称"], ["CONSIGNEE_TAXREGISTERNO", "收款人识别号"],
    ["REMARKS", "备注"], ["ISSUED_BY", "开票单位"]
];

var TAX_ITEM_NAMES = { FWY: "服务业", FWYAH: "其他服务业", JZY: "建筑业", XSBDC: "销售不动产" };
var PAYER_TYPES = { "1": "单位", "2": "个人" };

// Splits "NAME=value;NAME=value;..." with the names in exactly the order
// given. A value may itself hold ";" or "=", so a value ends only where
// ";" and the next name with "=" follow, and when that reading leaves the
// rest unreadable the next such place is tried. (A value that itself holds
// ";" and the next name with "=" cannot be told from two values; it is read
// as the shortest value that leaves the rest readable.) Null when the text
// does not read.
function parseNamedValues(textValue, names) {
    var values = {}, failed = {};
    function readFrom(pos, i) {
        if (i === names.length) { return pos === textValue.length; }
        if (failed[i + ":" + pos]) { return false; }
        var head = names[i] + "=";
        var ok = false;
        if (textValue.substr(pos, head.length) === head) {
            var start = pos + head.length;
            if (i === names.length - 1) {
                ok = textValue.length - 1 >= start && textValue.charAt(textValue.length - 1) === ";";
                if (ok) { values[names[i]] = textValue.slice(start, textValue.length - 1); }
            } else {
                var marker = ";" + names[i + 1] + "=";
                for (var at = textValue.indexOf(marker, start); at >= 0 && !ok;
                     at = textValue.indexOf(marker, at + 1)) {
                    values[names[i]] = textValue.slice(start, at);
                    ok = readFrom(at + 1, i + 1);
                }
            }
        }
        if (!ok) { failed[i + ":" + pos] = true; }
        return ok;
    }
    return readFrom(0, 0) ? values : null;
}

function columnNames(columns) { return columns.map(function (c) { return c[0]; }); }

// The invoice whose details are shown: {code, no, taxpayerId, clientId}.
var shownInvoice = null;

function showInvoiceOf(code, no) {
    return function () { showInvoice(code, no); };
}

// Asks the program for one invoice (it answers by calling SetQueryInvoicePage
// before the call returns) and for its state.
function showInvoice(code, no) {
    shownInvoice = null;
    var answer = fennimarCall("doQueryInvoice", [code, no]);
    if (answer === undefined) { return; }
    if (Number(answer) === 0) {
        byId("detailStep").hidden = true;
        fennimarMessage("没有找到发票：代码 " + code + "，号码 " + no + "。", true);
        return;
    }
    if (Number(answer) !== 1 || !shownInvoice) {
        byId("detailStep").hidden = true;
        if (!byId("message").classList.contains("err")) {
            fennimarMessage("读取发票时出错，请稍后再试。", true);
        }
        return;
    }
    showInvoiceState(code, no);
    fennimarMessage("发票代码 " + code + "，号码 " + no + " 的详情如下。", false);
}

var STATE_ANSWERS = { "0": "未找到", "-1": "查询出错（本地数据库错误）", "-2": "非正常状态（如已作废）" };

function showInvoiceState(code, no) {
    var answer = fennimarCall("DetectQueryInvoice", [code, no]);
    var normal = false, shown;
    if (answer === undefined) {
        shown = "查询出错";
    } else if (STATE_ANSWERS.hasOwnProperty(String(answer))) {
        shown = STATE_ANSWERS[String(answer)];
    } else {
        normal = true;
        shown = "正常票（发票种类代码 " + answer + "）";
    }
    byId("dState").textContent = shown;
    byId("dState").setAttribute("data-answer", answer === undefined ? "" : String(answer));
    byId("voidInvoice").disabled = !normal;
}

// Shown value of a main column: states, tax items, payer types and times by
// name, the rest as stored.
function mainValueText(name, value) {
    if (name === "INVOICE_STATE" && STATE_NAMES.hasOwnProperty(value)) { return STATE_NAMES[value]; }
    if (name === "TAX_ITEM" && TAX_ITEM_NAMES.hasOwnProperty(value)) {
        return TAX_ITEM_NAMES[value] + "（" + value + "）";
    }
    if (name === "PAYER_TYPE" && PAYER_TYPES.hasOwnProperty(value)) { return PAYER_TYPES[value]; }
    if (name === "INVOICE_START_DATE") { return localTimeText(value); }
    return value;
}

function fillFacts(table, columns, values, skipEmpty) {
    table.textContent = "";
    var row = null, shown = 0;
    for (var i = 0; i < columns.length; i++) {
        var value = values[columns[i][0]];
        if (skipEmpty && value === "") { continue; }
        if (shown % 2 === 0) { row = table.insertRow(-1); }
        var th = document.createElement("th");
        th.textContent = columns[i][1];
        row.appendChild(th);
        var td = row.insertCell(-1);
        td.textContent = mainValueText(columns[i][0], value);
        td.setAttribute("data-name", columns[i][0]);
        shown++;
    }
    return shown;
}

// The program's answer to doQueryInvoice: the item lines as four lists
// (names, amounts, prices, quantities) and the invoice's and its extension's
// "NAME=value;" texts.
function SetQueryInvoicePage(names, sums, prices, quantities, mainText, extendText) {
    var main = parseNamedValues(String(mainText), columnNames(MAIN_COLUMNS));
    var extend = parseNamedValues(String(extendText), columnNames(EXTEND_COLUMNS));
    if (!main || !extend) {
        shownInvoice = null;
        fennimarMessage("程序送来的发票详情无法识别。", true);
        return;
    }
    fillFacts(byId("detailMain"), MAIN_COLUMNS, main, false);
    var extras = fillFacts(byId("detailExtend"), EXTEND_COLUMNS, extend, true);
    byId("detailExtendBlock").hidden = extras === 0;

    var body = byId("detailItems");
    body.textContent = "";
    for (var i = 0; i < names.length; i++) {
        var row = body.insertRow(-1);
        addCell(row, names[i]);
        addCell(row, prices[i]);
        addCell(row, quantities[i]);
        addCell(row, sums[i]).className = "money";
    }
    if (names.length === 0) { addCell(body.insertRow(-1), "（没有项目）").colSpan = 4; }

    shownInvoice = { code: main.INVOICE_CODE, no: main.INVOICE_NO, taxpayerId: main.TAXPAYER_ID,
                     clientId: main.CLIENTID };
    if (byId("bTaxpayer").value === "") { byId("bTaxpayer").value = main.TAXPAYER_ID; }
    byId("voidInvoice").disabled = true;  // until the state says it is normal
    byId("detailStep").hidden = false;
    byId("detailStep").scrollIntoView();
}

function closeDetail() {
    shownInvoice = null;
    byId("detailStep").hidden = true;
}

// ---- Voiding -------------------------------------------------------------------

function askVoidInvoice() {
    if (!shownInvoice) { return; }
    var inv = shownInvoice;
    askConfirm("确定作废发票（代码 " + inv.code + "，号码 " + inv.no + "）吗？作废后不能恢复。",
               "确认作废", function () { voidInvoice(inv.code, inv.no); });
}

function voidInvoice(code, no) {
    var answer = fennimarCall("invoiceCancel", [code, no]);
    if (answer === undefined) { return; }
    if (Number(answer) === 1) {
        showInvoice(code, no);
        if (listFilters) { loadInvoicePage(true); }
        fennimarMessage("发票已作废：代码 " + code + "，号码 " + no + "。", false);
    } else {
        fennimarMessage("发票没有作废：本纳税人没有这张正常状态的发票（可能已经作废），" +
                        "或本地数据库出错。", true);
    }
}

// ---- Blank forms -----------------------------------------------------------------

// The taxpayer's terminals from selectClient, for the blank-cancel form.
function fillBlankTerminals(ids, names) {
    var select = byId("bClient"), chosen = select.value;
    select.textContent = "";
    for (var i = 0; i < ids.length; i++) {
        var option = document.createElement("option");
        option.value = ids[i];
        option.textContent = names[i] + "（" + ids[i] + "）";
        select.appendChild(option);
    }
    if (chosen !== "") { select.value = chosen; }
    if (select.value === "" && ids.length > 0) { select.value = ids[0]; }
}

// The terminal and code chosen for issuing fill the blank-cancel form.
function prefillBlankForm(clientId, invoiceCode) {
    if (clientId) { byId("bClient").value = clientId; }
    if (invoiceCode) { byId("bCode").value = invoiceCode; }
}

function askBlankCancel() {
    var start = byId("bStart").value.trim(), end = byId("bEnd").value.trim();
    var code = byId("bCode").value.trim(), client = byId("bClient").value;
    var taxpayer = byId("bTaxpayer").value.trim();
    if (code === "") { fennimarMessage("请填写发票代码。", true); return; }
    if (!/^\d{8}$/.test(start) || !/^\d{8}$/.test(end)) {
        fennimarMessage("起始号码和终止号码必须是8位数字。", true);
        return;
    }
    if (start > end) { fennimarMessage("起始号码不能大于终止号码。", true); return; }
    if (!client) { fennimarMessage("请选择开票终端。", true); return; }
    var count = Number(end) - Number(start) + 1;
    askConfirm("确定作废发票代码 " + code + " 的空白发票 " + start + " 至 " + end + "（共 " + count +
               " 份）吗？作废后这些号码不能再开具。",
               "确认作废", function () {
                   blankCancel(start, end, code, taxpayer, client, byId("bDate").value);
               });
}

// The run the program recorded during the last invoiceBlankCancel, or null.
var recordedBlankRun = null;

// The program's answer to a recorded run (invoiceBlankCancel gives no result;
// a refused run calls nothing).
function blankCancelRecorded(start, end, code) {
    recordedBlankRun = { start: String(start), end: String(end), code: String(code) };
}

function blankCancel(start, end, code, taxpayer, client, date) {
    recordedBlankRun = null;
    fennimarCall("invoiceBlankCancel", [start, end, code, taxpayer, client, date]);
    if (fennimarCall.failed) { return; }
    var run = recordedBlankRun;
    recordedBlankRun = null;
    var what = "代码 " + code + "，号码 " + start + " 至 " + end;
    if (!run || run.start !== start || run.end !== end || run.code !== code) {
        // The program said why in its box; nothing was recorded.
        fennimarMessage("空白发票没有作废（" + what + "），请按程序的提示修改后重新作废。", true);
        return;
    }
    // A form being filled in may hold a number of the run: the terminal is
    // chosen afresh.
    if (typeof resetInvoiceForm === "function") { resetInvoiceForm(); }
    fennimarMessage("空白发票已作废：" + what + "，共 " + (Number(end) - Number(start) + 1) +
                    " 份。", false);
}

// ---- Tabs and wiring ---------------------------------------------------------------

function showTab(id) {
    var tabs = document.querySelectorAll("#tabs button");
    for (var i = 0; i < tabs.length; i++) {
        var tab = tabs[i].getAttribute("data-tab");
        tabs[i].className = tab === id ? "active" : "";
        byId(tab).hidden = tab !== id;
    }
    closeConfirm();
    fennimarMessage("", false);
    if (id === "listTab") { loadInvoicePage(); }
    if (id === "printerTab" && typeof openPrinterPanel === "function") { openPrinterPanel(); }
}

(function wireInvoicePages() {
    var tabs = document.querySelectorAll("#tabs button");
    for (var i = 0; i < tabs.length; i++) {
        tabs[i].onclick = function () { showTab(this.getAttribute("data-tab")); };
    }
    byId("qSearch").onclick = searchInvoices;
    byId("qClear").onclick = clearListFilters;
    byId("qPrev").onclick = previousPage;
    byId("qNext").onclick = nextPage;
    byId("qPageSize").onchange = function () { listPage = 0; loadInvoicePage(); };
    byId("voidInvoice").onclick = askVoidInvoice;
    byId("closeDetail").onclick = closeDetail;
    byId("blankCancel").onclick = askBlankCancel;
    byId("confirmYes").onclick = function () {
        var action = confirmAction;
        closeConfirm();
        if (action) { action(); }
    };
    byId("confirmNo").onclick = function () {
        closeConfirm();
        fennimarMessage("已取消。", false);
    };
    byId("bDate").value = todayText();
})();

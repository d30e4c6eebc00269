// selectClient and doEntertainmentInvoice: the terminal list and the next
// invoice number of a terminal.
#include "client/invoicing/ClientTerminals.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "client/db/Sqlitedb.h"
#include "client/session/MainWindowApi.h"
#include "client/session/OfflineBoxes.h"
#include "client/session/Printparams.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace invoicing {

namespace {

const char kTaxpayerOfRegNo[] = "(SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?)";

// A free range of the terminal as stored.
struct Range {
    int64_t rowid = 0;
    std::string code, startText;
    int64_t start = 0, end = 0;
    bool closed = false;
};

struct Interval {
    int64_t start, end;
};

// Cancelled blocks and issued numbers of one invoice code.
struct CodeUse {
    std::vector<Interval> cancels;
    std::set<int64_t> issued;
};

CodeUse LoadCodeUse(SqliteDb& db, const std::string& code, const std::string& taxpayerId) {
    CodeUse use;
    {
        SqliteQuery q = db.RunQuery(
            "SELECT CAST(START_NO AS INTEGER), CAST(END_NO AS INTEGER) FROM KVB_INVOICE_CANCEL "
            "WHERE TAXPAYER_ID = ? AND INVOICE_CODE = ?",
            {Bind::Int(SqliteDb::ParseInteger(taxpayerId.c_str())), Bind::TextOrNull(code)});
        for (; !q.AtEnd(); q.Advance()) {
            const int64_t s = SqliteDb::ParseInteger(q.ColumnText(0));
            const int64_t e = SqliteDb::ParseInteger(q.ColumnText(1));
            if (s <= e) use.cancels.push_back({s, e});
        }
    }
    {
        SqliteQuery q = db.RunQuery(
            "SELECT DISTINCT CAST(INVOICE_NO AS INTEGER) FROM KVB_INVOICE_MAIN "
            "WHERE INVOICE_CODE = ? AND INVOICE_NO IS NOT NULL",
            {Bind::TextOrNull(code)});
        for (; !q.AtEnd(); q.Advance()) use.issued.insert(SqliteDb::ParseInteger(q.ColumnText(0)));
    }
    return use;
}

// The first number from `c` on that is neither cancelled nor issued; every
// step moves forward, so the walk ends. Stops past `limit`.
int64_t SkipUsed(const CodeUse& use, int64_t c, int64_t limit) {
    while (c <= limit) {
        int64_t cancelledTo = -1;
        for (const Interval& i : use.cancels)
            if (i.start <= c && c <= i.end) cancelledTo = std::max(cancelledTo, i.end);
        if (cancelledTo >= c) {
            c = cancelledTo + 1;
        } else if (use.issued.count(c)) {
            ++c;
        } else {
            break;
        }
    }
    return c;
}

// Reads the terminal's name and position into `s`; false when there is no
// such terminal.
bool ReadTerminal(SqliteDb& db, int64_t clientId, NumberSearch& s) {
    SqliteQuery q = db.RunQuery(
        "SELECT CLIENTNAME, INVOICE_CODE, INVOICE_NO FROM KVB_TAXPAYER_CLIENT WHERE ID = ?",
        {Bind::Int(clientId)});
    if (q.AtEnd()) return false;
    s.clientName = q.ColumnStr(0);
    s.storedCode = q.ColumnStr(1);
    s.storedNo = q.ColumnStr(2);
    return true;
}

// The terminal's free ranges in row order; false, with the `problem`, when
// a range's bounds are no integers.
bool LoadFreeRanges(SqliteDb& db, int64_t clientId, const std::string& taxRegisterNo,
                    std::vector<Range>& ranges, std::string& problem) {
    SqliteQuery q = db.RunQuery(
        std::string("SELECT rowid, INVOICE_CODE, STARTNO, ENDNO FROM KVB_INVOICE_CLIENT "
                    "WHERE CLIENTID = ? AND IFUSED <> '1' AND TAXPAYER_ID = ") +
            kTaxpayerOfRegNo + " ORDER BY rowid",
        {Bind::Int(clientId), Bind::TextOrNull(taxRegisterNo)});
    for (; !q.AtEnd(); q.Advance()) {
        Range r;
        r.rowid = SqliteDb::ParseInteger(q.ColumnText(0));
        r.code = q.ColumnStr(1);
        r.startText = q.ColumnStr(2);
        const std::string endText = q.ColumnStr(3);
        if (!ParseNumber(r.startText, r.start) || !ParseNumber(endText, r.end)) {
            problem = "a free range's bounds are no integers (STARTNO '" + r.startText +
                      "', ENDNO '" + endText + "')";
            return false;
        }
        ranges.push_back(std::move(r));
    }
    return true;
}

// Where the search stands: the invoice code and, once positioned, the last
// number used or skipped in it.
struct Position {
    std::string code;
    int64_t last = 0;
    bool positioned = false;
};

// The free range to search next and its first candidate `c`: the range of the
// position's code that holds the number after the position; else the free
// range with the smallest STARTNO as stored (text order, the first row on a
// tie), whatever its code, which the position then moves to. Null when no
// free range is left.
Range* NextRange(std::vector<Range>& ranges, Position& at, int64_t& c) {
    if (at.positioned) {
        c = at.last + 1;
        for (Range& r : ranges)
            if (!r.closed && r.code == at.code && r.start <= c && c <= r.end) return &r;
    }
    Range* range = nullptr;
    for (Range& r : ranges)
        if (!r.closed && (!range || r.startText < range->startText)) range = &r;
    if (!range) return nullptr;
    c = range->start;
    // Within one code the number never goes back.
    if (at.positioned && range->code == at.code && c <= at.last) c = at.last + 1;
    at.code = range->code;
    return range;
}

NumberSearch Fail(NumberSearch s, NumberSearch::Status status, std::string detail) {
    s.status = status;
    s.detail = std::move(detail);
    return s;
}

std::string ArrayScript(const std::vector<std::vector<std::string>>& arrays) {
    std::string script;
    for (size_t i = 0; i < arrays.size(); ++i)
        script += "var stack" + std::to_string(i + 1) + "=new Array();";
    for (size_t i = 0; i < arrays.size(); ++i) {
        script += "stack" + std::to_string(i + 1) + ".push(";
        for (size_t k = 0; k < arrays[i].size(); ++k) {
            if (k) script += ",";
            script += "\"" + platform::text::EscapeJsString(arrays[i][k]) + "\"";
        }
        script += ");";
    }
    return script;
}

// A terminal of the list as stored.
struct Terminal {
    std::string id, name, type, code, no;
};

std::vector<Terminal> LoadTerminals(SqliteDb& db, const std::string& regNo) {
    std::vector<Terminal> terminals;
    SqliteQuery q = db.RunQuery(std::string("SELECT ID, CLIENTNAME, CLIENTTYPE, INVOICE_CODE, "
                                            "INVOICE_NO FROM KVB_TAXPAYER_CLIENT WHERE STATE = "
                                            "4 AND TAXPAYERID = ") +
                                    kTaxpayerOfRegNo,
                                {Bind::TextOrNull(regNo)});
    for (; !q.AtEnd(); q.Advance())
        terminals.push_back(
            {q.ColumnStr(0), q.ColumnStr(1), q.ColumnStr(2), q.ColumnStr(3), q.ColumnStr(4)});
    return terminals;
}

// The invoice name of the register entry that holds number `no` of `code`;
// empty when none does.
std::string RegisterName(SqliteDb& db, const std::string& code, const std::string& no) {
    SqliteQuery q = db.RunQuery(
        "SELECT INVOICE_NAME FROM KVB_INVOICE_REGISTER WHERE INVOICE_CODE = ? "
        "AND STARTNO <= ? AND ENDNO >= ?",
        {Bind::TextOrNull(code), Bind::TextOrNull(no), Bind::TextOrNull(no)});
    return q.AtEnd() ? std::string() : q.ColumnStr(0);
}

// The invoice name that the list shows for a terminal: that of its position;
// without one, "0" when it has no free range left, else that of the start of
// its first free range (by STARTNO as stored).
std::string ListedInvoiceName(SqliteDb& db, const Terminal& t, int64_t id,
                              const std::string& regNo) {
    const int freeRanges = db.QueryInteger(
        std::string("SELECT COUNT(*) FROM KVB_INVOICE_CLIENT WHERE CLIENTID = ? AND "
                    "IFUSED <> '1' AND TAXPAYER_ID = ") +
            kTaxpayerOfRegNo,
        {Bind::Int(id), Bind::TextOrNull(regNo)});
    std::string name = RegisterName(db, t.code, t.no);
    if (!name.empty()) return name;
    if (freeRanges == 0) return "0";
    SqliteQuery r = db.RunQuery(
        "SELECT INVOICE_CODE, STARTNO FROM KVB_INVOICE_CLIENT WHERE CLIENTID = ? "
        "AND IFUSED <> '1' ORDER BY STARTNO, rowid LIMIT 1",
        {Bind::Int(id)});
    if (!r.AtEnd()) name = RegisterName(db, r.ColumnStr(0), r.ColumnStr(1));
    return name;
}

// The page's five columns of the taxpayer's terminals: id, name, whether a
// number is left ("1" or "0"), type, invoice name. False, with the failure in
// `failed`, when a stored number is no integer. Database errors are thrown.
bool CollectTerminals(SqliteDb& db, std::vector<std::vector<std::string>>& stacks,
                      NumberSearch& failed) {
    const std::string regNo = Printparams::TaxRegisterNo;
    for (const Terminal& t : LoadTerminals(db, regNo)) {
        int64_t id = 0;
        if (!ParseNumber(t.id, id)) {
            failed.status = NumberSearch::Status::BadStoredNumber;
            failed.detail = "terminal id '" + t.id + "' is no integer";
            return false;
        }
        const NumberSearch search = SearchNextNumber(db, regNo, Printparams::TaxpayerId, id);
        if (search.status == NumberSearch::Status::BadStoredNumber) {
            failed = search;
            return false;
        }
        const std::string name = ListedInvoiceName(db, t, id, regNo);
        stacks[0].push_back(t.id);
        stacks[1].push_back(t.name);
        stacks[2].push_back(search.status == NumberSearch::Status::Found ? "1" : "0");
        stacks[3].push_back(t.type);
        stacks[4].push_back(name);
    }
    return true;
}

// Records the terminal's position after the number found, and closes the
// ranges the search passed, in one transaction.
void KeepPosition(SqliteDb& db, const NumberSearch& search, int64_t id) {
    Transaction tx(db);
    for (int64_t rowid : search.closedRanges)
        db.RunStatement("UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE rowid = ?",
                        {Bind::Int(rowid)});
    const std::string lastNo = EightDigits(search.next - 1);
    db.RunStatement("UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_CODE = ?, INVOICE_NO = ? WHERE ID = ?",
                    {Bind::TextOrNull(search.code), Bind::Text(lastNo), Bind::Int(id)});
    tx.Commit();
}

// The register entry of the number found: its invoice name, type and tax
// item (empty when none holds it).
struct InvoiceKind {
    std::string name, type, taxItem;
};

InvoiceKind ReadInvoiceKind(SqliteDb& db, const NumberSearch& search, const std::string& regNo) {
    InvoiceKind kind;
    SqliteQuery q =
        db.RunQuery(std::string("SELECT INVOICE_NAME, INVOICETYPE, TAX_ITEM FROM "
                                "KVB_INVOICE_REGISTER WHERE CAST(STARTNO AS INTEGER) <= ? AND "
                                "CAST(ENDNO AS INTEGER) >= ? AND INVOICE_CODE = ? AND "
                                "TAXPAYER_ID = ") +
                        kTaxpayerOfRegNo,
                    {Bind::Int(search.next), Bind::Int(search.next), Bind::TextOrNull(search.code),
                     Bind::TextOrNull(regNo)});
    if (!q.AtEnd()) {
        kind.name = q.ColumnStr(0);
        kind.type = q.ColumnStr(1);
        kind.taxItem = q.ColumnStr(2);
    }
    return kind;
}

// The taxpayer's amount items of the invoice kind: the page's two columns,
// names and codes.
std::vector<std::vector<std::string>> AmountItems(SqliteDb& db, const InvoiceKind& kind) {
    std::vector<std::vector<std::string>> stacks(2);
    SqliteQuery q = db.RunQuery(
        "SELECT D.CODE, D.NAME FROM KVB_DICTIONARY D JOIN KVB_TAXPAYER_AMOUNT A ON "
        "A.TRADE = D.CODE WHERE A.TAXPAYER_ID = ? AND A.INVOICE_TYPE = ? AND "
        "D.PARENT_DICTIONARY_ID = ? AND A.IS_AMOUNT = '1'",
        {Bind::Int(SqliteDb::ParseInteger(Printparams::TaxpayerId.c_str())),
         Bind::TextOrNull(kind.name), Bind::TextOrNull(kind.taxItem)});
    for (; !q.AtEnd(); q.Advance()) {
        stacks[0].push_back(q.ColumnStr(1));
        stacks[1].push_back(q.ColumnStr(0));
    }
    return stacks;
}

// The page's call that fills the invoice form with the number found.
std::string InvoiceFormCall(const NumberSearch& search, const InvoiceKind& kind) {
    const std::string texts[] = {kind.taxItem,
                                 search.clientName,
                                 Printparams::TaxpayerName,
                                 Printparams::Tel,
                                 Printparams::UserName,
                                 search.code,
                                 EightDigits(search.next - 1),
                                 std::to_string(search.rangeEnd - (search.next - 1)),
                                 kind.type,
                                 kind.name,
                                 Printparams::TaxRegisterNo,
                                 Printparams::DutyOrganName,
                                 Printparams::MainTaxBureau};
    std::string call = "SetEntertainmentInvoicePage(stack1, stack2";
    for (const std::string& text : texts)
        call += ", '" + platform::text::EscapeJsString(text) + "'";
    return call + ")";
}

// Box after a failed search; the database is closed and no transaction open.
void ReportSearchFailure(const char* where, const NumberSearch& s) {
    switch (s.status) {
        case NumberSearch::Status::UnknownTerminal:
            platform::log::Warning(where, s.detail);
            offline::ShowCheckBox(kUnknownTerminal);
            break;
        case NumberSearch::Status::NoNumberLeft:
            platform::log::Warning(where, s.detail);
            offline::ShowCheckBox(kNoNumberLeft);
            break;
        case NumberSearch::Status::BadStoredNumber:
            platform::log::Error(where, s.detail);
            offline::ShowCheckBox(kBadStoredNumber);
            break;
        case NumberSearch::Status::Found:
            break;
    }
}

void ReportDatabaseError(const char* where, const SqliteException& e) {
    platform::log::Error(
        where, "local database " + Printparams::LocalDatabasePath.str() + ": " + e.what());
    offline::ShowErrorBox(e);
}

void RunScript(const std::string& script) {
    if (MainWindowApi* window = frmMain()) window->RunPageScript(script);
}

}  // namespace

bool NumberSearch::NeedsWrite() const {
    return !closedRanges.empty() || storedCode != code || storedNo != EightDigits(next - 1);
}

std::string EightDigits(int64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "%08lld", static_cast<long long>(number));
    return text;
}

bool ParseNumber(const std::string& text, int64_t& number) {
    if (text.empty() || text.size() > 18) return false;
    int64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + (ch - '0');
    }
    number = value;
    return true;
}

NumberSearch SearchNextNumber(SqliteDb& db, const std::string& taxRegisterNo,
                              const std::string& taxpayerId, int64_t clientId) {
    using Status = NumberSearch::Status;
    NumberSearch s;
    const std::string terminal = "terminal " + std::to_string(clientId);
    if (!ReadTerminal(db, clientId, s))
        return Fail(s, Status::UnknownTerminal, terminal + ": no such terminal");
    std::vector<Range> ranges;
    std::string problem;
    if (!LoadFreeRanges(db, clientId, taxRegisterNo, ranges, problem))
        return Fail(s, Status::BadStoredNumber, terminal + ": " + problem);

    Position at;
    at.code = s.storedCode;
    if (!s.storedNo.empty()) {
        if (!ParseNumber(s.storedNo, at.last)) {
            return Fail(s, Status::BadStoredNumber,
                        terminal + ": stored INVOICE_NO '" + s.storedNo + "' is no integer");
        }
        at.positioned = !at.code.empty();
    }

    std::vector<std::pair<std::string, CodeUse>> uses;
    auto useOf = [&](const std::string& c) -> const CodeUse& {
        for (const auto& u : uses)
            if (u.first == c) return u.second;
        uses.emplace_back(c, LoadCodeUse(db, c, taxpayerId));
        return uses.back().second;
    };

    // Every round either ends or closes one free range, so the loop ends.
    for (;;) {
        int64_t c = 0;
        Range* range = NextRange(ranges, at, c);
        if (!range) {
            return Fail(s, Status::NoNumberLeft,
                        terminal + ": no free number range left" +
                            (s.closedRanges.empty() ? ""
                                                    : " after skipping cancelled or "
                                                      "issued numbers"));
        }
        c = SkipUsed(useOf(at.code), c, range->end);
        if (c <= range->end) {
            s.status = Status::Found;
            s.code = at.code;
            s.next = c;
            s.rangeEnd = range->end;
            return s;
        }
        range->closed = true;
        s.closedRanges.push_back(range->rowid);
        at.last = c - 1;
        at.positioned = true;
    }
}

bool ListClientTerminals() {
    constexpr char kWhere[] = "selectClient";
    std::vector<std::vector<std::string>> stacks(5);
    NumberSearch failed;
    bool collected = false;
    try {
        SqliteDb db;
        try {
            db.OpenFile(Printparams::LocalDatabasePath.str());
            collected = CollectTerminals(db, stacks, failed);
        } catch (const SqliteException& e) {
            db.CloseFile();
            ReportDatabaseError(kWhere, e);
            return false;
        }
        db.CloseFile();
        if (!collected) {
            ReportSearchFailure(kWhere, failed);
            return false;
        }
        RunScript("javascript:" + ArrayScript(stacks) +
                  "showClientItem2(stack1, stack2, stack3, stack4, stack5)");
        return true;
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, std::string("failed: ") + e.what());
        return false;
    }
}

bool PrepareInvoiceNumber(const std::string& clientId) {
    constexpr char kWhere[] = "doEntertainmentInvoice";
    try {
        Printparams::CurrentClientId = clientId;
        int64_t id = 0;
        if (!ParseNumber(clientId, id)) {
            platform::log::Warning(kWhere, "terminal id '" + clientId + "' is no integer");
            offline::ShowCheckBox(kBadTerminalId);
            return false;
        }
        const std::string regNo = Printparams::TaxRegisterNo;
        NumberSearch search;
        InvoiceKind kind;
        std::vector<std::vector<std::string>> stacks(2);
        SqliteDb db;
        try {
            db.OpenFile(Printparams::LocalDatabasePath.str());
            search = SearchNextNumber(db, regNo, Printparams::TaxpayerId, id);
            if (search.status == NumberSearch::Status::Found) {
                if (search.NeedsWrite()) KeepPosition(db, search, id);
                kind = ReadInvoiceKind(db, search, regNo);
                stacks = AmountItems(db, kind);
            }
        } catch (const SqliteException& e) {
            db.CloseFile();
            ReportDatabaseError(kWhere, e);
            return false;
        }
        db.CloseFile();
        if (search.status != NumberSearch::Status::Found) {
            ReportSearchFailure(kWhere, search);
            return false;
        }
        RunScript("javascript:" + ArrayScript(stacks) + InvoiceFormCall(search, kind));
        return true;
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, std::string("failed: ") + e.what());
        return false;
    }
}

}  // namespace invoicing

// submitInvoice: the form splitter and the issue transaction.
#include "client/invoicing/IssueInvoice.h"

#include <exception>
#include <optional>
#include <utility>

#include "client/db/Sqlitedb.h"
#include "client/invoicing/ClientTerminals.h"
#include "client/invoicing/InvoiceCodes.h"
#include "client/invoicing/InvoiceLimits.h"
#include "client/session/MainWindowApi.h"
#include "client/session/OfflineBoxes.h"
#include "client/session/Printparams.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace invoicing {

namespace {

constexpr char kWhere[] = "submitInvoice";

bool IsSpace(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

// The keys of the extension row of each kind that has one.
struct KindKeys {
    const char* kind;
    std::vector<const char*> keys;
};
const std::vector<KindKeys>& ExtensionKinds() {
    static const std::vector<KindKeys> kinds = {
        {"buildz",
         {"PROJECT_NAME", "PROJECT_NO", "PROJECT_ACCOUNTS", "PROXY_ARREST_TAX_AMT", "REMARKS"}},
        {"buildd",
         {"PROJECT_NAME", "PROJECT_NO", "PROJECT_ACCOUNTS", "TAX_EVIDENCE_NO", "REMARKS",
          "PROXY_ARREST_TAX_AMT", "TAX_RATE", "TAX_AMT"}},
        {"realtyz",
         {"PROJECT_NAME", "PROJECT_NO", "ROOM_NO", "BUILDING_AREA", "PRICE", "FUNDS_PROPERTY",
          "REMARKS"}},
        {"realtdk",
         {"PROJECT_NAME", "PROJECT_NO", "ROOM_NO", "BUILDING_AREA", "PRICE", "FUNDS_PROPERTY",
          "REMARKS", "TAX_EVIDENCE_NO", "TAX_RATE"}},
        {"qtfwy", {"CAUSE_OF_PAYMENT", "CONSIGNEE_NAME"}},
    };
    return kinds;
}

const char* const kCommonKeys[] = {
    "TAX_ITEM", "INVOICE_PROJECT_CODE", "INVOICE_NAME_CODE", "INVOICE_CODE", "INVOICE_NO",
    "PAYER",    "PAYER_MOBILE",         "SMALL_SUM",         "PAYER_TYPE",   "PAYER_TAXREGISTERNO"};

// The four values of one item row: name, price, quantity, sum.
struct ItemRow {
    std::string name, price, amount, sum;
};

ItemRow ReadItemRow(const ItemPage& page) {
    ItemRow row;
    for (const ItemParam& p : page) {
        if (p.name == "XiangMu")
            row.name = p.value;
        else if (p.name == "DanJia2")
            row.price = p.value;
        else if (p.name == "ShuLiang2")
            row.amount = p.value;
        else if (p.name == "JinE")
            row.sum = p.value;
    }
    return row;
}

// A check the user must correct: logged, then the application's box.
IssueResult Refuse(const std::string& boxText, const std::string& reason) {
    platform::log::Warning(kWhere, reason);
    offline::ShowCheckBox(boxText);
    return IssueResult::Refused;
}

IssueResult DatabaseFailure(const SqliteException& e) {
    platform::log::Error(
        kWhere, "local database " + Printparams::LocalDatabasePath.str() + ": " + e.what());
    offline::ShowErrorBox(e);
    return IssueResult::Failed;
}

void RunScript(const std::string& script) {
    if (MainWindowApi* window = frmMain()) window->RunPageScript(script);
}

int64_t LeadingDigits(const char* text) {
    int64_t value = 0;
    if (text)
        for (; *text >= '0' && *text <= '9' && value < 100000000000000000; ++text)
            value = value * 10 + (*text - '0');
    return value;
}

int64_t NextId(SqliteDb& db, const char* sql, const char* column) {
    SqliteQuery q = db.RunQuery(sql);
    return LeadingDigits(q.AtEnd() ? nullptr : q.ColumnTextByName(column)) + 1;
}

}  // namespace

std::vector<std::string> SplitFormText(std::string_view text) {
    std::vector<std::string> items;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && IsSpace(text[i])) ++i;
    while (i < n) {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item.push_back(text[i++]);
            }
        } else {
            while (i < n && text[i] != '&' && !IsSpace(text[i])) item.push_back(text[i++]);
        }
        items.push_back(std::move(item));
        while (i < n && IsSpace(text[i])) ++i;
        if (i < n && text[i] == '&') {
            if (i + 1 == n) items.emplace_back();
            ++i;
            while (i < n && IsSpace(text[i])) ++i;
        }
    }
    return items;
}

std::string FormValue(const std::vector<std::string>& items, std::string_view key) {
    for (const std::string& item : items) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq != key.size()) continue;
        bool same = true;
        for (size_t k = 0; k < eq && same; ++k)
            same = platform::text::AsciiLower(item[k]) == platform::text::AsciiLower(key[k]);
        if (same) return item.substr(eq + 1);
    }
    return {};
}

IssueResult IssueOfflineInvoice(const std::vector<ItemPage>& pages, const std::string& formText,
                                const std::string& kind) {
    try {
        // 1. The form's values and the kind's extension keys.
        const std::vector<std::string> items = SplitFormText(formText);
        auto value = [&](const char* key) { return FormValue(items, key); };
        const KindKeys* extension = nullptr;
        for (const KindKeys& k : ExtensionKinds())
            if (kind == k.kind) extension = &k;
        std::vector<std::pair<const char*, std::string>> extensionValues;
        if (extension)
            for (const char* key : extension->keys) extensionValues.emplace_back(key, value(key));

        // Values that later reach "NAME=value;" lists and ","-joined item
        // lists must not hold their separators.
        for (const char* key : kCommonKeys)
            if (value(key).find(';') != std::string::npos)
                return Refuse(kSemicolonInForm + std::string(key),
                              std::string("form value ") + key + " holds ';'");
        for (const auto& [key, text] : extensionValues)
            if (text.find(';') != std::string::npos)
                return Refuse(kSemicolonInForm + std::string(key),
                              std::string("form value ") + key + " holds ';'");
        std::vector<ItemRow> rows;
        for (const ItemPage& page : pages) {
            rows.push_back(ReadItemRow(page));
            const ItemRow& r = rows.back();
            for (const std::string* text : {&r.name, &r.price, &r.amount, &r.sum})
                if (text->find(',') != std::string::npos)
                    return Refuse(kCommaInItem + *text, "an item value holds ','");
        }

        const std::string invoiceNo = value("INVOICE_NO");
        const std::string invoiceCode = value("INVOICE_CODE");
        const std::string smallSum = value("SMALL_SUM");
        int64_t number = 0;
        if (invoiceNo.size() != 8 || !ParseNumber(invoiceNo, number))
            return Refuse(kInvoiceNoNotEightDigits,
                          "INVOICE_NO '" + invoiceNo + "' is not 8 decimal digits");

        // 2. The field map: payee and payer as UTF-8, the other texts as the
        // GBK bytes that the page's form carried.
        const std::optional<Amount> amount = Amount::Parse(smallSum);
        if (smallSum.empty() || !amount)
            return Refuse(kAmountNotANumber, "SMALL_SUM '" + smallSum + "' is no decimal number");
        const int64_t issuedAt = Printparams::NowEpochMs();
        InvoiceFieldMap fields;
        const std::pair<const char*, std::string> gbkFields[] = {
            {"INVOICE_NO", invoiceNo},
            {"INVOICE_CODE", invoiceCode},
            {"TEL", Printparams::Tel},
            {"TAXREGISTERNO", Printparams::TaxRegisterNo},
            {"PAYER_MOBILE", value("PAYER_MOBILE")},
        };
        for (const auto& [key, text] : gbkFields) {
            const std::optional<std::string> gbk = platform::text::Utf8ToGbk(text);
            if (!gbk)
                return Refuse(kNoGbkForm + std::string(key),
                              std::string("value of ") + key + " has no GBK form");
            fields[key] = *gbk;
        }
        fields["INVOICE_START_DATE"] = std::to_string(issuedAt);
        fields["PAYEE"] = Printparams::TaxpayerName;
        fields["PAYER"] = value("PAYER");
        fields["SMALL_SUM"] = amount->ToText2();

        // 3. The codes.
        const InvoiceFieldMap codes = GenerateInvoiceCodes(fields);
        if (!VerifyInvoiceSignCode(codes)) {
            platform::log::Error(kWhere, "the generated sign code does not verify");
            return IssueResult::Failed;
        }
        auto code = [&](const char* key) {
            const auto it = codes.find(key);
            return it == codes.end() ? std::string() : it->second;
        };
        const std::string queryCode = code("INVOICE_QUERY_CODE");
        const std::string taxNo = code("TAX_NO");

        const std::string clientId = Printparams::CurrentClientId;
        const std::string taxpayerId = Printparams::TaxpayerId;
        bool noNumberLeft = false;
        SqliteDb db;
        try {
            db.OpenFile(Printparams::LocalDatabasePath.str());
            // 4. The number lies in a range of the current terminal (used up or
            // not) and in no cancelled run of the taxpayer and code.
            int64_t terminal = 0;
            const int inRange = db.QueryInteger(
                "SELECT COUNT(*) FROM KVB_INVOICE_CLIENT WHERE INVOICE_CODE = ? AND STARTNO <= ? "
                "AND ENDNO >= ? AND TAXPAYER_ID = ? AND CLIENTID = ?",
                {Bind::TextOrNull(invoiceCode), Bind::Text(invoiceNo), Bind::Text(invoiceNo),
                 Bind::TextOrNull(taxpayerId), Bind::TextOrNull(clientId)});
            if (inRange == 0 || !ParseNumber(clientId, terminal)) {
                db.CloseFile();
                return Refuse(kNotThisTerminal, "number " + invoiceCode + "/" + invoiceNo +
                                                    " is in no range of terminal '" + clientId +
                                                    "'");
            }
            const int cancelled = db.QueryInteger(
                "SELECT COUNT(*) FROM KVB_INVOICE_CANCEL WHERE TAXPAYER_ID = ? AND "
                "INVOICE_CODE = ? AND CAST(START_NO AS INTEGER) <= ? AND "
                "CAST(END_NO AS INTEGER) >= ?",
                {Bind::Int(SqliteDb::ParseInteger(taxpayerId.c_str())),
                 Bind::TextOrNull(invoiceCode), Bind::Int(number), Bind::Int(number)});
            if (cancelled > 0) {
                db.CloseFile();
                return Refuse(kInvoiceNoCancelled,
                              "number " + invoiceCode + "/" + invoiceNo + " is cancelled");
            }
            // 5. Never issued before, whatever the state of the earlier invoice.
            const int issued = db.QueryInteger(
                "SELECT COUNT(*) FROM KVB_INVOICE_MAIN WHERE INVOICE_CODE = ? AND INVOICE_NO = ?",
                {Bind::TextOrNull(invoiceCode), Bind::Text(invoiceNo)});
            if (issued > 0) {
                db.CloseFile();
                return Refuse(kAlreadyIssued,
                              "number " + invoiceCode + "/" + invoiceNo + " was issued before");
            }

            // 6. New ids.
            int64_t itemId = NextId(db,
                                    "SELECT IFNULL(MAX(INVOICE_ITEM_ID),0) AS INVOICE_ITEM_ID "
                                    "FROM KVB_INVOICE_ITEM ;",
                                    "INVOICE_ITEM_ID");
            const int64_t invoiceId =
                NextId(db, "SELECT IFNULL(MAX(INVOICE_ID),0) AS INVOICE_ID FROM KVB_INVOICE_MAIN ;",
                       "INVOICE_ID");
            const int64_t extendId = NextId(db,
                                            "SELECT IFNULL(MAX(INVOICE_EXTEND_ID),0) "
                                            "INVOICE_EXTEND_ID FROM KVB_INVOICE_EXTEND;",
                                            "INVOICE_EXTEND_ID");

            // 7. The invoice and 8. the terminal's bookkeeping, all or nothing.
            Transaction tx(db);
            const std::string payer = value("PAYER"), mobile = value("PAYER_MOBILE"),
                              taxItem = value("TAX_ITEM"), payerType = value("PAYER_TYPE"),
                              payerRegNo = value("PAYER_TAXREGISTERNO"),
                              nameCode = value("INVOICE_NAME_CODE"),
                              projectCode = value("INVOICE_PROJECT_CODE");
            const std::string randomCode = code("INVOICE_RANDOM_CODE"),
                              signCode = code("INVOICE_SIGN_CODE");
            db.RunStatement(
                "INSERT INTO KVB_INVOICE_MAIN (ISUPLOADED, INVOICE_ID, INVOICE_NO, INVOICE_CODE, "
                "INVOICE_QUERY_CODE, INVOICE_RANDOM_CODE, INVOICE_SIGN_CODE, IS_SIGN, "
                "INVOICE_START_DATE, TAXPAYER_ID, INVOICE_STATE, PAYEE, TEL, TAXREGISTERNO, "
                "TAX_NO, PAYER, PAYER_MOBILE, SMALL_SUM, TAX_ITEM, OPERATOR, TAX_CODE, TAX_NAME, "
                "CLIENTID, ISLOCAL, INVOICE_CHANNEL, IS_ONLINE, PAYER_TYPE, PAYER_TAXREGISTERNO, "
                "INVOICE_NAME_CODE, INVOICE_PROJECT_CODE, IS_SELF) VALUES (0, ?, ?, ?, ?, ?, ?, "
                "0, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '0', '1', '2', ?, ?, ?, ?, '1')",
                {Bind::Int(invoiceId),
                 Bind::Text(invoiceNo),
                 Bind::TextOrNull(invoiceCode),
                 Bind::Text(queryCode),
                 Bind::Text(randomCode),
                 Bind::Text(signCode),
                 Bind::Text(fields["INVOICE_START_DATE"]),
                 Bind::TextOrNull(taxpayerId),
                 Bind::TextOrNull(Printparams::TaxpayerName),
                 Bind::TextOrNull(Printparams::Tel),
                 Bind::TextOrNull(Printparams::TaxRegisterNo),
                 Bind::Text(taxNo),
                 Bind::TextOrNull(payer),
                 Bind::TextOrNull(mobile),
                 Bind::Text(smallSum),
                 Bind::TextOrNull(taxItem),
                 Bind::TextOrNull(Printparams::TaxpayerUserId),
                 Bind::TextOrNull(Printparams::MainTaxBureau),
                 Bind::TextOrNull(Printparams::DutyOrganName),
                 Bind::TextOrNull(clientId),
                 Bind::TextOrNull(payerType),
                 Bind::TextOrNull(payerRegNo),
                 Bind::TextOrNull(nameCode),
                 Bind::TextOrNull(projectCode)});
            for (const ItemRow& r : rows) {
                db.RunStatement(
                    "INSERT INTO KVB_INVOICE_ITEM (INVOICE_ITEM_ID, PRICE, AMOUNT, SUM, "
                    "ITEM_NAME, INVOICE_ID) VALUES (?, ?, ?, ?, ?, ?)",
                    {Bind::Int(itemId++), Bind::TextOrNull(r.price), Bind::TextOrNull(r.amount),
                     Bind::TextOrNull(r.sum), Bind::TextOrNull(r.name), Bind::Int(invoiceId)});
            }
            if (extension) {
                std::string names = "INVOICE_EXTEND_ID, INVOICE_ID", marks = "?, ?";
                std::vector<SqliteValue> values = {Bind::Int(extendId), Bind::Int(invoiceId)};
                for (const auto& [key, text] : extensionValues) {
                    names += std::string(", ") + key;
                    marks += ", ?";
                    values.push_back(Bind::TextOrNull(text));
                }
                db.RunStatement(
                    "INSERT INTO KVB_INVOICE_EXTEND (" + names + ") VALUES (" + marks + ")",
                    SqliteValues(values.data(), values.size()));
            }

            // The terminal's position moves to the issued number, never back
            // within one code.
            std::string storedCode, storedNo;
            {
                SqliteQuery q = db.RunQuery(
                    "SELECT INVOICE_CODE, INVOICE_NO FROM KVB_TAXPAYER_CLIENT WHERE ID = ?",
                    {Bind::Int(terminal)});
                if (!q.AtEnd()) {
                    storedCode = q.ColumnStr(0);
                    storedNo = q.ColumnStr(1);
                }
            }
            int64_t storedNumber = 0;
            if (storedCode != invoiceCode || !ParseNumber(storedNo, storedNumber) ||
                storedNumber < number) {
                db.RunStatement(
                    "UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_CODE = ?, INVOICE_NO = ? WHERE ID = ?",
                    {Bind::TextOrNull(invoiceCode), Bind::Text(invoiceNo), Bind::Int(terminal)});
            }

            // The range's last number closes it; the terminal then moves on
            // to its next free number.
            std::optional<int64_t> rangeEnd;
            {
                SqliteQuery q = db.RunQuery(
                    "SELECT ENDNO FROM KVB_INVOICE_CLIENT WHERE TAXPAYER_ID = (SELECT TAXPAYER_ID "
                    "FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?) AND CLIENTID = ? AND "
                    "CAST(STARTNO AS INTEGER) <= ? AND CAST(ENDNO AS INTEGER) >= ? AND "
                    "INVOICE_CODE = ?",
                    {Bind::TextOrNull(Printparams::TaxRegisterNo), Bind::Int(terminal),
                     Bind::Int(number), Bind::Int(number), Bind::TextOrNull(invoiceCode)});
                int64_t end = 0;
                if (!q.AtEnd() && ParseNumber(q.ColumnStr(0), end)) rangeEnd = end;
            }
            if (!rangeEnd) {
                platform::log::Warning(kWhere, "the range of " + invoiceCode + "/" + invoiceNo +
                                                   " has no readable last number; "
                                                   "treated as not used up");
            } else if (*rangeEnd == number) {
                db.RunStatement(
                    "UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE TAXPAYER_ID = (SELECT "
                    "TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?) AND CLIENTID = ? AND "
                    "CAST(STARTNO AS INTEGER) <= ? AND CAST(ENDNO AS INTEGER) >= ? AND "
                    "INVOICE_CODE = ?",
                    {Bind::TextOrNull(Printparams::TaxRegisterNo), Bind::Int(terminal),
                     Bind::Int(number), Bind::Int(number), Bind::TextOrNull(invoiceCode)});
                const NumberSearch next =
                    SearchNextNumber(db, Printparams::TaxRegisterNo, taxpayerId, terminal);
                switch (next.status) {
                    case NumberSearch::Status::Found:
                        for (int64_t rowid : next.closedRanges)
                            db.RunStatement(
                                "UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE rowid = ?",
                                {Bind::Int(rowid)});
                        db.RunStatement(
                            "UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_CODE = ?, INVOICE_NO = ? "
                            "WHERE ID = ?",
                            {Bind::TextOrNull(next.code), Bind::Text(EightDigits(next.next - 1)),
                             Bind::Int(terminal)});
                        break;
                    case NumberSearch::Status::NoNumberLeft:
                    case NumberSearch::Status::UnknownTerminal:
                        platform::log::Info(kWhere, next.detail);
                        noNumberLeft = true;
                        break;
                    case NumberSearch::Status::BadStoredNumber:
                        tx.Rollback();
                        db.CloseFile();
                        return Refuse(kBadStoredNumber, next.detail);
                }
            }
            tx.Commit();
        } catch (const SqliteException& e) {
            // The transaction, if open, is rolled back before the box.
            db.CloseFile();
            return DatabaseFailure(e);
        }
        db.CloseFile();

        // The codes go to the page while it still shows the invoice.
        RunScript("javascript:printOffLineInvoice('" + platform::text::EscapeJsString(queryCode) +
                  "', '" + platform::text::EscapeJsString(taxNo) + "');");
        if (noNumberLeft) RunScript("javascript:location='Fennimar.htm'");
        return IssueResult::Issued;
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, std::string("failed: ") + e.what());
        return IssueResult::Failed;
    }
}

}  // namespace invoicing

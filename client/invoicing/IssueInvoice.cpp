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

// Source tag passed to every log call in this file.
constexpr char kWhere[] = "submitInvoice";

// Every byte from 1 to 32 counts as space, so tab, newline and other control bytes separate items
// too; the cast keeps bytes above 127, such as GBK or UTF-8 lead bytes, out of this range.
bool IsSpace(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

// The keys of the extension row of each kind that has one.
struct KindKeys {
    const char* kind;
    // Their order is the column order of the KVB_INVOICE_EXTEND insert and of
    // InvoiceForm::extensionValues.
    std::vector<const char*> keys;
};
// Built once on the first call and kept for the program's life, so InvoiceForm::extension can
// point into it.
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

// Each of these form values is refused when it holds ';'.
const char* const kCommonKeys[] = {
    "TAX_ITEM", "INVOICE_PROJECT_CODE", "INVOICE_NAME_CODE", "INVOICE_CODE", "INVOICE_NO",
    "PAYER",    "PAYER_MOBILE",         "SMALL_SUM",         "PAYER_TYPE",   "PAYER_TAXREGISTERNO"};

// The four values of one item row: name, price, quantity, sum.
struct ItemRow {
    std::string name, price, amount, sum;
};

// Unknown parameter names are ignored, a name that comes twice keeps its last value, and a missing
// one leaves its field empty.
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
    // Logged before the box, so the reason is on record whatever the box does.
    platform::log::Warning(kWhere, reason);
    offline::ShowCheckBox(boxText);
    return IssueResult::Refused;
}

// Called only from the catch around StoreInvoice, so the connection is already closed when the box
// appears.
IssueResult DatabaseFailure(const SqliteException& e) {
    platform::log::Error(
        kWhere, "local database " + Printparams::LocalDatabasePath.str() + ": " + e.what());
    offline::ShowErrorBox(e);
    return IssueResult::Failed;
}

void RunScript(const std::string& script) {
    // With no main window the script is dropped without notice.
    if (MainWindowApi* window = frmMain()) window->RunPageScript(script);
}

// Reads the leading decimal digits and stops at the first other byte; null gives 0. No digit is
// added once the value reaches 10^17, so value * 10 + 9 stays below the int64 limit. For example,
// "123abc" gives 123.
int64_t LeadingDigits(const char* text) {
    int64_t value = 0;
    if (text)
        for (; *text >= '0' && *text <= '9' && value < 100000000000000000; ++text)
            value = value * 10 + (*text - '0');
    return value;
}

// An empty result gives 0 and so 1. Otherwise the value is the first row's column plus one: a MAX
// of 41 gives 42.
int64_t NextId(SqliteDb& db, const char* sql, const char* column) {
    SqliteQuery q = db.RunQuery(sql);
    return LeadingDigits(q.AtEnd() ? nullptr : q.ColumnTextByName(column)) + 1;
}

}  // namespace

// Items are separated by '&', whitespace or both. A double-quoted item may hold spaces and '&',
// and an unclosed quote takes the rest of the text. For example, a=1 & "b=x y"&c gives "a=1", "b=x
// y" and "c", and a&&b gives "a", "" and "b".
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
                    // Inside quotes, a doubled quote stands for one literal quote.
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
            // Only a '&' that is the very last byte adds an empty item; "a& " adds none.
            if (i + 1 == n) items.emplace_back();
            ++i;
            while (i < n && IsSpace(text[i])) ++i;
        }
    }
    return items;
}

// Returns the first item whose text before its first '=' equals the key, ignoring case. The value
// is everything after that '=', so PAYER=a=b gives "a=b". Items without '=' are skipped, and a
// missing key reads the same as an empty value.
std::string FormValue(const std::vector<std::string>& items, std::string_view key) {
    for (const std::string& item : items) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        if (platform::text::EqualsNoCase(std::string_view(item).substr(0, eq), key))
            return item.substr(eq + 1);
    }
    return {};
}

namespace {

// A check the user must correct: the box text and the reason for the log.
struct Refusal {
    std::string box, reason;
};

IssueResult Refuse(const Refusal& refusal) { return Refuse(refusal.box, refusal.reason); }

// What the page sent, read and checked.
struct InvoiceForm {
    std::vector<std::string> items;
    // Points into the ExtensionKinds() table; null when the kind has no extension row, and then no
    // extension row is written.
    const KindKeys* extension = nullptr;
    // One pair per key of the kind, in table order; a key missing from the form gives an empty
    // value.
    std::vector<std::pair<const char*, std::string>> extensionValues;
    std::vector<ItemRow> rows;
    std::string invoiceNo, invoiceCode, smallSum;
    int64_t number = 0;    // invoiceNo as a number
    std::string issuedAt;  // INVOICE_START_DATE

    // Each call scans every item again.
    std::string Value(const char* key) const { return FormValue(items, key); }
};

std::string CodeOf(const InvoiceFieldMap& codes, const char* key) {
    const auto it = codes.find(key);
    // A code the generator did not give is bound as an empty string.
    return it == codes.end() ? std::string() : it->second;
}

// The form's values, the kind's extension values and the item rows. Values
// that later reach "NAME=value;" lists and ","-joined item lists must not
// hold their separators.
std::optional<Refusal> ReadForm(const std::vector<ItemPage>& pages, const std::string& formText,
                                const std::string& kind, InvoiceForm& form) {
    form.items = SplitFormText(formText);
    // Kind names in the table differ, so at most one matches.
    for (const KindKeys& k : ExtensionKinds())
        if (kind == k.kind) form.extension = &k;
    if (form.extension)
        for (const char* key : form.extension->keys)
            form.extensionValues.emplace_back(key, form.Value(key));

    auto semicolon = [](const char* key) {
        // The box text is the constant followed by the key's name.
        return Refusal{kSemicolonInForm + std::string(key),
                       std::string("form value ") + key + " holds ';'"};
    };
    // Common keys are checked first, then extension values, then item rows; the first offending
    // value ends the reading.
    for (const char* key : kCommonKeys)
        if (form.Value(key).find(';') != std::string::npos) return semicolon(key);
    for (const auto& [key, text] : form.extensionValues)
        if (text.find(';') != std::string::npos) return semicolon(key);
    for (const ItemPage& page : pages) {
        form.rows.push_back(ReadItemRow(page));
        const ItemRow& r = form.rows.back();
        for (const std::string* text : {&r.name, &r.price, &r.amount, &r.sum})
            if (text->find(',') != std::string::npos)
                return Refusal{kCommaInItem + *text, "an item value holds ','"};
    }
    // These were already checked for ';' as common keys.
    form.invoiceNo = form.Value("INVOICE_NO");
    form.invoiceCode = form.Value("INVOICE_CODE");
    form.smallSum = form.Value("SMALL_SUM");
    return std::nullopt;
}

std::optional<Refusal> CheckNumber(InvoiceForm& form) {
    // Both the length of exactly 8 bytes and ParseNumber must pass. form.number is then used in
    // every numeric range comparison below.
    if (form.invoiceNo.size() != 8 || !ParseNumber(form.invoiceNo, form.number))
        return Refusal{kInvoiceNoNotEightDigits,
                       "INVOICE_NO '" + form.invoiceNo + "' is not 8 decimal digits"};
    return std::nullopt;
}

// The field map of the codes: payee and payer as UTF-8, the other texts as
// the GBK bytes that the page's form carried.
std::optional<Refusal> MakeFieldMap(InvoiceForm& form, InvoiceFieldMap& fields) {
    const std::optional<Amount> amount = Amount::Parse(form.smallSum);
    // An empty sum is refused even when Amount::Parse would accept it.
    if (form.smallSum.empty() || !amount)
        return Refusal{kAmountNotANumber, "SMALL_SUM '" + form.smallSum + "' is no decimal number"};
    // Taken once, so the code generator and the KVB_INVOICE_MAIN row receive the same
    // milliseconds.
    form.issuedAt = std::to_string(Printparams::NowEpochMs());
    const std::pair<const char*, std::string> gbkFields[] = {
        {"INVOICE_NO", form.invoiceNo},
        {"INVOICE_CODE", form.invoiceCode},
        {"TEL", Printparams::Tel},
        {"TAXREGISTERNO", Printparams::TaxRegisterNo},
        {"PAYER_MOBILE", form.Value("PAYER_MOBILE")},
    };
    // The first of these five values with no GBK form refuses the invoice, naming its key.
    for (const auto& [key, text] : gbkFields) {
        const std::optional<std::string> gbk = platform::text::Utf8ToGbk(text);
        if (!gbk)
            return Refusal{kNoGbkForm + std::string(key),
                           std::string("value of ") + key + " has no GBK form"};
        fields[key] = *gbk;
    }
    fields["INVOICE_START_DATE"] = form.issuedAt;
    fields["PAYEE"] = Printparams::TaxpayerName;
    fields["PAYER"] = form.Value("PAYER");
    // The code generator gets the sum as ToText2 formats it, while the main row stores the page's
    // own SMALL_SUM text.
    fields["SMALL_SUM"] = amount->ToText2();
    return std::nullopt;
}

// The number lies in a range of the current terminal (used up or not), in no
// cancelled run of the taxpayer and code, and was never issued before,
// whatever the state of the earlier invoice. Gives the terminal's id.
std::optional<Refusal> CheckNumberIsFree(SqliteDb& db, const InvoiceForm& form,
                                         const std::string& clientId, const std::string& taxpayerId,
                                         int64_t& terminal) {
    const std::string& code = form.invoiceCode;
    const std::string& no = form.invoiceNo;
    // STARTNO and ENDNO are compared with the 8-digit number as text here, while the two other
    // range queries in this file cast to integers. The count does not look at IFUSED, so a closed
    // range still counts.
    const int inRange = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_CLIENT WHERE INVOICE_CODE = ? AND STARTNO <= ? "
        "AND ENDNO >= ? AND TAXPAYER_ID = ? AND CLIENTID = ?",
        {Bind::TextOrNull(code), Bind::Text(no), Bind::Text(no), Bind::TextOrNull(taxpayerId),
         Bind::TextOrNull(clientId)});
    // A terminal id that does not parse gets the same refusal as a number that lies outside every
    // range.
    if (inRange == 0 || !ParseNumber(clientId, terminal))
        return Refusal{kNotThisTerminal, "number " + code + "/" + no +
                                             " is in no range of terminal '" + clientId + "'"};
    // Runs are matched by numeric bounds, so a run from 00000100 to 00000199 catches 00000150.
    const int cancelled = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_CANCEL WHERE TAXPAYER_ID = ? AND "
        "INVOICE_CODE = ? AND CAST(START_NO AS INTEGER) <= ? AND "
        "CAST(END_NO AS INTEGER) >= ?",
        {Bind::Int(SqliteDb::ParseInteger(taxpayerId.c_str())), Bind::TextOrNull(code),
         Bind::Int(form.number), Bind::Int(form.number)});
    if (cancelled > 0)
        return Refusal{kInvoiceNoCancelled, "number " + code + "/" + no + " is cancelled"};
    // Taxpayer and state are not checked, so a voided invoice, which stays in the table, still
    // blocks its number.
    const int issued = db.QueryInteger(
        "SELECT COUNT(*) FROM KVB_INVOICE_MAIN WHERE INVOICE_CODE = ? AND INVOICE_NO = ?",
        {Bind::TextOrNull(code), Bind::Text(no)});
    if (issued > 0)
        return Refusal{kAlreadyIssued, "number " + code + "/" + no + " was issued before"};
    return std::nullopt;
}

// The new ids of the invoice, its first item row and its extension row.
struct NewIds {
    int64_t item = 0, invoice = 0, extend = 0;
};

// Each id is its table's MAX plus one. They are read before StoreInvoice opens its transaction,
// and the extension id is taken even when no extension row is written.
NewIds NextIds(SqliteDb& db) {
    NewIds ids;
    ids.item = NextId(db,
                      "SELECT IFNULL(MAX(INVOICE_ITEM_ID),0) AS INVOICE_ITEM_ID "
                      "FROM KVB_INVOICE_ITEM ;",
                      "INVOICE_ITEM_ID");
    ids.invoice = NextId(
        db, "SELECT IFNULL(MAX(INVOICE_ID),0) AS INVOICE_ID FROM KVB_INVOICE_MAIN ;", "INVOICE_ID");
    ids.extend = NextId(db,
                        "SELECT IFNULL(MAX(INVOICE_EXTEND_ID),0) "
                        "INVOICE_EXTEND_ID FROM KVB_INVOICE_EXTEND;",
                        "INVOICE_EXTEND_ID");
    return ids;
}

// The invoice, its item rows and its extension row.
void InsertInvoice(SqliteDb& db, const InvoiceForm& form, const InvoiceFieldMap& codes,
                   const std::string& clientId, const std::string& taxpayerId, NewIds ids) {
    // PAYER and PAYER_MOBILE are stored as the page sent them, not in the GBK form given to the
    // code generator.
    const std::string payer = form.Value("PAYER"), mobile = form.Value("PAYER_MOBILE"),
                      taxItem = form.Value("TAX_ITEM"), payerType = form.Value("PAYER_TYPE"),
                      payerRegNo = form.Value("PAYER_TAXREGISTERNO"),
                      nameCode = form.Value("INVOICE_NAME_CODE"),
                      projectCode = form.Value("INVOICE_PROJECT_CODE");
    // The order of these binds must match the placeholders of kInsertInvoiceMainSql.
    db.RunStatement(kInsertInvoiceMainSql, {Bind::Int(ids.invoice),
                                            Bind::Text(form.invoiceNo),
                                            Bind::TextOrNull(form.invoiceCode),
                                            Bind::Text(CodeOf(codes, "INVOICE_QUERY_CODE")),
                                            Bind::Text(CodeOf(codes, "INVOICE_RANDOM_CODE")),
                                            Bind::Text(CodeOf(codes, "INVOICE_SIGN_CODE")),
                                            Bind::Text(form.issuedAt),
                                            Bind::TextOrNull(taxpayerId),
                                            Bind::TextOrNull(Printparams::TaxpayerName),
                                            Bind::TextOrNull(Printparams::Tel),
                                            Bind::TextOrNull(Printparams::TaxRegisterNo),
                                            Bind::Text(CodeOf(codes, "TAX_NO")),
                                            Bind::TextOrNull(payer),
                                            Bind::TextOrNull(mobile),
                                            Bind::Text(form.smallSum),
                                            Bind::TextOrNull(taxItem),
                                            Bind::TextOrNull(Printparams::TaxpayerUserId),
                                            Bind::TextOrNull(Printparams::MainTaxBureau),
                                            Bind::TextOrNull(Printparams::DutyOrganName),
                                            Bind::TextOrNull(clientId),
                                            Bind::TextOrNull(payerType),
                                            Bind::TextOrNull(payerRegNo),
                                            Bind::TextOrNull(nameCode),
                                            Bind::TextOrNull(projectCode)});
    // Item rows take consecutive ids: an ids.item of 42 with three rows gives 42, 43 and 44.
    int64_t itemId = ids.item;
    for (const ItemRow& r : form.rows) {
        db.RunStatement(kInsertInvoiceItemSql, {Bind::Int(itemId++), Bind::TextOrNull(r.price),
                                                Bind::TextOrNull(r.amount), Bind::TextOrNull(r.sum),
                                                Bind::TextOrNull(r.name), Bind::Int(ids.invoice)});
    }
    if (form.extension) {
        // Column names come only from the static key table, and every value goes through a
        // placeholder.
        std::string names = "INVOICE_EXTEND_ID, INVOICE_ID", marks = "?, ?";
        std::vector<SqliteValue> values = {Bind::Int(ids.extend), Bind::Int(ids.invoice)};
        for (const auto& [key, text] : form.extensionValues) {
            names += std::string(", ") + key;
            marks += ", ?";
            values.push_back(Bind::TextOrNull(text));
        }
        // For buildz, the five keys give seven columns and seven placeholders.
        db.RunStatement("INSERT INTO KVB_INVOICE_EXTEND (" + names + ") VALUES (" + marks + ")",
                        SqliteValues(values.data(), values.size()));
    }
}

// The terminal's position moves to the issued number, never back within one
// code.
void MoveTerminalToIssued(SqliteDb& db, const InvoiceForm& form, int64_t terminal) {
    std::string storedCode, storedNo;
    {
        SqliteQuery q =
            db.RunQuery("SELECT INVOICE_CODE, INVOICE_NO FROM KVB_TAXPAYER_CLIENT WHERE ID = ?",
                        {Bind::Int(terminal)});
        if (!q.AtEnd()) {
            storedCode = q.ColumnStr(0);
            storedNo = q.ColumnStr(1);
        }
    }
    int64_t storedNumber = 0;
    // The position moves when the code differs, the stored number does not parse, or it is
    // smaller. With the same code and a stored 00000120, issuing 00000110 leaves it alone and
    // issuing 00000130 moves it. Without a terminal row, the UPDATE touches nothing.
    if (storedCode != form.invoiceCode || !ParseNumber(storedNo, storedNumber) ||
        storedNumber < form.number) {
        db.RunStatement(
            "UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_CODE = ?, INVOICE_NO = ? WHERE ID = ?",
            {Bind::TextOrNull(form.invoiceCode), Bind::Text(form.invoiceNo), Bind::Int(terminal)});
    }
}

// The range's last number closes it; the terminal then moves on to its next
// free number. noNumberLeft tells that it has none.
std::optional<Refusal> CloseUsedUpRange(SqliteDb& db, const InvoiceForm& form,
                                        const std::string& taxpayerId, int64_t terminal,
                                        bool& noNumberLeft) {
    std::optional<int64_t> rangeEnd;
    {
        // The taxpayer is found through the session's TAXREGISTERNO, and the bounds are compared
        // as integers.
        SqliteQuery q = db.RunQuery(
            "SELECT ENDNO FROM KVB_INVOICE_CLIENT WHERE TAXPAYER_ID = (SELECT TAXPAYER_ID "
            "FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?) AND CLIENTID = ? AND "
            "CAST(STARTNO AS INTEGER) <= ? AND CAST(ENDNO AS INTEGER) >= ? AND "
            "INVOICE_CODE = ?",
            {Bind::TextOrNull(Printparams::TaxRegisterNo), Bind::Int(terminal),
             Bind::Int(form.number), Bind::Int(form.number), Bind::TextOrNull(form.invoiceCode)});
        int64_t end = 0;
        // Only the first matching row is read.
        if (!q.AtEnd() && ParseNumber(q.ColumnStr(0), end)) rangeEnd = end;
    }
    // A missing or unreadable end leaves the range open, but the invoice is still stored.
    if (!rangeEnd) {
        platform::log::Warning(kWhere, "the range of " + form.invoiceCode + "/" + form.invoiceNo +
                                           " has no readable last number; "
                                           "treated as not used up");
        return std::nullopt;
    }
    // Only the exact last number closes a range. For a range ending at 00000200, issuing 00000200
    // closes it and 00000199 does not.
    if (*rangeEnd != form.number) return std::nullopt;
    db.RunStatement(
        "UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE TAXPAYER_ID = (SELECT "
        "TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?) AND CLIENTID = ? AND "
        "CAST(STARTNO AS INTEGER) <= ? AND CAST(ENDNO AS INTEGER) >= ? AND "
        "INVOICE_CODE = ?",
        {Bind::TextOrNull(Printparams::TaxRegisterNo), Bind::Int(terminal), Bind::Int(form.number),
         Bind::Int(form.number), Bind::TextOrNull(form.invoiceCode)});
    // Runs on the same connection inside the open transaction, so the search sees the range that
    // was just closed.
    const NumberSearch next =
        SearchNextNumber(db, Printparams::TaxRegisterNo, taxpayerId, terminal);
    switch (next.status) {
        case NumberSearch::Status::Found:
            for (int64_t rowid : next.closedRanges)
                db.RunStatement("UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE rowid = ?",
                                {Bind::Int(rowid)});
            // MoveTerminalToIssued stores the last number used, so the position is set one below
            // the next free number. A next of 301 stores EightDigits(300), and this overrides the
            // position written a moment before.
            db.RunStatement(
                "UPDATE KVB_TAXPAYER_CLIENT SET INVOICE_CODE = ?, INVOICE_NO = ? "
                "WHERE ID = ?",
                {Bind::TextOrNull(next.code), Bind::Text(EightDigits(next.next - 1)),
                 Bind::Int(terminal)});
            break;
        // The invoice is still committed; the caller moves the page away only after the codes have
        // been sent.
        case NumberSearch::Status::NoNumberLeft:
        case NumberSearch::Status::UnknownTerminal:
            platform::log::Info(kWhere, next.detail);
            noNumberLeft = true;
            break;
        case NumberSearch::Status::BadStoredNumber:
            // Returning a refusal skips the Commit in StoreInvoice, so the invoice and the closing
            // of the range are undone.
            return Refusal{kBadStoredNumber, next.detail};
    }
    return std::nullopt;
}

// Checks the number against the database and stores the invoice with the
// terminal's bookkeeping, all or nothing. The connection is closed (and an
// open transaction rolled back) when this returns or throws, so a box comes
// after both. Database errors are thrown (SqliteException).
std::optional<Refusal> StoreInvoice(const InvoiceForm& form, const InvoiceFieldMap& codes,
                                    bool& noNumberLeft) {
    const std::string clientId = Printparams::CurrentClientId;
    const std::string taxpayerId = Printparams::TaxpayerId;
    SqliteDb db;
    db.OpenFile(Printparams::LocalDatabasePath.str());
    int64_t terminal = 0;
    // Checks run before the transaction, and a refusal here writes nothing.
    if (auto refusal = CheckNumberIsFree(db, form, clientId, taxpayerId, terminal)) return refusal;
    const NewIds ids = NextIds(db);

    // Only tx.Commit() keeps the writes. A refusal returned from CloseUsedUpRange or any exception
    // leaves the transaction uncommitted.
    Transaction tx(db);
    InsertInvoice(db, form, codes, clientId, taxpayerId, ids);
    // Must come before CloseUsedUpRange, whose move to the next free number replaces this position
    // when a range closes.
    MoveTerminalToIssued(db, form, terminal);
    if (auto refusal = CloseUsedUpRange(db, form, taxpayerId, terminal, noNumberLeft))
        return refusal;
    tx.Commit();
    return std::nullopt;
}

}  // namespace

IssueResult IssueOfflineInvoice(const std::vector<ItemPage>& pages, const std::string& formText,
                                const std::string& kind) {
    try {
        InvoiceForm form;
        // All form checks run before the database is opened, so these refusals touch nothing.
        if (auto refusal = ReadForm(pages, formText, kind, form)) return Refuse(*refusal);
        if (auto refusal = CheckNumber(form)) return Refuse(*refusal);
        InvoiceFieldMap fields;
        if (auto refusal = MakeFieldMap(form, fields)) return Refuse(*refusal);

        // The codes are made before storing because the main row stores them.
        const InvoiceFieldMap codes = GenerateInvoiceCodes(fields);
        // A failed verification is logged only; no box is shown and nothing is stored.
        if (!VerifyInvoiceSignCode(codes)) {
            platform::log::Error(kWhere, "the generated sign code does not verify");
            return IssueResult::Failed;
        }

        bool noNumberLeft = false;
        // Only database errors get the error box here. Any other exception thrown while storing
        // reaches the outer catch, which logs it without showing a box.
        try {
            if (auto refusal = StoreInvoice(form, codes, noNumberLeft)) return Refuse(*refusal);
        } catch (const SqliteException& e) {
            return DatabaseFailure(e);
        }

        // The codes go to the page while it still shows the invoice.
        RunScript("javascript:printOffLineInvoice('" +
                  platform::text::EscapeJsString(CodeOf(codes, "INVOICE_QUERY_CODE")) + "', '" +
                  platform::text::EscapeJsString(CodeOf(codes, "TAX_NO")) + "');");
        // Set only by CloseUsedUpRange, and run after the printing script.
        if (noNumberLeft) RunScript("javascript:location='Fennimar.htm'");
        return IssueResult::Issued;
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, std::string("failed: ") + e.what());
        return IssueResult::Failed;
    }
}

}  // namespace invoicing

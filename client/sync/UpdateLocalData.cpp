/*
 * Downloads the taxpayer's newer server data and merges it into the local SQLite database.
 * UpdateLocalData checks the registration number and database path, reads from the database the
 * latest dates already held (the download marks), puts the session cookie on the shared connection
 * and posts the marks as the download URL. A reply that completed without a redirect and with a
 * 2xx status is parsed by ReadDownloadReply against the fixed section layouts of DownloadSections.
 * MergeDownloadReply then writes every section in one transaction, and the taxpayer id is read
 * back into Printparams. The result is 1 on success or an empty reply and 0 on any failure, with
 * the reason logged.
 */
#include "client/sync/UpdateLocalData.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "client/db/Sqlitedb.h"
#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "client/sync/SubmitLocalData.h"
#include "platform/http/http.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/xml/xml.h"

namespace datasync {

namespace {

constexpr char kWhere[] = "UpdateLocalData";

// A cookie value travels in a header line: no control characters, blanks or
// separators that would end it or start another header.
bool IsCookieValue(std::string_view value) {
    for (unsigned char c : value) {
        if (c <= 0x20 || c == 0x7f || c == ';' || c == ',' || c == '"' || c == '\\') return false;
    }
    return true;
}

// The log text is the error code, a colon, then the message.
std::string DatabaseFailure(const SqliteException& e) {
    return std::to_string(e.Code()) + ":" + e.Message();
}

// Reads one row element into its layout's values; false with the reason.
bool ReadRow(const platform::xml::Element& row, const SectionLayout& layout, size_t rowIndex,
             std::vector<std::string>* values, std::string* why) {
    const size_t width = layout.columns.size();
    // Sizes the output to the layout width; a slot is filled only by a child whose name matches
    // its column.
    values->assign(width, std::string());
    std::vector<bool> found(width, false);
    // Counts the columns not found yet; the scan stops when it reaches 0, so children after the
    // last needed one are never looked at.
    size_t missing = width;
    for (platform::xml::Element cell = row.FirstChild(); cell && missing;
         cell = cell.NextSibling()) {
        const std::string name = cell.Name();
        for (size_t c = 0; c < width; ++c) {
            // Only the first cell of a name counts: a repeated column is skipped because its found
            // flag is set. Names outside the layout match nothing and are ignored.
            if (found[c] || name != layout.columns[c]) continue;
            // A cell that has child elements is refused rather than read as text.
            if (cell.FirstChild()) {
                *why = std::string(layout.name) + " row " + std::to_string(rowIndex + 1) +
                       ": column " + name + " holds elements in place of a value";
                return false;
            }
            (*values)[c] = cell.Text();
            found[c] = true;
            --missing;
            break;
        }
    }
    // The presence checks run after the scan, so the first missing column in layout order is the
    // one reported. The row number in messages is 1-based: rowIndex 0 reports row 1.
    for (size_t c = 0; c < width; ++c) {
        if (!found[c]) {
            *why = std::string(layout.name) + " row " + std::to_string(rowIndex + 1) +
                   ": no column " + layout.columns[c];
            return false;
        }
        // The parsed value is dropped; this pass only proves that the text parses, so that Whole
        // can later take it without a check.
        int64_t ignored = 0;
        if (layout.whole[c] && !ParseWholeNumber((*values)[c], &ignored)) {
            *why = std::string(layout.name) + " row " + std::to_string(rowIndex + 1) + ": column " +
                   layout.columns[c] + " is not a whole number";
            return false;
        }
    }
    return true;
}

// Used only on texts that ReadRow accepted. On text that does not parse, the result is 0, because
// a failed parse leaves value as it is.
int64_t Whole(const std::string& text) {
    int64_t value = 0;
    ParseWholeNumber(text, &value);  // checked when the reply was read
    return value;
}

// The values of a row bound in layout order: whole numbers as 64-bit integers,
// texts as texts (an empty text as NULL).
void BindRow(const SectionLayout& layout, const std::vector<std::string>& row,
             std::vector<SqliteValue>* values) {
    // Example: a KVB_TAXPAYER row starting "12", "A1", "" binds Int(12), the text "A1" and NULL.
    // The loop runs over row.size(), which ReadRow made equal to the layout width.
    values->clear();
    for (size_t c = 0; c < row.size(); ++c)
        values->push_back(layout.whole[c] ? Bind::Int(Whole(row[c])) : Bind::TextOrNull(row[c]));
}

// Example: columns A, B, C give "A, B, C". The names come only from the fixed layouts, never from
// the reply.
std::string ColumnList(const SectionLayout& layout) {
    std::string list;
    for (const char* column : layout.columns)
        list += (list.empty() ? "" : ", ") + std::string(column);
    return list;
}

// Example: n = 3 gives "?, ?, ?"; n = 0 gives an empty string.
std::string Marks(size_t n) {
    std::string marks;
    for (size_t i = 0; i < n; ++i) marks += i ? ", ?" : "?";
    return marks;
}

// Sections 5-8: a row whose server id (the first column) is held already is
// left as it is, so that a re-sent row neither fails the merge nor undoes
// what the client did since (a terminal's last number, a closed range).
void InsertAbsentRows(SqliteDb& db, const SectionLayout& layout, const ReplySection& section) {
    // When there are no rows, no statement is prepared.
    if (section.rows.empty()) return;
    const std::string table = layout.name;
    // SQLite accepts ON CONFLICT (column) only when that column has a unique index or is the
    // primary key. A clash then skips the row instead of failing the merge's transaction.
    SqliteStatement insert = db.PrepareStatement(
        "INSERT INTO " + table + " (" + ColumnList(layout) + ") VALUES (" +
        Marks(layout.columns.size()) + ") ON CONFLICT (" + layout.columns[0] + ") DO NOTHING");
    std::vector<SqliteValue> values;
    for (const auto& row : section.rows) {
        BindRow(layout, row, &values);
        // The statement is prepared once and run again for each row.
        insert.Execute(SqliteValues(values.data(), values.size()));
    }
}

// A new cancel, kept until the ranges are merged: the range it ends is closed
// then, also when that range comes in the same reply.
struct NewCancel {
    int64_t taxpayerId;
    // These three point into the reply's row strings, so a NewCancel can be used only while that
    // DownloadReply lives unchanged.
    const std::string* code;
    const std::string* startNo;
    const std::string* endNo;
};

std::vector<NewCancel> MergeCancels(SqliteDb& db, const ReplySection& section) {
    std::vector<NewCancel> added;
    if (section.rows.empty()) return added;
    // Column order: START_NO, END_NO, INVOICE_CODE, CANCEL_AMOUNT, TAXPAYER_ID,
    // CANCEL_DATE, CLIENT_ID.
    // Not inserted when the same range of the taxpayer and code is held. An
    // empty value is NULL and matches nothing: such a row is never held. The
    // test and the insert are two plain statements: an INSERT ... SELECT would
    // open and release a statement savepoint for every row.
    SqliteStatement held = db.PrepareStatement(
        "SELECT 1 FROM KVB_INVOICE_CANCEL WHERE TAXPAYER_ID = ? AND INVOICE_CODE = ? AND "
        "START_NO = ? AND END_NO = ? LIMIT 1");
    // FROM_SERVER is written as '1', which ReadDownloadMarks filters on, so these rows move the
    // cancel mark.
    SqliteStatement insert = db.PrepareStatement(
        "INSERT INTO KVB_INVOICE_CANCEL (CANCLE_ID, START_NO, END_NO, INVOICE_CODE, "
        "CANCEL_AMOUNT, TAXPAYER_ID, CANCEL_DATE, CLIENT_ID, FROM_SERVER) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, '1')");
    // Read inside the transaction: a blank cancel made while the request
    // waited has its id already.
    int64_t nextId = db.QueryInt64("SELECT IFNULL(MAX(CANCLE_ID), 0) FROM KVB_INVOICE_CANCEL") + 1;
    for (const auto& row : section.rows) {
        // Column 4 is TAXPAYER_ID, a whole-number column, so Whole gives its parsed value.
        const int64_t taxpayerId = Whole(row[4]);
        // Indices follow the cancel layout: row[2] is the code, row[0] the first number, row[1]
        // the last. AtEnd means no such range is held, so the row is new.
        if (!held.Query({Bind::Int(taxpayerId), Bind::TextOrNull(row[2]), Bind::TextOrNull(row[0]),
                         Bind::TextOrNull(row[1])})
                 .AtEnd())
            continue;  // held: the next id does not advance
        // Ids are counted on from the maximum read above. Example: with a maximum of 7, two new
        // rows get ids 8 and 9, and a held row between them takes no id.
        insert.Execute({Bind::Int(nextId), Bind::TextOrNull(row[0]), Bind::TextOrNull(row[1]),
                        Bind::TextOrNull(row[2]), Bind::TextOrNull(row[3]), Bind::Int(taxpayerId),
                        Bind::TextOrNull(row[5]), Bind::TextOrNull(row[6])});
        ++nextId;
        // Stored in NewCancel order (code, first number, last number) for CloseEndedRanges, which
        // runs before the reply goes away.
        added.push_back({taxpayerId, &row[2], &row[0], &row[1]});
    }
    return added;
}

// A range is closed by a cancel that ends it: an open range (IFUSED not "1")
// of the same taxpayer and code that holds the cancel's first number (as
// numbers) and whose last number is the cancel's, character for character.
void CloseEndedRanges(SqliteDb& db, const std::vector<NewCancel>& cancels) {
    // No statement is prepared when there are no new cancels.
    if (cancels.empty()) return;
    // LIMIT 1 in the inner SELECT closes at most one range per cancel, even when several match.
    // Example: a cancel running from 00000120 to 00000150 closes the open range 00000101 to
    // 00000150, since 101 <= 120 <= 150 and the ENDNO texts are equal; a range stored with the end
    // "150" fails the text match.
    SqliteStatement close = db.PrepareStatement(
        "UPDATE KVB_INVOICE_CLIENT SET IFUSED = '1' WHERE ID = (SELECT ID FROM KVB_INVOICE_CLIENT "
        "WHERE TAXPAYER_ID = ? AND INVOICE_CODE = ? AND ENDNO = ? AND IFUSED <> '1' AND "
        "CAST(STARTNO AS INTEGER) <= CAST(? AS INTEGER) AND CAST(ENDNO AS INTEGER) >= "
        "CAST(? AS INTEGER) LIMIT 1)");
    for (const NewCancel& c : cancels) {
        // Bind::Text binds an empty value as empty text, not NULL, so cancels with an empty code
        // or number are left out before binding.
        if (c.code->empty() || c.startNo->empty() || c.endNo->empty()) continue;
        close.Execute({Bind::Int(c.taxpayerId), Bind::Text(*c.code), Bind::Text(*c.endNo),
                       Bind::Text(*c.startNo), Bind::Text(*c.startNo)});
    }
}

void MergeLimits(SqliteDb& db, const SectionLayout& layout, const ReplySection& section) {
    if (section.rows.empty()) return;
    // Column order: AMOUNT_ID, TAXPAYER_ID, INVOICE_AMOUNT, INVOICE_AMOUNT_BY,
    // CREATE_DATE, MASTERTAXMAN_ID, INVOICE_TYPE, UNITS, TRADE, IS_AMOUNT,
    // IS_AMOUNT_BY. The limit goes in as the text that came ("5000.00"), on an
    // update as on an insert; the month-to-date sum of a held row stays.
    SqliteStatement update = db.PrepareStatement(
        "UPDATE KVB_TAXPAYER_AMOUNT SET INVOICE_AMOUNT = ?, INVOICE_AMOUNT_BY = ?, IS_AMOUNT = ?, "
        "IS_AMOUNT_BY = ?, INVOICE_TYPE = ?, TRADE = ? WHERE AMOUNT_ID = ?");
    // New rows start with MONTH_TO_DATE_SUM 0 and LAST_INVOICEDATE bound first, ahead of the
    // layout values.
    SqliteStatement insert = db.PrepareStatement(
        "INSERT INTO KVB_TAXPAYER_AMOUNT (MONTH_TO_DATE_SUM, LAST_INVOICEDATE, " +
        ColumnList(layout) + ") VALUES (0, ?, " + Marks(layout.columns.size()) + ")");
    std::vector<SqliteValue> values;
    for (const auto& row : section.rows) {
        // AMOUNT_ID, column 0, is the key of the update.
        const int64_t id = Whole(row[0]);
        const int changed =
            update.Execute({Bind::TextOrNull(row[2]), Bind::TextOrNull(row[3]),
                            Bind::TextOrNull(row[9]), Bind::TextOrNull(row[10]),
                            Bind::TextOrNull(row[6]), Bind::TextOrNull(row[8]), Bind::Int(id)});
        // A positive count means the limit was held and has been updated; 0 falls through to the
        // insert.
        if (changed > 0) continue;
        BindRow(layout, row, &values);
        // The current time goes in front so that it meets the first ? after the literal 0 in the
        // VALUES list.
        values.insert(values.begin(), Bind::Int(Printparams::NowEpochMs()));
        insert.Execute(SqliteValues(values.data(), values.size()));
    }
}

// Sections 3 and 4: the one row updates the held one (the taxpayer by its
// registration number, the office by its id), or is inserted.
void MergeSingleRow(SqliteDb& db, const SectionLayout& layout, const ReplySection& section,
                    const std::string& whereColumn, const SqliteValue& key) {
    if (section.rows.empty()) return;
    // Only the first row is used. ReadDownloadReply reads a single ROW for these firstRowOnly
    // sections.
    const std::vector<std::string>& row = section.rows.front();
    std::vector<SqliteValue> values;
    BindRow(layout, row, &values);
    std::string set;
    for (const char* column : layout.columns)
        set += (set.empty() ? "" : ", ") + std::string(column) + " = ?";
    // The update binds the layout values for SET and then the key for WHERE; the insert binds the
    // same values without the key.
    std::vector<SqliteValue> updateValues = values;
    updateValues.push_back(key);
    // SET writes every layout column, the key column included, so a held row takes the server's
    // values in full.
    const int changed = db.RunStatement(
        "UPDATE " + std::string(layout.name) + " SET " + set + " WHERE " + whereColumn + " = ?",
        SqliteValues(updateValues.data(), updateValues.size()));
    if (changed > 0) return;
    db.RunStatement("INSERT INTO " + std::string(layout.name) + " (" + ColumnList(layout) +
                        ") VALUES (" + Marks(layout.columns.size()) + ")",
                    SqliteValues(values.data(), values.size()));
}

}  // namespace

bool ParseWholeNumber(std::string_view text, int64_t* value) {
    // Blanks around the number are allowed, and one leading sign: " +42 " gives 42.
    text = platform::text::Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Empty text or a bare sign is refused.
    if (text.empty()) return false;
    // Accumulated as a negative number, which reaches the 64-bit minimum too.
    int64_t n = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        // Checks before each step that n * 10 - digit stays at or above the minimum. Example: n =
        // -922337203685477580 with digit 8 lands exactly on INT64_MIN, and digit 9 is refused.
        if (n < (kMin + digit) / 10) return false;
        n = n * 10 - digit;
    }
    if (!negative) {
        // The text 9223372036854775808 without a minus reaches INT64_MIN, which has no positive
        // counterpart, so it is refused; with a minus it is accepted.
        if (n == kMin) return false;
        n = -n;
    }
    *value = n;
    return true;
}

// MergeDownloadReply picks sections by the Section constants, and MergeCancels and MergeLimits
// pick columns by position, so this order and those indices must agree. Each whole list holds one
// flag per column, and the last member says whether only the first ROW is read.
const std::array<SectionLayout, kSectionCount>& DownloadSections() {
    static const std::array<SectionLayout, kSectionCount> sections = {{
        {"KVB_INVOICE_CANCEL",
         {"START_NO", "END_NO", "INVOICE_CODE", "CANCEL_AMOUNT", "TAXPAYER_ID", "CANCEL_DATE",
          "CLIENT_ID"},
         {false, false, false, false, true, false, false},
         false},
        {"KVB_TAXPAYER_AMOUNT",
         {"AMOUNT_ID", "TAXPAYER_ID", "INVOICE_AMOUNT", "INVOICE_AMOUNT_BY", "CREATE_DATE",
          "MASTERTAXMAN_ID", "INVOICE_TYPE", "UNITS", "TRADE", "IS_AMOUNT", "IS_AMOUNT_BY"},
         {true, false, false, false, false, false, false, false, false, false, false},
         false},
        {"KVB_TAXPAYER",
         {"TAXPAYER_ID", "TAXREGISTERNO", "TEL", "TAXPAYER_NAME", "CREAT_DATE", "MAINTAXBUREAU",
          "FREEZE_STATE", "ISOFFLINE"},
         {true, false, false, false, false, false, false, false},
         true},
        {"KVB_DUTYORGAN",
         {"DUTYORGAN_ID", "DUTYORGAN_CODE", "DUTYORGAN_NAME", "DUTYORGAN_EASY_NAME", "ISENABLE"},
         {true, false, false, false, false},
         true},
        {"KVB_TAXPAYER_USER",
         {"TAXPAYER_USER_ID", "TAXPAYER_ID", "NAME", "PASSWORD", "STATE", "CREATE_DATE",
          "UPDATE_DATE", "LOGINNAME", "IS_ADMIN", "IS_MAKE_OUT_FORMAL"},
         {true, true, false, false, false, false, false, false, false, false},
         false},
        {"KVB_TAXPAYER_CLIENT",
         {"ID", "NO", "CLIENTNAME", "INVOICE_CODE", "INVOICE_NO", "CREATETIME", "UPDATETIME",
          "TAXPAYERID", "CLIENTTYPE", "STATE"},
         {true, true, false, false, false, false, false, false, false, false},
         false},
        {"KVB_INVOICE_CLIENT",
         {"ID", "INVOICE_CODE", "STARTNO", "ENDNO", "CLIENTID", "TAXPAYER_ID", "CREATETIME", "NUM",
          "IFUSED", "INVOICE_REGISTERID"},
         {true, false, false, false, false, false, false, false, false, false},
         false},
        {"KVB_INVOICE_REGISTER",
         {"INVOICE_REGISTER_ID", "STARTNO", "ENDNO", "CREATEDATE", "TAXPAYER_ID", "INVOICE_CODE",
          "INVOICE_NAME", "INVOICETYPE", "IFUSED", "TAX_ITEM"},
         {true, false, false, false, false, false, false, false, false, false},
         false},
    }};
    return sections;
}

DownloadMarks ReadDownloadMarks(SqliteDb& db, const std::string& registrationNo) {
    // Each mark is the largest value of a date column among the taxpayer's rows, taken as text; no
    // rows, or no such taxpayer, give '0' through IFNULL.
    const auto mark = [&](const char* table, const char* taxpayerColumn, const char* markColumn,
                          const char* onlyRows) {
        SqliteQuery q = db.RunQuery(
            std::string("SELECT IFNULL(MAX(") + markColumn + "), '0') FROM " + table + " WHERE " +
                taxpayerColumn +
                " = (SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?)" + onlyRows,
            {Bind::TextOrNull(registrationNo)});
        // An aggregate without GROUP BY yields one row; AtEnd also maps to "0".
        return q.AtEnd() ? std::string("0") : q.ColumnStr(0);
    };
    DownloadMarks marks;
    marks.cancels =
        mark("KVB_INVOICE_CANCEL", "TAXPAYER_ID", "CANCEL_DATE", " AND FROM_SERVER = '1'");
    marks.users = mark("KVB_TAXPAYER_USER", "TAXPAYER_ID", "CREATE_DATE", "");
    marks.terminals = mark("KVB_TAXPAYER_CLIENT", "TAXPAYERID", "CREATETIME", "");
    marks.ranges = mark("KVB_INVOICE_CLIENT", "TAXPAYER_ID", "CREATETIME", "");
    marks.rolls = mark("KVB_INVOICE_REGISTER", "TAXPAYER_ID", "CREATEDATE", "");
    for (std::string* m :
         {&marks.cancels, &marks.users, &marks.terminals, &marks.ranges, &marks.rolls}) {
        // An empty stored date would give an empty mark, so it is sent as 0, the same as having no
        // rows.
        if (m->empty()) *m = "0";
    }
    return marks;
}

// Each mark is form-encoded, and every parameter starts with '&'; none of them adds a '?'.
std::string DownloadUrl(const std::string& base, const DownloadMarks& marks) {
    using platform::text::FormEncode;
    return base + kDownloadJobPath + "&tuser=" + FormEncode(marks.users) +
           "&tclient=" + FormEncode(marks.terminals) + "&iclient=" + FormEncode(marks.ranges) +
           "&rclient=" + FormEncode(marks.rolls) + "&CANCEL_DATE=" + FormEncode(marks.cancels);
}

bool ReadDownloadReply(std::string_view body, std::string_view registrationNo, DownloadReply* reply,
                       std::string* why, size_t maxRows) {
    *reply = DownloadReply{};
    // An empty body is a valid reply that merges nothing; UpdateLocalData returns 1 for it.
    if (body.empty()) {
        reply->empty = true;
        return true;
    }
    if (!platform::text::IsValidUtf8(body)) {
        *why = "the reply is not valid UTF-8";
        return false;
    }
    std::string error;
    std::optional<platform::xml::Document> doc = platform::xml::Document::LoadText(body, &error);
    if (!doc || !doc->Root()) {
        *why = "the reply does not read: " + error;
        return false;
    }
    const platform::xml::Element root = doc->Root();
    // A root named html in any case, <HTML> included, is refused.
    if (platform::text::LocaleLower(root.Name()) == "html") {
        *why = "the reply is an HTML page";
        return false;
    }
    const auto& layouts = DownloadSections();
    for (size_t s = 0; s < kSectionCount; ++s) {
        const SectionLayout& layout = layouts[s];
        const platform::xml::Element section = root.FirstChild(layout.name);
        // A section that is absent stays not present with no rows, and its merge step does
        // nothing.
        if (!section) continue;
        ReplySection& out = reply->sections[s];
        out.present = true;
        std::vector<platform::xml::Element> rows;
        // These sections fail without a ROW, so the taxpayer check below always has a first row to
        // read. Other children of the section are ignored.
        if (layout.firstRowOnly) {
            const platform::xml::Element row = section.FirstChild("ROW");
            if (!row) {
                *why = std::string(layout.name) + " has no ROW";
                return false;
            }
            rows.push_back(row);
        } else {
            // Other sections take every child element as a row, whatever its name.
            for (platform::xml::Element row = section.FirstChild(); row; row = row.NextSibling()) {
                // Rows past maxRows are dropped with a warning, not failed. Example: with maxRows
                // 1000, a section of 1200 rows keeps its first 1000.
                if (rows.size() == maxRows) {
                    platform::log::Warning(kWhere, std::string(layout.name) + " holds more than " +
                                                       std::to_string(maxRows) +
                                                       " rows; only the first are taken");
                    break;
                }
                rows.push_back(row);
            }
        }
        out.rows.resize(rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            // One bad row fails the whole reply.
            if (!ReadRow(rows[r], layout, r, &out.rows[r], why)) return false;
        }
    }
    const ReplySection& taxpayer = reply->sections[kTaxpayer];
    // Column 1 is TAXREGISTERNO. An exact match is needed, so the merge never writes a taxpayer
    // row that names another number.
    if (taxpayer.present && taxpayer.rows.front()[1] != registrationNo) {
        *why = "the taxpayer row names another registration number than the one asked for";
        return false;
    }
    return true;
}

void MergeDownloadReply(SqliteDb& db, const DownloadReply& reply,
                        const std::string& registrationNo) {
    if (reply.empty) return;
    const auto& layouts = DownloadSections();
    const auto& sections = reply.sections;
    // Commit comes only after every step, so a thrown SqliteException leaves no part of the merge
    // committed.
    Transaction tx(db);
    // Cancels go in first, but their ranges are closed only at the end, after this reply's ranges
    // are inserted.
    const std::vector<NewCancel> cancels = MergeCancels(db, sections[kCancels]);
    MergeLimits(db, layouts[kLimits], sections[kLimits]);
    MergeSingleRow(db, layouts[kTaxpayer], sections[kTaxpayer], "TAXREGISTERNO",
                   Bind::Text(registrationNo));
    // The office's key is taken from its own row's first column, DUTYORGAN_ID.
    if (!sections[kOffice].rows.empty()) {
        MergeSingleRow(db, layouts[kOffice], sections[kOffice], "DUTYORGAN_ID",
                       Bind::Int(Whole(sections[kOffice].rows.front()[0])));
    }
    for (Section s : {kUsers, kTerminals, kRanges, kRolls})
        InsertAbsentRows(db, layouts[s], sections[s]);
    // Runs last so that a range sent in this same reply can be closed by a cancel sent with it.
    CloseEndedRanges(db, cancels);
    tx.Commit();
}

int UpdateLocalData(SyncConnection& connection, const std::string& registrationNo,
                    const std::string& /*pageText2*/, const std::string& sessionCookie) {
    // Checked before anything touches the database or the network.
    if (!IsPlainRegistrationNo(registrationNo)) {
        platform::log::Error(kWhere,
                             "the registration number is not letters and digits only; "
                             "nothing was sent");
        return 0;
    }
    if (Printparams::LocalDatabasePath.empty()) {
        platform::log::Error(kWhere, "no local database is set; nothing was sent");
        return 0;
    }
    // Set before the request, so it holds the number even when a later step fails.
    Printparams::TaxRegisterNo = registrationNo;

    // The database stays open from reading the marks through the merge and the taxpayer id read.
    SqliteDb db;
    DownloadMarks marks;
    try {
        db.OpenFile(Printparams::LocalDatabasePath.str());
        marks = ReadDownloadMarks(db, registrationNo);
    } catch (const SqliteException& e) {
        platform::log::Error(
            kWhere, "cannot read the download marks, nothing was sent: " + DatabaseFailure(e));
        return 0;
    }

    // Without a cookie the request still goes out, with only a warning logged.
    if (!sessionCookie.empty()) {
        if (!IsCookieValue(sessionCookie)) {
            platform::log::Error(kWhere,
                                 "the session cookie holds characters that a header line cannot "
                                 "carry; nothing was sent");
            return 0;
        }
        // Kept on the connection: the upload speaks for the same session.
        connection.SetHeader("Cookie", std::string(kSessionCookieName) + "=" + sessionCookie);
    } else {
        platform::log::Warning(kWhere, "the browser holds no session cookie for the server");
    }

    // A missing server address stops the step before any request is sent.
    const std::string base = Globle::ReadServerBase();
    if (base.empty()) {
        platform::log::Error(kWhere, "no server address (HomePage) is set; nothing was sent");
        return 0;
    }

    platform::http::Response response;
    try {
        // The POST has an empty body; the marks travel in the query string.
        response = connection.Send(
            platform::http::Request::Post(DownloadUrl(base, marks), "", kFormContentType));
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, std::string("cannot send the request: ") + e.what());
        return 0;
    }
    if (!response.Completed()) {
        platform::log::Error(kWhere, "no reply: " + response.error);
        return 0;
    }
    // The client follows redirects, so a redirect shows only in redirectCount; any redirect
    // rejects the reply.
    if (response.redirectCount > 0) {
        platform::log::Error(kWhere,
                             "the reply came through a redirect (the session is not the "
                             "server's: a login page?); nothing was merged");
        return 0;
    }
    if (!response.Ok()) {
        platform::log::Error(kWhere, "the server answered with status " +
                                         std::to_string(response.status) + "; nothing was merged");
        return 0;
    }

    DownloadReply reply;
    std::string why;
    // Parsing ends before any write, so a reply that fails to read leaves the database as it was.
    if (!ReadDownloadReply(response.body, registrationNo, &reply, &why)) {
        platform::log::Error(kWhere, why + "; nothing was merged");
        return 0;
    }
    // Empty counts as success but merges nothing.
    if (reply.empty) {
        platform::log::Warning(kWhere, "the reply is empty; nothing was merged");
        return 1;
    }

    try {
        MergeDownloadReply(db, reply, registrationNo);
    } catch (const SqliteException& e) {
        platform::log::Error(kWhere,
                             "the merge failed, nothing was written: " + DatabaseFailure(e));
        return 0;
    }

    // Read after the merge, so a first sync that inserts the taxpayer row fills it in. With no row
    // it becomes empty, and getJSESSIONID does nothing while it is empty.
    try {
        SqliteQuery q =
            db.RunQuery("SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ? LIMIT 1",
                        {Bind::Text(registrationNo)});
        Printparams::TaxpayerId = q.AtEnd() ? std::string() : q.ColumnStr(0);
    } catch (const SqliteException& e) {
        platform::log::Error(kWhere, "the data was merged, but the taxpayer id does not read: " +
                                         DatabaseFailure(e));
        // Returns 0 even though the merge is already committed.
        return 0;
    }
    return 1;
}

}  // namespace datasync

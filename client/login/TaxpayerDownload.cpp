// GetUserInfo: the taxpayer data download and the user sync.
#include "client/login/TaxpayerDownload.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "client/db/Sqlitedb.h"
#include "client/session/Globle.h"
#include "client/session/OfflineBoxes.h"
#include "client/session/Printparams.h"
#include "platform/http/http.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/xml/xml.h"

namespace offline {

namespace {

using platform::xml::Document;
using platform::xml::Element;

// The log location names of the download step and the user sync step.
constexpr char kDownloadWhere[] = "GetUserInfo";
constexpr char kSyncWhere[] = "GetUserInfo user sync";

// Why a reply did not arrive whole: curl's text or the HTTP status. Never the
// body.
std::string HttpFailure(const platform::http::Response& reply) {
    // Completed() false means no HTTP answer arrived at all, and the client's error text explains
    // why.
    if (!reply.Completed()) return "request failed: " + reply.error;
    return "server answered HTTP " + std::to_string(reply.status);
}

// Logs a failed exchange. A status the server answered (it refused a taxpayer
// it does not hold, or failed itself) is the server's word, which the page
// reports: a warning. A request that did not complete is an error.
void LogHttpFailure(const char* where, const platform::http::Response& reply) {
    // A completed exchange with a bad status is logged as a warning; one that never completed is
    // logged as an error.
    if (reply.Completed())
        platform::log::Warning(where, HttpFailure(reply));
    else
        platform::log::Error(where, HttpFailure(reply));
}

std::string DatabaseFailure(const SqliteException& e) {
    // The message names the local database path and the SQLite error text.
    return "local database " + Printparams::LocalDatabasePath.str() + ": " + e.what();
}

std::string FirstText(SqliteDb& db, const char* sql, std::string_view value) {
    SqliteQuery q = db.RunQuery(sql, {Bind::TextOrNull(value)});
    // Returns the first column of the first row, or "" when the query gives no row.
    return q.AtEnd() ? std::string() : q.ColumnStr(0);
}

// One UTF-8 character of `text` at `pos` (advanced past it); U+FFFD for a
// byte that starts no valid character.
char32_t NextCodePoint(std::string_view text, size_t& pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    // The sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
    // gives 3 and 11110xxx gives 4. Continuation bytes and anything else give 0. For example 0xE4
    // >> 4 is 14, so the sequence is 3 bytes long.
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || pos + length > text.size() ||
        !platform::text::IsValidUtf8(text.substr(pos, length))) {
        // A truncated or invalid sequence consumes only its first byte, so decoding starts again
        // at the following byte.
        ++pos;
        return 0xFFFD;
    }
    // 0x7F >> length keeps the payload bits of the lead byte. For "中" (E4 B8 AD): E4 & 0x0F = 0x4,
    // then (0x4<<6)|0x38 = 0x138, then (0x138<<6)|0x2D = 0x4E2D.
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (text[pos + i] & 0x3F);
    pos += length;
    return cp;
}

// XML element text (UTF-8, markup already escaped) as GBK bytes; a character
// without a GBK form becomes a character reference, so nothing is lost.
std::string XmlTextToGbk(std::string_view utf8) {
    // Fast path: when the whole text converts at once, no per-character work is done.
    if (auto gbk = platform::text::Utf8ToGbk(utf8)) return *gbk;
    std::string out;
    for (size_t pos = 0; pos < utf8.size();) {
        const size_t start = pos;
        const char32_t cp = NextCodePoint(utf8, pos);
        std::optional<std::string> gbk;
        // Both an invalid byte and a real U+FFFD decode to 0xFFFD. Only the real character, whose
        // three bytes are EF BF BD, is tried for conversion; an invalid byte goes straight to the
        // reference branch.
        if (cp != 0xFFFD || utf8.substr(start, pos - start) == "\xEF\xBF\xBD") {
            gbk = platform::text::Utf8ToGbk(utf8.substr(start, pos - start));
        }
        if (gbk) {
            out += *gbk;
        } else {
            char ref[16];
            // An invalid byte becomes "&#xFFFD;", and a character with no GBK form becomes its
            // code point, such as "&#x1F600;". The longest possible reference is 10 characters,
            // which fits in 16 bytes.
            std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(cp));
            out += ref;
        }
    }
    return out;
}

std::string UserListValue(std::string_view utf8) {
    // The order matters. Control characters are blanked and markup is escaped while the text is
    // still UTF-8. The GBK step runs last, so the character references it adds are not escaped
    // again.
    return XmlTextToGbk(platform::text::EscapeXmlText(Globle::BlankControlChars(utf8)));
}

// The server base is read again on every call.
std::string ServerAddress(const char* path) { return Globle::ReadServerBase() + path; }

platform::http::Response Post(platform::http::Client& client, const char* path, std::string body) {
    return client.Send(
        platform::http::Request::Post(ServerAddress(path), std::move(body), kFormContentType));
}

std::string InsertSql(const TableSpec& table) {
    // Builds the insert from the column list. For table T with columns A and B it gives "INSERT
    // INTO T (A, B) VALUES (?, ?)".
    std::string sql = std::string("INSERT INTO ") + table.table + " (";
    std::string marks;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (i) {
            sql += ", ";
            marks += ", ";
        }
        sql += table.columns[i];
        marks += "?";
    }
    return sql + ") VALUES (" + marks + ")";
}

void InsertRows(SqliteDb& db, const TableSpec& table, const Section& section, bool replaceById) {
    // A section that is absent from the reply, or has no rows, leaves its table untouched.
    if (!section.present || section.rows.empty()) return;
    SqliteStatement remove;
    if (replaceById) {
        // With replaceById, a stored row whose first column equals the incoming row's first value
        // is deleted first. For the user table that column is TAXPAYER_USER_ID.
        remove = db.PrepareStatement(std::string("DELETE FROM ") + table.table + " WHERE " +
                                     table.columns[0] + " = ?");
    }
    SqliteStatement insert = db.PrepareStatement(InsertSql(table));
    std::vector<SqliteValue> values;
    for (const auto& row : section.rows) {
        // row[0] exists because ReadReply only accepts rows with at least as many cells as the
        // table has columns.
        if (replaceById) remove.Execute({Bind::TextOrNull(row[0])});
        values.clear();
        for (const auto& v : row) values.push_back(Bind::TextOrNull(v));
        // Every value is bound as text, in the table's column order.
        insert.Execute(SqliteValues(values.data(), values.size()));
    }
}

// Inserts the sections' rows into their tables in one transaction. On a
// database error everything is rolled back before the error is logged and the
// error box is shown; false then.
bool StoreSections(SqliteDb& db, const std::vector<TableSpec>& tables,
                   const std::vector<Section>& sections, bool replaceById, const char* where) {
    // The transaction is held in an optional so that Rollback runs only when the transaction
    // actually began; a throw from its constructor leaves it empty.
    std::optional<Transaction> tx;
    try {
        tx.emplace(db);
        for (size_t t = 0; t < sections.size(); ++t) {
            InsertRows(db, tables[t], sections[t], replaceById);
        }
        tx->Commit();
        return true;
    } catch (const SqliteException& e) {
        // The rollback runs before the log entry and the error box, so nothing from this reply
        // remains.
        if (tx) tx->Rollback();
        platform::log::Error(where,
                             "storing the reply failed, nothing stored: " + DatabaseFailure(e));
        ShowErrorBox(e);
        return false;
    }
}

}  // namespace

const std::vector<TableSpec>& DownloadTables() {
    // Each TableSpec gives the reply's section element, the table, and the columns in the order
    // the reply's cells arrive. The user table must stay first because UserTable takes front().
    static const std::vector<TableSpec> tables = {
        {"KVB_TAXPAYER_USER_DATA",
         "KVB_TAXPAYER_USER",
         {"TAXPAYER_USER_ID", "TAXPAYER_ID", "NAME", "PASSWORD", "PIN", "STATE", "CREATE_DATE",
          "UPDATE_DATE", "EMAIL", "LOGINNAME", "TEL", "REMARK", "DELETE_TYPE", "IS_ADMIN",
          "INVOICE_CODE", "INVOICE_NO", "IS_MAKE_OUT_FORMAL", "CLIENTID"}},
        {"KVB_TAXPAYER_DATA",
         "KVB_TAXPAYER",
         {"TAXPAYER_ID", "TAXREGISTERNO", "PAYER_NUMBER", "TRADE", "ADDRESS", "TEL",
          "COLLECTIONWAY", "PIN", "TAXPAYER_NAME", "APPROVED_TURNOVER", "CREAT_DATE",
          "MASTERTAXMAN_ID", "MAINTAXBUREAU", "PRINT_FLAG"}},
        {"KVB_TAXPAYER_CLIENT_DATA",
         "KVB_TAXPAYER_CLIENT",
         {"ID", "NO", "CLIENTNAME", "DUTYMAN", "PHONE", "INVOICE_CODE", "INVOICE_NO", "CREATETIME",
          "UPDATETIME", "IFDELETE", "TAXPAYERID", "CLIENTTYPE"}},
        {"KVB_DUTYORGAN_DATA",
         "KVB_DUTYORGAN",
         {"DUTYORGAN_ID", "DUTYORGAN_CODE", "DUTYORGAN_NAME", "DUTYORGAN_EASY_NAME",
          "DUTYORGAN_UPCODE", "AREACODE", "SEQ", "DUTYORGAN_LEVEL", "ISENABLE", "REMARK"}},
    };
    return tables;
}

const TableSpec& UserTable() { return DownloadTables().front(); }

std::string BuildDownloadRequest(SqliteDb& db, std::string_view registrationNo,
                                 std::string_view loginName) {
    using platform::text::EscapeXmlAttribute;
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><erp><head>";
    // A database with no taxpayer row at all counts as first use, and the head then sends fixed
    // first-use markers.
    const bool firstUse = db.QueryInteger("SELECT COUNT(*) FROM KVB_TAXPAYER") <= 0;
    if (firstUse) {
        text +=
            "<taxpayerFirst_New isFirst = \"1\"/>"
            "<taxpayerInfo_New isDownloaded=\"0\" />"
            "<taxpayerUserInfo_New max_taxpayer_user = \"1\" />"
            "<taxpayerClientInfo_New max_taxpayer_client = \"1\" />";
    } else {
        // Whether this registration number is already stored decides the isDownloaded attribute.
        const bool held =
            db.QueryInteger("SELECT COUNT(*) FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?",
                            {Bind::TextOrNull(registrationNo)}) >= 1;
        // The latest user CREATE_DATE and client CREATETIME stored for this taxpayer go into the
        // head as escaped attributes.
        const std::string maxUser =
            FirstText(db,
                      "SELECT MAX(CREATE_DATE) FROM KVB_TAXPAYER_USER WHERE TAXPAYER_ID = "
                      "(SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?)",
                      registrationNo);
        const std::string maxClient =
            FirstText(db,
                      "SELECT MAX(CREATETIME) FROM KVB_TAXPAYER_CLIENT WHERE TAXPAYERID = "
                      "(SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?)",
                      registrationNo);
        text += "<taxpayerFirst_New isFirst = \"0\"/>";
        text += held ? "<taxpayerInfo_New isDownloaded=\"1\" />"
                     : "<taxpayerInfo_New isDownloaded=\"0\" />";
        text +=
            "<taxpayerUserInfo_New max_taxpayer_user = \"" + EscapeXmlAttribute(maxUser) + "\" />";
        text += "<taxpayerClientInfo_New max_taxpayer_client = \"" + EscapeXmlAttribute(maxClient) +
                "\" />";
    }
    text += "</head><body><client job=\"UserInfo_New\"><main job=\"New\" TaxRegisterNo=\"";
    // Registration number and login name are attribute-escaped, so quotes or markup in them cannot
    // break the request.
    text += EscapeXmlAttribute(registrationNo);
    text += "\" LoginName=\"";
    text += EscapeXmlAttribute(loginName);
    text += "\" /></client></body></erp>";
    return text;
}

std::string EncodeDownloadBody(std::string_view requestText) {
    // Everything up to and including the first "=" is kept as it is, and the rest is form-encoded.
    // For BuildDownloadRequest's text the first "=" belongs to version="1.0", so "<?xml version="
    // stays raw.
    const size_t eq = requestText.find('=');
    if (eq == std::string_view::npos) return platform::text::FormEncode(requestText);
    return std::string(requestText.substr(0, eq + 1)) +
           platform::text::FormEncode(requestText.substr(eq + 1));
}

std::string BuildUserListBody(SqliteDb& db) {
    // Tags are ASCII, and each value goes through UserListValue, so the body's text content is GBK
    // bytes.
    std::string body = "<?xml version=\"1.0\" encoding=\"GB2312\"?><root><KVB_TAXPAYER_USER>";
    SqliteQuery q = db.RunQuery(
        "SELECT TAXPAYER_ID, LOGINNAME, UPDATE_DATE FROM KVB_TAXPAYER_USER "
        "ORDER BY TAXPAYER_USER_ID");
    // One ROW per user, ordered by TAXPAYER_USER_ID, with the three columns in a fixed order.
    for (; !q.AtEnd(); q.Advance()) {
        body += "<ROW>";
        for (const char* column : {"TAXPAYER_ID", "LOGINNAME", "UPDATE_DATE"}) {
            body += std::string("<") + column + ">" + UserListValue(q.ColumnStrByName(column)) +
                    "</" + column + ">";
        }
        body += "</ROW>";
    }
    body += "</KVB_TAXPAYER_USER></root>";
    return body;
}

bool ReadReply(std::string_view replyText, const std::vector<TableSpec>& tables,
               std::vector<Section>& sections) {
    // Sections are reset to one empty, not-present entry per table. A failure partway leaves
    // partly filled sections, which callers discard.
    sections.assign(tables.size(), Section{});
    std::optional<Document> doc = Document::LoadText(replyText);
    if (!doc || !doc->Root()) return false;
    const Element root = doc->Root();
    for (size_t t = 0; t < tables.size(); ++t) {
        // A table's section is the root's first child with its section name. A missing section
        // stays not present and stores nothing.
        const Element section = root.FirstChild(tables[t].section);
        if (!section) continue;
        sections[t].present = true;
        const size_t width = tables[t].columns.size();
        // Each child of the section is one row. Its first `width` child elements give the values
        // in column order, and any extra cells are ignored.
        for (const Element& row : section.Children()) {
            std::vector<std::string> values;
            values.reserve(width);
            for (Element cell = row.FirstChild(); cell && values.size() < width;
                 cell = cell.NextSibling()) {
                // A cell that holds child elements fails the whole reply.
                if (cell.FirstChild()) return false;  // elements in place of a value
                values.push_back(cell.Text());
            }
            // A row with fewer cells than columns fails the whole reply, so every stored row has a
            // value for each column.
            if (values.size() < width) return false;
            sections[t].rows.push_back(std::move(values));
        }
    }
    return true;
}

// The registration number and login name are not used; the sync sends every stored user.
bool SyncTaxpayerUsers(platform::http::Client& client, const std::string& /*registrationNo*/,
                       const std::string& /*loginName*/) {
    SqliteDb db;
    std::string body;
    try {
        db.OpenFile(Printparams::LocalDatabasePath.str());
        {
            Transaction tx(db);
            // NULL dates become 0 in their own committed transaction before the list is built. The
            // change stays even if the send or the store later fails.
            db.RunStatement(
                "UPDATE KVB_TAXPAYER_USER SET UPDATE_DATE = 0 WHERE UPDATE_DATE IS NULL;"
                "UPDATE KVB_TAXPAYER_CLIENT SET UPDATETIME = 0 WHERE UPDATETIME IS NULL;");
            tx.Commit();
        }
        // The database stays open through the HTTP exchange, and StoreSections reuses the same
        // handle.
        body = BuildUserListBody(db);
    } catch (const SqliteException& e) {
        db.CloseFile();
        platform::log::Error(kSyncWhere, "user list not sent: " + DatabaseFailure(e));
        ShowErrorBox(e);
        return false;  // nothing sent
    }

    const platform::http::Response reply = Post(client, kUserSyncPath, std::move(body));
    if (!reply.Ok()) {
        LogHttpFailure(kSyncWhere, reply);
        return false;
    }
    // The sync reply is read for the user table only, and its rows replace stored users by id.
    const std::vector<TableSpec> tables = {UserTable()};
    std::vector<Section> sections;
    if (!ReadReply(reply.body, tables, sections)) {
        platform::log::Error(kSyncWhere, "reply does not read (" +
                                             std::to_string(reply.body.size()) +
                                             " bytes), nothing replaced");
        return false;
    }
    // On failure, StoreSections has already rolled back, logged and shown the error box.
    if (!StoreSections(db, tables, sections, true, kSyncWhere)) return false;
    db.CloseFile();
    // The topmost box is shown only after the replaced users are committed.
    ShowTopmostBox(kUpdatedText);
    return true;
}

}  // namespace offline

std::string AnsiCodePageToUtf8(std::string_view ansiText) {
    auto utf8 = platform::text::GbkToUtf8(ansiText);
    // Text that does not convert throws instead of returning an empty or partial result.
    if (!utf8) throw std::invalid_argument("text is not in the ANSI code page (GBK)");
    return *utf8;
}

// GetUserInfo: download the taxpayer's records, store them in one transaction,
// then sync the user accounts. 1 when the download was stored.
bool offline::DownloadTaxpayerData(const std::string& registrationNo,
                                   const std::string& loginName) {
    try {
        platform::http::Client client;
        // The connect timeout, read timeout, overall deadline and reply size limit all come from
        // the header's constants.
        client.options().connectTimeoutMs = kConnectTimeoutMs;
        client.options().readTimeoutMs = kReadTimeoutMs;
        client.options().deadlineMs = kDeadlineMs;
        client.options().maxBodyBytes = kMaxReplyBytes;

        std::string request;
        SqliteDb db;
        try {
            db.OpenFile(Printparams::LocalDatabasePath.str());
            // The request depends on local state (first use, or whether the taxpayer is held and
            // its latest dates), so it is built before anything is sent.
            request = BuildDownloadRequest(db, registrationNo, loginName);
        } catch (const SqliteException& e) {
            db.CloseFile();
            platform::log::Error(kDownloadWhere, "nothing requested: " + DatabaseFailure(e));
            ShowErrorBox(e);
            return false;  // nothing written
        }

        const platform::http::Response reply =
            Post(client, kDownloadPath, EncodeDownloadBody(request));
        if (!reply.Ok()) {
            LogHttpFailure(kDownloadWhere, reply);
            return false;
        }

        // A reply that does not read completely writes nothing.
        std::vector<Section> sections;
        // Every section must read completely before any row is stored.
        if (!ReadReply(reply.body, DownloadTables(), sections)) {
            platform::log::Error(kDownloadWhere, "reply does not read (" +
                                                     std::to_string(reply.body.size()) +
                                                     " bytes), nothing stored");
            return false;
        }

        // replaceById is false here, so downloaded rows are inserted as they are, with no delete
        // first.
        if (!StoreSections(db, DownloadTables(), sections, false, kDownloadWhere)) return false;
        db.CloseFile();
        ShowTopmostBox(kUpdatedText);

        try {
            // The sync's result and any exception are only logged, and the function returns true
            // whatever the sync does.
            SyncTaxpayerUsers(client, registrationNo, loginName);
        } catch (const std::exception& e) {
            // The download stands whatever the sync gave.
            platform::log::Error(kSyncWhere, std::string("failed: ") + e.what());
        } catch (...) {
            platform::log::Error(kSyncWhere, "failed with an unknown exception");
        }
        return true;
    } catch (const std::exception& e) {
        platform::log::Error(kDownloadWhere, std::string("failed: ") + e.what());
        return false;
    } catch (...) {
        platform::log::Error(kDownloadWhere, "failed with an unknown exception");
        return false;
    }
}

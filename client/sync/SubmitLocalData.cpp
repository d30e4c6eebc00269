/*
 * Uploads one taxpayer's local invoices that are not yet marked uploaded, finding the taxpayer by
 * its registration number. SubmitLocalData reads the invoices from the local SQLite file through
 * BuildUploadDocument into one XML document. ZipOneEntry packs that document as the single entry
 * of an in-memory zip archive, which is kept as a file in the program folder and posted as one
 * multipart part. ClassifyUploadReply decides whether the server took it, and only then does
 * MarkUploaded set ISUPLOADED on the ids that went into the document. The function returns 1 when
 * nothing was due or the upload was taken, and 0 otherwise.
 */
#include "client/sync/SubmitLocalData.h"

#include <zip.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>

#include "client/db/Sqlitedb.h"
#include "client/session/Globle.h"
#include "client/session/Printparams.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace datasync {

namespace {

constexpr char kWhere[] = "SubmitLocalData";

// The columns of an uploaded invoice: INVOICE_ID first (not sent), then the
// 22 elements of a ROW in this order.
constexpr const char* kInvoiceColumns[] = {"INVOICE_ID",
                                           "INVOICE_NO",
                                           "INVOICE_CODE",
                                           "INVOICE_QUERY_CODE",
                                           "INVOICE_RANDOM_CODE",
                                           "INVOICE_SIGN_CODE",
                                           "INVOICE_START_DATE",
                                           "TAXPAYER_ID",
                                           "PAYEE",
                                           "TEL",
                                           "TAXREGISTERNO",
                                           "TAX_NO",
                                           "PAYER",
                                           "PAYER_MOBILE",
                                           "SMALL_SUM",
                                           "TAX_ITEM",
                                           "OPERATOR",
                                           "TAX_CODE",
                                           "TAX_NAME",
                                           "CLIENTID",
                                           "PAYER_TYPE",
                                           "INVOICE_NAME_CODE",
                                           "INVOICE_PROJECT_CODE"};

// The item lists of a ROW, in element order, with the item column of each.
constexpr const char* kItemColumns[] = {"ITEM_NAME", "PRICE", "AMOUNT", "SUM"};

// Prepended only at the very end, before the CLIENT element that wraps the whole table.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

// Control characters become blanks; & < > become entity references.
std::string ElementText(std::string_view value) {
    return platform::text::EscapeXmlText(Globle::BlankControlChars(value));
}

// Empty text still gives both tags, as in <TEL></TEL>. With the escaping, "A&B" under PAYEE
// becomes <PAYEE>A&amp;B</PAYEE>.
void AppendElement(std::string& out, const char* name, std::string_view text) {
    out += '<';
    out += name;
    out += '>';
    out += ElementText(text);
    out += "</";
    out += name;
    out += '>';
}

// The SELECT list follows kInvoiceColumns, so query column n is kInvoiceColumns[n] and
// BuildUploadDocument can name elements by index. Only rows not yet uploaded for the bound
// taxpayer are read, in INVOICE_ID order.
std::string InvoiceQuerySql() {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < std::size(kInvoiceColumns); ++i) {
        if (i) sql += ", ";
        sql += kInvoiceColumns[i];
    }
    sql += " FROM KVB_INVOICE_MAIN WHERE ISUPLOADED = 0 AND TAXPAYER_ID = ? ORDER BY INVOICE_ID";
    return sql;
}

// An empty HomePage base gives an empty URL, which SubmitLocalData treats as no server set instead
// of posting to the bare job path.
std::string UploadUrl() {
    const std::string base = Globle::ReadServerBase();
    if (base.empty()) return {};
    return base + kUploadJobPath;
}

bool IsBlankOrBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The body without a leading UTF-8 byte-order mark and without blanks and line
// breaks around it.
std::string_view TrimmedBody(std::string_view body) {
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    return platform::text::Trim(body);
}

// A page rather than a reply of the upload: markup that opens with a
// document type or holds an html, head or body element.
bool IsHtmlDocument(std::string_view trimmed) {
    // After trimming, a body that does not open with '<', such as a plain "1", is never treated as
    // a page.
    if (trimmed.empty() || trimmed.front() != '<') return false;
    const std::string lower = platform::text::AsciiLower(trimmed);
    // rfind from position 0 is a starts-with test. It runs on the lower-cased copy, so <!DOCTYPE
    // HTML> matches too.
    if (lower.rfind("<!doctype html", 0) == 0) return true;
    for (const char* tag : {"<html", "<head", "<body"}) {
        size_t at = 0;
        while ((at = lower.find(tag, at)) != std::string::npos) {
            const size_t end = at + std::strlen(tag);
            // The tag must end the body or be followed by '>', '/' or a blank, so <header> or
            // <bodyx> does not count as <head> or <body>.
            if (end == lower.size() || lower[end] == '>' || lower[end] == '/' ||
                IsBlankOrBreak(lower[end]))
                return true;
            // The search resumes after the tag, so every occurrence gets tried.
            at = end;
        }
    }
    return false;
}

}  // namespace

// Only ASCII letters and digits pass, and an empty number is refused. The number goes into the
// taxpayer lookup and the archive's entry name.
bool IsPlainRegistrationNo(std::string_view registrationNo) {
    if (registrationNo.empty()) return false;
    for (char c : registrationNo) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return false;
    }
    return true;
}

std::string BuildUploadDocument(SqliteDb& db, const std::string& taxpayerId,
                                std::vector<int64_t>* sentIds) {
    // Cleared first, so the ids describe only the document returned here.
    sentIds->clear();
    std::string body = "<KVB_INVOICE_MAIN>";
    // Prepared once and bound again for each invoice's items.
    SqliteStatement items = db.PrepareStatement(
        "SELECT ITEM_NAME, PRICE, AMOUNT, SUM FROM KVB_INVOICE_ITEM WHERE INVOICE_ID = ? ORDER "
        "BY INVOICE_ITEM_ID");
    SqliteQuery invoices = db.RunQuery(InvoiceQuerySql(), {Bind::TextOrNull(taxpayerId)});
    for (; !invoices.AtEnd(); invoices.Advance()) {
        // INVOICE_ID is column 0, read as text and parsed. It goes into no element; it serves only
        // to find the invoice's items and later to mark the row.
        const int64_t id = SqliteDb::ParseInteger(invoices.ColumnText(0));
        body += "<ROW>";
        for (int column = 1; column < static_cast<int>(std::size(kInvoiceColumns)); ++column)
            AppendElement(body, kInvoiceColumns[column], invoices.ColumnStr(column));
        // Builds one comma-joined list per item column, with entries in INVOICE_ITEM_ID order. Two
        // items "A" at 1 and "B" at 2 give ITEM_NAME "A,B" and PRICE "1,2". An invoice without
        // items gives four empty elements.
        std::string lists[std::size(kItemColumns)];
        {
            // `lines` lives only in this block, so it is destroyed before the next invoice queries
            // `items` again.
            SqliteQuery lines = items.Query({Bind::Int(id)});
            for (bool first = true; !lines.AtEnd(); lines.Advance(), first = false) {
                for (size_t i = 0; i < std::size(kItemColumns); ++i) {
                    if (!first) lists[i] += ',';
                    lists[i] += lines.ColumnStr(static_cast<int>(i));
                }
            }
        }
        for (size_t i = 0; i < std::size(kItemColumns); ++i)
            AppendElement(body, kItemColumns[i], lists[i]);
        body += "</ROW>";
        // The id is recorded only after its whole ROW is written, so sentIds lists exactly the
        // invoices in the document, in ROW order.
        sentIds->push_back(id);
    }
    body += "</KVB_INVOICE_MAIN>";
    // The result is the declaration followed by <CLIENT><KVB_INVOICE_MAIN> with one ROW per
    // invoice; when there are no rows, the table element is empty.
    return std::string(kDeclaration) + "<CLIENT>" + body + "</CLIENT>";
}

// Example: 1000 and "AB12" give "1000_AB12.xml".
std::string UploadEntryName(int64_t epochMs, const std::string& registrationNo) {
    return std::to_string(epochMs) + "_" + registrationNo + ".xml";
}

// Builds the archive in a libzip buffer source, never on disk. On success `archive` holds the zip
// bytes; on failure `why` holds the step and libzip's message.
bool ZipOneEntry(const std::string& entryName, const std::string& content, std::string* archive,
                 std::string* why) {
    zip_error_t error;
    zip_error_init(&error);
    const auto failWith = [&](const std::string& what, zip_error_t* e) {
        *why = what + ": " + zip_error_strerror(e);
        return false;
    };
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        const bool r = failWith("cannot make the archive buffer", &error);
        zip_error_fini(&error);
        return r;
    }
    // ZIP_TRUNCATE starts an empty archive in the empty buffer.
    zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!zip) {
        const bool r = failWith("cannot open the archive", &error);
        zip_source_free(buffer);
        zip_error_fini(&error);
        return r;
    }
    // Once the archive is open, the local error is no longer needed; later failures read the
    // archive's own error.
    zip_error_fini(&error);
    zip_source_keep(buffer);  // read back after zip_close
    // Every failure after the keep must both discard the archive and drop the extra reference on
    // the buffer.
    const auto failZip = [&](const std::string& what) {
        const bool r = failWith(what, zip_get_error(zip));
        zip_discard(zip);
        zip_source_free(buffer);
        return r;
    };
    // The content bytes are not copied (freep is 0), so `content` must stay alive until zip_close
    // reads them.
    zip_source_t* entry = zip_source_buffer(zip, content.data(), content.size(), 0);
    if (!entry) return failZip("cannot take the document");
    const zip_int64_t index = zip_file_add(zip, entryName.c_str(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // A failed zip_file_add leaves the source with the caller, so it is freed here; after a
        // successful add, the archive owns it.
        zip_source_free(entry);
        return failZip("cannot add the entry");
    }
    if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
        return failZip("cannot set the compression");
    // The archive attribute of the DOS file attributes.
    if (zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS,
                                         0x20) != 0)
        return failZip("cannot set the entry's attributes");
    // zip_close compresses the entry and writes the archive into the kept buffer.
    if (zip_close(zip) != 0) return failZip("cannot write the archive");

    // Reads the finished archive back: open the buffer, seek to the end to learn its size, rewind,
    // then read that many bytes. If any step fails, including a short read, the result is false.
    bool ok = zip_source_open(buffer) == 0;
    if (ok) {
        ok = zip_source_seek(buffer, 0, SEEK_END) == 0;
        const zip_int64_t size = ok ? zip_source_tell(buffer) : -1;
        ok = ok && size >= 0 && zip_source_seek(buffer, 0, SEEK_SET) == 0;
        if (ok) {
            archive->assign(static_cast<size_t>(size), '\0');
            ok = zip_source_read(buffer, archive->data(), static_cast<zip_uint64_t>(size)) == size;
        }
        zip_source_close(buffer);
    }
    if (!ok)
        *why = std::string("cannot read the archive back: ") +
               zip_error_strerror(zip_source_error(buffer));
    // Drops the reference taken by zip_source_keep, on success and on failure alike.
    zip_source_free(buffer);
    return ok;
}

// Runs its checks in this order: transport failure, a status outside 200 to 299, any redirect, an
// HTML page, then the body "0". Anything else is accepted, an empty body included. A body of "0"
// with blanks and a line break around it trims to "0" and is refused.
UploadVerdict ClassifyUploadReply(const platform::http::Response& response) {
    if (!response.Completed()) return {false, "the request failed: " + response.error};
    if (response.status < 200 || response.status >= 300)
        return {false, "the server answered with status " + std::to_string(response.status)};
    if (response.redirectCount > 0)
        return {false, "the reply came through " + std::to_string(response.redirectCount) +
                           " redirect(s), not from the upload page"};
    const std::string_view body = TrimmedBody(response.body);
    if (IsHtmlDocument(body)) return {false, "the reply is an HTML page"};
    if (body == "0") return {false, "the server refused the upload (\"0\")"};
    return {true, {}};
}

// All marks go in one transaction. The condition ISUPLOADED = 0 leaves rows that are already
// marked untouched, and the statement is finalized before the commit.
void MarkUploaded(SqliteDb& db, const std::vector<int64_t>& ids) {
    Transaction tx(db);
    SqliteStatement mark = db.PrepareStatement(
        "UPDATE KVB_INVOICE_MAIN SET ISUPLOADED = 1 WHERE INVOICE_ID = ? AND ISUPLOADED = 0");
    for (const int64_t id : ids) mark.Execute({Bind::Int(id)});
    mark.Finalize();
    tx.Commit();
}

int SubmitLocalData(SyncConnection& connection, const std::string& registrationNo) {
    // Checked before any database work, so a refused number causes nothing to be sent or marked.
    if (!IsPlainRegistrationNo(registrationNo)) {
        platform::log::Error(kWhere,
                             "the registration number is not letters and digits only; nothing "
                             "was sent");
        return 0;
    }
    SqliteDb db;
    std::string document;
    std::vector<int64_t> ids;
    try {
        // `db` stays open for the rest of the function, so MarkUploaded later uses the same
        // connection.
        db.OpenFile(Printparams::LocalDatabasePath.str());
        std::string taxpayerId;
        {
            SqliteQuery q =
                db.RunQuery("SELECT TAXPAYER_ID FROM KVB_TAXPAYER WHERE TAXREGISTERNO = ?",
                            {Bind::Text(registrationNo)});
            if (!q.AtEnd()) taxpayerId = q.ColumnStr(0);
        }
        // When no taxpayer row is found, taxpayerId stays empty; this counts as nothing to do, not
        // as a failure.
        if (taxpayerId.empty()) {
            platform::log::Info(
                kWhere, "no local taxpayer " + registrationNo + ": no invoices of it to upload");
            return 1;
        }
        // Counting first avoids building a document when no invoice is pending.
        if (db.QueryInteger(
                "SELECT COUNT(*) FROM KVB_INVOICE_MAIN WHERE ISUPLOADED = 0 AND TAXPAYER_ID = ?",
                {Bind::Text(taxpayerId)}) < 1)
            return 1;
        document = BuildUploadDocument(db, taxpayerId, &ids);
    } catch (const SqliteException& e) {
        platform::log::Error(kWhere,
                             std::string("cannot read the invoices to upload: ") + e.what());
        return 0;
    }
    // Empty when BuildUploadDocument's query returned no rows even though the count was positive;
    // this is treated as nothing to do.
    if (ids.empty()) return 1;

    const std::string url = UploadUrl();
    if (url.empty()) {
        platform::log::Error(kWhere, "no server address (HomePage) is set; nothing was sent");
        return 0;
    }
    // The entry name is made from the current time in milliseconds and the registration number.
    const std::string entryName = UploadEntryName(Printparams::NowEpochMs(), registrationNo);
    std::string archive, why;
    if (!ZipOneEntry(entryName, document, &archive, &why)) {
        platform::log::Error(kWhere, "cannot build the upload archive: " + why);
        return 0;
    }
    // The archive is written to a file in the program folder before sending, and nothing is sent
    // when that write fails. The file's path becomes the part's file name.
    const std::filesystem::path backup = platform::process::ProgramFolder() / kBackupFileName;
    if (!platform::process::ReplaceFile(backup, archive, false, &why)) {
        platform::log::Error(kWhere, "cannot keep the upload archive: " + why);
        return 0;
    }

    platform::http::Response response;
    try {
        // The archive is moved into the request and is not used after this call. An exception from
        // Send counts as a failed upload.
        response = connection.Send(platform::http::Request::PostParts(
            url, {{kUploadField, backup.string(), kUploadContentType, std::move(archive)}}));
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, std::string("cannot send the upload: ") + e.what());
        return 0;
    }
    const UploadVerdict verdict = ClassifyUploadReply(response);
    // A refused reply marks nothing, so the same invoices are read and sent again on the next run.
    if (!verdict.accepted) {
        platform::log::Warning(
            kWhere,
            std::to_string(ids.size()) + " invoice(s) stay for the next upload: " + verdict.reason);
        return 0;
    }
    try {
        MarkUploaded(db, ids);
    } catch (const SqliteException& e) {
        platform::log::Error(kWhere,
                             "the server took " + std::to_string(ids.size()) +
                                 " invoice(s) but they cannot be marked uploaded: " + e.what());
        return 0;
    }
    platform::log::Info(kWhere, std::to_string(ids.size()) + " invoice(s) uploaded");
    return 1;
}

}  // namespace datasync

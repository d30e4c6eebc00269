// The update window's second step: the upload of the invoices issued offline.
//
// The invoices of the window's taxpayer that are not uploaded yet go to the
// invoicing server in one request: written as one XML document, packed as the
// one entry of a zip archive, kept as "BACKUP.zip" in the program folder and
// posted as the file field "UpFile" of a multipart form to
// "<HomePage>/offlineinvoice.action?job=getzip". When the server takes them,
// exactly the invoices sent are marked uploaded (ISUPLOADED = 1) in one
// transaction; an invoice issued while the request waited stays for the next
// upload.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/sync/SyncConnection.h"
#include "platform/http/http.h"

class SqliteDb;

namespace datasync {

inline constexpr char kUploadJobPath[] = "/offlineinvoice.action?job=getzip";
inline constexpr char kUploadField[] = "UpFile";
inline constexpr char kUploadContentType[] = "application/x-zip-compressed";
inline constexpr char kBackupFileName[] = "BACKUP.zip";

// 1: nothing of the taxpayer to upload (no request sent), or the server took
// the upload and the invoices sent are marked. 0: any failure (logged with its
// reason); the database is unchanged. A registration number that is not
// letters and digits only gives 0 with nothing sent. The upload goes out on
// `connection` with its header lines (the session cookie among them).
int SubmitLocalData(SyncConnection& connection, const std::string& registrationNo);

// ---- The pieces of the step ----------------------------------------------

// Non-empty and ASCII letters and digits only: fit to name the archive entry.
bool IsPlainRegistrationNo(std::string_view registrationNo);

// The upload document of the invoices of `taxpayerId` (its KVB_TAXPAYER
// TAXPAYER_ID as text) with ISUPLOADED 0, with the ids of the invoices written
// in `sentIds` (document order). Database errors are thrown (SqliteException).
std::string BuildUploadDocument(SqliteDb& db, const std::string& taxpayerId,
                                std::vector<int64_t>* sentIds);

// "<milliseconds>_<registration number>.xml".
std::string UploadEntryName(int64_t epochMs, const std::string& registrationNo);

// A zip archive, in memory, of one Deflate entry `entryName` holding
// `content`. False with the reason in `why` when the archiver fails.
bool ZipOneEntry(const std::string& entryName, const std::string& content, std::string* archive,
                 std::string* why);

// What the server's reply to an upload says.
struct UploadVerdict {
    bool accepted = false;
    std::string reason;  // why it counts as a failure; empty when accepted
};

// A reply takes the upload unless the transfer failed, the status is not 2xx,
// the reply came through a redirect (a login page in place of the upload
// page), the body is an HTML document, or the body is "0" once blanks and line
// breaks around it are taken off. Any other body, the empty one included, is
// acceptance.
UploadVerdict ClassifyUploadReply(const platform::http::Response& response);

// Sets ISUPLOADED = 1 on the invoices `ids`, all in one transaction. Database
// errors are thrown (SqliteException) with nothing changed.
void MarkUploaded(SqliteDb& db, const std::vector<int64_t>& ids);

}  // namespace datasync

// GetUserInfo: the taxpayer data download from the invoicing server and the
// user sync that follows it. The pieces below are what the command is made
// of; the tests reach them directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SqliteDb;

namespace platform::http {
class Client;
}

namespace offline {

inline constexpr char kDownloadPath[] = "/ActiveX/Default.aspx";
inline constexpr char kUserSyncPath[] = "/ActiveX/updateUserInfo.aspx";
inline constexpr char kFormContentType[] = "application/x-www-form-urlencoded";
inline constexpr long kConnectTimeoutMs = 5000;
inline constexpr long kReadTimeoutMs = 5000;
// Longest each request (the download, the user sync) may take as a whole, on
// the suite's clock; a reply that trickles in fails as a lost connection.
inline constexpr long kDeadlineMs = 3 * 60 * 1000;
// Largest reply body taken from the server: a taxpayer's records are well
// under a mebibyte; a longer reply fails the request.
inline constexpr int64_t kMaxReplyBytes = int64_t(16) << 20;
inline constexpr char kUpdatedText[] = "更新成功！";

// The download request (UTF-8 XML text) telling the server what the local
// database holds for this registration number. Database errors are thrown.
std::string BuildDownloadRequest(SqliteDb& db, std::string_view registrationNo,
                                 std::string_view loginName);

// The request as the form line on the wire: the text up to and including its
// first "=" as it stands, the rest with every byte outside A-Z a-z 0-9 - . _ ~
// written as "%XX".
std::string EncodeDownloadBody(std::string_view requestText);

// The user list sent by the user sync: GBK bytes declared GB2312, all local
// user accounts ordered by TAXPAYER_USER_ID. Database errors are thrown.
std::string BuildUserListBody(SqliteDb& db);

// One reply section read and checked: its rows, each with exactly as many
// values as the table has columns (UTF-8 texts; empty means NULL).
struct Section {
    bool present = false;
    std::vector<std::vector<std::string>> rows;
};

struct TableSpec {
    const char* section;
    const char* table;
    std::vector<const char*> columns;
};

// The four reply sections in the order they are stored.
const std::vector<TableSpec>& DownloadTables();
const TableSpec& UserTable();

// Reads the reply text (UTF-8) and the named sections. False when the reply
// is not a well-formed document, or a row has fewer column elements than its
// table or a column element that holds elements in place of text.
bool ReadReply(std::string_view replyText, const std::vector<TableSpec>& tables,
               std::vector<Section>& sections);

// The user sync that follows a stored download, on the download's HTTP
// client: sets NULL change times to 0, sends the user list, and replaces each
// user account that the reply holds (delete and insert by TAXPAYER_USER_ID) in
// one transaction, then shows "更新成功！". False when it did not complete (the
// reason is logged); a database error shows the error box. The registration
// number and login name are not used.
bool SyncTaxpayerUsers(platform::http::Client& client, const std::string& registrationNo,
                       const std::string& loginName);

// GetUserInfo: downloads the taxpayer's records, stores them in one
// transaction, then syncs the user accounts. True when the download was stored.
// A failure is logged with its reason; a database error shows the error box.
// No box is shown and no request sent while a transaction is open.
bool DownloadTaxpayerData(const std::string& registrationNo, const std::string& loginName);

}  // namespace offline

// A text of the ANSI code page (GBK) as UTF-8. Throws std::invalid_argument when
// the bytes are not GBK.
std::string AnsiCodePageToUtf8(std::string_view ansiText);

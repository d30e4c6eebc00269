// Stand-in for the tax bureau's invoicing web server, for tests and the demo.
//
// Listens on 127.0.0.1 only and answers from a sample data set loaded at start
// (a JSON file: one array of rows per table, each row an object of column
// texts). Test hooks select faulty replies and read back the last request.
//
// Routes
//
//   GET  /            the start page ("开票服务（模拟）"). Without a session it
//                     hands out an unbound JSESSIONID cookie. Its form logs a
//                     taxpayer user in; logged in, it shows a button that calls
//                     window.external.showUpdateClientWindow(regNo, "").
//   POST /login       form fields regno, login, password (UTF-8). The password
//                     is checked against the user's digest; on success a new
//                     random JSESSIONID (HttpOnly, Path=/) is bound to the
//                     taxpayer and the reply is 303 to "/"; else the start page
//                     with the reason (status 403).
//   GET  /invoices    the invoices received for the session's taxpayer, as a page.
//   POST /ActiveX/Default.aspx, /ActiveX/updateUserInfo.aspx
//                     the taxpayer data download and the user sync. A download
//                     for a registration number or login name the server does
//                     not hold (or an empty one) is refused with 403.
//
//   POST
//   /offlineinvoice.action?job=offliendb&tuser=..&tclient=..&iclient=..&rclient=..&CANCEL_DATE=..
//     The sync's download. An empty form; the marks may come percent-encoded;
//     a missing or empty mark counts as "0", a mark that is not a whole number
//     is refused with 400. Reply: text/xml, UTF-8:
//       <?xml version="1.0" encoding="utf-8"?><DATA>
//         <KVB_INVOICE_CANCEL><ROW><START_NO>..</START_NO>...</ROW>...</KVB_INVOICE_CANCEL>
//         <KVB_TAXPAYER_AMOUNT>..</KVB_TAXPAYER_AMOUNT> <KVB_TAXPAYER>..</KVB_TAXPAYER>
//         <KVB_DUTYORGAN>..</KVB_DUTYORGAN> <KVB_TAXPAYER_USER>..</KVB_TAXPAYER_USER>
//         <KVB_TAXPAYER_CLIENT>..</KVB_TAXPAYER_CLIENT> <KVB_INVOICE_CLIENT>..</KVB_INVOICE_CLIENT>
//         <KVB_INVOICE_REGISTER>..</KVB_INVOICE_REGISTER></DATA>
//     every section present, in this order, rows named ROW, the columns of
//     kSyncSections as child elements (an empty value: an empty element). Rows
//     are the session taxpayer's only; those of the five marked sections only
//     when their mark column, taken as a number, is above the mark (users
//     CREATE_DATE > tuser, terminals CREATETIME > tclient, ranges CREATETIME >
//     iclient, rolls CREATEDATE > rclient, cancels CANCEL_DATE > CANCEL_DATE;
//     "0": all). The limits, the taxpayer row and its main tax office (the
//     office whose DUTYORGAN_CODE is the taxpayer's MAINTAXBUREAU) always come.
//
//   POST /offlineinvoice.action?job=getzip   (multipart/form-data)
//     The sync's upload: the file field "UpFile" holds the archive that
//     upload_reader.h describes. Every ROW must name the session's taxpayer
//     (TAXPAYER_ID and TAXREGISTERNO) and the entry name its registration
//     number. Each invoice is stored once by (INVOICE_CODE, INVOICE_NO); one
//     already held is kept as it was. Reply (text/plain): "1" when the archive
//     was taken (stored, or all held already), "0" for a bad archive or field
//     (nothing stored).
//
//   GET  /invoice/qrcode?fpdm=<INVOICE_CODE>&fphm=<INVOICE_NO>&cxm=<INVOICE_QUERY_CODE>
//     The invoice's 2-D code picture, which the print control downloads when
//     it prints: a PNG of the QR symbol of the query code. The code is "cxm"
//     when given (an invoice issued offline is not on the server yet), else
//     the INVOICE_QUERY_CODE of the received invoice (fpdm, fphm). No session
//     is needed. 404 when no code is known, 400 for a code that is not 1-64
//     letters and digits. A data route: faults apply (key kQrPicturePath).
//
//   Both jobs answer a request without a bound session (no JSESSIONID cookie,
//   or one the server never bound) with 302 to "/"; an unknown job gets 400.
//
// Faults are set per key: a route's path ("/ActiveX/Default.aspx"), a job of
// "/offlineinvoice.action" (kDownloadJobKey, kUploadJobKey), the path alone
// for both jobs, or the empty key for every data route; the most specific set
// key wins. The page routes take no faults.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/invoicing-server/data_set.h"

namespace sim::invoicing {

inline constexpr char kOfflineInvoicePath[] = "/offlineinvoice.action";
inline constexpr char kDownloadJobKey[] = "/offlineinvoice.action?job=offliendb";
inline constexpr char kUploadJobKey[] = "/offlineinvoice.action?job=getzip";
inline constexpr char kQrPicturePath[] = "/invoice/qrcode";

// The download's sections in reply order, each with its columns in order.
struct SyncSection {
    std::string name;                  // the section element and the table
    std::string taxpayerColumn;        // the column naming the taxpayer
    std::string markColumn;            // empty: no mark, every row of the taxpayer
    std::string markKey;               // the query key of the mark
    std::vector<std::string> columns;  // the row's child elements
};
extern const std::vector<SyncSection> kSyncSections;

// Loads a data file; a "password" field of a user row (plain text, for the
// readers of the file) becomes its PASSWORD digest. Throws std::runtime_error.
DataSet LoadDataSet(const std::string& path);

// The server's password digest: MD5 of the password's GBK bytes, 32 lower-case
// hex digits. `utf8Password` is UTF-8.
std::string PasswordDigest(const std::string& utf8Password);

enum class Fault {
    None,
    RepeatKey,        // every row regardless of marks, plus the first row of each
                      // section (the old download: of the users) once more
    ShortRow,         // every row regardless of marks, the last office row cut to 3 columns
    CutBody,          // the normal reply cut in the middle, sent as a complete reply
    DropConnection,   // the full length announced, half the body sent, connection closed
    Empty,            // status 200, empty body
    Malformed,        // status 200, a body that is not well-formed XML (the upload:
                      // an HTML error page, nothing stored)
    ServerError,      // status 500 (the upload: nothing stored)
    Stall,            // the old routes: no reply until ReleaseStalled() or Stop(), then
                      // an empty one; the two jobs: the request is served (an upload
                      // stored) and its reply held until then
    Refuse,           // status 200, body "0"; an upload is not stored
    RefuseLineBreak,  // status 200, body "0\r\n"; an upload is not stored
    ExpiredSession,   // 302 to "/", as for a session the server does not know
    Oversize,         // the normal reply followed by blanks: 2 GiB of them gzip-encoded
                      // (about 2 MB) when the request accepts gzip, else 64 MiB
    Drip,             // the normal reply one byte every 10 ms
};
// An upload is stored before a CutBody, DropConnection, Empty or Stall reply
// goes out; RepeatKey and ShortRow do not change it.

// Names as used by the control route: "none", "repeat-key", "short-row",
// "cut-body", "drop-connection", "empty", "malformed", "server-error", "stall",
// "refuse", "refuse-line-break", "expired-session", "oversize", "drip".
bool ParseFault(const std::string& name, Fault* fault);

// The raw file field of the last upload, as received.
struct ReceivedUpload {
    std::string bytes;
    std::string fileName;
    std::string contentType;
};

struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                                   // raw bytes as received
    std::string Header(const std::string& name) const;  // case-insensitive; empty if absent
};

class Server {
public:
    explicit Server(DataSet data);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:port (0: a port the OS picks) and serves on a thread
    // of its own. Returns the port; throws std::runtime_error when it cannot bind.
    int Start(int port = 0);
    void Stop();
    int port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:<port>", the start page address

    // Test hooks. A fault set for a key applies to every later request of
    // that key (see the top of this file); the empty key sets it for every
    // data route.
    void SetFault(const std::string& key, Fault fault);
    void ClearFaults();
    void ReleaseStalled();
    // Runs before each byte of a Drip reply, under the server's lock (see
    // sim/common/faulty_replies.h); empty: none. Once this returns, the pace
    // it replaced runs no more.
    void SetDripPace(std::function<void()> pace);
    RecordedRequest LastRequest() const;  // empty method when none came yet
    int RequestCount() const;             // requests of the data routes served so far

    // Changes a user's password on the server side, as an administrator
    // would; the change carries `updateDate` as the user's new UPDATE_DATE.
    // Returns false when no user has that login name.
    bool ChangePassword(const std::string& loginName, const std::string& utf8Password,
                        const std::string& updateDate);
    DataSet data() const;

    // Binds a new session to the taxpayer of that registration number, as a
    // login on the start page does; returns the JSESSIONID value, or empty
    // when no taxpayer has that number.
    std::string BindSession(const std::string& taxRegisterNo);
    // The invoices received by uploads, all taxpayers, in the order first
    // stored; each keyed by kUploadColumns.
    std::vector<Row> Invoices() const;
    // The "UpFile" field of the last upload that had one (empty when none came).
    ReceivedUpload LastUpload() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::invoicing

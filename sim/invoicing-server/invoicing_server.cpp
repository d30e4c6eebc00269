#include "sim/invoicing-server/invoicing_server.h"

#include <httplib.h>
#include <json/json.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/http/http.h"
#include "platform/text/text.h"
#include "sim/common/faulty_replies.h"
#include "sim/common/loopback.h"
#include "sim/invoicing-server/pages.h"
#include "sim/invoicing-server/qr_picture.h"
#include "sim/invoicing-server/upload_reader.h"

namespace sim::invoicing {

// One entry per section of the sync download, in reply order: the table, the column that must hold
// the session's taxpayer id (empty: the taxpayer's main tax office instead), the row column
// compared with the client's mark (empty: every row), the request parameter that carries that
// mark, and the columns written for each row. The cancel entry uses CANCEL_DATE both as the row
// column and as the parameter name.
const std::vector<SyncSection> kSyncSections = {
    {"KVB_INVOICE_CANCEL",
     "TAXPAYER_ID",
     "CANCEL_DATE",
     "CANCEL_DATE",
     {"START_NO", "END_NO", "INVOICE_CODE", "CANCEL_AMOUNT", "TAXPAYER_ID", "CANCEL_DATE",
      "CLIENT_ID"}},
    {"KVB_TAXPAYER_AMOUNT",
     "TAXPAYER_ID",
     "",
     "",
     {"AMOUNT_ID", "TAXPAYER_ID", "INVOICE_AMOUNT", "INVOICE_AMOUNT_BY", "CREATE_DATE",
      "MASTERTAXMAN_ID", "INVOICE_TYPE", "UNITS", "TRADE", "IS_AMOUNT", "IS_AMOUNT_BY"}},
    {"KVB_TAXPAYER",
     "TAXPAYER_ID",
     "",
     "",
     {"TAXPAYER_ID", "TAXREGISTERNO", "TEL", "TAXPAYER_NAME", "CREAT_DATE", "MAINTAXBUREAU",
      "FREEZE_STATE", "ISOFFLINE"}},
    // Offices are no taxpayer's own: the taxpayer's main office comes.
    {"KVB_DUTYORGAN",
     "",
     "",
     "",
     {"DUTYORGAN_ID", "DUTYORGAN_CODE", "DUTYORGAN_NAME", "DUTYORGAN_EASY_NAME", "ISENABLE"}},
    {"KVB_TAXPAYER_USER",
     "TAXPAYER_ID",
     "CREATE_DATE",
     "tuser",
     {"TAXPAYER_USER_ID", "TAXPAYER_ID", "NAME", "PASSWORD", "STATE", "CREATE_DATE", "UPDATE_DATE",
      "LOGINNAME", "IS_ADMIN", "IS_MAKE_OUT_FORMAL"}},
    {"KVB_TAXPAYER_CLIENT",
     "TAXPAYERID",
     "CREATETIME",
     "tclient",
     {"ID", "NO", "CLIENTNAME", "INVOICE_CODE", "INVOICE_NO", "CREATETIME", "UPDATETIME",
      "TAXPAYERID", "CLIENTTYPE", "STATE"}},
    {"KVB_INVOICE_CLIENT",
     "TAXPAYER_ID",
     "CREATETIME",
     "iclient",
     {"ID", "INVOICE_CODE", "STARTNO", "ENDNO", "CLIENTID", "TAXPAYER_ID", "CREATETIME", "NUM",
      "IFUSED", "INVOICE_REGISTERID"}},
    {"KVB_INVOICE_REGISTER",
     "TAXPAYER_ID",
     "CREATEDATE",
     "rclient",
     {"INVOICE_REGISTER_ID", "STARTNO", "ENDNO", "CREATEDATE", "TAXPAYER_ID", "INVOICE_CODE",
      "INVOICE_NAME", "INVOICETYPE", "IFUSED", "TAX_ITEM"}},
};

namespace {

// Reply sections and their columns, in the position order the client reads.
const std::vector<std::string> kUserColumns = {"TAXPAYER_USER_ID",
                                               "TAXPAYER_ID",
                                               "NAME",
                                               "PASSWORD",
                                               "PIN",
                                               "STATE",
                                               "CREATE_DATE",
                                               "UPDATE_DATE",
                                               "EMAIL",
                                               "LOGINNAME",
                                               "TEL",
                                               "REMARK",
                                               "DELETE_TYPE",
                                               "IS_ADMIN",
                                               "INVOICE_CODE",
                                               "INVOICE_NO",
                                               "IS_MAKE_OUT_FORMAL",
                                               "CLIENTID"};
// A row that lacks one of these columns, or holds empty text for it, gets an empty element in the
// reply, so every row keeps the same column positions.
const std::vector<std::string> kTaxpayerColumns = {
    "TAXPAYER_ID", "TAXREGISTERNO",   "PAYER_NUMBER",  "TRADE",         "ADDRESS",
    "TEL",         "COLLECTIONWAY",   "PIN",           "TAXPAYER_NAME", "APPROVED_TURNOVER",
    "CREAT_DATE",  "MASTERTAXMAN_ID", "MAINTAXBUREAU", "PRINT_FLAG"};
const std::vector<std::string> kClientColumns = {
    "ID",         "NO",         "CLIENTNAME", "DUTYMAN",  "PHONE",      "INVOICE_CODE",
    "INVOICE_NO", "CREATETIME", "UPDATETIME", "IFDELETE", "TAXPAYERID", "CLIENTTYPE"};
const std::vector<std::string> kDutyOrganColumns = {"DUTYORGAN_ID",
                                                    "DUTYORGAN_CODE",
                                                    "DUTYORGAN_NAME",
                                                    "DUTYORGAN_EASY_NAME",
                                                    "DUTYORGAN_UPCODE",
                                                    "AREACODE",
                                                    "SEQ",
                                                    "DUTYORGAN_LEVEL",
                                                    "ISENABLE",
                                                    "REMARK"};

// Route paths, reply types, the two job names of the offline-invoice route and the session cookie
// name; the job names are compared byte for byte with the "job" parameter.
const char kDownloadPath[] = "/ActiveX/Default.aspx";
const char kUserSyncPath[] = "/ActiveX/updateUserInfo.aspx";
const char kXmlType[] = "text/xml; charset=utf-8";
const char kTextType[] = "text/plain; charset=utf-8";
const char kHtmlType[] = "text/html; charset=utf-8";
const char kUploadJob[] = "getzip";
const char kDownloadJob[] = "offliendb";
const char kSessionCookie[] = "JSESSIONID";

// Compares server times and marks as whole numbers; text that is not one
// (an empty mark) counts as older than everything.
long long AsNumber(const std::string& text) {
    // Only plain ASCII digits count, so "-5", " 7" and "+7" give -1; "20240102" gives 20240102.
    // More digits than a long long holds make stoll throw, which also gives -1.
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; }))
        return -1;
    try {
        return std::stoll(text);
    } catch (...) {
        return -1;
    }
}

// A reply section under construction; `columns` points at one of the static column lists or a
// kSyncSections entry, which outlive every reply.
struct Section {
    std::string name;
    const std::vector<std::string>* columns;
    std::vector<Row> rows;
    size_t cutLastRowTo = 0;  // fault hook: fewer columns in the last row
};

// Each row writes all of its section's columns in list order, so the client can read by position.
// With cutLastRowTo 3 and three rows, the first two rows get every column and the third only the
// first three; 0 leaves all rows whole. The sync download passes "DATA" as the root, the other
// replies keep "root".
std::string BuildReply(const std::vector<Section>& sections, const std::string& root = "root") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><" + root + ">";
    for (const auto& section : sections) {
        xml += "<" + section.name + ">";
        for (size_t r = 0; r < section.rows.size(); ++r) {
            size_t count = section.columns->size();
            if (section.cutLastRowTo && r + 1 == section.rows.size()) count = section.cutLastRowTo;
            xml += "<ROW>";
            for (size_t c = 0; c < count; ++c) {
                const std::string& name = (*section.columns)[c];
                auto it = section.rows[r].find(name);
                if (it == section.rows[r].end() || it->second.empty()) {
                    xml += "<" + name + "/>";
                } else {
                    xml += "<" + name + ">" + platform::text::EscapeXmlText(it->second) + "</" +
                           name + ">";
                }
            }
            xml += "</ROW>";
        }
        xml += "</" + section.name + ">";
    }
    return xml + "</" + root + ">";
}

// Owns a parsed document and frees it on destruction. Parsing fetches nothing from the network and
// reports no errors; on bad input `doc` stays null and Root returns null. With utf8Forced the
// declared encoding is ignored and the bytes are read as UTF-8, for text already converted from
// GBK.
struct XmlDoc {
    xmlDocPtr doc = nullptr;
    explicit XmlDoc(const std::string& text, bool utf8Forced = false) {
        int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
        if (utf8Forced) options |= XML_PARSE_IGNORE_ENC;
        doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr,
                            utf8Forced ? "UTF-8" : nullptr, options);
    }
    ~XmlDoc() {
        if (doc) xmlFreeDoc(doc);
    }
    xmlNodePtr Root() const { return doc ? xmlDocGetRootElement(doc) : nullptr; }
};

// Depth-first in document order over `node`, its following siblings and all their descendants; the
// first element with the name wins, and a null start gives null.
xmlNodePtr FindElement(xmlNodePtr node, const char* name) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(node->name, BAD_CAST name) == 0) return node;
        if (xmlNodePtr found = FindElement(node->children, name)) return found;
    }
    return nullptr;
}

// Empty text both for a missing attribute and for a null node; `present` tells a missing attribute
// apart from an empty one.
std::string Attribute(xmlNodePtr node, const char* name, bool* present = nullptr) {
    if (present) *present = false;
    if (!node) return {};
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    if (!value) return {};
    if (present) *present = true;
    std::string text(reinterpret_cast<char*>(value));
    xmlFree(value);
    return text;
}

// The text of the node and all its descendants joined, as libxml2 gives it.
std::string Text(xmlNodePtr node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (!value) return {};
    std::string text(reinterpret_cast<char*>(value));
    xmlFree(value);
    return text;
}

// Looks only at the row's direct children; the first element with the name wins, none gives empty
// text.
std::string ChildText(xmlNodePtr row, const char* name) {
    for (xmlNodePtr c = row->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST name) == 0) return Text(c);
    }
    return {};
}

// A handler's answer before Serve applies the fault; by default a 200 XML reply with no extra
// headers.
struct Reply {
    int status = 200;
    std::string contentType = kXmlType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Bytes as hex digits, two per byte.
std::string HexOf(const unsigned char* bytes, size_t size, bool upper = false) {
    // High nibble first: the bytes 0x0a 0xff give "0aff", or "0AFF" with upper.
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

Reply BadRequest(const std::string& why) {
    Reply r;
    r.status = 400;
    r.contentType = kTextType;
    r.body = why;
    return r;
}

Reply TextReply(const std::string& text) {
    Reply r;
    r.contentType = kTextType;
    r.body = text;
    return r;
}

// Sends the client back to "/"; 302 by default, 303 after a successful login so the browser
// follows with a GET.
Reply RedirectToStart(int status = 302) {
    Reply r;
    r.status = status;
    r.contentType = kHtmlType;
    r.headers.emplace_back("Location", "/");
    return r;
}

// 16 random bytes as 32 uppercase hex digits; throws when OpenSSL cannot supply them.
std::string NewSessionId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    return HexOf(bytes, sizeof bytes, true);
}

// The JSESSIONID values of every Cookie header, in order.
std::vector<std::string> SessionIds(const httplib::Request& req) {
    // Each Cookie header is split on ';' and each piece trimmed of spaces and tabs; "a=1;
    // JSESSIONID=AB12" gives "AB12". Several headers or pieces give several ids, kept in order.
    std::vector<std::string> ids;
    const size_t count = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < count; ++i) {
        const std::string line = req.get_header_value("Cookie", i);
        size_t at = 0;
        // The test is <= so a line ending in ';' still looks at its empty last piece instead of
        // stopping early.
        while (at <= line.size()) {
            size_t end = line.find(';', at);
            if (end == std::string::npos) end = line.size();
            const std::string_view pair = platform::text::Trim(
                std::string_view(line).substr(at, end - at), platform::text::kSpaceTab);
            const std::string prefix = std::string(kSessionCookie) + "=";
            if (pair.starts_with(prefix)) ids.emplace_back(pair.substr(prefix.size()));
            at = end + 1;
        }
    }
    return ids;
}

std::string SessionCookie(const std::string& id) {
    return std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly";
}

}  // namespace

// Names compare without regard to ASCII case; the first match wins, and a missing header reads as
// empty text.
std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](unsigned char a, unsigned char b) {
                return std::tolower(a) == std::tolower(b);
            })) {
            return v;
        }
    }
    return {};
}

// The names accepted by the control route and command lines; an unknown name returns false and
// leaves `fault` as it was.
bool ParseFault(const std::string& name, Fault* fault) {
    static const std::map<std::string, Fault> kNames = {
        {"none", Fault::None},
        {"refuse", Fault::Refuse},
        {"refuse-line-break", Fault::RefuseLineBreak},
        {"expired-session", Fault::ExpiredSession},
        {"repeat-key", Fault::RepeatKey},
        {"short-row", Fault::ShortRow},
        {"cut-body", Fault::CutBody},
        {"drop-connection", Fault::DropConnection},
        {"empty", Fault::Empty},
        {"malformed", Fault::Malformed},
        {"server-error", Fault::ServerError},
        {"stall", Fault::Stall},
        {"oversize", Fault::Oversize},
        {"drip", Fault::Drip}};
    auto it = kNames.find(name);
    if (it == kNames.end()) return false;
    *fault = it->second;
    return true;
}

// The stored password form: the password converted to GBK, hashed with MD5, as 32 lowercase hex
// digits. Throws when a character has no GBK form, so callers that take user input catch it.
std::string PasswordDigest(const std::string& utf8Password) {
    const std::optional<std::string> converted = platform::text::Utf8ToGbk(utf8Password);
    if (!converted) throw std::runtime_error("password has characters outside GBK");
    const std::string& gbk = *converted;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(gbk.data(), gbk.size(), digest, &length, EVP_md5(), nullptr);
    return HexOf(digest, length);
}

// Reads a JSON object whose members starting with "KVB_" are tables of row objects; other members
// are skipped. A null value becomes empty text, other values their text form. A plain "password"
// column is replaced by its PASSWORD digest, so data files can hold readable passwords. Throws
// when the file cannot be opened or is not the expected shape.
DataSet LoadDataSet(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open data file " + path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
        throw std::runtime_error("data file " + path + " is not valid: " + errors);
    }
    DataSet data;
    for (const auto& table : root.getMemberNames()) {
        if (table.rfind("KVB_", 0) != 0) continue;  // comments and notes
        const Json::Value& rows = root[table];
        if (!rows.isArray()) throw std::runtime_error(table + " must be an array of rows");
        auto& out = data[table];
        for (const auto& row : rows) {
            if (!row.isObject()) throw std::runtime_error(table + " holds a row that is no object");
            Row values;
            for (const auto& column : row.getMemberNames()) {
                const Json::Value& v = row[column];
                values[column] = v.isNull() ? std::string() : v.asString();
            }
            auto plain = values.find("password");
            if (plain != values.end()) {
                values["PASSWORD"] = PasswordDigest(plain->second);
                values.erase(plain);
            }
            out.push_back(std::move(values));
        }
    }
    return data;
}

// Everything below `mutex` is shared between the server thread and the Server methods called by
// tests, and is read or written only while holding it.
struct Server::Impl {
    using Handler = Reply (Impl::*)(const httplib::Request&, Fault);
    // One served route: its method and path, the member that builds its reply, and whether it is a
    // page for people.
    struct Route {
        std::string method;
        std::string path;
        Handler handler;
        bool page;  // a page for people: no faults
    };
    // The user a JSESSIONID is bound to; loginName is empty for sessions made by BindSession.
    struct Session {
        std::string taxpayerId;
        std::string taxRegisterNo;
        std::string loginName;
    };

    // Mutable so the const Server accessors can lock it.
    mutable std::mutex mutex;
    DataSet data;
    // Keys are "" (every data route), a route path, or a path followed by "?job=" and a job name.
    std::map<std::string, Fault> faults;
    RecordedRequest last;
    int requestCount = 0;
    // Set false whenever a Stall fault is set and true by ReleaseStalled, so each newly set stall
    // holds requests until the next release.
    bool stallReleased = false;
    std::condition_variable stallCv;
    std::atomic<bool> stopping{false};        // ends dripping replies
    sim::DripPace dripPace;                   // under `mutex`
    std::map<std::string, Session> sessions;  // JSESSIONID -> the user it is bound to
    std::vector<Row> invoices;                // received, in the order first stored
    // Keeps (INVOICE_CODE, INVOICE_NO) pairs unique in `invoices`; an upload repeating a pair
    // stores nothing new.
    std::set<std::pair<std::string, std::string>> invoiceKeys;  // (INVOICE_CODE, INVOICE_NO)
    ReceivedUpload lastUpload;

    httplib::Server http;
    std::thread thread;
    int port = 0;

    // Every route of the server; control routes ("/__sim/...") are not recorded.
    std::vector<Route> Routes() {
        return {
            {"GET", "/", &Impl::HandleStartPage, true},
            {"POST", "/login", &Impl::HandleLogin, true},
            {"GET", "/invoices", &Impl::HandleInvoices, true},
            {"POST", kDownloadPath, &Impl::HandleDownload, false},
            {"POST", kUserSyncPath, &Impl::HandleUserSync, false},
            {"POST", kOfflineInvoicePath, &Impl::HandleOfflineInvoice, false},
            {"GET", kQrPicturePath, &Impl::HandleQrPicture, false},
        };
    }

    // The most specific fault set: the path's job, the path, every data route.
    Fault FaultFor(const std::string& path, const std::string& job) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> keys;
        if (!job.empty()) keys.push_back(path + "?job=" + job);
        keys.push_back(path);
        keys.push_back("");
        for (const auto& key : keys) {
            auto it = faults.find(key);
            if (it != faults.end()) return it->second;
        }
        return Fault::None;
    }

    // The request is copied before the lock is taken, so the lock is held only for the swap and
    // the count. Every routed request counts, pages included; control requests are never routed
    // here.
    void Record(const httplib::Request& req) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        for (const auto& [name, value] : req.headers) r.headers.emplace_back(name, value);
        r.body = req.body;
        std::lock_guard<std::mutex> lock(mutex);
        last = std::move(r);
        ++requestCount;
    }

    // Blocks the server thread handling the request until ReleaseStalled sets the flag; Stop
    // releases too, so a stalled request cannot keep the server from stopping.
    void WaitForRelease() {
        std::unique_lock<std::mutex> lock(mutex);
        stallCv.wait(lock, [this] { return stallReleased; });
    }

    // Pages never get faults. Stall on a non-job route answers an empty 200 before the handler
    // runs, so nothing is computed or stored.
    void Serve(const Route& route, const httplib::Request& req, httplib::Response& res) {
        Record(req);
        const bool jobRoute = route.path == kOfflineInvoicePath;
        const std::string job = jobRoute ? req.get_param_value("job") : std::string();
        const Fault fault = route.page ? Fault::None : FaultFor(route.path, job);
        if (fault == Fault::Stall && !jobRoute) {
            WaitForRelease();
            res.status = 200;  // an empty reply once released
            return;
        }
        // The jobs serve the request first (an upload is stored), then the
        // fault shapes or holds the reply.
        Reply reply = (this->*route.handler)(req, fault);
        // Fault shapes applied to the handler's reply; RepeatKey and ShortRow have already been
        // applied inside the handlers, and DropConnection, Oversize and Drip are applied when the
        // body is sent.
        switch (fault) {
            case Fault::Stall:
                WaitForRelease();
                break;
            case Fault::CutBody:
                // Keeps the first half of the body, rounded down: 101 bytes become 50.
                reply.body.resize(reply.body.size() / 2);
                break;
            case Fault::Empty:
                reply.body.clear();
                break;
            case Fault::Malformed:
                // The upload job gets an HTML error page with status 200; every other route gets
                // XML whose tags do not match.
                if (job == kUploadJob) {
                    reply.status = 200;
                    reply.contentType = kHtmlType;
                    reply.body =
                        "<!DOCTYPE html><html><head><title>错误</title></head>"
                        "<body><h1>系统错误</h1></body></html>";
                } else {
                    reply.body =
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?><root>"
                        "<KVB_TAXPAYER_USER_DATA><ROW><TAXPAYER_USER_ID>1</TAXPAYER_ID>"
                        "</KVB_TAXPAYER_USER_DATA>";
                }
                break;
            case Fault::ServerError:
                reply.status = 500;
                reply.contentType = kTextType;
                reply.body = "Internal Server Error";
                break;
            case Fault::Refuse:
            case Fault::RefuseLineBreak:
                // A refusal in the form the client reads: "0", or "0" followed by CR LF for the
                // line-break variant.
                reply = TextReply(fault == Fault::Refuse ? "0" : "0\r\n");
                break;
            case Fault::ExpiredSession:
                reply = RedirectToStart();
                break;
            default:
                break;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        // The declared length is the whole body, but only its first half is written before the
        // provider returns false, which ends the connection, so the client sees a short body.
        if (fault == Fault::DropConnection) {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            res.set_content_provider(body->size(), reply.contentType,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0)
                                             sink.write(body->data(), body->size() / 2);
                                         return false;  // the connection ends here
                                     });
            return;
        }
        if (fault == Fault::Oversize) {
            sim::SetOversizeContent(req, res, reply.body, reply.contentType);
            return;
        }
        if (fault == Fault::Drip) {
            // The pace runs under the mutex because SetDripPace may replace it from the test
            // thread while a drip is running.
            sim::SetDripContent(res, reply.body, reply.contentType, stopping, [this] {
                std::lock_guard<std::mutex> lock(mutex);
                if (dripPace) dripPace();
            });
            return;
        }
        res.set_content(reply.body, reply.contentType);
    }

    // The session bound to the request's JSESSIONID; false for none.
    bool SessionOf(const httplib::Request& req, Session* out) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& id : SessionIds(req)) {
            auto it = sessions.find(id);
            if (it != sessions.end()) {
                *out = it->second;
                return true;
            }
        }
        return false;
    }

    // Under the lock.
    const Row* TaxpayerById(const std::string& id) {
        for (const auto& row : data["KVB_TAXPAYER"]) {
            if (Value(row, "TAXPAYER_ID") == id) return &row;
        }
        return nullptr;
    }
    const Row* TaxpayerByRegNo(const std::string& regNo) {
        for (const auto& row : data["KVB_TAXPAYER"]) {
            if (Value(row, "TAXREGISTERNO") == regNo) return &row;
        }
        return nullptr;
    }

    // The taxpayer's name is empty when its row is missing from the data.
    PageSession PageSessionOf(const Session& session) {
        std::lock_guard<std::mutex> lock(mutex);
        const Row* taxpayer = TaxpayerById(session.taxpayerId);
        return {session.taxRegisterNo, session.loginName,
                taxpayer ? Value(*taxpayer, "TAXPAYER_NAME") : std::string()};
    }

    Reply HandleStartPage(const httplib::Request& req, Fault) {
        Reply r;
        r.contentType = kHtmlType;
        Session session;
        if (SessionOf(req, &session)) {
            const PageSession shown = PageSessionOf(session);
            r.body = StartPage(&shown, "");
        } else {
            r.body = StartPage(nullptr, "");
        }
        // A client without a session cookie gets one, bound to nobody yet.
        if (SessionIds(req).empty())
            r.headers.emplace_back("Set-Cookie", SessionCookie(NewSessionId()));
        return r;
    }

    // A login binds a new session to the taxpayer: 303 to the start page.
    Reply HandleLogin(const httplib::Request& req, Fault) {
        const std::string regNo = req.get_param_value("regno");
        const std::string login = req.get_param_value("login");
        const std::string password = req.get_param_value("password");
        std::string digest;
        try {
            digest = PasswordDigest(password);
        } catch (const std::exception&) {
            digest.clear();  // no user has it
        }
        Session session;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const Row* taxpayer = TaxpayerByRegNo(regNo);
            bool known = false;
            if (taxpayer && !digest.empty()) {
                for (const auto& user : data["KVB_TAXPAYER_USER"]) {
                    known =
                        known ||
                        (Value(user, "TAXPAYER_ID") == Value(*taxpayer, "TAXPAYER_ID") &&
                         Value(user, "LOGINNAME") == login && Value(user, "PASSWORD") == digest);
                }
            }
            if (known) session = {Value(*taxpayer, "TAXPAYER_ID"), regNo, login};
        }
        // An empty taxpayer id means the check failed: 403 with the start page and its message,
        // and no cookie set.
        if (session.taxpayerId.empty()) {
            Reply r;
            r.status = 403;
            r.contentType = kHtmlType;
            r.body = StartPage(nullptr, "登录失败：税务登记证号、用户名称或密码不正确。");
            return r;
        }
        // Each login makes a new id; earlier sessions stay bound.
        const std::string id = NewSessionId();
        {
            std::lock_guard<std::mutex> lock(mutex);
            sessions[id] = session;
        }
        Reply r = RedirectToStart(303);
        r.headers.emplace_back("Set-Cookie", SessionCookie(id));
        return r;
    }

    Reply HandleInvoices(const httplib::Request& req, Fault) {
        Session session;
        // No bound session sends the browser to the start page; otherwise only the session
        // taxpayer's invoices are shown, in the order stored.
        if (!SessionOf(req, &session)) return RedirectToStart();
        std::vector<Row> own;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& invoice : invoices) {
                if (Value(invoice, "TAXPAYER_ID") == session.taxpayerId) own.push_back(invoice);
            }
        }
        Reply r;
        r.contentType = kHtmlType;
        r.body = InvoicesPage(PageSessionOf(session), own);
        return r;
    }

    // The 2-D code picture of an invoice: the QR symbol of its query code.
    Reply HandleQrPicture(const httplib::Request& req, Fault) {
        // The "cxm" parameter is used as it stands; without it, the stored invoice with the given
        // code and number supplies its query code. invoiceKeys keeps pairs unique, so at most one
        // invoice matches.
        std::string queryCode = req.get_param_value("cxm");
        if (queryCode.empty()) {
            const std::string code = req.get_param_value("fpdm");
            const std::string number = req.get_param_value("fphm");
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& invoice : invoices) {
                if (Value(invoice, "INVOICE_CODE") == code &&
                    Value(invoice, "INVOICE_NO") == number)
                    queryCode = Value(invoice, "INVOICE_QUERY_CODE");
            }
        }
        Reply r;
        r.contentType = kTextType;
        if (queryCode.empty()) {
            r.status = 404;
            r.body = "no such invoice";
            return r;
        }
        // At most 64 ASCII letters and digits; anything else gets 400 before a picture is drawn.
        const bool plain =
            queryCode.size() <= 64 && std::all_of(queryCode.begin(), queryCode.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0;
            });
        if (!plain) {
            r.status = 400;
            r.body = "a query code is letters and digits only";
            return r;
        }
        r.body = QrPicturePng(queryCode);
        // An empty picture means the code could not be drawn, answered as 500.
        if (r.body.empty()) {
            r.status = 500;
            r.body = "the code cannot be drawn";
            return r;
        }
        r.contentType = "image/png";
        return r;
    }

    Reply HandleOfflineInvoice(const httplib::Request& req, Fault fault) {
        // The job parameter picks the handler; any other job, or none, gets 400.
        const std::string job = req.get_param_value("job");
        if (job == kUploadJob) return HandleUpload(req, fault);
        if (job == kDownloadJob) return HandleSyncDownload(req, fault);
        return BadRequest("unknown job");
    }

    // The sync's download: the session taxpayer's rows newer than the marks.
    Reply HandleSyncDownload(const httplib::Request& req, Fault fault) {
        // Each section's mark parameter, when present, must be a whole number or the reply is 400;
        // a missing or empty one means 0, which sends every row. A row is sent when its mark
        // column is greater than the mark: mark 20240101 sends a row of 20240102 but not one of
        // 20240101, and a row whose column is not a number reads as -1 and is sent only with mark
        // 0.
        Session session;
        if (!SessionOf(req, &session)) return RedirectToStart();
        // RepeatKey and ShortRow ignore the marks so the reply has rows to repeat or cut.
        const bool everything = fault == Fault::RepeatKey || fault == Fault::ShortRow;
        std::vector<Section> sections;
        std::lock_guard<std::mutex> lock(mutex);
        const Row* taxpayer = TaxpayerById(session.taxpayerId);
        for (const SyncSection& sectionDef : kSyncSections) {
            long long mark = 0;
            if (!sectionDef.markKey.empty()) {
                const std::string text = req.get_param_value(sectionDef.markKey);
                mark = text.empty() ? 0 : AsNumber(text);
                if (mark < 0) return BadRequest(sectionDef.markKey + " is not a whole number");
            }
            Section section{sectionDef.name, &sectionDef.columns, {}};
            // The tax office section holds at most one row: the first whose DUTYORGAN_CODE equals
            // the taxpayer's MAINTAXBUREAU. When the session's taxpayer is not in the data, every
            // section is sent empty.
            if (taxpayer && sectionDef.taxpayerColumn.empty()) {  // the main tax office
                for (const auto& row : data[sectionDef.name]) {
                    if (Value(row, "DUTYORGAN_CODE") == Value(*taxpayer, "MAINTAXBUREAU")) {
                        section.rows.push_back(row);
                        break;
                    }
                }
            } else if (taxpayer) {
                for (const auto& row : data[sectionDef.name]) {
                    if (Value(row, sectionDef.taxpayerColumn) != session.taxpayerId) continue;
                    if (everything || sectionDef.markColumn.empty() || mark == 0 ||
                        AsNumber(Value(row, sectionDef.markColumn)) > mark) {
                        section.rows.push_back(row);
                    }
                }
            }
            // RepeatKey repeats each non-empty section's first row at its end; ShortRow cuts only
            // the tax office row to three columns.
            if (fault == Fault::RepeatKey && !section.rows.empty()) {
                section.rows.push_back(section.rows.front());
            }
            if (fault == Fault::ShortRow && sectionDef.name == "KVB_DUTYORGAN" &&
                !section.rows.empty()) {
                section.cutLastRowTo = 3;
            }
            sections.push_back(std::move(section));
        }
        Reply r;
        r.body = BuildReply(sections, "DATA");
        return r;
    }

    // The sync's upload: stores each invoice of a good archive once.
    Reply HandleUpload(const httplib::Request& req, Fault fault) {
        // The file part is recorded before the session check, so LastUpload shows uploads that are
        // refused or come without a session.
        const bool hasField = req.has_file("UpFile");
        const httplib::MultipartFormData field =
            hasField ? req.get_file_value("UpFile") : httplib::MultipartFormData{};
        if (hasField) {
            std::lock_guard<std::mutex> lock(mutex);
            lastUpload = {field.content, field.filename, field.content_type};
        }
        Session session;
        if (!SessionOf(req, &session)) return RedirectToStart();
        // A reply that says the server failed or refused: nothing is stored.
        if (fault == Fault::ServerError || fault == Fault::Malformed || fault == Fault::Refuse ||
            fault == Fault::RefuseLineBreak || fault == Fault::ExpiredSession) {
            return TextReply("0");
        }
        if (!hasField) return Refused("no UpFile field");
        std::string why;
        std::optional<UploadedDocument> doc = ReadUploadArchive(field.content, &why);
        if (!doc) return Refused(why);
        // Every invoice is checked before any is stored, so one invoice of another taxpayer stores
        // none of them.
        if (doc->taxRegisterNo != session.taxRegisterNo) {
            return Refused("the entry names another registration number");
        }
        for (const Row& invoice : doc->invoices) {
            if (Value(invoice, "TAXPAYER_ID") != session.taxpayerId ||
                Value(invoice, "TAXREGISTERNO") != session.taxRegisterNo) {
                return Refused("an invoice of another taxpayer");
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        // An invoice whose code and number are already stored is skipped without complaint; the
        // reply is still "1".
        for (Row& invoice : doc->invoices) {
            if (invoiceKeys.emplace(Value(invoice, "INVOICE_CODE"), Value(invoice, "INVOICE_NO"))
                    .second) {
                invoices.push_back(std::move(invoice));
            }
        }
        return TextReply("1");
    }

    // "0", with the reason in a header for whoever reads the exchange.
    static Reply Refused(std::string why) {
        // Control characters become spaces so the reason fits on one header line.
        for (char& c : why) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
        }
        Reply r = TextReply("0");
        r.headers.emplace_back("X-Sim-Refused", why);
        return r;
    }

    // The download: the client posts its request text as a form line; it tells
    // what it already holds, the reply carries only what it lacks.
    Reply HandleDownload(const httplib::Request& req, Fault fault) {
        // The body is percent-decoded and parsed as XML; each request element is looked for
        // anywhere in the document.
        XmlDoc doc(platform::http::PercentDecode(req.body));
        xmlNodePtr root = doc.Root();
        xmlNodePtr main = FindElement(root, "main");
        if (!main) return BadRequest("request is not a taxpayer data request");
        const std::string regNo = Attribute(main, "TaxRegisterNo");
        const std::string login = Attribute(main, "LoginName");
        const bool first = Attribute(FindElement(root, "taxpayerFirst_New"), "isFirst") == "1";
        const bool held = Attribute(FindElement(root, "taxpayerInfo_New"), "isDownloaded") == "1";
        // A missing or non-numeric mark reads as -1, so every row counts as newer: with
        // max_taxpayer_user "20240101", a user created 20240105 is sent.
        const long long userMark =
            AsNumber(Attribute(FindElement(root, "taxpayerUserInfo_New"), "max_taxpayer_user"));
        const long long clientMark =
            AsNumber(Attribute(FindElement(root, "taxpayerClientInfo_New"), "max_taxpayer_client"));
        const bool everything = fault == Fault::RepeatKey || fault == Fault::ShortRow;

        std::lock_guard<std::mutex> lock(mutex);
        const Row* taxpayer = nullptr;
        // No break, so when several rows share the registration number the last one is used here.
        for (const auto& row : data["KVB_TAXPAYER"]) {
            if (Value(row, "TAXREGISTERNO") == regNo) taxpayer = &row;
        }
        std::vector<Section> sections;
        Section users{"KVB_TAXPAYER_USER_DATA", &kUserColumns, {}};
        bool loginKnown = false;
        if (taxpayer) {
            const std::string id = Value(*taxpayer, "TAXPAYER_ID");
            // The login is checked against all of the taxpayer's users, while only users newer
            // than the mark go into the reply.
            for (const auto& row : data["KVB_TAXPAYER_USER"]) {
                if (Value(row, "TAXPAYER_ID") != id) continue;
                if (Value(row, "LOGINNAME") == login) loginKnown = true;
                if (everything || AsNumber(Value(row, "CREATE_DATE")) > userMark) {
                    users.rows.push_back(row);
                }
            }
        }
        if (!taxpayer || !loginKnown) {
            // A registration number or login the server does not know (an
            // empty one included) is refused, as the bureau's server does:
            // nothing for the client to store.
            Reply r = BadRequest(taxpayer ? "unknown login name" : "unknown registration number");
            r.status = 403;
            return r;
        }
        const std::string id = Value(*taxpayer, "TAXPAYER_ID");
        if (fault == Fault::RepeatKey && !users.rows.empty()) {
            users.rows.push_back(users.rows.front());
        }
        sections.push_back(std::move(users));
        // The taxpayer row is sent unless the client says it already holds it.
        if (!held || everything) {
            sections.push_back({"KVB_TAXPAYER_DATA", &kTaxpayerColumns, {*taxpayer}});
        }
        Section clients{"KVB_TAXPAYER_CLIENT_DATA", &kClientColumns, {}};
        for (const auto& row : data["KVB_TAXPAYER_CLIENT"]) {
            if (Value(row, "TAXPAYERID") == id &&
                (everything || AsNumber(Value(row, "CREATETIME")) > clientMark)) {
                clients.rows.push_back(row);
            }
        }
        sections.push_back(std::move(clients));
        // Tax offices are shared by all taxpayers: only a first use gets them.
        if (first || everything) {
            // Every tax office row is sent, not only the taxpayer's own.
            Section offices{"KVB_DUTYORGAN_DATA", &kDutyOrganColumns, data["KVB_DUTYORGAN"]};
            if (fault == Fault::ShortRow && !offices.rows.empty()) offices.cutLastRowTo = 3;
            sections.push_back(std::move(offices));
        }
        Reply r;
        r.body = BuildReply(sections);
        return r;
    }

    // The user sync: the client lists its users with their last change; the
    // reply holds the full rows of those changed on the server since.
    Reply HandleUserSync(const httplib::Request& req, Fault fault) {
        // The body is GBK; it is converted to UTF-8 and parsed with the declared encoding ignored,
        // since the declaration still describes the original bytes.
        const std::optional<std::string> decoded = platform::text::GbkToUtf8(req.body);
        if (!decoded) return BadRequest("body is not GBK text");
        const std::string& text = *decoded;
        XmlDoc doc(text, true);
        xmlNodePtr list = FindElement(doc.Root(), "KVB_TAXPAYER_USER");
        if (!list) return BadRequest("request is not a user list");
        Section users{"KVB_TAXPAYER_USER_DATA", &kUserColumns, {}};
        std::lock_guard<std::mutex> lock(mutex);
        // No session is needed. Each element listed under the user list names a taxpayer id, login
        // and held UPDATE_DATE; a held date that is missing or not a number reads as -1, so the
        // server's row is sent whenever its own date is a number. A user listed twice is sent
        // twice.
        for (xmlNodePtr row = list->children; row; row = row->next) {
            if (row->type != XML_ELEMENT_NODE) continue;
            const std::string taxpayerId = ChildText(row, "TAXPAYER_ID");
            const std::string login = ChildText(row, "LOGINNAME");
            const long long held = AsNumber(ChildText(row, "UPDATE_DATE"));
            for (const auto& user : data["KVB_TAXPAYER_USER"]) {
                if (Value(user, "TAXPAYER_ID") == taxpayerId && Value(user, "LOGINNAME") == login &&
                    AsNumber(Value(user, "UPDATE_DATE")) > held) {
                    users.rows.push_back(user);
                }
            }
        }
        if (fault == Fault::RepeatKey && !users.rows.empty()) {
            users.rows.push_back(users.rows.front());
        }
        if (fault == Fault::ShortRow && !users.rows.empty()) users.cutLastRowTo = 3;
        Reply r;
        r.body = BuildReply({users});
        return r;
    }

    // A missing column reads as empty text, so it compares equal to an empty value.
    static std::string Value(const Row& row, const std::string& column) {
        auto it = row.find(column);
        return it == row.end() ? std::string() : it->second;
    }

    // Control requests are not recorded and never get faults. "/__sim/fault" stores `mode` under
    // `path`, with "?job=" appended when a job is given, the same key form FaultFor looks up;
    // "/__sim/last-request" returns the last recorded request as JSON, its body in hex.
    void HandleControl(const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/__sim/fault") {
            Fault fault;
            if (!ParseFault(req.get_param_value("mode"), &fault)) {
                res.status = 400;
                res.set_content("unknown mode", "text/plain");
                return;
            }
            std::string key = req.get_param_value("path");
            if (req.has_param("job")) key += "?job=" + req.get_param_value("job");
            std::lock_guard<std::mutex> lock(mutex);
            faults[key] = fault;
            // Setting a stall makes later requests wait again until the next release.
            if (fault == Fault::Stall) stallReleased = false;
            res.set_content("ok", "text/plain");
        } else if (req.path == "/__sim/last-request") {
            std::lock_guard<std::mutex> lock(mutex);
            Json::Value out;
            out["method"] = last.method;
            out["target"] = last.target;
            for (const auto& [name, value] : last.headers) out["headers"][name] = value;
            out["bodyHex"] =
                HexOf(reinterpret_cast<const unsigned char*>(last.body.data()), last.body.size());
            res.set_content(Json::writeString(Json::StreamWriterBuilder(), out),
                            "application/json");
        } else {
            res.status = 404;
        }
    }
};

// The data set is moved in; the server serves nothing until Start.
Server::Server(DataSet data) : impl_(std::make_unique<Impl>()) { impl_->data = std::move(data); }

Server::~Server() { Stop(); }

int Server::Start(int port) {
    // A running server keeps its port; a second Start adds nothing.
    if (impl_->thread.joinable()) return impl_->port;
    Impl* impl = impl_.get();
    impl->stopping = false;
    for (const auto& route : impl->Routes()) {
        // Each handler holds the raw Impl pointer, which lives as long as the Server; Stop joins
        // the thread in the destructor before Impl goes away.
        auto handler = [impl, route](const httplib::Request& req, httplib::Response& res) {
            impl->Serve(route, req, res);
        };
        if (route.method == "GET") {
            impl->http.Get(route.path, handler);
        } else {
            impl->http.Post(route.path, handler);
        }
    }
    auto control = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->HandleControl(req, res);
    };
    impl->http.Get("/__sim/fault", control);
    impl->http.Get("/__sim/last-request", control);
    // Stop waits for idle keep-alive connections; a browser keeps one open.
    impl->http.set_keep_alive_timeout(1);
    // Request bodies up to 64 MiB are accepted, enough for upload archives.
    impl->http.set_payload_max_length(64u << 20);

    impl->port = ServeOnLoopback(impl->http, port, impl->thread);
    return impl->port;
}

void Server::Stop() {
    // The order matters: `stopping` ends dripping replies, the release lets stalled handlers
    // return, then the server stops and its thread is joined. Without the release, the join would
    // wait on a stalled request.
    if (!impl_->thread.joinable()) return;
    impl_->stopping = true;
    ReleaseStalled();
    impl_->http.stop();
    impl_->thread.join();
}

int Server::port() const { return impl_->port; }

std::string Server::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// The same as the control route's fault setting, keyed as FaultFor expects.
void Server::SetFault(const std::string& key, Fault fault) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults[key] = fault;
    if (fault == Fault::Stall) impl_->stallReleased = false;
}

void Server::SetDripPace(std::function<void()> pace) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->dripPace = std::move(pace);
}

// Held stalls stay held; only ReleaseStalled or Stop lets them go.
void Server::ClearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
}

void Server::ReleaseStalled() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stallReleased = true;
    impl_->stallCv.notify_all();
}

RecordedRequest Server::LastRequest() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->last;
}

int Server::RequestCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requestCount;
}

// Every user row with the login, of any taxpayer, gets the new digest and update date; false when
// none has it. The digest is made before the lock and throws for a password outside GBK.
bool Server::ChangePassword(const std::string& loginName, const std::string& utf8Password,
                            const std::string& updateDate) {
    std::string digest = PasswordDigest(utf8Password);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    bool found = false;
    for (auto& user : impl_->data["KVB_TAXPAYER_USER"]) {
        if (Impl::Value(user, "LOGINNAME") == loginName) {
            user["PASSWORD"] = digest;
            user["UPDATE_DATE"] = updateDate;
            found = true;
        }
    }
    return found;
}

// A copy, so the caller can read it without the lock.
DataSet Server::data() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->data;
}

// Binds a new session to the first taxpayer with the registration number, without a login name;
// returns empty text when no taxpayer has it.
std::string Server::BindSession(const std::string& taxRegisterNo) {
    const std::string id = NewSessionId();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const Row* taxpayer = impl_->TaxpayerByRegNo(taxRegisterNo);
    if (!taxpayer) return {};
    impl_->sessions[id] = {Impl::Value(*taxpayer, "TAXPAYER_ID"), taxRegisterNo, ""};
    return id;
}

// A copy of the stored invoices in the order first stored.
std::vector<Row> Server::Invoices() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->invoices;
}

ReceivedUpload Server::LastUpload() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->lastUpload;
}

}  // namespace sim::invoicing

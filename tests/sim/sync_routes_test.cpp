// The stand-in server's routes of the sync: the start page's login and its
// session, the download job with its marks, the upload job with its archive,
// the received-invoices page, and the faults of each job.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/http.h"
#include "platform/text/text.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "sim/invoicing-server/upload_reader.h"
#include "support/fixtures/temp_dir.h"

namespace inv = sim::invoicing;
namespace http = platform::http;

namespace {

// Registration number of taxpayer 1001; SetUp binds the fixture's session to it, and Archive puts
// it in the entry name unless told otherwise.
const char kRegNo[] = "440301123456789";
// Registration number of the second taxpayer, taxpayer 1002, added by TwoTaxpayers; replies to
// 1001 must not carry its rows, and uploads naming it must be refused.
const char kOtherRegNo[] = "440301987654321";
// Content type of every login and download post; the download job posts an empty body and carries
// its marks in the query string instead.
const char kForm[] = "application/x-www-form-urlencoded";
// Multipart boundary; Multipart writes it into the body and Upload into the Content-Type header,
// and both must be the same text or the server cannot split the form.
const char kBoundary[] = "----simBoundary7MA4YWxkTrZu0gW";

// The sample data with a second taxpayer (1002) that has a row in every
// table, which no reply to taxpayer 1001 may carry.
inv::DataSet TwoTaxpayers() {
    // Starts from the data set loaded from SIM_INVOICING_DATA and adds rows for taxpayer 1002;
    // each added date, 1400000000000, is later than every mark the tests send (the highest is
    // 1357200000000), so only the taxpayer filter can keep these rows out of a reply.
    inv::DataSet data = inv::LoadDataSet(SIM_INVOICING_DATA);
    data["KVB_TAXPAYER"].push_back({{"TAXPAYER_ID", "1002"},
                                    {"TAXREGISTERNO", kOtherRegNo},
                                    {"TAXPAYER_NAME", "其他公司"},
                                    {"MAINTAXBUREAU", "14403000000"}});
    // The password column holds a digest made by PasswordDigest, not the plain text, in the same
    // form the download reply later carries.
    data["KVB_TAXPAYER_USER"].push_back({{"TAXPAYER_USER_ID", "2901"},
                                         {"TAXPAYER_ID", "1002"},
                                         {"LOGINNAME", "other"},
                                         {"PASSWORD", inv::PasswordDigest("123456")},
                                         {"CREATE_DATE", "1400000000000"}});
    data["KVB_TAXPAYER_CLIENT"].push_back(
        {{"ID", "3901"}, {"TAXPAYERID", "1002"}, {"CREATETIME", "1400000000000"}});
    data["KVB_INVOICE_CLIENT"].push_back(
        {{"ID", "6901"}, {"TAXPAYER_ID", "1002"}, {"CREATETIME", "1400000000000"}});
    data["KVB_INVOICE_REGISTER"].push_back({{"INVOICE_REGISTER_ID", "5901"},
                                            {"TAXPAYER_ID", "1002"},
                                            {"CREATEDATE", "1400000000000"}});
    data["KVB_TAXPAYER_AMOUNT"].push_back({{"AMOUNT_ID", "7901"}, {"TAXPAYER_ID", "1002"}});
    data["KVB_INVOICE_CANCEL"].push_back(
        {{"START_NO", "00000001"}, {"TAXPAYER_ID", "1002"}, {"CANCEL_DATE", "1400000000000"}});
    return data;
}

// A parsed download reply: document element name, sections in order, and per
// section its rows as (column name, text) pairs.
struct Cell {
    std::string name, text;
    // The defaulted equality lets EXPECT_EQ compare a parsed cell with a braced expected Cell, as
    // the IS_ADMIN check does.
    bool operator==(const Cell&) const = default;
};
struct Reply {
    std::string root;
    // Section names in document order, kept apart because std::map below sorts its keys by name
    // and would lose that order.
    std::vector<std::string> order;
    // Rows per section name, each row a list of cells in the order they were read; a section that
    // appears twice adds its rows to the same entry.
    std::map<std::string, std::vector<std::vector<Cell>>> sections;

    // A column's texts over a section's rows.
    std::vector<std::string> Column(const std::string& section, const std::string& column) const {
        std::vector<std::string> values;
        // A missing section and a section with no rows both give an empty list, so a check on an
        // empty column cannot tell the two apart.
        auto it = sections.find(section);
        if (it == sections.end()) return values;
        for (const auto& row : it->second) {
            for (const auto& cell : row) {
                if (cell.name == column) values.push_back(cell.text);
            }
        }
        return values;
    }
};

// Fills out from a download reply and returns false only when libxml2 builds no document; the
// flags silence parse messages and forbid network access. It appends to out, so callers pass a
// fresh Reply each time.
bool Parse(const std::string& body, Reply* out) {
    xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                  XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
    // A null document means the body is not well-formed XML (a cut or mangled reply);
    // DownloadFaults relies on this false to tell such bodies from real replies.
    if (!doc) return false;
    auto name = [](xmlNodePtr n) { return std::string(reinterpret_cast<const char*>(n->name)); };
    xmlNodePtr root = xmlDocGetRootElement(doc);
    out->root = name(root);
    // Each element child of the root is a section; text nodes such as whitespace between elements
    // are skipped by the type check.
    for (xmlNodePtr s = root->children; s; s = s->next) {
        if (s->type != XML_ELEMENT_NODE) continue;
        out->order.push_back(name(s));
        // operator[] creates the map entry even when the section has no rows, so an empty section
        // still shows in both order and sections.
        auto& rows = out->sections[name(s)];
        for (xmlNodePtr r = s->children; r; r = r->next) {
            if (r->type != XML_ELEMENT_NODE) continue;
            // A child that is not ROW fails the test here but is still read as a row, so later
            // checks see what the server sent.
            EXPECT_EQ(name(r), "ROW");
            std::vector<Cell> row;
            for (xmlNodePtr c = r->children; c; c = c->next) {
                if (c->type != XML_ELEMENT_NODE) continue;
                // xmlNodeGetContent returns the whole text under the column, including text inside
                // any nested element; it is copied into the Cell and freed at once.
                xmlChar* text = xmlNodeGetContent(c);
                row.push_back({name(c), reinterpret_cast<char*>(text)});
                xmlFree(text);
            }
            rows.push_back(row);
        }
    }
    xmlFreeDoc(doc);
    return true;
}

// An archive in memory with the given entries (name, content), deflated.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // libzip writes nothing for no entry: an empty archive is its end record alone.
    if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // One error record is shared by the buffer, the archive and the cleanup at the end of the
    // function.
    zip_error_t error;
    zip_error_init(&error);
    // An empty, growable memory source that the archive is written into.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    // An extra reference on the buffer: zip_close releases the archive's sources, and without this
    // the buffer would be gone before its bytes are read back; zip_source_free below drops this
    // reference.
    zip_source_keep(buffer);
    // ZIP_TRUNCATE starts a new, empty archive in the buffer.
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    for (const auto& [name, content] : entries) {
        // The entry source points at content without taking ownership (the last argument is 0), so
        // content must outlive zip_close, which holds because entries is alive for the whole call.
        zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
        // Each entry is deflated explicitly, which lets the bomb test in UploadReader squeeze a
        // megabyte of blanks into a few kilobytes.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    // Only zip_close writes the archive's bytes into the buffer; before this the buffer is still
    // empty.
    zip_close(archive);
    std::string bytes;
    zip_source_open(buffer);
    // Seeking to the end and telling gives the archive's length, used to size the string before
    // reading it all back from the start.
    zip_source_seek(buffer, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// One uploaded invoice of taxpayer 1001, with the columns' usual values.
inv::Row Invoice(const std::string& number, const std::string& payer = "深圳客户") {
    // Every upload column is set to an empty string first, so the row has exactly the columns of
    // kUploadColumns and Document's row.at never fails on it.
    inv::Row row;
    for (const auto& column : inv::kUploadColumns) row[column] = "";
    row["INVOICE_NO"] = number;
    row["INVOICE_CODE"] = "144031300110";
    row["INVOICE_START_DATE"] = "1356998400000";
    // TAXPAYER_ID 1001 and kRegNo match the fixture's session; BadArchivesAreRefusedWhole changes
    // either one to get a refused row.
    row["TAXPAYER_ID"] = "1001";
    row["TAXREGISTERNO"] = kRegNo;
    row["PAYER"] = payer;
    // SMALL_SUM is the total of the two prices, 100.00 + 50.00 = 150.00; ITEM_NAME and PRICE are
    // comma lists with one entry per item.
    row["SMALL_SUM"] = "150.00";
    row["ITEM_NAME"] = "餐费,住宿";
    row["PRICE"] = "100.00,50.00";
    return row;
}

// The upload document of the rows, as the client writes it.
std::string Document(const std::vector<inv::Row>& rows) {
    // The declaration names utf-8 and the root is CLIENT with one KVB_INVOICE_MAIN section;
    // BadArchivesAreRefusedWhole drops or changes each of these in turn.
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><CLIENT><KVB_INVOICE_MAIN>";
    for (const auto& row : rows) {
        xml += "<ROW>";
        // Columns are written in kUploadColumns order, whatever the row map's order, and each
        // value is escaped, so a payer such as A&B <公司> stays text.
        for (const auto& column : inv::kUploadColumns) {
            xml += "<" + column + ">" + platform::text::EscapeXmlText(row.at(column)) + "</" +
                   column + ">";
        }
        xml += "</ROW>";
    }
    return xml + "</KVB_INVOICE_MAIN></CLIENT>";
}

std::string Archive(const std::vector<inv::Row>& rows, const std::string& regNo = kRegNo) {
    // The entry name is a time, an underscore and the registration number, then .xml; the refused
    // cases change each part of it.
    return Zip({{"1357003600000_" + regNo + ".xml", Document(rows)}});
}

std::string Multipart(const std::string& field, const std::string& bytes) {
    // One file part under the given field name; the file name and part content type written here
    // are what the server later reports in LastUpload.
    return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field +
           "\"; filename=\"/home/user/Fennimar/BACKUP.zip\"\r\n"
           "Content-Type: application/x-zip-compressed\r\n\r\n" +
           bytes + "\r\n--" + kBoundary + "--\r\n";
}

// For example "1" (byte 0x31) becomes "%31"; letters and digits are encoded too, and a multi-byte
// UTF-8 character gives one %XX per byte.
std::string Encoded(const std::string& text) {  // every character as %XX
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // c >> 4 picks the high half of the byte and c & 15 the low half, each as one uppercase hex
    // digit.
    for (unsigned char c : text) out += std::string("%") + hex[c >> 4] + hex[c & 15];
    return out;
}

// Each test gets a new server built from TwoTaxpayers, started in SetUp, with a session bound to
// kRegNo directly rather than by logging in; requests through plain carry that session only when a
// helper adds it.
class SyncRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        plain.options().cookies = false;  // each request carries the session it names
        server.Start();
        session = server.BindSession(kRegNo);
        // WithSession sends no cookie for an empty id, so an empty session here would silently
        // turn every request into an anonymous one.
        ASSERT_FALSE(session.empty());
    }

    // Adds the session as a JSESSIONID cookie; an empty id sends no Cookie header at all.
    http::Request WithSession(http::Request request, const std::string& id) {
        if (!id.empty()) request.headers.push_back({"Cookie", "JSESSIONID=" + id});
        return request;
    }
    // The download job with the marks as query text ("" for the five "0").
    http::Response Download(const std::string& marks = "", const std::string& id = "-") {
        const std::string query =
            marks.empty() ? "&tuser=0&tclient=0&iclient=0&rclient=0&CANCEL_DATE=0" : marks;
        return plain.Send(WithSession(
            http::Request::Post(server.BaseUrl() + "/offlineinvoice.action?job=offliendb" + query,
                                "", kForm),
            id == "-" ? session : id));
    }
    // Failures are recorded but the reply is still returned, possibly empty, so a test goes on and
    // reports every mismatch.
    Reply DownloadReply(const std::string& marks = "") {
        http::Response r = Download(marks);
        EXPECT_TRUE(r.Ok()) << r.status << " " << r.error;
        Reply reply;
        EXPECT_TRUE(Parse(r.body, &reply)) << r.body;
        return reply;
    }
    // Same id convention as Download; the server reads the archive only from the UpFile field, as
    // the "another field" refused case shows.
    http::Response Upload(const std::string& archive, const std::string& id = "-",
                          const std::string& field = "UpFile") {
        return plain.Send(WithSession(
            http::Request::Post(server.BaseUrl() + "/offlineinvoice.action?job=getzip",
                                Multipart(field, archive),
                                std::string("multipart/form-data; boundary=") + kBoundary),
            id == "-" ? session : id));
    }
    // Invoice numbers in the order the server's Invoices returns them; UploadFaults checks the
    // last one to see whether its upload was stored.
    std::vector<std::string> HeldNumbers() const {
        std::vector<std::string> numbers;
        for (const auto& row : server.Invoices()) numbers.push_back(row.at("INVOICE_NO"));
        return numbers;
    }

    // Members are built in declaration order, so the server exists with its data before SetUp
    // starts it.
    inv::Server server{TwoTaxpayers()};
    std::string session;
    http::Client plain;
};

using Numbers = std::vector<std::string>;

}  // namespace

TEST_F(SyncRoutesTest, LoginBindsANewHttpOnlySessionShownOnTheStartPage) {
    // The first GET leaves a cookie in this client; a successful login binds a session and the
    // start page and jobs are then reached through the cookie it sets.
    http::Client browser;  // keeps its cookies, as the embedded browser does
    ASSERT_TRUE(browser.Send(http::Request::Get(server.BaseUrl() + "/")).Ok());
    // Builds the login form from form-encoded fields and posts it with the client's current
    // cookie.
    auto login = [&](const std::string& regNo, const std::string& name, const std::string& pw) {
        return browser.Send(http::Request::Post(server.BaseUrl() + "/login",
                                                "regno=" + platform::text::FormEncode(regNo) +
                                                    "&login=" + platform::text::FormEncode(name) +
                                                    "&password=" + platform::text::FormEncode(pw),
                                                kForm));
    };
    auto download = [&] {
        return browser.Send(http::Request::Post(
            server.BaseUrl() + "/offlineinvoice.action?job=offliendb&tuser=0", "", kForm));
    };
    // The cookie of the first visit is bound to nobody.
    EXPECT_EQ(download().status, 302);
    // Each tuple is a registration number, login name and password; every one is refused with 403
    // and the login failure text, sets no cookie and leaves the job still redirecting.
    for (auto [regNo, name, pw] :
         {std::tuple{kRegNo, "lina", "123456"}, std::tuple{kRegNo, "nobody", "123456"},
          std::tuple{kOtherRegNo, "zhangwei", "123456"}, std::tuple{"", "", ""}}) {
        http::Response refused = login(regNo, name, pw);
        EXPECT_EQ(refused.status, 403) << name;
        EXPECT_NE(refused.body.find("登录失败"), std::string::npos);
        EXPECT_EQ(refused.HeaderValue("Set-Cookie"), "");
        EXPECT_EQ(download().status, 302) << name;
    }

    http::Response in = login(kRegNo, "lina", "开票8888");  // digest of the GBK bytes
    EXPECT_EQ(in.status, 303);
    EXPECT_EQ(in.HeaderValue("Location"), "/");
    const std::string cookie = in.HeaderValue("Set-Cookie");
    // The Set-Cookie value must begin with JSESSIONID=; rfind with start 0 returns 0 only for a
    // prefix match.
    EXPECT_EQ(cookie.rfind("JSESSIONID=", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("; Path=/"), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);

    http::Response page = browser.Send(http::Request::Get(server.BaseUrl() + "/"));
    // The start page shows the taxpayer's name and puts the registration number into the page's
    // script.
    EXPECT_NE(page.body.find("深圳市明远商贸有限公司"), std::string::npos);
    EXPECT_NE(page.body.find("var sessionRegNo = \"440301123456789\";"), std::string::npos);
    EXPECT_NE(page.body.find("ext.showUpdateClientWindow(sessionRegNo, \"\")"), std::string::npos);
    EXPECT_NE(page.body.find("id=\"update\""), std::string::npos);
    EXPECT_NE(page.body.find("id=\"download\""), std::string::npos);
    EXPECT_NE(page.body.find("id=\"remember\""), std::string::npos);
    // The cookie kept by the browser now reaches the download job, which answers 200 instead of
    // the earlier 302.
    EXPECT_EQ(download().status, 200);
}

TEST_F(SyncRoutesTest, JobsWithoutABoundSessionGoToTheStartPage) {
    const std::string archive = Archive({Invoice("00000001")});
    // No cookie, an unknown id, and the real id with one extra character: none is bound, so each
    // of the three routes redirects with 302.
    for (const std::string& id : {std::string(), std::string("0123456789ABCDEF"), session + "0"}) {
        SCOPED_TRACE("cookie " + id);
        http::Response down = Download("", id);
        EXPECT_EQ(down.status, 302);
        EXPECT_EQ(down.HeaderValue("Location"), "/");
        EXPECT_EQ(Upload(archive, id).status, 302);
        EXPECT_EQ(
            plain.Send(WithSession(http::Request::Get(server.BaseUrl() + "/invoices"), id)).status,
            302);
    }
    // Redirected uploads store nothing, though the server still recorded the field it received, as
    // checked next.
    EXPECT_TRUE(server.Invoices().empty());
    // The field was received all the same.
    EXPECT_EQ(server.LastUpload().bytes, archive);
    // A session among other cookies, without a blank after "Cookie:", counts.
    http::Request request = http::Request::Post(
        server.BaseUrl() + "/offlineinvoice.action?job=offliendb&tuser=0", "", kForm);
    // The session is found among other cookies in one header, placed in the middle of the list.
    request.headers.push_back({"Cookie", "a=1; JSESSIONID=" + session + "; b=2"});
    EXPECT_EQ(plain.Send(request).status, 200);
    // A bound session with an unknown job name gets 400, not a redirect.
    EXPECT_EQ(
        plain
            .Send(WithSession(http::Request::Post(
                                  server.BaseUrl() + "/offlineinvoice.action?job=other", "", kForm),
                              session))
            .status,
        400);
}

TEST_F(SyncRoutesTest, DownloadHoldsTheSessionTaxpayersRowsInTheReplyFormat) {
    Reply reply = DownloadReply();
    EXPECT_EQ(reply.root, "DATA");
    std::vector<std::string> order;
    // The expected order comes from kSyncSections, and that table is then pinned to a literal list
    // so a change to either one shows.
    for (const auto& section : inv::kSyncSections) order.push_back(section.name);
    EXPECT_EQ(reply.order, order);
    EXPECT_EQ(order,
              (std::vector<std::string>{"KVB_INVOICE_CANCEL", "KVB_TAXPAYER_AMOUNT", "KVB_TAXPAYER",
                                        "KVB_DUTYORGAN", "KVB_TAXPAYER_USER", "KVB_TAXPAYER_CLIENT",
                                        "KVB_INVOICE_CLIENT", "KVB_INVOICE_REGISTER"}));
    // Each row holds exactly its section's columns, in order.
    for (const auto& section : inv::kSyncSections) {
        for (const auto& row : reply.sections[section.name]) {
            std::vector<std::string> names;
            for (const auto& cell : row) names.push_back(cell.name);
            // Column names must match the section's column list exactly and in order, so a
            // missing, extra or moved column fails here.
            EXPECT_EQ(names, section.columns) << section.name;
        }
    }
    // kSyncSections[4] is KVB_TAXPAYER_USER, which has ten columns.
    EXPECT_EQ(inv::kSyncSections[4].columns.size(), 10u);
    // Only taxpayer 1001's rows appear; the rows added for 1002 (6901, 5901, 3901 and the rest)
    // are absent from every section.
    EXPECT_EQ(reply.Column("KVB_INVOICE_CANCEL", "START_NO"), (Numbers{"00000901", "00000991"}));
    EXPECT_EQ(reply.Column("KVB_INVOICE_CANCEL", "CANCEL_DATE"),
              (Numbers{"1357000900000", "1357001000000"}));
    EXPECT_EQ(reply.Column("KVB_TAXPAYER_AMOUNT", "AMOUNT_ID"), (Numbers{"7001", "7002"}));
    EXPECT_EQ(reply.Column("KVB_TAXPAYER_AMOUNT", "INVOICE_AMOUNT"), (Numbers{"100000", "300000"}));
    EXPECT_EQ(reply.Column("KVB_TAXPAYER", "TAXREGISTERNO"), Numbers{kRegNo});
    EXPECT_EQ(reply.Column("KVB_TAXPAYER", "FREEZE_STATE"), Numbers{"0"});
    EXPECT_EQ(reply.Column("KVB_DUTYORGAN", "DUTYORGAN_ID"), Numbers{"802"});  // MAINTAXBUREAU's
    EXPECT_EQ(reply.Column("KVB_TAXPAYER_USER", "TAXPAYER_USER_ID"), (Numbers{"2001", "2002"}));
    // The second user's password column equals the digest of the password used in the login test.
    EXPECT_EQ(reply.Column("KVB_TAXPAYER_USER", "PASSWORD")[1], inv::PasswordDigest("开票8888"));
    EXPECT_EQ(reply.Column("KVB_TAXPAYER_CLIENT", "ID"), (Numbers{"3001", "3002"}));
    EXPECT_EQ(reply.Column("KVB_TAXPAYER_CLIENT", "STATE"), (Numbers{"4", "4"}));
    EXPECT_EQ(reply.Column("KVB_INVOICE_CLIENT", "ID"), (Numbers{"6001", "6002", "6003"}));
    EXPECT_EQ(reply.Column("KVB_INVOICE_REGISTER", "INVOICE_REGISTER_ID"),
              (Numbers{"5001", "5002"}));
    // An empty value is an empty element.
    EXPECT_EQ(reply.Column("KVB_TAXPAYER_AMOUNT", "LAST_INVOICEDATE"), Numbers{});
    // The second user row's ninth cell is IS_ADMIN with the text "0".
    EXPECT_EQ(reply.sections["KVB_TAXPAYER_USER"][1][8], (Cell{"IS_ADMIN", "0"}));
}

TEST_F(SyncRoutesTest, DownloadSendsOnlyRowsNewerThanEachMark) {
    const std::string held =
        "&tuser=1357000000000&tclient=1357000100000&iclient=1357000500000"
        "&rclient=1357000300000&CANCEL_DATE=1357000900000";
    std::string encoded;
    // Builds the same marks as held with every value fully percent-encoded. For tuser, at is just
    // past "&tuser="; for CANCEL_DATE, the last key, find('&') gives npos and npos - at still
    // exceeds what is left, so substr takes the rest of the string.
    for (const std::string key : {"tuser", "tclient", "iclient", "rclient", "CANCEL_DATE"}) {
        const size_t at = held.find("&" + key + "=") + key.size() + 2;
        encoded += "&" + key + "=" + Encoded(held.substr(at, held.find('&', at) - at));
    }
    // Each case lists the marks sent and the ids expected in each of the five marked sections.
    struct Case {
        const char* name;
        std::string marks;
        Numbers users, terminals, ranges, rolls, cancels;
    } cases[] = {
        {"all zero",
         "&tuser=0&tclient=0&iclient=0&rclient=0&CANCEL_DATE=0",
         {"2001", "2002"},
         {"3001", "3002"},
         {"6001", "6002", "6003"},
         {"5001", "5002"},
         {"00000901", "00000991"}},
        {"marks missing or empty",
         "&tuser=&rclient=",
         {"2001", "2002"},
         {"3001", "3002"},
         {"6001", "6002", "6003"},
         {"5001", "5002"},
         {"00000901", "00000991"}},
        {"held up to some rows", held, {"2002"}, {"3002"}, {"6003"}, {}, {"00000991"}},
        {"percent-encoded", encoded, {"2002"}, {"3002"}, {"6003"}, {}, {"00000991"}},
        {"all held",
         "&tuser=1357100000000&tclient=1357200000000&iclient=1357000600000"
         "&rclient=1357000300000&CANCEL_DATE=1357001000000",
         {},
         {},
         {},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = DownloadReply(c.marks);
        EXPECT_EQ(reply.Column("KVB_TAXPAYER_USER", "TAXPAYER_USER_ID"), c.users);
        EXPECT_EQ(reply.Column("KVB_TAXPAYER_CLIENT", "ID"), c.terminals);
        EXPECT_EQ(reply.Column("KVB_INVOICE_CLIENT", "ID"), c.ranges);
        EXPECT_EQ(reply.Column("KVB_INVOICE_REGISTER", "INVOICE_REGISTER_ID"), c.rolls);
        EXPECT_EQ(reply.Column("KVB_INVOICE_CANCEL", "START_NO"), c.cancels);
        // The unmarked sections come whatever the marks say.
        EXPECT_EQ(reply.Column("KVB_TAXPAYER_AMOUNT", "AMOUNT_ID").size(), 2u);
        EXPECT_EQ(reply.Column("KVB_TAXPAYER", "TAXPAYER_ID"), Numbers{"1001"});
        EXPECT_EQ(reply.Column("KVB_DUTYORGAN", "DUTYORGAN_ID"), Numbers{"802"});
    }
    // Letters, a negative value, twenty digits (beyond the range of 64 bits) and date text are
    // each refused with 400.
    for (const char* bad : {"&tuser=abc", "&CANCEL_DATE=-1", "&rclient=99999999999999999999999",
                            "&tclient=2024-01-01"}) {
        EXPECT_EQ(Download(bad).status, 400) << bad;
    }
}

TEST_F(SyncRoutesTest, DownloadFaults) {
    // The unfaulted reply is taken before any fault is set; CutBody is expected to send exactly
    // its first half.
    const std::string whole = Download().body;
    struct Case {
        inv::Fault fault;
        // Status 0 stands for a transfer that did not complete, since such a response has no
        // status to compare.
        long status;       // 0: the transfer does not complete
        bool xml;          // the body parses
        std::string body;  // checked when not empty
    } cases[] = {
        {inv::Fault::CutBody, 200, false, whole.substr(0, whole.size() / 2)},
        {inv::Fault::DropConnection, 0, false, ""},
        {inv::Fault::Malformed, 200, false, ""},
        {inv::Fault::ServerError, 500, false, ""},
        {inv::Fault::Refuse, 200, false, "0"},
        {inv::Fault::ExpiredSession, 302, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        server.SetFault(inv::kDownloadJobKey, c.fault);
        http::Response r = Download();
        // An incomplete transfer is compared as 0, so DropConnection passes only when the client
        // saw no finished response.
        EXPECT_EQ(r.Completed() ? r.status : 0, c.status) << r.error;
        Reply unused;
        if (r.Completed()) {
            EXPECT_EQ(Parse(r.body, &unused), c.xml) << r.body;
        }
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body);
        }
    }
    // Repeat-key: every row whatever the marks, each section's first row twice.
    server.SetFault(inv::kDownloadJobKey, inv::Fault::RepeatKey);
    // With the marks that normally hold everything back, RepeatKey still sends every row: each
    // section's rows, then its first row again at the end.
    Reply repeat = DownloadReply(
        "&tuser=1357100000000&tclient=1357200000000&iclient=1357000600000"
        "&rclient=1357000300000&CANCEL_DATE=1357001000000");
    EXPECT_EQ(repeat.Column("KVB_TAXPAYER_USER", "TAXPAYER_USER_ID"),
              (Numbers{"2001", "2002", "2001"}));
    EXPECT_EQ(repeat.Column("KVB_INVOICE_CANCEL", "START_NO"),
              (Numbers{"00000901", "00000991", "00000901"}));
    EXPECT_EQ(repeat.Column("KVB_TAXPAYER", "TAXPAYER_ID"), (Numbers{"1001", "1001"}));
    // Three invoice-range rows plus the repeated first one make four.
    EXPECT_EQ(repeat.Column("KVB_INVOICE_CLIENT", "ID").size(), 4u);
}

TEST_F(SyncRoutesTest, FaultsAreKeyedByJob) {
    const std::string archive = Archive({Invoice("00000001")});
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, inv::Fault>> set;
        // Expected statuses of the download and upload jobs with the case's faults set.
        long download, upload;
    } cases[] = {
        {"upload job only", {{inv::kUploadJobKey, inv::Fault::ServerError}}, 200, 500},
        {"download job only", {{inv::kDownloadJobKey, inv::Fault::ServerError}}, 500, 200},
        {"the path: both jobs", {{inv::kOfflineInvoicePath, inv::Fault::ServerError}}, 500, 500},
        {"the job wins over the path",
         {{inv::kOfflineInvoicePath, inv::Fault::ServerError},
          {inv::kUploadJobKey, inv::Fault::None}},
         500,
         200},
        {"another route's fault", {{"/ActiveX/Default.aspx", inv::Fault::ServerError}}, 200, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared before each case so one case's settings do not reach the next.
        server.ClearFaults();
        for (const auto& [key, fault] : c.set) server.SetFault(key, fault);
        EXPECT_EQ(Download().status, c.download);
        EXPECT_EQ(Upload(archive).status, c.upload);
    }
    // The control route takes the job as an argument of its own.
    server.ClearFaults();
    // The control route takes path and job as separate query arguments; refuse set this way on the
    // upload job changes its body to "0" and leaves the download job untouched.
    ASSERT_TRUE(plain
                    .Send(http::Request::Get(server.BaseUrl() +
                                             "/__sim/fault?path=/offlineinvoice.action&job=getzip"
                                             "&mode=refuse"))
                    .Ok());
    EXPECT_EQ(Upload(archive).body, "0");
    EXPECT_EQ(Download().status, 200);
    ASSERT_TRUE(plain
                    .Send(http::Request::Get(server.BaseUrl() +
                                             "/__sim/fault?path=" + Encoded(inv::kDownloadJobKey) +
                                             "&mode=expired-session"))
                    .Ok());
    EXPECT_EQ(Download().status, 302);
}

TEST_F(SyncRoutesTest, UploadStoresEachInvoiceOnce) {
    const std::string first = Archive({Invoice("00000001", "A&B <公司>"), Invoice("00000002")});
    http::Response r = Upload(first);
    ASSERT_TRUE(r.Ok()) << r.status;
    // The upload job answers "1" when it accepts the archive.
    EXPECT_EQ(r.body, "1");
    EXPECT_EQ(HeldNumbers(), (Numbers{"00000001", "00000002"}));
    // A held row has exactly the upload columns, with the payer's markup stored unescaped and
    // empty columns kept as empty strings.
    const inv::Row held = server.Invoices()[0];
    EXPECT_EQ(held.size(), inv::kUploadColumns.size());
    EXPECT_EQ(held.at("PAYER"), "A&B <公司>");
    EXPECT_EQ(held.at("ITEM_NAME"), "餐费,住宿");
    EXPECT_EQ(held.at("INVOICE_QUERY_CODE"), "");
    // LastUpload holds the raw field bytes and the file name and content type from the multipart
    // part.
    const inv::ReceivedUpload upload = server.LastUpload();
    EXPECT_EQ(upload.bytes, first);
    EXPECT_EQ(upload.fileName, "/home/user/Fennimar/BACKUP.zip");
    EXPECT_EQ(upload.contentType, "application/x-zip-compressed");

    // Sent again (a retry after a lost reply), and with a new one: each once,
    // the first copy kept.
    EXPECT_EQ(Upload(first).body, "1");
    // This archive repeats 00000002 with a changed payer and lists 00000003 twice; it is accepted,
    // yet each number is stored once and the held 00000002 keeps its first payer.
    EXPECT_EQ(
        Upload(Archive({Invoice("00000002", "改过的"), Invoice("00000003"), Invoice("00000003")}))
            .body,
        "1");
    EXPECT_EQ(HeldNumbers(), (Numbers{"00000001", "00000002", "00000003"}));
    EXPECT_EQ(server.Invoices()[1].at("PAYER"), "深圳客户");

    // The page lists them, the session's taxpayer's only.
    http::Response page =
        plain.Send(WithSession(http::Request::Get(server.BaseUrl() + "/invoices"), session));
    ASSERT_TRUE(page.Ok());
    EXPECT_NE(page.body.find("<td>00000003</td>"), std::string::npos);
    // The invoices page escapes the payer for HTML.
    EXPECT_NE(page.body.find("A&amp;B &lt;公司&gt;"), std::string::npos);
    // Local time, as Fennimar shows it (the test runs with TZ=Asia/Shanghai).
    EXPECT_NE(page.body.find("2013-01-01 08:00:00"), std::string::npos);
    // A session bound to the other registration number sees none of taxpayer 1001's invoices on
    // its page.
    http::Response other = plain.Send(WithSession(
        http::Request::Get(server.BaseUrl() + "/invoices"), server.BindSession(kOtherRegNo)));
    EXPECT_EQ(other.body.find("00000003"), std::string::npos);
}

TEST_F(SyncRoutesTest, BadArchivesAreRefusedWhole) {
    inv::Row otherTaxpayer = Invoice("00000002");
    otherTaxpayer["TAXPAYER_ID"] = "1002";
    inv::Row otherRegNo = Invoice("00000002");
    otherRegNo["TAXREGISTERNO"] = kOtherRegNo;
    inv::Row noNumber = Invoice("");
    std::string withState = Document({Invoice("00000001")});
    // A replace of length zero inserts: an INVOICE_STATE column is put before ITEM_NAME, one
    // column more than the upload format has.
    withState.replace(withState.find("<ITEM_NAME>"), 0, "<INVOICE_STATE>1</INVOICE_STATE>");
    std::string missingSum = Document({Invoice("00000001")});
    // Invoice leaves SUM empty, so Document writes it as an empty pair <SUM></SUM>; removing that
    // whole pair drops the column.
    missingSum.replace(missingSum.find("<SUM>"), std::string("<SUM></SUM>").size(), "");
    std::string nested = Document({Invoice("00000001")});
    // Seven is the length of "<PAYER>", so the element is inserted at the start of the payer's
    // text.
    nested.replace(nested.find("<PAYER>") + 7, 0, "<B>x</B>");
    const std::string good = Document({Invoice("00000001")});
    inv::Row ascii = Invoice("00000001", "ACME");
    ascii["ITEM_NAME"] = "meal";
    // The body without its declaration, all ASCII so its bytes read the same in either encoding;
    // the GB2312 case is then refused for its declaration alone. The declaration is the same in
    // good and in this document, so good's offset fits here.
    const std::string asciiBody = Document({ascii}).substr(good.find("?>") + 2);
    const std::string name = std::string("1357003600000_") + kRegNo + ".xml";
    struct Case {
        const char* name;
        std::string archive;
        std::string field = "UpFile";
    } cases[] = {
        {"not a zip", "PK\x03\x04 not really"},
        {"empty field", ""},
        {"no entry", Zip({})},
        {"two entries",
         Zip({{name, good}, {"1357003600001_" + std::string(kRegNo) + ".xml", good}})},
        {"entry name without time", Zip({{std::string("_") + kRegNo + ".xml", good}})},
        {"entry name with a path", Zip({{std::string("../1_") + kRegNo + ".xml", good}})},
        {"another registration number in the name", Archive({Invoice("00000001")}, kOtherRegNo)},
        {"not well-formed", Zip({{name, good.substr(0, good.size() - 3)}})},
        {"a DOCTYPE", Zip({{name,
                            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>"
                            "<!DOCTYPE CLIENT [<!ENTITY x \"y\">]><CLIENT/>"}})},
        {"no declaration", Zip({{name, good.substr(good.find("?>") + 2)}})},
        {"declared GB2312",
         Zip({{name, "<?xml version=\"1.0\" encoding=\"GB2312\" ?>" + asciiBody}})},
        {"another root", Zip({{name, "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ROOT/>"}})},
        {"a column more", Zip({{name, withState}})},
        {"a column less", Zip({{name, missingSum}})},
        {"an element in a column", Zip({{name, nested}})},
        {"no invoice number", Archive({Invoice("00000001"), noNumber})},
        {"another taxpayer's invoice", Archive({Invoice("00000001"), otherTaxpayer})},
        {"another registration number's invoice", Archive({Invoice("00000001"), otherRegNo})},
        {"another field", Archive({Invoice("00000001")}), "File"},
    };
    // Every bad archive gets 200, the body "0" and a non-empty X-Sim-Refused header.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::Response r = Upload(c.archive, "-", c.field);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "0");
        EXPECT_FALSE(r.HeaderValue("X-Sim-Refused").empty());
    }
    // Nothing is stored, not even the valid first invoice in the archives with one bad row: the
    // archive is refused whole.
    EXPECT_TRUE(server.Invoices().empty());
}

TEST(UploadReader, CapsTheInflatedEntry) {
    const std::string doc = Document({Invoice("00000001")});
    const std::string archive = Archive({Invoice("00000001")});
    std::string why;
    // With the default limits the same archive is read without error, so the refusals below come
    // from the limits alone.
    ASSERT_TRUE(inv::ReadUploadArchive(archive, &why)) << why;
    inv::UploadLimits small;
    // The inflated entry is then one byte larger than allowed and is refused with a reason
    // containing "larger than".
    small.maxEntryBytes = doc.size() - 1;
    EXPECT_FALSE(inv::ReadUploadArchive(archive, &why, small));
    EXPECT_NE(why.find("larger than"), std::string::npos) << why;
    // Assigning {} resets the limits to their defaults before the next one is lowered.
    small = {};
    small.maxArchiveBytes = archive.size() - 1;
    EXPECT_FALSE(inv::ReadUploadArchive(archive, &why, small));
    // A megabyte of blanks inside one column deflates to almost nothing.
    std::string bomb = doc;
    // Inserts 1 << 20 = 1048576 blanks after "<PAYER>"; the inflated entry exceeds a 1 << 20 byte
    // cap while the archive stays below 8192 bytes.
    bomb.replace(bomb.find("<PAYER>") + 7, 0, std::string(1 << 20, ' '));
    const std::string bombArchive = Zip({{"1_440301123456789.xml", bomb}});
    ASSERT_LT(bombArchive.size(), 8192u);
    small = {};
    small.maxEntryBytes = 1 << 20;
    EXPECT_FALSE(inv::ReadUploadArchive(bombArchive, &why, small));
}

TEST_F(SyncRoutesTest, UploadFaults) {
    struct Case {
        inv::Fault fault;
        long status;  // 0: the transfer does not complete
        std::string body;
        bool stored;
    } cases[] = {
        {inv::Fault::CutBody, 200, "", true},  // "1" cut in half: nothing left
        {inv::Fault::Empty, 200, "", true},
        {inv::Fault::DropConnection, 0, "", true},
        {inv::Fault::Malformed, 200, "<!DOCTYPE html>", false},
        {inv::Fault::ServerError, 500, "Internal Server Error", false},
        {inv::Fault::Refuse, 200, "0", false},
        {inv::Fault::RefuseLineBreak, 200, "0\r\n", false},
        {inv::Fault::ExpiredSession, 302, "", false},
        {inv::Fault::RepeatKey, 200, "1", true},  // no meaning for an upload
    };
    // Each case uploads a new number (00000001, 00000002, ...), so the last held number shows
    // whether this case's upload was stored.
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        char text[9];
        // Eight digits plus the terminating null fill the nine-character buffer.
        std::snprintf(text, sizeof text, "%08d", ++number);
        server.SetFault(inv::kUploadJobKey, c.fault);
        http::Response r = Upload(Archive({Invoice(text)}));
        EXPECT_EQ(r.Completed() ? r.status : 0, c.status) << r.error;
        if (r.Completed()) {
            // The body starts so; an empty expectation is an empty body.
            EXPECT_EQ(c.body.empty() ? r.body : r.body.substr(0, c.body.size()), c.body);
        }
        const Numbers held = HeldNumbers();
        // Stored means the last held number is this case's; CutBody, Empty and DropConnection
        // still store the invoice, so a spoiled reply does not mean a lost upload.
        EXPECT_EQ(!held.empty() && held.back() == text, c.stored);
    }
}

TEST_F(SyncRoutesTest, StalledUploadIsStoredBeforeItsReplyIsHeld) {
    server.SetFault(inv::kUploadJobKey, inv::Fault::Stall);
    // The upload runs on its own thread because a stalled reply would block this thread until the
    // release.
    auto reply =
        std::async(std::launch::async, [this] { return Upload(Archive({Invoice("00000001")})); });
    // Waits (with a generous bound, not a measured time) until the invoice is held.
    bool stored = false;
    // Polls at most 2000 times, 5 ms apart, so about 10 seconds in all, until the server holds the
    // invoice.
    for (int i = 0; i < 2000 && !stored; ++i) {
        stored = !server.Invoices().empty();
        if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(stored);
    // The invoice is stored while the reply is still held back, so the future is not yet ready.
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Released before get, which would otherwise wait on the held reply.
    server.ReleaseStalled();
    http::Response r = reply.get();
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.body, "1");
    EXPECT_EQ(HeldNumbers(), Numbers{"00000001"});
}

// The invoice's 2-D code picture decodes to its query code: the one given in
// the address (an invoice issued offline) or that of a received invoice.
TEST_F(SyncRoutesTest, QrPictureDecodesToTheQueryCode) {
    inv::Row invoice = Invoice("00000007");
    invoice["INVOICE_QUERY_CODE"] = "4F2A91";
    ASSERT_EQ(Upload(Archive({invoice})).body, "1");
    test_support::TempDir dir;
    // Fetches the picture, writes it to the temporary directory and reads it back with zbarimg; a
    // non-200 status comes back as "status N" text so each case is a single comparison.
    auto decoded = [&](const std::string& query) -> std::string {
        http::Response r =
            plain.Send(http::Request::Get(server.BaseUrl() + "/invoice/qrcode?" + query));
        if (r.status != 200) return "status " + std::to_string(r.status);
        EXPECT_EQ(r.HeaderValue("Content-Type"), "image/png");
        const auto file = dir / "qr.png";
        test_support::WriteFile(file, r.body);
        std::string out;
        FILE* p = ::popen(("zbarimg --raw -q " + file.string() + " 2>/dev/null").c_str(), "r");
        char buf[256];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        if (p) ::pclose(p);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    // For a held invoice, the picture carries the query code stored with it.
    EXPECT_EQ(decoded("fpdm=144031300110&fphm=00000007"), "4F2A91");
    // A code given as cxm is used for a number the server does not hold.
    EXPECT_EQ(decoded("fpdm=144031300110&fphm=00000099&cxm=123456"), "123456");
    // Without cxm and without a held invoice, the route answers 404.
    EXPECT_EQ(decoded("fpdm=144031300110&fphm=00000099"), "status 404");
    // A cxm that decodes to markup, <script>, is refused with 400.
    EXPECT_EQ(decoded("cxm=%3Cscript%3E"), "status 400");
}

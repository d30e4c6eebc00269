// The update window's first step: the download and merge of the server's data.
//
// For five tables the step sends the newest time that the local database holds
// for the taxpayer (the download marks), POSTs an empty form to
// "<HomePage>/offlineinvoice.action?job=offliendb&tuser=..&tclient=..&iclient=..
// &rclient=..&CANCEL_DATE=.." with the page's session cookie, and merges the
// reply's eight sections into the local tables: cancelled blank ranges, limits,
// the taxpayer row, its tax office, users, client terminals, number ranges and
// invoice rolls. The whole reply is read and checked before anything is
// written, and then written in one transaction: a failed download writes
// nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/sync/SyncConnection.h"

class SqliteDb;

namespace datasync {

inline constexpr char kDownloadJobPath[] = "/offlineinvoice.action?job=offliendb";
inline constexpr char kSessionCookieName[] = "JSESSIONID";

// 1: the reply was merged to its end, or the body was empty (nothing to
// merge). 0: any failure, logged with its reason; nothing is written then. A
// registration number that is not letters and digits only, or an empty
// database path, gives 0 with nothing sent.
//
// `sessionCookie` is the value of the browser's "JSESSIONID" cookie for the
// server (empty when it has none); it goes out as "Cookie: JSESSIONID=<value>"
// and stays on `connection` for the upload. `pageText2` is accepted and not
// used. Sets Printparams::TaxRegisterNo, and Printparams::TaxpayerId from the
// merged taxpayer row.
int UpdateLocalData(SyncConnection& connection, const std::string& registrationNo,
                    const std::string& pageText2, const std::string& sessionCookie);

// ---- The pieces of the step ----------------------------------------------

// The five marks in the order of the query string; "0" where the taxpayer has
// no row (or no value) in the table.
struct DownloadMarks {
    std::string users = "0";      // tuser: KVB_TAXPAYER_USER.CREATE_DATE
    std::string terminals = "0";  // tclient: KVB_TAXPAYER_CLIENT.CREATETIME
    std::string ranges = "0";     // iclient: KVB_INVOICE_CLIENT.CREATETIME
    std::string rolls = "0";      // rclient: KVB_INVOICE_REGISTER.CREATEDATE
    std::string cancels = "0";    // CANCEL_DATE: of the cancels that came from the server
};

// The marks of the taxpayer with that registration number. The cancels' mark
// is taken over the cancels that a download brought (FROM_SERVER "1"), so that
// a local blank cancel never hides a server one not downloaded yet. Database
// errors are thrown (SqliteException).
DownloadMarks ReadDownloadMarks(SqliteDb& db, const std::string& registrationNo);

// "<base>/offlineinvoice.action?job=offliendb&tuser=..." with each mark
// percent-encoded. `base` is the server address without a trailing slash.
std::string DownloadUrl(const std::string& base, const DownloadMarks& marks);

// The reply's sections in merge order.
enum Section : size_t {
    kCancels,    // KVB_INVOICE_CANCEL
    kLimits,     // KVB_TAXPAYER_AMOUNT
    kTaxpayer,   // KVB_TAXPAYER (first ROW only)
    kOffice,     // KVB_DUTYORGAN (first ROW only)
    kUsers,      // KVB_TAXPAYER_USER
    kTerminals,  // KVB_TAXPAYER_CLIENT
    kRanges,     // KVB_INVOICE_CLIENT
    kRolls,      // KVB_INVOICE_REGISTER
    kSectionCount
};

struct SectionLayout {
    const char* name;                  // the section element and the table
    std::vector<const char*> columns;  // the row's column elements, in value order
    std::vector<bool> whole;           // per column: a whole number (64-bit)
    bool firstRowOnly;                 // only the first child named "ROW"
};
const std::array<SectionLayout, kSectionCount>& DownloadSections();

// One section read and checked: each row holds one text per column of its
// layout, in layout order (UTF-8; empty means NULL).
struct ReplySection {
    bool present = false;
    std::vector<std::vector<std::string>> rows;
};

struct DownloadReply {
    bool empty = false;  // the body was empty: nothing to merge
    std::array<ReplySection, kSectionCount> sections;
};

// Most rows taken from one section of a reply; the rows after them are left
// out, with a log line.
inline constexpr size_t kMaxSectionRows = 50000;

// Reads and checks the whole reply body. False, with the reason in `why`, when
// the body is not valid UTF-8, not a well-formed XML document, an HTML page, a
// row lacks a column element or holds elements in one, a whole-number column
// is empty or not a 64-bit whole number, the taxpayer or office section has
// no "ROW", or the taxpayer row names another registration number. Of a
// section with more than `maxRows` rows, the first `maxRows` are taken.
bool ReadDownloadReply(std::string_view body, std::string_view registrationNo, DownloadReply* reply,
                       std::string* why, size_t maxRows = kMaxSectionRows);

// Writes a checked reply in one transaction: cancels not held yet (with the
// ids after the largest CANCLE_ID, marked FROM_SERVER "1"), limits (updated by
// AMOUNT_ID, the month-to-date sum kept, or inserted with sum 0), the taxpayer
// row (by registration number) and office (by DUTYORGAN_ID), and the users,
// terminals, ranges and rolls whose server ids are not held yet (held rows
// stay as they are). A range that a new cancel ends is closed (IFUSED "1").
// Database errors are thrown (SqliteException) with nothing written.
void MergeDownloadReply(SqliteDb& db, const DownloadReply& reply,
                        const std::string& registrationNo);

// A whole number as the reply carries it: an optional sign and decimal digits
// within the 64-bit range, blanks around it allowed.
bool ParseWholeNumber(std::string_view text, int64_t* value);

}  // namespace datasync

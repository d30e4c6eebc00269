// The JSON tax service: users, tax officers and enterprises of the tax
// relation. Plain HTTP GET requests whose replies are JSON envelopes:
//
//   K1  tax/K1/?par_UserID=<user>                    the user's settings
//   K4  tax/K4/?par_UserID=<user>                    the user's tax officer
//   K5  tax/K5/?par_UserID=<user>                    the user's enterprises
//   K6  tax/K6/?par_CorpID=<corp>                    an enterprise's users
//   K7  tax/K7/?par_CorpID=<corp>&par_CorpName=<name> an enterprise's details
//
// Values are percent-encoded here (UTF-8, URLEncode): callers pass them
// plain. A reply is {"Description", "Version", "RequestCode", "ReponseBody":
// {"Result": "Success" | ..., "ErrorMsg", result members}}. A member of the
// wrong JSON type is a parse failure, never an exception.
//
// Each client keeps its own base URL, retriever and last error; one thread
// uses a client at a time (Abort may come from any thread).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/core/UrlRetriever.h"

namespace vostry {

// The service's base URL when the configuration names none: the stand-in
// tax service (sim/tax-service) on its default port.
inline constexpr char kDefaultTaxServiceUrl[] = "http://127.0.0.1:18082/";

// One user (also a tax officer, or a user of an enterprise).
struct SUserInfo {
    int UserType = 0;           // K1 "result_UserType"
    std::string UserId;         // K1 the requested id; K4 "result_TaxOffice"; K6 "result_UserID"
    std::string Name;           // K1 "result_UserName"; K4 "result_TaxName"; K6 "result_Name"
    std::string Email;          // K1 "result_UserEmail"
    std::string Spare;          // not filled by any request
    std::string OrgId;          // K1 "result_OrgID" as decimal text
    std::string OrgName;        // K1 "result_OrgName"
    std::string DeptName;       // K1 "result_DeptName"
    std::string TaxBureauName;  // K1 "result_TaxbureauName"
    int OrgTaxFlag = 0;         // K1 "result_OrgTaxOrNot"; K4 sets 1
    std::string FullEmail;      // K1, K4, K6 "result_fullEmail"
};

// One enterprise: seven texts, indexed by the constants below.
struct SCorpInfo {
    enum Index {
        kCorpId = 0,     // K5 "result_CorpId" as decimal text; K7 the requested id
        kTaxNumber = 1,  // K5 "result_IdNo"; K7 "result_taxnumber"
        kFullName = 2,   // K7 "result_long_name"
        kShortName = 3,  // K5 "result_Name"; K7 "result_shor_name"
        kEmail = 4,      // K7 "result_email"
        kPhone = 5,      // K7 "result_phone"
        kFax = 6,        // not filled by any request
        kCount = 7
    };
    std::array<std::string, kCount> Texts;

    std::string& operator[](int i) { return Texts.at(i); }
    const std::string& operator[](int i) const { return Texts.at(i); }
};

class CTaxServiceClient {
public:
    // Replaces the transfer (tests, fuzzing, measurements): returns the
    // reply text for a URL, or none for a failed transfer.
    using Fetcher = std::function<std::optional<std::string>(const std::string& url)>;

    // `serviceUrl`: the configured base URL; empty selects
    // kDefaultTaxServiceUrl. A "/" is appended when it does not end in one.
    explicit CTaxServiceClient(const std::string& serviceUrl);

    const std::string& GetBaseUrl() const { return baseUrl_; }
    const std::string& GetLastError() const { return lastError_; }

    // K1: fills the K1 fields of `info` (UserId = userId). 1 / 0.
    int GetUserSettings(const std::string& userId, SUserInfo& info);
    // K4: the user's tax officer into `info` (OrgTaxFlag = 1). 1 / 0.
    int GetTaxOffice(const std::string& userId, SUserInfo& info);
    // Most items taken from a reply's list (K5, K6): the items after them are
    // left out, with a log line.
    static constexpr size_t kMaxListItems = 20000;

    // K5: appends the user's enterprises to `corps` (not emptied first); on
    // failure nothing is appended. 1 / 0.
    int GetCorpList(const std::string& userId, std::vector<SCorpInfo>& corps);
    // K6: appends the enterprise's users to `users`, as K5 does. 1 / 0.
    int GetCorpUsers(const std::string& corpId, std::vector<SUserInfo>& users);
    // K7: the first enterprise of the reply into `corp` (kCorpId = corpId);
    // an empty list fails. 1 / 0.
    int GetCorpDetails(SCorpInfo& corp, const std::string& corpId, const std::string& corpName);

    // The transfer's waits (CUrlRetriever::SetTimeouts).
    void SetTimeouts(long connectMs, long readMs,
                     long deadlineMs = CUrlRetriever::kDefaultDeadlineMs) {
        retriever_.SetTimeouts(connectMs, readMs, deadlineMs);
    }
    // Ends a request under way at once (it fails); callable from any thread.
    void Abort() { retriever_.Abort(); }
    // Ends the request under way and makes every later one fail at once,
    // also when the stop comes before a request began; any thread.
    void Stop() { retriever_.Stop(); }
    void SetFetcher(Fetcher fetcher) { fetcher_ = std::move(fetcher); }
    void SetMaxListItems(size_t items) { maxListItems_ = items; }
    CUrlRetriever& Retriever() { return retriever_; }

private:
    struct Body;
    // Fetches `path` (as it is when it starts with "http", else under the
    // base URL), parses the envelope; true with the body in `body`.
    bool Request(const std::string& path, Body& body);
    bool Fail(std::string message);

    std::string baseUrl_;
    std::string lastError_;
    CUrlRetriever retriever_;
    Fetcher fetcher_;
    size_t maxListItems_ = kMaxListItems;
};

}  // namespace vostry

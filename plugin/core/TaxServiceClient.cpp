/*
 * Fetches each tax-service request through Request, which takes the reply text from a set fetcher
 * or else from the retriever, cuts it at the first NUL, parses the JSON envelope and hands back
 * the "ReponseBody" object only when its "Result" is "Success". Each Get method then reads members
 * through the typed readers into a copy of its output, and writes that output back only when every
 * member read, so a failure leaves the caller's data as it was. Failures land in lastError_,
 * through Fail or straight from a reader, and each Get method returns 1 or 0.
 */
#include "plugin/core/TaxServiceClient.h"

#include <json/json.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "platform/log/log.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

// Defined here, so the header's forward declaration of Body needs no jsoncpp include.
struct CTaxServiceClient::Body {
    Json::Value value;
};

namespace {

// Prefix of every parse failure; its CRLF puts the detail on a line of its own.
constexpr char kParseFailed[] = "Failed to parse:\r\n";
constexpr char kListFailed[] = "Failed to get list";

// Member readers: an absent or null member reads as empty text or 0; any
// other type than the one expected fails with `error` set.
bool ReadText(const Json::Value& object, const char* name, std::string& out, std::string& error) {
    const Json::Value& v = object[name];
    // Absent and null are told apart by nothing: both read as empty text.
    if (v.isNull()) {
        out.clear();
        return true;
    }
    if (!v.isString()) {
        error = std::string(kParseFailed) + "\"" + name + "\" is not a string";
        return false;
    }
    out = v.asString();
    return true;
}

bool ReadInt(const Json::Value& object, const char* name, int& out, std::string& error) {
    const Json::Value& v = object[name];
    if (v.isNull()) {
        out = 0;
        return true;
    }
    // A number outside int range, such as 3000000000, is not isInt and fails, so it is never cut
    // down silently.
    if (!v.isInt()) {
        error = std::string(kParseFailed) + "\"" + name + "\" is not an integer";
        return false;
    }
    out = v.asInt();
    return true;
}

bool ReadIntText(const Json::Value& object, const char* name, std::string& out,
                 std::string& error) {
    int n = 0;
    if (!ReadInt(object, name, n, error)) return false;
    // An absent or null member becomes the text of 0, not empty text.
    out = IntToStr(n);
    return true;
}

// The body's "result_Items" when it is an array of objects.
const Json::Value* Items(const Json::Value& body, std::string& error) {
    const Json::Value& items = body["result_Items"];
    if (!items.isArray()) {
        error = kListFailed;
        return nullptr;
    }
    // Every element is checked, also those past the cut that Taken applies later, so one bad
    // element anywhere fails the whole list.
    for (Json::ArrayIndex i = 0; i < items.size(); ++i) {
        if (!items[i].isObject()) {
            error = std::string(kParseFailed) + "list element " + std::to_string(i) +
                    " is not an object";
            return nullptr;
        }
    }
    return &items;
}

// How many items of a checked list are taken: at most `max`, the cut logged.
size_t Taken(const Json::Value& items, size_t max, const char* request) {
    const size_t size = items.size();
    // With the default limit, a reply of 25000 items gives 20000 taken and one warning; 20000 or
    // fewer are taken whole without a log line.
    if (size <= max) return size;
    platform::log::Warning("CTaxServiceClient",
                           std::string(request) + ": the reply lists " + std::to_string(size) +
                               " items; only the first " + std::to_string(max) + " are taken");
    return max;
}

bool ReadListUser(const Json::Value& item, SUserInfo& user, std::string& error) {
    return ReadText(item, "result_UserID", user.UserId, error) &&
           ReadText(item, "result_Name", user.Name, error) &&
           ReadText(item, "result_fullEmail", user.FullEmail, error);
}

bool ReadListCorp(const Json::Value& item, SCorpInfo& corp, std::string& error) {
    // All three reads write into `corp` through the enum indices; a failed read stops the chain at
    // once, with `error` already set.
    return ReadIntText(item, "result_CorpId", corp[SCorpInfo::kCorpId], error) &&
           ReadText(item, "result_IdNo", corp[SCorpInfo::kTaxNumber], error) &&
           ReadText(item, "result_Name", corp[SCorpInfo::kShortName], error);
}

std::unique_ptr<Json::CharReader> NewReader() {
    Json::CharReaderBuilder builder;
    // The reply may carry comments without failing the parse.
    builder["allowComments"] = true;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

CTaxServiceClient::CTaxServiceClient(const std::string& serviceUrl)
    : baseUrl_(serviceUrl.empty() ? std::string(kDefaultTaxServiceUrl) : serviceUrl) {
    // back() is always valid here, since an empty `serviceUrl` was replaced by the default above.
    if (baseUrl_.back() != '/') baseUrl_ += '/';
}

bool CTaxServiceClient::Fail(std::string message) {
    lastError_ = std::move(message);
    return false;
}

bool CTaxServiceClient::Request(const std::string& path, Body& body) {
    // A path that starts with "http" is taken as a full URL; any other is appended to the base
    // URL, which ends in "/".
    const std::string url = path.compare(0, 4, "http") == 0 ? path : baseUrl_ + path;
    // A set fetcher takes the place of the retriever for every request.
    const std::optional<std::string> text = fetcher_ ? fetcher_(url) : retriever_.Fetch(url);
    // A NUL ends the reply (the retriever cuts there; so does a fetcher's text).
    const std::string_view reply =
        text ? std::string_view(text->data(), std::min(text->size(), text->find('\0')))
             : std::string_view();
    // A failed transfer, an empty reply and a reply whose first byte is NUL all fail here, before
    // any parsing.
    if (reply.empty()) return Fail("Url parse error:\r\n:" + url);
    try {
        Json::Value root;
        std::string errors;
        if (!NewReader()->parse(reply.data(), reply.data() + reply.size(), &root, &errors)) {
            return Fail(kParseFailed + errors);
        }
        if (!root.isObject()) return Fail(std::string(kParseFailed) + "the reply is not an object");
        // "Description", "Version" and "RequestCode" are not used.
        Json::Value& content = root["ReponseBody"];
        // Each check below fails with its own message, so a caller can tell a missing body from a
        // refused request.
        if (content.isNull()) return Fail("Failed to parse : body is null");
        if (!content.isObject()) return Fail("Failed to parse : body is not an object");
        const Json::Value& result = content["Result"];
        if (result.isString() && result.asString() == "Success") {
            // Swapping hands the body over without copying it; `root` is dropped when the block
            // ends.
            body.value.swap(content);
            return true;
        }
        std::string message;
        // An "ErrorMsg" of the wrong type leaves the reader's own message in lastError_ instead of
        // the refusal.
        if (!ReadText(content, "ErrorMsg", message, lastError_)) return false;
        // A refusal without a message still names the Result it got, or "none" when Result is not
        // a string.
        if (message.empty()) {
            message = "The tax service refused the request (Result: " +
                      (result.isString() ? result.asString() : std::string("none")) + ")";
        }
        return Fail(std::move(message));
    } catch (const std::exception& e) {
        // jsoncpp throws past its nesting limit.
        return Fail(kParseFailed + std::string(e.what()));
    }
}

int CTaxServiceClient::GetUserSettings(const std::string& userId, SUserInfo& info) {
    Body body;
    // userId is percent-encoded here, so callers pass it plain.
    if (!Request("tax/K1/?par_UserID=" + URLEncode(userId), body)) return 0;
    const Json::Value& b = body.value;
    // Working on a copy keeps the fields K1 does not read (Spare) as the caller had them and
    // leaves `info` untouched when any read fails.
    SUserInfo read = info;
    read.UserId = userId;
    if (!ReadInt(b, "result_UserType", read.UserType, lastError_) ||
        !ReadText(b, "result_UserName", read.Name, lastError_) ||
        !ReadText(b, "result_UserEmail", read.Email, lastError_) ||
        !ReadIntText(b, "result_OrgID", read.OrgId, lastError_) ||
        !ReadText(b, "result_OrgName", read.OrgName, lastError_) ||
        !ReadText(b, "result_DeptName", read.DeptName, lastError_) ||
        !ReadText(b, "result_TaxbureauName", read.TaxBureauName, lastError_) ||
        !ReadInt(b, "result_OrgTaxOrNot", read.OrgTaxFlag, lastError_) ||
        !ReadText(b, "result_fullEmail", read.FullEmail, lastError_)) {
        return 0;
    }
    info = std::move(read);
    return 1;
}

int CTaxServiceClient::GetTaxOffice(const std::string& userId, SUserInfo& info) {
    Body body;
    if (!Request("tax/K4/?par_UserID=" + URLEncode(userId), body)) return 0;
    const Json::Value& b = body.value;
    SUserInfo read = info;
    // K4 writes the tax office's id into UserId, replacing the id the caller had there.
    if (!ReadText(b, "result_TaxOffice", read.UserId, lastError_) ||
        !ReadText(b, "result_TaxName", read.Name, lastError_) ||
        !ReadText(b, "result_fullEmail", read.FullEmail, lastError_)) {
        return 0;
    }
    // Set after the reads, so a K4 result always carries the flag whatever `info` held before.
    read.OrgTaxFlag = 1;
    info = std::move(read);
    return 1;
}

int CTaxServiceClient::GetCorpList(const std::string& userId, std::vector<SCorpInfo>& corps) {
    Body body;
    if (!Request("tax/K5/?par_UserID=" + URLEncode(userId), body)) return 0;
    const Json::Value* items = Items(body.value, lastError_);
    if (!items) return 0;
    // Default-constructed entries, one for each item taken; the texts that K5 does not read
    // (kFullName, kEmail, kPhone, kFax) stay empty.
    std::vector<SCorpInfo> read(Taken(*items, maxListItems_, "K5"));
    for (Json::ArrayIndex i = 0; i < read.size(); ++i) {
        if (!ReadListCorp((*items)[i], read[i], lastError_)) return 0;
    }
    // Items are moved in only after all of them parsed, so a failure part way through appends
    // nothing.
    corps.insert(corps.end(), std::make_move_iterator(read.begin()),
                 std::make_move_iterator(read.end()));
    return 1;
}

int CTaxServiceClient::GetCorpUsers(const std::string& corpId, std::vector<SUserInfo>& users) {
    Body body;
    if (!Request("tax/K6/?par_CorpID=" + URLEncode(corpId), body)) return 0;
    const Json::Value* items = Items(body.value, lastError_);
    if (!items) return 0;
    std::vector<SUserInfo> read(Taken(*items, maxListItems_, "K6"));
    for (Json::ArrayIndex i = 0; i < read.size(); ++i) {
        if (!ReadListUser((*items)[i], read[i], lastError_)) return 0;
    }
    users.insert(users.end(), std::make_move_iterator(read.begin()),
                 std::make_move_iterator(read.end()));
    return 1;
}

int CTaxServiceClient::GetCorpDetails(SCorpInfo& corp, const std::string& corpId,
                                      const std::string& corpName) {
    Body body;
    if (!Request("tax/K7/?par_CorpID=" + URLEncode(corpId) + "&par_CorpName=" + URLEncode(corpName),
                 body)) {
        return 0;
    }
    const Json::Value* items = Items(body.value, lastError_);
    if (!items) return 0;
    // An empty list is a failure here: Fail returns false, which the int return turns into 0.
    if (items->empty()) return Fail(kListFailed);
    const Json::Value& item = (*items)[0];
    SCorpInfo read = corp;
    // kCorpId is the requested id, not a reply member; only the first item of the list is read.
    read[SCorpInfo::kCorpId] = corpId;
    if (!ReadText(item, "result_shor_name", read[SCorpInfo::kShortName], lastError_) ||
        !ReadText(item, "result_long_name", read[SCorpInfo::kFullName], lastError_) ||
        !ReadText(item, "result_email", read[SCorpInfo::kEmail], lastError_) ||
        !ReadText(item, "result_phone", read[SCorpInfo::kPhone], lastError_) ||
        !ReadText(item, "result_taxnumber", read[SCorpInfo::kTaxNumber], lastError_)) {
        return 0;
    }
    corp = std::move(read);
    return 1;
}

}  // namespace vostry

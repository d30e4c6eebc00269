#include "sim/tax-service/tax_service.h"

#include <httplib.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/text/text.h"
#include "sim/common/faulty_replies.h"
#include "sim/common/loopback.h"

namespace sim::tax {

namespace {

// The request kinds that get a /tax/ route and the only names /__sim/fault accepts.
const char* const kRequests[] = {"K1", "K4", "K5", "K6", "K7"};

// One sample user; FindUser matches it by id or by fullEmail, and Mailboxes lists it only when
// fullEmail and mailPassword are both set.
struct User {
    std::string id;
    int type = 0;
    std::string name, email, fullEmail, mailPassword;
    int orgId = 0;
    std::string orgName, deptName, taxbureauName;
    int orgTaxOrNot = 0;
};

// users holds member user ids and officer the officer's user id, both compared with User::id by
// K4, K5 and K6.
struct Corp {
    int id = 0;
    std::string taxNumber, longName, shortName, email, phone, officer;
    std::vector<std::string> users;
};

// A field that is not a string reads as empty, so a malformed sample entry loads with blanks
// instead of failing.
std::string Text(const Json::Value& object, const char* name) {
    const Json::Value& v = object[name];
    return v.isString() ? v.asString() : std::string();
}

// A field that is not an int reads as 0; a corp without an id then answers to par_CorpID "0".
int Int(const Json::Value& object, const char* name) {
    const Json::Value& v = object[name];
    return v.isInt() ? v.asInt() : 0;
}

std::string ToJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// Applied to the request values that the help search and map pages echo back.
std::string HtmlEscape(const std::string& text) { return platform::text::EscapeXmlAttribute(text); }

// title and body go in unescaped; callers escape whatever comes from the request.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body><h1>" + title + "</h1>\n" + body + "</body></html>\n";
}

// The envelope of every tax reply; the body key is written "ReponseBody" exactly as here.
Json::Value Envelope(const std::string& request, const Json::Value& body) {
    Json::Value root(Json::objectValue);
    root["Description"] = "Stand-in tax service";
    root["Version"] = "1.0";
    root["RequestCode"] = request;
    root["ReponseBody"] = body;
    return root;
}

Json::Value Success() {
    Json::Value body(Json::objectValue);
    body["Result"] = "Success";
    body["ErrorMsg"] = "";
    return body;
}

// Same shape as Success with Result "Failed"; Answer returns it in place of the data when a user
// or corp is unknown.
Json::Value Failure(const std::string& message) {
    Json::Value body(Json::objectValue);
    body["Result"] = "Failed";
    body["ErrorMsg"] = message;
    return body;
}

}  // namespace

// Maps the hook names of /__sim/fault; on an unknown name *fault is left untouched and the result
// is false.
bool ParseFault(const std::string& name, Fault* fault) {
    static const std::map<std::string, Fault> kNames = {{"none", Fault::None},
                                                        {"fail", Fault::Fail},
                                                        {"error", Fault::ErrorEnvelope},
                                                        {"badjson", Fault::BadJson},
                                                        {"noarray", Fault::ItemsNotArray},
                                                        {"nul", Fault::NulByte},
                                                        {"slow", Fault::Slow},
                                                        {"oversize", Fault::Oversize},
                                                        {"drip", Fault::Drip}};
    auto it = kNames.find(name);
    if (it == kNames.end()) return false;
    *fault = it->second;
    return true;
}

// Route handlers reach this through a raw pointer, which holds because Stop joins the server
// thread before Impl goes away.
struct Server::Impl {
    std::vector<User> users;
    std::vector<Corp> corps;
    httplib::Server http;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable slowWake;
    struct Hook {
        Fault fault = Fault::None;
        int times = 0;  // -1: until cleared
    };
    std::map<std::string, Hook> hooks;
    std::map<std::string, int> hits;
    int slowMs = 5000;
    // WaitSlow remembers the value on entry and ends once it changes, so each bump releases only
    // the waiters present then.
    long slowGeneration = 0;            // moves on ReleaseSlow and Stop
    std::atomic<bool> stopping{false};  // ends dripping replies

    // A user by id, or by full mail address: the messenger's login is the
    // mailbox when the mail server knows users by address.
    const User* FindUser(const std::string& id) const {
        // Linear scan, first match wins; the empty check keeps an empty par_UserID from matching
        // users that have no address.
        for (const auto& u : users) {
            if (u.id == id || (!u.fullEmail.empty() && u.fullEmail == id)) return &u;
        }
        return nullptr;
    }
    const Corp* FindCorp(const std::string& id) const {
        for (const auto& c : corps) {
            // Compares the decimal form, so "07" or " 7" does not find corp 7.
            if (std::to_string(c.id) == id) return &c;
        }
        return nullptr;
    }

    // Counts the request and takes its fault (used up when counted).
    Fault Take(const std::string& request) {
        // Counting and consuming under one lock gives concurrent requests of one kind distinct
        // turns of the hook.
        std::lock_guard<std::mutex> lock(mutex);
        ++hits[request];
        Hook& hook = hooks[request];
        const Fault fault = hook.fault;
        // SetFault("K1", Fail, 2): the first call returns Fail with times 1, the second Fail and
        // clears it, the third None; times -1 never counts down.
        if (hook.times > 0 && --hook.times == 0) hook.fault = Fault::None;
        return fault;
    }

    void WaitSlow() {
        std::unique_lock<std::mutex> lock(mutex);
        const long generation = slowGeneration;
        // Returns after slowMs or as soon as the generation moves; the predicate makes a spurious
        // wake wait again.
        slowWake.wait_for(lock, std::chrono::milliseconds(slowMs),
                          [&] { return slowGeneration != generation; });
    }

    // Reads only users and corps, fixed after the constructor, so no lock; missing query
    // parameters arrive as empty strings.
    Json::Value Answer(const std::string& request, const httplib::Request& q) const {
        const std::string userId = q.get_param_value("par_UserID");
        const std::string corpId = q.get_param_value("par_CorpID");
        Json::Value body = Success();
        if (request == "K1") {
            const User* u = FindUser(userId);
            if (!u) return Failure("用户不存在：" + userId);
            body["result_UserType"] = u->type;
            body["result_UserName"] = u->name;
            body["result_UserEmail"] = u->email;
            body["result_OrgID"] = u->orgId;
            body["result_OrgName"] = u->orgName;
            body["result_DeptName"] = u->deptName;
            body["result_TaxbureauName"] = u->taxbureauName;
            body["result_OrgTaxOrNot"] = u->orgTaxOrNot;
            body["result_fullEmail"] = u->fullEmail;
        } else if (request == "K4") {
            const User* user = FindUser(userId);
            if (!user) return Failure("用户不存在：" + userId);
            // Corps list their users by id; the asker may have named a mailbox.
            const User* officer = nullptr;
            for (const auto& c : corps) {
                for (const auto& member : c.users) {
                    // The last corp listing the user decides the officer, so a later unresolvable
                    // officer id leaves officer null.
                    if (member == user->id) officer = FindUser(c.officer);
                }
            }
            if (!officer) return Failure("未找到税管员");
            body["result_TaxOffice"] = officer->id;
            body["result_TaxName"] = officer->name;
            body["result_fullEmail"] = officer->fullEmail;
        } else if (request == "K5") {
            const User* user = FindUser(userId);
            if (!user) return Failure("用户不存在：" + userId);
            Json::Value items(Json::arrayValue);
            for (const auto& c : corps) {
                // A corp is listed for its officer or any member, giving an officer its
                // enterprises and an enterprise user its own.
                bool listed = c.officer == user->id;
                for (const auto& member : c.users) listed = listed || member == user->id;
                if (!listed) continue;
                Json::Value item(Json::objectValue);
                item["result_CorpId"] = c.id;
                item["result_IdNo"] = c.taxNumber;
                item["result_Name"] = c.shortName;
                items.append(item);
            }
            body["result_Items"] = items;
        } else if (request == "K6") {
            const Corp* c = FindCorp(corpId);
            if (!c) return Failure("企业不存在：" + corpId);
            Json::Value items(Json::arrayValue);
            for (const auto& member : c->users) {
                const User* u = FindUser(member);
                // Member ids with no matching user are skipped rather than failing the request.
                if (!u) continue;
                Json::Value item(Json::objectValue);
                item["result_UserID"] = u->id;
                item["result_Name"] = u->name;
                item["result_fullEmail"] = u->fullEmail;
                items.append(item);
            }
            body["result_Items"] = items;
        } else {  // K7
            const std::string name = q.get_param_value("par_CorpName");
            Json::Value items(Json::arrayValue);
            for (const auto& c : corps) {
                // A non-empty par_CorpID decides alone and the name is ignored; with neither given
                // nothing matches and the list is empty, not a failure.
                const bool match =
                    corpId.empty() ? !name.empty() && (c.longName == name || c.shortName == name)
                                   : std::to_string(c.id) == corpId;
                if (!match) continue;
                Json::Value item(Json::objectValue);
                item["result_taxnumber"] = c.taxNumber;
                item["result_long_name"] = c.longName;
                item["result_shor_name"] = c.shortName;
                item["result_email"] = c.email;
                item["result_phone"] = c.phone;
                items.append(item);
            }
            body["result_Items"] = items;
        }
        return body;
    }

    void ServeRequest(const std::string& request, const httplib::Request& q, httplib::Response& r) {
        // Take runs first, so the hit is counted even when the reply is a fault; Fail and
        // ErrorEnvelope never call Answer.
        const Fault fault = Take(request);
        const std::string json = "application/json; charset=utf-8";
        switch (fault) {
            case Fault::Fail:
                r.status = 500;
                r.set_content("", "text/plain");
                return;
            case Fault::ErrorEnvelope:
                r.set_content(ToJson(Envelope(request, Failure(kSimErrorMessage))), json);
                return;
            case Fault::BadJson: {
                const std::string whole = ToJson(Envelope(request, Answer(request, q)));
                // Half the bytes of the full reply: a 200-byte envelope goes out as its first 100,
                // leaving the JSON unclosed.
                r.set_content(whole.substr(0, whole.size() / 2), json);
                return;
            }
            case Fault::ItemsNotArray: {
                Json::Value body = Answer(request, q);
                body["result_Items"] = "none";
                r.set_content(ToJson(Envelope(request, body)), json);
                return;
            }
            case Fault::NulByte: {
                std::string reply = ToJson(Envelope(request, Answer(request, q)));
                // A reader that stops at the NUL sees the real reply; one that reads the whole
                // body meets the second, failing envelope.
                reply += '\0';
                reply += ToJson(Envelope(request, Failure("after the NUL byte")));
                r.set_content(reply, json);
                return;
            }
            case Fault::Oversize:
                sim::SetOversizeContent(q, r, ToJson(Envelope(request, Answer(request, q))), json);
                return;
            case Fault::Drip:
                sim::SetDripContent(r, ToJson(Envelope(request, Answer(request, q))), json,
                                    stopping);
                return;
            case Fault::Slow:
                // Blocks this HTTP worker, then falls through to the normal reply.
                WaitSlow();
                break;
            case Fault::None:
                break;
        }
        r.set_content(ToJson(Envelope(request, Answer(request, q))), json);
    }
};

Server::Server(const std::filesystem::path& data) : impl_(std::make_shared<Impl>()) {
    std::ifstream in(data, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    Json::Value root;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string s = text.str();
    // A file that does not open leaves `in` failed, so it is refused with an empty parser message.
    if (!in || !reader->parse(s.data(), s.data() + s.size(), &root, &errors) || !root.isObject()) {
        throw std::runtime_error("cannot read the sample data " + data.string() + ": " + errors);
    }
    // A missing "users" key reads as null, which iterates nothing, so the server starts with no
    // users.
    for (const auto& u : root["users"]) {
        User user;
        user.id = Text(u, "id");
        user.type = Int(u, "type");
        user.name = Text(u, "name");
        user.email = Text(u, "email");
        user.fullEmail = Text(u, "fullEmail");
        user.mailPassword = Text(u, "mailPassword");
        user.orgId = Int(u, "orgId");
        user.orgName = Text(u, "orgName");
        user.deptName = Text(u, "deptName");
        user.taxbureauName = Text(u, "taxbureauName");
        user.orgTaxOrNot = Int(u, "orgTaxOrNot");
        impl_->users.push_back(user);
    }
    for (const auto& c : root["corps"]) {
        Corp corp;
        corp.id = Int(c, "id");
        corp.taxNumber = Text(c, "taxNumber");
        corp.longName = Text(c, "longName");
        corp.shortName = Text(c, "shortName");
        corp.email = Text(c, "email");
        corp.phone = Text(c, "phone");
        corp.officer = Text(c, "officer");
        for (const auto& member : c["users"]) {
            if (member.isString()) corp.users.push_back(member.asString());
        }
        impl_->corps.push_back(corp);
    }

    Impl* impl = impl_.get();
    auto& http = impl_->http;
    for (const char* request : kRequests) {
        const std::string name = request;
        // httplib matches the whole path, so "(.*)" admits any folder prefix and "/?" an optional
        // trailing slash; the query string is not part of it.
        http.Get("(.*)/tax/" + name + "/?",
                 [impl, name](const httplib::Request& q, httplib::Response& r) {
                     impl->ServeRequest(name, q, r);
                 });
    }
    http.Get("/help/home.html", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(Page("帮助中心（模拟）", "<p>欢迎使用帮助中心。</p>\n"),
                      "text/html; charset=utf-8");
    });
    http.Get("/help/search.jsp", [](const httplib::Request& q, httplib::Response& r) {
        const std::string word = q.get_param_value("word");
        r.set_content(Page("帮助搜索（模拟）", "<p id=\"keyword\">搜索：" + HtmlEscape(word) +
                                                   "</p>\n<p>没有找到相关的帮助。</p>\n"),
                      "text/html; charset=utf-8");
    });
    http.Get("/fgk/?", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(Page("税收法规库（模拟）", "<p>法规检索暂不可用。</p>\n"),
                      "text/html; charset=utf-8");
    });
    http.Get("/taxdemo/map/auth.jsp", [](const httplib::Request& q, httplib::Response& r) {
        r.set_content(
            Page("办税地图（模拟）",
                 "<p id=\"user\">用户：" + HtmlEscape(q.get_param_value("user")) + "</p>\n"),
            "text/html; charset=utf-8");
    });
    // Captures the Server to reach SetFault and SetSlowDelay, so HTTP and direct calls share one
    // hook state.
    http.Get("/__sim/fault", [this](const httplib::Request& q, httplib::Response& r) {
        Fault fault;
        const std::string request = q.get_param_value("request");
        bool known = false;
        for (const char* name : kRequests) known = known || request == name;
        if (!known || !ParseFault(q.get_param_value("fault"), &fault)) {
            r.status = 400;
            r.set_content("unknown request or fault\n", "text/plain");
            return;
        }
        // Without times the fault lasts until cleared; a times that does not parse gives 0, which
        // SetFault turns into clearing.
        int times = -1;
        if (q.has_param("times")) times = std::atoi(q.get_param_value("times").c_str());
        // The delay is global, not per request kind, and is set before the fault so the next slow
        // reply uses it.
        if (q.has_param("ms")) SetSlowDelay(std::atoi(q.get_param_value("ms").c_str()));
        SetFault(request, fault, times);
        r.set_content("ok\n", "text/plain");
    });
    http.Get("/__sim/hits", [this](const httplib::Request& q, httplib::Response& r) {
        // An unknown or missing request name answers "0".
        r.set_content(std::to_string(Hits(q.get_param_value("request"))), "text/plain");
    });
}

Server::~Server() { Stop(); }

int Server::Start(int port) {
    // Cleared so drip replies of this run go on until the next Stop.
    impl_->stopping = false;
    impl_->port = sim::ServeOnLoopback(impl_->http, port, impl_->thread);
    return impl_->port;
}

void Server::Stop() {
    impl_->stopping = true;
    // Wakes slow handlers before stopping HTTP so the join does not wait out slowMs.
    ReleaseSlow();
    // Without a running thread, as after a second Stop or one before Start, only the waiters are
    // woken.
    if (impl_->thread.joinable()) {
        impl_->http.stop();
        impl_->thread.join();
    }
}

std::string Server::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/";
}

void Server::SetFault(const std::string& request, Fault fault, int times) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto& hook = impl_->hooks[request];
    // times 0 clears the hook and Fault::None forces times 0: SetFault("K5", Slow, 0) stores None
    // with times 0.
    hook.fault = times == 0 ? Fault::None : fault;
    hook.times = fault == Fault::None ? 0 : times;
}

void Server::SetSlowDelay(int ms) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // A negative delay becomes 0, so slow replies go at once.
    impl_->slowMs = ms < 0 ? 0 : ms;
}

void Server::ReleaseSlow() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The bump happens under the lock so a waiter cannot miss it between reading the
        // generation and waiting; notify follows the release.
        ++impl_->slowGeneration;
    }
    impl_->slowWake.notify_all();
}

int Server::Hits(const std::string& request) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->hits.find(request);
    return it == impl_->hits.end() ? 0 : it->second;
}

std::vector<Mailbox> Server::Mailboxes() const {
    std::vector<Mailbox> out;
    for (const auto& u : impl_->users) {
        // A user without an address or a password is left out of the mailbox list.
        if (!u.fullEmail.empty() && !u.mailPassword.empty()) {
            out.push_back({u.fullEmail, u.mailPassword});
        }
    }
    return out;
}

}  // namespace sim::tax

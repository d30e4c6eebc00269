// Stand-in for the JSON tax service, for tests and the demo.
//
// Listens on 127.0.0.1 only and answers the requests of the messenger
// plug-in's tax-service client from sample data (data/sample.json: a tax
// officer and two enterprises whose users are mailboxes of sim/mail-server):
//
//   /tax/K1/?par_UserID=<user>      the user's settings
//   /tax/K4/?par_UserID=<user>      the tax officer of the user's enterprise
//   /tax/K5/?par_UserID=<user>      the officer's enterprises, or the user's own
//   /tax/K6/?par_CorpID=<id>        the users of an enterprise
//   /tax/K7/?par_CorpID=<id>&par_CorpName=<name>
//                                   an enterprise by id, or (no id) by its full or
//                                   short name; an empty list when none matches
//
// (any path prefix before "/tax/" is accepted, so a base URL may have a
// folder). Unknown users and enterprises get the error envelope. Plain pages:
// /help/home.html, /help/search.jsp?word=<keyword>, the law database /fgk/
// and the map page /taxdemo/map/auth.jsp?user=..&pass=.. (it never shows the
// password).
//
// Test hooks per request (K1, K4, K5, K6, K7), each for the next `times`
// requests (-1: until cleared): Fail (HTTP 500, empty body), ErrorEnvelope
// (Result "Failed", ErrorMsg kSimErrorMessage), BadJson (a cut-off reply),
// ItemsNotArray ("result_Items" a string), NulByte (the real reply, then a NUL
// and a second, different reply), Slow (the real reply after a delay that
// Stop or ReleaseSlow ends), Oversize (the real reply followed by 64 MiB of
// blanks, or 2 GiB gzip-encoded when the request accepts gzip) and Drip (the
// real reply one byte every 10 ms). Also over HTTP:
//   /__sim/fault?request=K1&fault=none|fail|error|badjson|noarray|nul|slow|oversize|drip
//     [&times=N][&ms=M]
//   /__sim/hits?request=K1          (the number of requests, as text)
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sim::tax {

inline constexpr int kDefaultPort = 18082;
inline constexpr char kSimErrorMessage[] = "模拟的服务错误";

enum class Fault {
    None,
    Fail,
    ErrorEnvelope,
    BadJson,
    ItemsNotArray,
    NulByte,
    Slow,
    Oversize,
    Drip
};

// A user of the sample data that is a mailbox too.
struct Mailbox {
    std::string address;
    std::string password;
};

class Server {
public:
    // Reads the sample data (JSON); throws std::runtime_error when it does not read.
    explicit Server(const std::filesystem::path& data);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on 127.0.0.1:port (0: any free port) on a thread of its own;
    // returns the port. Throws std::runtime_error when it cannot listen.
    int Start(int port = 0);
    void Stop();
    // "http://127.0.0.1:<port>/": the plug-in's base URL of the service.
    std::string BaseUrl() const;

    // A fault for the next `times` requests of one kind ("K1".."K7"; -1:
    // until cleared); Fault::None clears it.
    void SetFault(const std::string& request, Fault fault, int times = -1);
    // The delay of Fault::Slow (5000 ms until set).
    void SetSlowDelay(int ms);
    // Lets the slow replies waiting now go on at once.
    void ReleaseSlow();
    // Requests of one kind so far.
    int Hits(const std::string& request) const;

    // The users of the sample data as mailboxes ("address:password" for
    // sim/mail-server/start).
    std::vector<Mailbox> Mailboxes() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Fault names of the HTTP hook ("fail", "error", ...); false for an unknown name.
bool ParseFault(const std::string& name, Fault* fault);

}  // namespace sim::tax

// Stand-in for the tax bureau's invoicing web server, for tests and the demo.
//
// Listens on 127.0.0.1 only and answers from a sample data set loaded at start
// (a JSON file: one array of rows per table, each row an object of column
// texts). Test hooks select faulty replies and read back the last request.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sim::invoicing {

// One table row: column name -> text.
using Row = std::map<std::string, std::string>;
// Table name (KVB_...) -> rows in file order.
using DataSet = std::map<std::string, std::vector<Row>>;

// Loads a data file; a "password" field of a user row (plain text, for the
// readers of the file) becomes its PASSWORD digest. Throws std::runtime_error.
DataSet LoadDataSet(const std::string& path);

// The server's password digest: MD5 of the password's GBK bytes, 32 lower-case
// hex digits. `utf8Password` is UTF-8.
std::string PasswordDigest(const std::string& utf8Password);

enum class Fault {
    None,
    RepeatKey,       // every row regardless of marks, plus the first user row once more
    ShortRow,        // every row regardless of marks, the last office row cut to 3 columns
    CutBody,         // the normal reply cut in the middle, sent as a complete reply
    DropConnection,  // the full length announced, half the body sent, connection closed
    Empty,           // status 200, empty body
    Malformed,       // status 200, a body that is not well-formed XML
    ServerError,     // status 500
    Stall,           // no reply until ReleaseStalled() or Stop()
};

// Names as used by the control route: "none", "repeat-key", "short-row",
// "cut-body", "drop-connection", "empty", "malformed", "server-error", "stall".
bool ParseFault(const std::string& name, Fault* fault);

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

    // Test hooks. A fault set for a path applies to every later request of
    // that path; the empty path sets it for every data route.
    void SetFault(const std::string& path, Fault fault);
    void ClearFaults();
    void ReleaseStalled();
    RecordedRequest LastRequest() const;  // empty method when none came yet
    int RequestCount() const;             // requests of the data routes served so far

    // Changes a user's password on the server side, as an administrator
    // would; the change carries `updateDate` as the user's new UPDATE_DATE.
    // Returns false when no user has that login name.
    bool ChangePassword(const std::string& loginName, const std::string& utf8Password,
                        const std::string& updateDate);
    DataSet data() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::invoicing

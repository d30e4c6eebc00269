// A test HTTP server on 127.0.0.1 with a port chosen by the system, running
// on a thread of its own. Bodies and handlers may be added while it runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace test_support {

class HttpServer {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Reply {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
        Headers headers;  // added to the reply's headers
    };
    struct Request {
        std::string method;
        std::string path;
        std::string query;  // without "?"
        std::string body;
        Headers headers;
        // The first value of a header (name in any case); empty when absent.
        std::string Header(const std::string& name) const;
        bool HasHeader(const std::string& name) const;
    };
    // Receives the request's path, query (without "?") and body.
    using Handler = std::function<Reply(const std::string& path, const std::string& query,
                                        const std::string& body)>;
    // Receives the whole request.
    using RequestHandler = std::function<Reply(const Request& request)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Answers GET and POST of `path` (exact, without query) with a fixed body.
    void Serve(const std::string& path, std::string body,
               std::string contentType = "text/html; charset=utf-8");
    void Handle(const std::string& path, Handler handler);
    void HandleRequest(const std::string& path, RequestHandler handler);

    // For handlers that stall their reply: blocks until Release() (or the
    // server stops, or `limit` passes); true when released. After Release()
    // it no longer blocks.
    bool WaitForRelease(std::chrono::milliseconds limit = std::chrono::seconds(30));
    void Release();

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string Url(const std::string& path = "/") const;
    // How many requests reached `path` so far.
    int Hits(const std::string& path) const;

private:
    void Answer(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, RequestHandler> handlers_;
    std::map<std::string, int> hits_;
    std::condition_variable released_cv_;
    bool released_ = false;
    bool stopping_ = false;
};

}  // namespace test_support

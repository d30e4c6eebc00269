// HTTP client of the suite, on libcurl.
//
// One Client object stands for one HTTP component of the programs: it keeps its
// settings, its own cookies and its open connection between requests. Requests
// go out with exactly the body bytes and headers that the caller gives; replies
// come back as raw bytes (no charset conversion).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";  // GET, POST, HEAD, or any other verb
    std::string url;
    // Sent as given, in this order. A header that curl would add by itself
    // (Accept, Host...) is replaced by the caller's one of the same name.
    std::vector<Header> headers;
    // Content-Type of the body; empty sends no Content-Type header.
    std::string contentType;
    std::string body;  // raw bytes, sent unchanged

    static Request Get(std::string url);
    static Request Post(std::string url, std::string body, std::string contentType);
};

struct Response {
    long status = 0;              // HTTP status of the last response; 0 when none came
    std::vector<Header> headers;  // headers of the last response, in arrival order
    std::string body;             // body bytes, decoded only from gzip/deflate when asked
    std::string effectiveUrl;     // the URL that answered (after redirects)
    std::string error;            // empty when the transfer completed; else curl's text

    // The transfer completed (whatever the status).
    bool Completed() const { return error.empty(); }
    // The transfer completed with a success status (2xx).
    bool Ok() const { return Completed() && status >= 200 && status < 300; }
    // First header of that name (case-insensitive); empty when absent.
    std::string HeaderValue(const std::string& name) const;
};

struct Options {
    std::string userAgent;      // empty: no User-Agent header
    long connectTimeoutMs = 0;  // 0: curl's default
    long readTimeoutMs = 0;     // longest wait for the next bytes; 0: no limit
    bool followRedirects = false;
    long maxRedirects = 15;      // with followRedirects; -1: no limit
    bool decodeContent = false;  // ask for and decode gzip/deflate bodies
    bool cookies = true;         // keep cookies of this client between its requests
    std::string caFile;          // trust anchors (PEM) in place of the system's; checks stay on
    std::string proxy;           // empty: direct connection (the environment is not read)
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Options& options() { return options_; }
    const Options& options() const { return options_; }

    // The call that commands use. On the Qt user-interface thread (with the
    // anti-freeze of http_qt.h installed) the transfer runs on a worker thread
    // while the caller keeps the event loop running; elsewhere it runs here.
    Response Send(const Request& request);

    // Runs the transfer on the calling thread.
    Response Perform(const Request& request);

    // Makes a transfer under way fail at once ("aborted"); callable from any
    // thread. Requests sent afterwards run normally.
    void Abort();

private:
    Response Run(const Request& request);

    struct Handle;
    Options options_;
    std::unique_ptr<Handle> handle_;
    std::mutex busy_;
    std::atomic<bool> abort_{false};
};

// How Send waits: runs `work` to its end, possibly on another thread while the
// caller keeps its user interface alive; `cancel` makes `work` end soon.
using BlockingRunner =
    std::function<void(const std::function<void()>& work, const std::function<void()>& cancel)>;

// Installs the runner used by every Client::Send (empty: run on the calling thread).
void SetBlockingRunner(BlockingRunner runner);

// Undoes "%XX" escapes ("+" stays "+"); a "%" without two hex digits stays.
std::string PercentDecode(const std::string& text);

}  // namespace platform::http

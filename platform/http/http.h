// HTTP client of the suite, on libcurl.
//
// One Client object stands for one HTTP component of the programs: it keeps its
// settings, its own cookies and its open connection between requests. Requests
// go out with exactly the body bytes and headers that the caller gives; replies
// come back as raw bytes (no charset conversion).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

struct Header {
    std::string name;
    std::string value;
};

// A file field of a multipart/form-data request, its content held in memory.
struct FilePart {
    std::string name;         // the form field's name
    std::string fileName;     // sent as the part's filename="..."
    std::string contentType;  // the part's Content-Type; empty: curl's choice from fileName
    std::string data;         // the file's bytes, sent unchanged
};

// Progress of a request, fit to drive a progress gauge: an upload transfer
// (the request body, when there is one) and then a download transfer (the
// body of the final reply, when there is one); each starts with WorkBegin and
// goes on with Work events whose counts grow. A body sent again (a redirect
// that repeats a POST) begins a new upload transfer.
struct Progress {
    enum class Direction { Upload, Download };
    enum class Event { WorkBegin, Work };
    Event event = Event::WorkBegin;
    Direction direction = Direction::Upload;
    // WorkBegin: the bytes expected (the request body's size; the reply's
    // Content-Length), -1 when not known. Work: the bytes transferred so far in
    // this transfer, as on the wire (a gzip reply counts its packed bytes).
    int64_t count = 0;
};
// Runs on the thread that called Send or Perform, never after it returned, and
// never inside libcurl: while the anti-freeze of http_qt.h runs the transfer on
// a worker thread, it is delivered through the caller's event loop, so a window
// may update its widgets from it directly. Work events are coalesced (a gauge
// sees the latest count, not every block); the last count of each transfer is
// always reported before Send returns. It must not use the same Client.
using ProgressCallback = std::function<void(const Progress&)>;

// What a body hook sees of a reply: once when the headers of a reply other
// than an interim 1xx one are complete (block empty, received 0), then once
// per block of its body as the block arrives.
struct BodyEvent {
    long status = 0;             // the reply's HTTP status
    int64_t contentLength = -1;  // its Content-Length; -1 when it has none (or is chunked)
    int64_t received = 0;        // body bytes of this reply so far, the block included
    std::string_view block;
};
// Runs on the thread of the transfer (inside libcurl, possibly a worker
// thread of the anti-freeze); it must not use the same Client. Returning
// false stops the transfer at once: Send returns with Response::stopped.
using BodyHook = std::function<bool(const BodyEvent&)>;

struct Request {
    std::string method = "GET";  // GET, POST, HEAD, or any other verb
    std::string url;
    // Sent as given, in this order. A header that curl would add by itself
    // (Accept, Host...) is replaced by the caller's one of the same name.
    std::vector<Header> headers;
    // Content-Type of the body; empty sends no Content-Type header.
    std::string contentType;
    std::string body;  // raw bytes, sent unchanged
    // With parts, the request is a multipart/form-data POST (or the method
    // given): its Content-Type becomes "multipart/form-data; boundary=..." with
    // a boundary that curl makes, in place of contentType and of any
    // Content-Type header. Parts and a body together, or parts on GET or HEAD,
    // are a caller's error (std::invalid_argument from Send and Perform).
    std::vector<FilePart> parts;
    ProgressCallback progress;  // optional
    // Optional: receives the reply body in blocks, in place of Response::body
    // (the bodies of redirects that are followed never come here). It runs on
    // the thread of the transfer; returning false fails the transfer.
    std::function<bool(std::string_view block)> bodySink;
    // Optional: sees each reply's headers and body blocks (BodyEvent) and may
    // stop the transfer early.
    BodyHook onBody;

    static Request Get(std::string url);
    static Request Post(std::string url, std::string body, std::string contentType);
    // A multipart/form-data POST of the given file parts.
    static Request PostParts(std::string url, std::vector<FilePart> parts);
};

// Why a transfer did not complete, as far as the network tells: a caller
// words its own message from it and keeps `Response::error` for its log.
enum class Failure {
    None,            // it completed
    NameNotFound,    // the server's name could not be resolved
    Refused,         // the server's host refused the connection (no one listens there)
    CannotConnect,   // no connection could be made (unreachable, no route, connect time-out)
    TimedOut,        // the reply stalled past the read time-out or passed the deadline
    ConnectionLost,  // the connection broke or closed before the reply was complete
    Other,           // anything else (a stop, a cap, an abort, a local fault)
};

struct Response {
    long status = 0;              // HTTP status of the last response; 0 when none came
    std::vector<Header> headers;  // headers of the last response, in arrival order
    std::string body;             // body bytes, decoded only from gzip/deflate when asked
    std::string effectiveUrl;     // the URL that answered (after redirects)
    // Redirects followed (with Options::followRedirects). A POST redirected by
    // 301, 302 or 303 went on as a GET, so its body did not reach effectiveUrl.
    long redirectCount = 0;
    std::string error;          // empty when the transfer completed; else curl's text
    bool connected = false;     // a connection to the server (or proxy) was made
    bool stopped = false;       // the request's body hook stopped the transfer
    bool overCap = false;       // the body would pass Options::maxBodyBytes; stopped there
    bool pastDeadline = false;  // Options::deadlineMs passed before the transfer completed
    // With an error: its kind.
    Failure failure = Failure::None;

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
    // Longest time a request may take as a whole, from its start to the last
    // byte of its reply, on the suite's clock: a reply that trickles in slowly
    // enough to dodge readTimeoutMs still ends here (Response::pastDeadline).
    // 0: no limit.
    long deadlineMs = 0;
    bool followRedirects = false;
    long maxRedirects = 15;      // with followRedirects; -1: no limit
    bool decodeContent = false;  // ask for and decode gzip/deflate bodies
    bool cookies = true;         // keep cookies of this client between its requests
    std::string caFile;          // trust anchors (PEM) in place of the system's; checks stay on
    std::string proxy;           // empty: direct connection (the environment is not read)
    // Largest body kept, counted as decoded (after gzip/deflate); a reply with
    // more is stopped where it passes the cap (Response::overCap) and its body
    // holds the bytes up to the cap. 0: no cap.
    int64_t maxBodyBytes = 0;
    // Once a stop is requested, every request of the client ends at once
    // ("The request was stopped"): one under way, and one that has not begun
    // yet, whenever the stop came. Unlike Client::Abort it holds for good.
    std::stop_token stop;
};

// Called by a transfer to have its news delivered on the waiting thread (see
// BlockingRunner).
using Wake = std::function<void()>;

namespace detail {
struct ProgressQueue;
}  // namespace detail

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
    // Throws std::invalid_argument for a request that cannot be sent as asked
    // (see Request::parts).
    Response Send(const Request& request);

    // Runs the transfer on the calling thread; throws as Send does.
    Response Perform(const Request& request);

    // Makes a transfer under way fail at once ("aborted"); callable from any
    // thread. Requests sent afterwards run normally.
    void Abort();

private:
    Response Run(const Request& request, detail::ProgressQueue* progress, const Wake& wake);

    struct Handle;
    Options options_;
    std::unique_ptr<Handle> handle_;
    std::mutex busy_;
    std::atomic<bool> abort_{false};
};

// How Send waits: runs `work` to its end, possibly on another thread while the
// caller keeps its user interface alive; `cancel` makes `work` end soon (from
// any thread). `work` calls the `wake` it is given, on its own thread, when it
// has something for the waiting thread; the runner then has `deliver` run on
// the waiting thread soon after (calls may be merged), and never once the
// runner has returned. A runner that runs `work` on the waiting thread itself
// passes a `wake` that calls `deliver` directly.
using BlockingRunner =
    std::function<void(const std::function<void(const Wake& wake)>& work,
                       const std::function<void()>& cancel, const std::function<void()>& deliver)>;

// Installs the runner used by every Client::Send (empty: run on the calling thread).
void SetBlockingRunner(BlockingRunner runner);

// Fetches `request` with client.Send and writes the reply body into the file
// at `path` (created or truncated; 0666 less the umask) as it arrives, for
// replies of any size. Whatever the status, the body is kept when the
// transfer completed; a transfer that did not complete (a connection failure,
// a body shorter than its Content-Length, a reply that stalls past the
// client's readTimeoutMs, a write that fails) removes the file and says why
// in Response::error. When the file cannot be created nothing is sent,
// `createFailed` (when given) is set and the reason is in Response::error.
Response DownloadToFile(Client& client, Request request, const std::filesystem::path& path,
                        bool* createFailed = nullptr);

// Undoes "%XX" escapes ("+" stays "+"); a "%" without two hex digits stays.
std::string PercentDecode(const std::string& text);

}  // namespace platform::http

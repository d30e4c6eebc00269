#include "platform/http/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <stop_token>

#include "platform/clock/clock.h"
#include "platform/http/curl_global.h"
#include "platform/text/text.h"

namespace platform::http {

using platform::text::EqualsNoCase;

namespace {

// Waits are measured on the suite's clock, so tests can move time on.
platform::clock::MonotonicTime Now() { return platform::clock::Current().Monotonic(); }

std::mutex& RunnerMutex() {
    static std::mutex m;
    return m;
}

BlockingRunner& Runner() {
    static BlockingRunner runner;
    return runner;
}

bool HasHeader(const Request& request, const char* name) {
    for (const auto& h : request.headers) {
        if (EqualsNoCase(h.name, name)) return true;
    }
    return false;
}

// A request that cannot go out as asked is the caller's error.
void CheckRequest(const Request& request) {
    if (request.parts.empty()) return;
    if (!request.body.empty()) {
        throw std::invalid_argument("An HTTP request has both a body and multipart parts");
    }
    if (request.method == "GET" || request.method == "HEAD") {
        throw std::invalid_argument("An HTTP " + request.method +
                                    " request cannot carry multipart parts");
    }
}

}  // namespace

// The progress of one request on its way from the transfer to the thread that
// waits for it. Work events of one transfer are merged into the latest count.
namespace detail {

struct ProgressQueue {
    explicit ProgressQueue(ProgressCallback cb) : callback(std::move(cb)) {}

    // On the transfer's thread.
    void Push(const Progress& event) {
        std::lock_guard<std::mutex> lock(mutex);
        if (event.event == Progress::Event::Work && !pending.empty()) {
            Progress& last = pending.back();
            if (last.event == Progress::Event::Work && last.direction == event.direction) {
                last.count = event.count;
                return;
            }
        }
        pending.push_back(event);
    }
    // On the transfer's thread: true when the waiting thread is to be woken
    // (something is pending and no wake is outstanding).
    bool NeedsWake() {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty() || wakeOutstanding) return false;
        wakeOutstanding = true;
        return true;
    }
    // On the waiting thread.
    void Deliver() {
        std::vector<Progress> events;
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.swap(pending);
            wakeOutstanding = false;
        }
        for (const Progress& event : events) callback(event);
    }

    ProgressCallback callback;
    std::mutex mutex;
    std::vector<Progress> pending;
    bool wakeOutstanding = false;
};

}  // namespace detail

namespace {

using detail::ProgressQueue;

struct Transfer {
    Response* response;
    platform::clock::MonotonicTime lastActivity;
    curl_off_t lastUpload = 0;
    // Progress reporting; null when the request has no callback.
    ProgressQueue* progress = nullptr;
    CURL* easy = nullptr;
    // The request's body sink, or null.
    const std::function<bool(std::string_view)>* sink = nullptr;
    bool sinkFailed = false;
    bool uploadBegun = false;
    curl_off_t uploadReported = 0;
    bool downloadBegun = false;
    curl_off_t downloadReported = 0;
    // The body hook and cap.
    const BodyHook* onBody = nullptr;
    int64_t maxBodyBytes = 0;
    int64_t replyReceived = 0;  // body bytes of the current reply
    bool stopped = false;
    bool overCap = false;

    void Report(Progress::Event event, Progress::Direction direction, curl_off_t count) {
        progress->Push(Progress{event, direction, static_cast<int64_t>(count)});
    }
    // The counts of a transfer only grow; a smaller one is not reported.
    void ReportUpload(curl_off_t now) {
        if (now <= uploadReported) return;
        uploadReported = now;
        Report(Progress::Event::Work, Progress::Direction::Upload, now);
    }
    void ReportDownload(curl_off_t now) {
        if (now <= downloadReported) return;
        downloadReported = now;
        Report(Progress::Event::Work, Progress::Direction::Download, now);
    }
};

// The current reply's Content-Length; -1 when it has none, is chunked or does
// not read as a number.
int64_t ContentLength(const Response& response) {
    if (!response.HeaderValue("Transfer-Encoding").empty()) return -1;
    std::string text = response.HeaderValue("Content-Length");
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    if (text.empty() || text.size() > 18) return -1;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

long ResponseCode(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->maxBodyBytes > 0 &&
        t->replyReceived + static_cast<int64_t>(size * count) > t->maxBodyBytes) {
        // Keeps the bytes up to the cap, then stops.
        count = static_cast<size_t>(t->maxBodyBytes - t->replyReceived);
        size = 1;
        t->overCap = true;
    }
    t->replyReceived += static_cast<int64_t>(size * count);
    if (t->onBody && *t->onBody && size * count > 0) {
        BodyEvent event{ResponseCode(t->easy), ContentLength(*t->response), t->replyReceived,
                        std::string_view(data, size * count)};
        if (!(*t->onBody)(event)) {
            t->stopped = true;
            return 0;
        }
    }
    if (t->overCap) {
        if (t->sink) {
            (*t->sink)(std::string_view(data, size * count));
        } else {
            t->response->body.append(data, size * count);
        }
        return 0;  // stops the transfer
    }
    if (t->sink) {
        if (!(*t->sink)(std::string_view(data, size * count))) {
            t->sinkFailed = true;
            return 0;  // ends the transfer with a write error
        }
    } else {
        t->response->body.append(data, size * count);
    }
    t->lastActivity = Now();
    if (t->progress) {
        // Bodies of redirects that curl follows do not come here, so the
        // first bytes are those of the final reply.
        if (!t->downloadBegun) {
            t->downloadBegun = true;
            curl_off_t expected = -1;
            curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            t->Report(Progress::Event::WorkBegin, Progress::Direction::Download,
                      expected >= 0 ? expected : -1);
        }
        curl_off_t now = 0;
        if (curl_easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &now) == CURLE_OK) {
            t->ReportDownload(now);
        }
    }
    return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->lastActivity = Now();
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response begins (after a redirect or an interim 1xx reply).
        t->response->headers.clear();
        t->replyReceived = 0;
    } else if (line.empty()) {
        // The end of a reply's headers.
        const long status = ResponseCode(t->easy);
        if (t->onBody && *t->onBody && status >= 200) {
            BodyEvent event{status, ContentLength(*t->response), 0, {}};
            if (!(*t->onBody)(event)) {
                t->stopped = true;
                return 0;
            }
        }
    } else {
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string_view value = platform::text::TrimStart(
                std::string_view(line).substr(colon + 1), platform::text::kSpaceTab);
            t->response->headers.push_back({line.substr(0, colon), std::string(value)});
        }
    }
    return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (ulnow != t->lastUpload) {
        t->lastUpload = ulnow;
        t->lastActivity = Now();
    }
    if (t->progress) {
        if (ultotal > 0 || ulnow > 0) {
            // A body sent again (a redirect that repeats the request) starts
            // from zero: a new upload transfer.
            if (!t->uploadBegun || ulnow < t->uploadReported) {
                t->uploadBegun = true;
                t->uploadReported = 0;
                t->Report(Progress::Event::WorkBegin, Progress::Direction::Upload,
                          ultotal > 0 ? ultotal : -1);
            }
            t->ReportUpload(ulnow);
        }
        if (t->downloadBegun) t->ReportDownload(dlnow);
    }
    return 0;
}

struct HeaderList {
    curl_slist* list = nullptr;
    void Add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
    ~HeaderList() { curl_slist_free_all(list); }
};

struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// The multipart form of the request's parts; null when curl cannot build it.
Mime BuildForm(CURL* easy, const std::vector<FilePart>& parts) {
    Mime mime(curl_mime_init(easy));
    if (!mime) return nullptr;
    for (const FilePart& part : parts) {
        curl_mimepart* p = curl_mime_addpart(mime.get());
        if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
            curl_mime_data(p, part.data.data(), part.data.size()) != CURLE_OK ||
            (!part.fileName.empty() && curl_mime_filename(p, part.fileName.c_str()) != CURLE_OK) ||
            (!part.contentType.empty() &&
             curl_mime_type(p, part.contentType.c_str()) != CURLE_OK)) {
            return nullptr;
        }
    }
    return mime;
}

}  // namespace

Request Request::Get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

Request Request::Post(std::string url, std::string body, std::string contentType) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

Request Request::PostParts(std::string url, std::vector<FilePart> parts) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.parts = std::move(parts);
    return r;
}

std::string Response::HeaderValue(const std::string& name) const {
    for (const auto& h : headers) {
        if (EqualsNoCase(h.name, name)) return h.value;
    }
    return {};
}

// The client's cookies and open connections live in a share handle; each
// transfer runs on a fresh easy handle that uses it. (Reusing one easy handle
// with curl_easy_reset loses the cookie engine's file list on every reset:
// libcurl does not free it.)
struct Client::Handle {
    CURLSH* share = nullptr;
    CURLM* multi = nullptr;
    Handle() {
        InitCurlOnce();
        share = curl_share_init();
        if (share) {
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        }
        multi = curl_multi_init();
    }
    ~Handle() {
        if (multi) curl_multi_cleanup(multi);
        if (share) curl_share_cleanup(share);
    }
    struct EasyDeleter {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    using Easy = std::unique_ptr<CURL, EasyDeleter>;
    // A transfer handle with this client's cookies and connections; null when
    // libcurl cannot make one.
    Easy NewEasy() const {
        if (!share) return nullptr;
        Easy easy(curl_easy_init());
        if (easy) curl_easy_setopt(easy.get(), CURLOPT_SHARE, share);
        return easy;
    }
};

Client::Client() : handle_(std::make_unique<Handle>()) {}

Client::~Client() = default;

void Client::Abort() {
    abort_ = true;
    curl_multi_wakeup(handle_->multi);
}

Response Client::Send(const Request& request) {
    CheckRequest(request);
    BlockingRunner runner;
    {
        std::lock_guard<std::mutex> lock(RunnerMutex());
        runner = Runner();
    }
    if (!runner) return Perform(request);
    // Cleared here, before the work is handed over, so that an abort that
    // comes before the worker starts the transfer is not lost.
    abort_ = false;
    std::unique_ptr<detail::ProgressQueue> progress;
    if (request.progress) progress = std::make_unique<detail::ProgressQueue>(request.progress);
    Response response;
    runner([&](const Wake& wake) { response = Run(request, progress.get(), wake); },
           [this] { Abort(); },
           [&] {
               if (progress) progress->Deliver();
           });
    // What the runner's deliveries have not reported yet (the last counts).
    if (progress) progress->Deliver();
    return response;
}

Response Client::Perform(const Request& request) {
    CheckRequest(request);
    abort_ = false;
    std::unique_ptr<detail::ProgressQueue> progress;
    if (request.progress) progress = std::make_unique<detail::ProgressQueue>(request.progress);
    detail::ProgressQueue* queue = progress.get();
    return Run(request, queue, [queue] { queue->Deliver(); });
}

namespace {

// The settings of every transfer: the URL, the callbacks into `transfer`,
// HTTP/1.1 over http and https only, the TLS checks and the proxy.
void SetTransferOptions(CURL* easy, const std::string& url, const Options& options,
                        Transfer& transfer, char* errorText) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A stop or the deadline during the name look-up ends the transfer at
    // once (see InitCurlOnce).
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, options.proxy.c_str());
}

// The method and the body; false when the multipart form cannot be built.
bool SetMethodAndBody(CURL* easy, const Request& request, Mime& form) {
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (!request.parts.empty()) {
            form = BuildForm(easy, request.parts);
            if (!form) return false;
            curl_easy_setopt(easy, CURLOPT_MIMEPOST, form.get());
        } else {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    return true;
}

// The request's headers; with a body, no Content-Type or Expect of curl's
// choosing.
void SetHeaders(CURL* easy, const Request& request, HeaderList& headers) {
    const bool hasBody = request.method != "GET" && request.method != "HEAD";
    const bool multipart = !request.parts.empty();
    if (multipart) {
        // curl's "multipart/form-data; boundary=..." stands.
    } else if (!request.contentType.empty()) {
        headers.Add("Content-Type: " + request.contentType);
    } else if (hasBody && !HasHeader(request, "Content-Type")) {
        headers.Add("Content-Type:");  // no type of curl's choosing
    }
    if (hasBody && !HasHeader(request, "Expect")) headers.Add("Expect:");
    for (const auto& h : request.headers) {
        if (multipart && EqualsNoCase(h.name, "Content-Type")) continue;
        headers.Add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    if (headers.list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
}

// The client's own settings: user agent, connect time-out, redirects,
// decoding and cookies.
void SetClientOptions(CURL* easy, const Options& options) {
    if (!options.userAgent.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, options.userAgent.c_str());
    }
    if (options.connectTimeoutMs > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    }
    if (options.followRedirects) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options.maxRedirects);
    }
    if (options.decodeContent) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    if (options.cookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

constexpr char kStoppedText[] = "The request was stopped";

// The kind of a failed transfer's curl code; `osErrno` is the socket's error
// of the last connect.
Failure FailureOf(CURLcode code, long osErrno) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Failure::NameNotFound;
        case CURLE_COULDNT_CONNECT:
            return osErrno == ECONNREFUSED ? Failure::Refused : Failure::CannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::TimedOut;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return Failure::ConnectionLost;
        default:
            return Failure::Other;
    }
}

// Drives the transfer until it ends, fails, is aborted, waits longer than the
// read time-out for its next bytes or passes its deadline; each of these but
// the first sets the response's error.
void DriveTransfer(CURLM* multi, CURL* easy, const Options& options, Transfer& transfer,
                   const char* errorText, const std::atomic<bool>& abort,
                   const std::function<void()>& wakeForProgress) {
    Response& response = *transfer.response;
    const long readTimeout = options.readTimeoutMs;
    const long deadlineMs = options.deadlineMs;
    const platform::clock::MonotonicTime started = Now();
    bool connected = false;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        wakeForProgress();
        if (mc != CURLM_OK) {
            response.failure = Failure::Other;
            response.error = curl_multi_strerror(mc);
            break;
        }
        if (running == 0) {
            int left = 0;
            CURLcode code = CURLE_OK;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) code = msg->data.result;
            }
            if (code != CURLE_OK) {
                long osErrno = 0;
                curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
                response.failure = transfer.sinkFailed ? Failure::Other : FailureOf(code, osErrno);
                response.error = transfer.sinkFailed ? "The reply body could not be stored"
                                 : errorText[0]      ? errorText
                                                     : curl_easy_strerror(code);
            }
            break;
        }
        if (abort) {
            response.failure = Failure::Other;
            response.error = "The request was aborted";
            break;
        }
        if (options.stop.stop_requested()) {
            response.failure = Failure::Other;
            response.error = kStoppedText;
            break;
        }
        int waitMs = 1000;
        if (readTimeout > 0) {
            auto now = Now();
            if (!connected) {
                curl_off_t pretransfer = 0;
                curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
                if (pretransfer > 0) {
                    connected = true;
                    transfer.lastActivity = std::max(transfer.lastActivity, now);
                }
                waitMs = 20;  // watch for the connection to come up
            }
            if (connected) {
                auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                                now - transfer.lastActivity)
                                .count();
                if (idle >= readTimeout) {
                    response.failure = Failure::TimedOut;
                    response.error =
                        "Read timed out after " + std::to_string(readTimeout) + " milliseconds";
                    break;
                }
                waitMs = static_cast<int>(std::min<long long>(waitMs, readTimeout - idle));
            }
        }
        if (deadlineMs > 0) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Now() - started).count();
            if (spent >= deadlineMs) {
                response.pastDeadline = true;
                response.failure = Failure::TimedOut;
                response.error = "The request did not end within its deadline of " +
                                 std::to_string(deadlineMs) + " milliseconds";
                break;
            }
            waitMs = static_cast<int>(std::min<long long>(waitMs, deadlineMs - spent));
        }
        int fds = 0;
        curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), &fds);
    }
}

// What the ended transfer tells: a cap or a stop, whether it connected, the
// last progress counts, the status, the URL that answered and the redirects.
void FinishResponse(CURL* easy, const Options& options, Transfer& transfer, ProgressQueue* progress,
                    const std::function<void()>& wakeForProgress) {
    Response& response = *transfer.response;
    if (transfer.overCap) {
        response.error =
            "The reply body is larger than " + std::to_string(options.maxBodyBytes) + " bytes";
    } else if (transfer.stopped) {
        response.error = "The transfer was stopped by the caller";
    }
    if (transfer.overCap || transfer.stopped) response.failure = Failure::Other;
    response.overCap = transfer.overCap;
    response.stopped = transfer.stopped;
    curl_off_t connectTime = 0;
    response.connected =
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK &&
        connectTime > 0;
    if (progress) {
        // The last counts, which curl may not have passed to a callback yet.
        curl_off_t now = 0;
        if (transfer.uploadBegun &&
            curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &now) == CURLE_OK)
            transfer.ReportUpload(now);
        if (transfer.downloadBegun &&
            curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &now) == CURLE_OK)
            transfer.ReportDownload(now);
        wakeForProgress();
    }

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
        response.effectiveUrl = url;
    }
    long redirects = 0;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK) {
        response.redirectCount = redirects;
    }
}

}  // namespace

Response Client::Run(const Request& request, detail::ProgressQueue* progress, const Wake& wake) {
    Response response;
    if (options_.stop.stop_requested()) {
        response.failure = Failure::Other;
        response.error = kStoppedText;
        return response;
    }
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) {
        response.failure = Failure::Other;
        response.error = "The HTTP client is busy with another request";
        return response;
    }
    // The form outlives the transfer handle that refers to it.
    Mime form;
    Handle::Easy transferHandle = handle_->multi ? handle_->NewEasy() : nullptr;
    if (!transferHandle) {
        response.failure = Failure::Other;
        response.error = "The HTTP library could not be initialised";
        return response;
    }
    CURL* easy = transferHandle.get();

    char errorText[CURL_ERROR_SIZE] = {0};
    Transfer transfer{&response, Now()};
    transfer.progress = progress;
    transfer.easy = easy;
    transfer.onBody = &request.onBody;
    transfer.maxBodyBytes = options_.maxBodyBytes;
    if (request.bodySink) transfer.sink = &request.bodySink;
    HeaderList headers;

    SetTransferOptions(easy, request.url, options_, transfer, errorText);
    if (!SetMethodAndBody(easy, request, form)) {
        response.failure = Failure::Other;
        response.error = "The multipart form could not be built";
        return response;
    }
    SetHeaders(easy, request, headers);
    SetClientOptions(easy, options_);

    CURLM* multi = handle_->multi;
    // A stop ends the wait for the next bytes at once.
    const std::stop_callback wakeAtStop(options_.stop, [multi] { curl_multi_wakeup(multi); });
    curl_multi_add_handle(multi, easy);
    // Hands what the transfer reported so far to the waiting thread.
    auto wakeForProgress = [&] {
        if (progress && progress->NeedsWake()) wake();
    };
    DriveTransfer(multi, easy, options_, transfer, errorText, abort_, wakeForProgress);
    curl_multi_remove_handle(multi, easy);
    FinishResponse(easy, options_, transfer, progress, wakeForProgress);
    return response;
}

void SetBlockingRunner(BlockingRunner runner) {
    std::lock_guard<std::mutex> lock(RunnerMutex());
    Runner() = std::move(runner);
}

Response DownloadToFile(Client& client, Request request, const std::filesystem::path& path,
                        bool* createFailed) {
    if (createFailed) *createFailed = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        Response response;
        response.error =
            "The file " + path.string() + " cannot be created: " + std::strerror(errno);
        response.failure = Failure::Other;
        if (createFailed) *createFailed = true;
        return response;
    }
    std::string writeError;
    request.bodySink = [fd, &writeError](std::string_view block) {
        while (!block.empty()) {
            ssize_t n = ::write(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeError = std::strerror(n < 0 ? errno : EIO);
                return false;
            }
            block.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    };
    Response response = client.Send(request);
    if (::close(fd) != 0 && writeError.empty()) writeError = std::strerror(errno);
    if (!writeError.empty()) {
        response.error = "The file " + path.string() + " cannot be written: " + writeError;
        response.failure = Failure::Other;
    }
    if (!response.error.empty()) ::unlink(path.c_str());
    return response;
}

std::string PercentDecode(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace platform::http

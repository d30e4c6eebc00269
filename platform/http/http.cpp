#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/clock/clock.h"

namespace platform::http {

namespace {

// Waits are measured on the suite's clock, so tests can move time on.
platform::clock::MonotonicTime Now() { return platform::clock::Current().Monotonic(); }

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex& RunnerMutex() {
    static std::mutex m;
    return m;
}

BlockingRunner& Runner() {
    static BlockingRunner runner;
    return runner;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool HasHeader(const Request& request, const char* name) {
    for (const auto& h : request.headers) {
        if (EqualsNoCase(h.name, name)) return true;
    }
    return false;
}

struct Transfer {
    Response* response;
    platform::clock::MonotonicTime lastActivity;
    curl_off_t lastUpload = 0;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->response->body.append(data, size * count);
    t->lastActivity = Now();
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
    } else if (!line.empty()) {
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            t->response->headers.push_back({line.substr(0, colon), value});
        }
    }
    return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (ulnow != t->lastUpload) {
        t->lastUpload = ulnow;
        t->lastActivity = Now();
    }
    return 0;
}

struct HeaderList {
    curl_slist* list = nullptr;
    void Add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
    ~HeaderList() { curl_slist_free_all(list); }
};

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
        GlobalInit();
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
    BlockingRunner runner;
    {
        std::lock_guard<std::mutex> lock(RunnerMutex());
        runner = Runner();
    }
    if (!runner) return Perform(request);
    // Cleared here, before the work is handed over, so that an abort that
    // comes before the worker starts the transfer is not lost.
    abort_ = false;
    Response response;
    runner([&] { response = Run(request); }, [this] { Abort(); });
    return response;
}

Response Client::Perform(const Request& request) {
    abort_ = false;
    return Run(request);
}

Response Client::Run(const Request& request) {
    Response response;
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) {
        response.error = "The HTTP client is busy with another request";
        return response;
    }
    Handle::Easy transferHandle = handle_->multi ? handle_->NewEasy() : nullptr;
    if (!transferHandle) {
        response.error = "The HTTP library could not be initialised";
        return response;
    }
    CURL* easy = transferHandle.get();

    char errorText[CURL_ERROR_SIZE] = {0};
    Transfer transfer{&response, Now()};
    HeaderList headers;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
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
    if (!options_.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options_.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, options_.proxy.c_str());

    const bool hasBody = request.method != "GET" && request.method != "HEAD";
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (!request.contentType.empty()) {
        headers.Add("Content-Type: " + request.contentType);
    } else if (hasBody && !HasHeader(request, "Content-Type")) {
        headers.Add("Content-Type:");  // no type of curl's choosing
    }
    if (hasBody && !HasHeader(request, "Expect")) headers.Add("Expect:");
    for (const auto& h : request.headers) {
        headers.Add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    if (headers.list) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);

    if (!options_.userAgent.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.userAgent.c_str());
    }
    if (options_.connectTimeoutMs > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    }
    if (options_.followRedirects) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, options_.maxRedirects);
    }
    if (options_.decodeContent) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    if (options_.cookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");

    CURLM* multi = handle_->multi;
    curl_multi_add_handle(multi, easy);
    const long readTimeout = options_.readTimeoutMs;
    bool connected = false;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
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
                response.error = errorText[0] ? errorText : curl_easy_strerror(code);
            }
            break;
        }
        if (abort_) {
            response.error = "The request was aborted";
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
                    response.error =
                        "Read timed out after " + std::to_string(readTimeout) + " milliseconds";
                    break;
                }
                waitMs = static_cast<int>(std::min<long long>(waitMs, readTimeout - idle));
            }
        }
        int fds = 0;
        curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), &fds);
    }
    curl_multi_remove_handle(multi, easy);

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
        response.effectiveUrl = url;
    }
    return response;
}

void SetBlockingRunner(BlockingRunner runner) {
    std::lock_guard<std::mutex> lock(RunnerMutex());
    Runner() = std::move(runner);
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

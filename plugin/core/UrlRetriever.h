// A small HTTP client that returns a whole reply as text: the transfer under
// the tax-service client (TaxServiceClient.h), on platform/http.
//
// Each retriever keeps its own connection; one thread uses it at a time
// (Abort may come from any thread). Certificates of https URLs are always
// checked; a redirect from https to plain http is refused. A reply longer
// than kMaxReplyBytes, or a request that takes longer than its deadline as a
// whole, fails; a failed transfer is logged with its reason.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform::http {
class Client;
}

namespace vostry {

class CUrlRetriever {
public:
    // The User-Agent of every request.
    static constexpr const char* kUserAgent = "Quenby Software HTTP Retriever 1.0";
    // Error codes (GetLastError).
    static constexpr int kNoError = 0;
    static constexpr int kNoUrl = -1;          // Fetch without a URL
    static constexpr int kTransferFailed = 1;  // connection, TLS, time-out, abort...
    static constexpr int kInsecureRedirect = 2;
    // The service's replies are small JSON texts: an enterprise list of a
    // large tax bureau is a few hundred kilobytes.
    static constexpr int64_t kMaxReplyBytes = int64_t(4) << 20;
    // Longest time a request may take as a whole (by default).
    static constexpr long kDefaultDeadlineMs = 120000;

    CUrlRetriever();
    ~CUrlRetriever();
    CUrlRetriever(const CUrlRetriever&) = delete;
    CUrlRetriever& operator=(const CUrlRetriever&) = delete;

    // Fetches `url` with a GET, or with post a form POST of `body`
    // ("application/x-www-form-urlencoded"). Returns the reply's body
    // whatever the HTTP status, cut at its first NUL byte; none when the
    // transfer failed (GetLastError, GetLastErrorText say why).
    std::optional<std::string> Fetch(const std::string& url, bool post = false,
                                     std::string_view body = {});

    int GetLastError() const { return error_; }
    const std::string& GetLastErrorText() const { return errorText_; }

    // Longest waits: for the connection, and for the next bytes of a reply
    // (30 s each by default); and for a whole request (kDefaultDeadlineMs).
    void SetTimeouts(long connectMs, long readMs, long deadlineMs = kDefaultDeadlineMs);
    // Trust anchors (PEM) in place of the system's; checks stay on.
    void SetCaFile(const std::string& path);
    // Makes a transfer under way fail at once; callable from any thread.
    // Later fetches run normally.
    void Abort();
    // Makes every fetch fail at once from now on ("stopped"): the one under
    // way, and one that has not begun yet, whenever the stop comes (a worker
    // told to end before its request started). Callable from any thread.
    void Stop();

private:
    // The HTTP client, made by the first fetch (a retriever that never
    // fetches opens nothing); the lock guards its creation against Abort.
    platform::http::Client& Client();
    std::mutex clientLock_;
    std::unique_ptr<platform::http::Client> client_;
    std::stop_source stop_;
    long connectMs_;
    long readMs_;
    long deadlineMs_ = kDefaultDeadlineMs;
    std::string caFile_;
    int error_ = kNoError;
    std::string errorText_;
};

}  // namespace vostry

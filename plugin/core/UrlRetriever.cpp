/*
 * Fetch drives each request: it clears the last error, refuses an empty URL or a stopped
 * retriever, then builds a GET or a form POST. It sends the request through the client that
 * Client() builds on first use from the timeout, CA-file and stop-token fields. SetTimeouts and
 * SetCaFile write those fields and also patch a client already built, all under clientLock_, so
 * settings given before or after the first fetch both apply. Abort reaches the client under the
 * same lock, while Stop only signals stop_. A completed reply is checked for a fall from https to
 * plain http, then cut at its first NUL byte.
 */
#include "plugin/core/UrlRetriever.h"

#include "platform/http/http.h"
#include "platform/log/log.h"

namespace vostry {

namespace {

constexpr char kWhere[] = "CUrlRetriever";
constexpr long kDefaultWaitMs = 30000;
constexpr long kMaxRedirects = 5;

bool IsHttps(const std::string& url) {
    static constexpr char kScheme[] = "https://";
    if (url.size() < sizeof kScheme - 1) return false;
    for (size_t i = 0; i + 1 < sizeof kScheme; ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

CUrlRetriever::CUrlRetriever() : connectMs_(kDefaultWaitMs), readMs_(kDefaultWaitMs) {}

CUrlRetriever::~CUrlRetriever() = default;

platform::http::Client& CUrlRetriever::Client() {
    std::lock_guard<std::mutex> lock(clientLock_);
    if (!client_) {
        auto client = std::make_unique<platform::http::Client>();
        auto& options = client->options();
        options.userAgent = kUserAgent;
        options.connectTimeoutMs = connectMs_;
        options.readTimeoutMs = readMs_;
        options.deadlineMs = deadlineMs_;
        options.maxBodyBytes = kMaxReplyBytes;
        options.caFile = caFile_;
        options.followRedirects = true;
        options.maxRedirects = kMaxRedirects;
        options.cookies = false;
        options.proxy.clear();  // direct connection
        // The client holds stop_'s token, so Stop can signal it without the lock and without a
        // client existing yet.
        options.stop = stop_.get_token();
        client_ = std::move(client);
    }
    return *client_;
}

void CUrlRetriever::SetTimeouts(long connectMs, long readMs, long deadlineMs) {
    std::lock_guard<std::mutex> lock(clientLock_);
    connectMs_ = connectMs;
    readMs_ = readMs;
    deadlineMs_ = deadlineMs;
    // Client() reads the fields only when it builds the client, so an existing client's options
    // must be patched here as well.
    if (client_) {
        client_->options().connectTimeoutMs = connectMs;
        client_->options().readTimeoutMs = readMs;
        client_->options().deadlineMs = deadlineMs;
    }
}

void CUrlRetriever::SetCaFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(clientLock_);
    caFile_ = path;
    if (client_) client_->options().caFile = path;
}

void CUrlRetriever::Abort() {
    std::lock_guard<std::mutex> lock(clientLock_);
    if (client_) client_->Abort();
}

void CUrlRetriever::Stop() { stop_.request_stop(); }

std::optional<std::string> CUrlRetriever::Fetch(const std::string& url, bool post,
                                                std::string_view body) {
    // Reset first so that GetLastError and GetLastErrorText describe only this call.
    error_ = kNoError;
    errorText_.clear();
    if (url.empty()) {
        error_ = kNoUrl;
        errorText_ = "no URL";
        return std::nullopt;
    }
    // Checked before Client(), so a retriever stopped before its first fetch never builds a
    // client.
    if (stop_.stop_requested()) {
        error_ = kTransferFailed;
        errorText_ = "stopped";
        return std::nullopt;
    }
    platform::http::Request request =
        post ? platform::http::Request::Post(url, std::string(body),
                                             "application/x-www-form-urlencoded")
             : platform::http::Request::Get(url);
    // The Accept header is added to GET requests only; a POST carries just its form content type.
    if (!post) request.headers.push_back({"Accept", "*/*"});
    platform::http::Response response;
    // A Send that throws is reported like any other failed transfer, with the exception's text.
    try {
        response = Client().Send(request);
    } catch (const std::exception& e) {
        error_ = kTransferFailed;
        errorText_ = e.what();
        return std::nullopt;
    }
    if (!response.Completed()) {
        error_ = kTransferFailed;
        errorText_ = response.error;
        platform::log::Warning(kWhere, url + ": " + response.error);
        return std::nullopt;
    }
    // A secure request never goes on in the clear.
    if (IsHttps(url) && !IsHttps(response.effectiveUrl)) {
        error_ = kInsecureRedirect;
        errorText_ = "redirected from https to " + response.effectiveUrl;
        return std::nullopt;
    }
    std::string text = std::move(response.body);
    // A body with an embedded NUL, such as "ok\0rest", comes back as "ok".
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace vostry

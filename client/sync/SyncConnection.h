// The one HTTP client of the update window's two steps (the download and
// merge of the server's data, then the upload of the offline invoices), with
// the window's settings and request headers. Header lines that the download
// adds (the session cookie) stay on the connection and go out with the upload.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http.h"

namespace datasync {

// Connect and read time-out of both steps.
inline constexpr long kSyncTimeoutMs = 20000;
// Longest time one request of the steps may take as a whole, so that a reply
// that trickles in never holds the update window for ever: room for the
// largest download and upload on a slow line.
inline constexpr long kSyncDeadlineMs = 300000;
// Largest reply body (as decoded) that the steps take: the largest real
// download reply, the data of a taxpayer with many terminals and number
// ranges, is well under a mebibyte; the start page and the upload's answer
// are smaller still. A longer reply fails the request.
inline constexpr int64_t kSyncReplyCap = int64_t(16) << 20;

inline constexpr char kUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)";
inline constexpr char kFormContentType[] = "application/x-www-form-urlencoded";

class SyncConnection {
public:
    // `timeoutMs`: connect and read time-out of every request; `deadlineMs`:
    // the longest time each request may take as a whole.
    explicit SyncConnection(long timeoutMs = kSyncTimeoutMs, long deadlineMs = kSyncDeadlineMs);

    platform::http::Client& client() { return client_; }

    // Sets a header line sent with every later request (replacing one of the
    // same name, compared without regard to case).
    void SetHeader(const std::string& name, const std::string& value);
    const std::vector<platform::http::Header>& headers() const { return headers_; }

    // Progress of every later request that brings no callback of its own
    // (the update window's gauge); empty: none.
    void SetProgress(platform::http::ProgressCallback progress) { progress_ = std::move(progress); }

    // Sends `request` with the connection's header lines added after its own.
    platform::http::Response Send(platform::http::Request request);

private:
    platform::http::Client client_;
    std::vector<platform::http::Header> headers_;
    platform::http::ProgressCallback progress_;
};

}  // namespace datasync

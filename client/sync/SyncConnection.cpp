/*
 * Sets up one platform HTTP client with the sync time-outs, reply cap, redirect following, cookies
 * and content decoding, and keeps the header lines and progress callback that every Send adds.
 * SetHeader edits the kept list in place, so each later request carries the change.
 */
#include "client/sync/SyncConnection.h"

#include <string>

#include "platform/http/http.h"
#include "platform/text/text.h"

namespace datasync {

SyncConnection::SyncConnection(long timeoutMs, long deadlineMs) {
    platform::http::Options& o = client_.options();
    o.userAgent = kUserAgent;
    o.connectTimeoutMs = timeoutMs;
    o.readTimeoutMs = timeoutMs;
    o.deadlineMs = deadlineMs;
    o.maxBodyBytes = kSyncReplyCap;
    o.followRedirects = true;
    o.cookies = true;
    o.decodeContent = true;  // asks for gzip/deflate and decodes what comes
    headers_ = {
        {"Connection", "Keep-Alive"},
        {"Accept",
         "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
         "application/vnd.ms-excel, application/msword, */*"},
        {"Accept-Language", "utf-8"},
        {"Cache-Control", "no-cache"},
    };
}

void SyncConnection::SetHeader(const std::string& name, const std::string& value) {
    for (platform::http::Header& h : headers_) {
        // Names match without regard to case: SetHeader("cookie", v) replaces a stored "Cookie"
        // line rather than adding a second one.
        if (platform::text::EqualsNoCase(h.name, name)) {
            h.value = value;
            return;
        }
    }
    headers_.push_back({name, value});
}

platform::http::Response SyncConnection::Send(platform::http::Request request) {
    for (const platform::http::Header& h : headers_) request.headers.push_back(h);
    // A request's own callback wins; the connection's gauge is used only when the request brings
    // none.
    if (!request.progress) request.progress = progress_;
    return client_.Send(request);
}

}  // namespace datasync

// Replies of a faulty or hostile server, for the stand-ins' fault hooks: one
// far too long, and one that drips in a byte at a time.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sim/common/gzip_bomb.h"

namespace sim {

// Blanks after the reply of an oversize fault: packed with gzip when the
// client accepts it (2 GiB in about 2 MB), else sent as they are.
inline constexpr size_t kOversizePackedBlanks = size_t(2) << 30;
inline constexpr size_t kOversizePlainBlanks = size_t(64) << 20;
// The pace of a dripping reply.
inline constexpr std::chrono::milliseconds kDripInterval{10};

inline bool AcceptsGzip(const httplib::Request& req) {
    return req.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
}

// `body` followed by blanks (so that, whole, it still reads as the reply it
// was), far more than any client should take.
inline void SetOversizeContent(const httplib::Request& req, httplib::Response& res,
                               const std::string& body, const std::string& contentType) {
    if (AcceptsGzip(req)) {
        res.set_header("Content-Encoding", "gzip");
        // A type that the server does not pack a second time.
        res.set_content(GzipBomb(body, kOversizePackedBlanks), "application/octet-stream");
        return;
    }
    auto head = std::make_shared<std::string>(body);
    res.set_chunked_content_provider(
        contentType, [head, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
            static const std::string blanks(size_t(1) << 20, ' ');
            if (sent == 0 && !sink.write(head->data(), head->size())) return false;
            if (sent >= kOversizePlainBlanks) {
                sink.done();
                return true;
            }
            sent += blanks.size();
            return sink.write(blanks.data(), blanks.size());
        });
}

// Runs before each byte of a dripping reply, on the server's thread: a test
// moves the suite's clock there, so that a drip spans minutes of that clock in
// a second or so of real time.
using DripPace = std::function<void()>;

// `body` one byte per kDripInterval, until the client leaves or `stopping`
// is set; `pace` (when given) runs before each byte.
inline void SetDripContent(httplib::Response& res, const std::string& body,
                           const std::string& contentType, const std::atomic<bool>& stopping,
                           DripPace pace = {}) {
    auto text = std::make_shared<std::string>(body);
    res.set_chunked_content_provider(contentType, [text, &stopping, pace = std::move(pace)](
                                                      size_t offset, httplib::DataSink& sink) {
        if (stopping) return false;
        if (offset >= text->size()) {
            sink.done();
            return true;
        }
        if (pace) pace();
        std::this_thread::sleep_for(kDripInterval);
        return sink.write(text->data() + offset, 1);
    });
}

}  // namespace sim

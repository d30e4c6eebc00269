// The connection to the print server and the IPP exchange on it, inside the
// printing layer: the server libcups would use, a connection whose every
// socket is under the watchdog, and requests whose answers the layer reads
// itself (at most 1 MiB, their nesting checked) before libcups parses them.
#pragma once

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/printing/bounded.h"
#include "platform/printing/printing.h"

namespace platform::printing::internal {

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

struct Connection {
    Http http;
    Watch watch;  // after http: released before the connection closes
    // Set when a wait ran out of time (see GiveUp).
    std::unique_ptr<bool> gaveUp = std::make_unique<bool>(false);
    std::string server;
    int port = 0;
    std::string error;
    // What a new socket of the connection (after a "426 Upgrade Required",
    // an authentication or a "Connection: close") is watched with.
    http_encryption_t encryption = HTTP_ENCRYPTION_IF_REQUESTED;
    SteadyClock::time_point deadline;
    std::chrono::milliseconds timeout{0};
    std::stop_token stop;
};

// A connection to the server for a call that must be done by `deadline` (a
// job moves the deadline on at each step); without `http` (and with `error`
// set) when there is none.
Connection Connect(const Options& options, SteadyClock::time_point deadline);

// A real answer is a few KB (the media list of a large printer some tens).
constexpr std::size_t kMostAnswerBytes = std::size_t{1} << 20;

// What a request brought back: the answer, or why none.
struct Answer {
    Ipp ipp;
    ipp_status_t status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    std::string error;  // "" when the answer says the request was done
};

// Sends the head and the IPP part of `request`; `length` 0 for a request
// whose document follows in chunks.
bool SendRequest(Connection& connection, ipp_t* request, const char* resource, std::size_t length);

// Why a request got the HTTP answer `status` instead of an IPP one; a login
// the server asks for names the server.
std::string HttpFailure(const Connection& connection, const char* what, http_status_t status);

// Reads the answer to the request just sent, by our own code: the HTTP head
// (libcups, a line at a time), then the body into memory, at most
// kMostAnswerBytes, refused when its collections nest deeper than any real
// answer, and only then parsed. Returns the HTTP status; with 200, `answer`
// holds the IPP answer or why it has none.
http_status_t ReadAnswer(Connection& connection, const char* what, Answer& answer);

// The answer to `request`, or null with `error` set (and `status`, when
// asked for, to the server's status).
Ipp Ask(Connection& connection, ipp_t* request, const char* resource, const char* what,
        std::string& error, ipp_status_t* status = nullptr);

// The URI of queue `name` in the requests about it.
std::string PrinterUri(int port, std::string_view name);

}  // namespace platform::printing::internal

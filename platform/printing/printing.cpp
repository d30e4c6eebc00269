#include "platform/printing/printing.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/log/log.h"
#include "platform/printing/ipp_answer.h"

namespace platform::printing {
namespace {

constexpr const char* kWhere = "printing";
constexpr std::size_t kMaxQueueName = 127;

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// A server that does not answer within the time-out: give up at once. The
// socket is shut down too, or libcups would still wait on it to drain the
// unanswered request.
int GiveUp(http_t* http, void*) {
    const int fd = httpGetFd(http);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
    return 0;
}

struct Connection {
    Http http;
    int port = 0;
    std::string error;
};

// The server libcups would use, read afresh: libcups keeps it per thread once
// read, so that a later change of $CUPS_SERVER would go unnoticed.
std::string ServerName(const Options& options) {
    if (!options.server.empty()) {
        cupsSetServer(options.server.c_str());
    } else {
        cupsSetServer(nullptr);
    }
    const char* server = cupsServer();
    return server ? server : "";
}

Connection Connect(const Options& options) {
    Connection connection;
    const std::string server = ServerName(options);
    const int port = connection.port = ippPort();
    if (!options.server.empty()) {
        // The server of choice is for this call only: libcups' other users in
        // this thread (Qt's print dialog) keep the usual one.
        cupsSetServer(nullptr);
    }
    const auto msec = static_cast<int>(std::max<std::chrono::milliseconds::rep>(
        1, std::min<std::chrono::milliseconds::rep>(options.timeout.count(), 24 * 3600 * 1000)));
    connection.http.reset(httpConnect2(server.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(),
                                       /*blocking=*/1, msec, nullptr));
    if (!connection.http) {
        connection.error = "cannot connect to the print server " + server + ": " +
                           (cupsLastErrorString() ? cupsLastErrorString() : "no answer");
        return connection;
    }
    httpSetTimeout(connection.http.get(), static_cast<double>(msec) / 1000.0, GiveUp, nullptr);
    return connection;
}

std::string LastError(const char* what) {
    const ipp_status_t status = cupsLastError();
    const std::string text = cupsLastErrorString() ? cupsLastErrorString() : "";
    // A request that timed out leaves an internal error with the text of errno 0.
    if (status <= IPP_STATUS_OK_CONFLICTING ||
        (status == IPP_STATUS_ERROR_INTERNAL && (text.empty() || text == "Success"))) {
        return std::string(what) + ": no answer from the print server";
    }
    return std::string(what) + ": " + (text.empty() ? ippErrorString(status) : text);
}

// Sends `request` and returns the answer, or null with `error` set.
Ipp Ask(http_t* http, ipp_t* request, const char* resource, const char* what, std::string& error) {
    Ipp answer(cupsDoRequest(http, request, resource));
    if (!answer || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        error = LastError(what);
        return nullptr;
    }
    return answer;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool IsQueueName(std::string_view name) {
    if (name.empty() || name.size() > kMaxQueueName) {
        return false;
    }
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '/' || c == '#' || c == '?' || c == '\\' || c == '%') {
            return false;
        }
    }
    return true;
}

QueueStatus Classify(int printerState, bool acceptingJobs,
                     const std::vector<std::string>& stateReasons) {
    QueueStatus status;
    status.printerState = printerState;
    status.acceptingJobs = acceptingJobs;
    for (const auto& reason : stateReasons) {
        if (reason != "none") {
            status.stateReasons.push_back(reason);
        }
    }
    status.state = QueueState::NotReady;
    if (printerState == IPP_PSTATE_STOPPED) {
        status.reason = "stopped";
        return status;
    }
    if (!acceptingJobs) {
        status.reason = "not accepting jobs";
        return status;
    }
    for (const auto& reason : status.stateReasons) {
        if (reason == "offline-report" || EndsWith(reason, "-error")) {
            status.reason = reason;
            return status;
        }
    }
    status.state = QueueState::Ready;
    return status;
}

Destinations ListDestinations(const Options& options) {
    Destinations result;
    auto connection = Connect(options);
    if (!connection.http) {
        result.error = connection.error;
        log::Warning(kWhere, "cannot list the printers: " + result.error);
        return result;
    }
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    auto answer = Ask(connection.http.get(), request, "/", "CUPS-Get-Printers", result.error);
    if (!answer) {
        // No queue at all is answered as "not found": an empty list, not a failure.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
            result.error.clear();
            result.ok = true;
            return result;
        }
        log::Warning(kWhere, "cannot list the printers: " + result.error);
        return result;
    }
    for (ipp_attribute_t* attr = ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME);
         attr != nullptr; attr = ippFindNextAttribute(answer.get(), "printer-name", IPP_TAG_NAME)) {
        if (const char* name = ippGetString(attr, 0, nullptr)) {
            result.names.emplace_back(name);
        }
    }
    result.ok = true;
    return result;
}

DefaultDestination GetDefaultDestination(const Options& options) {
    DefaultDestination result;
    auto connection = Connect(options);
    if (!connection.http) {
        result.error = connection.error;
        log::Warning(kWhere, "cannot read the default printer: " + result.error);
        return result;
    }
    const char* name = cupsGetDefault2(connection.http.get());
    if (name && *name) {
        result.name = name;
        result.ok = true;
        return result;
    }
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        result.ok = true;  // the server has no default
        return result;
    }
    result.error = LastError("CUPS-Get-Default");
    log::Warning(kWhere, "cannot read the default printer: " + result.error);
    return result;
}

QueueStatus GetQueueStatus(std::string_view name, const Options& options) {
    QueueStatus status;
    if (!IsQueueName(name)) {
        status.reason = "not a printer name";
        return status;
    }
    auto connection = Connect(options);
    if (!connection.http) {
        status.reason = connection.error;
        log::Warning(kWhere, "cannot ask for printer " + std::string(name) + ": " + status.reason);
        return status;
    }
    char uri[HTTP_MAX_URI];
    const std::string resource = "/printers/" + std::string(name);
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
                    connection.port, resource.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const kAttributes[] = {"printer-state", "printer-state-reasons",
                                              "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    std::string error;
    auto answer = Ask(connection.http.get(), request, "/", "Get-Printer-Attributes", error);
    if (!answer) {
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
            status.reason = "no such printer";
        } else {
            status.reason = error;
            log::Warning(kWhere, "cannot ask for printer " + std::string(name) + ": " + error);
        }
        return status;
    }
    return detail::StatusFromAnswer(answer.get());
}

namespace detail {

QueueStatus StatusFromAnswer(ipp_t* answer) {
    int state = 0;
    if (auto* attr = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM)) {
        state = ippGetInteger(attr, 0);
    }
    bool accepting = false;
    if (auto* attr = ippFindAttribute(answer, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
        accepting = ippGetBoolean(attr, 0) != 0;
    }
    std::vector<std::string> reasons;
    if (auto* attr = ippFindAttribute(answer, "printer-state-reasons", IPP_TAG_KEYWORD)) {
        for (int i = 0, n = ippGetCount(attr); i < n; ++i) {
            if (const char* reason = ippGetString(attr, i, nullptr)) {
                reasons.emplace_back(reason);
            }
        }
    }
    return Classify(state, accepting, reasons);
}

namespace {

struct Reader {
    std::string_view bytes;
    std::size_t at = 0;
};

ssize_t ReadBytes(void* context, ipp_uchar_t* buffer, size_t wanted) {
    auto* reader = static_cast<Reader*>(context);
    const std::size_t n = std::min(wanted, reader->bytes.size() - reader->at);
    std::copy_n(reader->bytes.data() + reader->at, n, buffer);
    reader->at += n;
    return static_cast<ssize_t>(n);
}

}  // namespace

QueueStatus StatusFromMessage(std::string_view bytes) {
    Reader reader{bytes};
    Ipp answer(ippNew());
    if (ippReadIO(&reader, ReadBytes, 1, nullptr, answer.get()) != IPP_STATE_DATA) {
        QueueStatus status;
        status.reason = "the answer does not read";
        return status;
    }
    return StatusFromAnswer(answer.get());
}

}  // namespace detail
}  // namespace platform::printing

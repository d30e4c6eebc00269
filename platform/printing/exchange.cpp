#include "platform/printing/exchange.h"

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/printing/ipp_answer.h"
#include "platform/text/text.h"

namespace platform::printing {
namespace internal {
namespace {

// A server that does not answer within the time-out: give up at once. The
// socket is shut down too, or libcups would still wait on it to drain the
// unanswered request. Called on the thread that runs the request, so the
// descriptor is the connection's own at that moment.
int GiveUp(http_t* http, void* gaveUp) {
    const int fd = httpGetFd(http);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
    *static_cast<bool*>(gaveUp) = true;
    return 0;
}

// When a file was last changed, as far as a rewrite shows: absent, or its
// identity, size and change times.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    static FileStamp Of(const std::string& path) {
        FileStamp stamp;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return stamp;
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        stamp.changed = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
        return stamp;
    }
    bool operator==(const FileStamp&) const = default;
};

// Everything libcups works the server out of: the server of choice, the
// environment and the two client.conf files (the system's, the user's).
struct ServerSources {
    static constexpr const char* kVariables[] = {"CUPS_SERVERROOT", "CUPS_SERVER", "IPP_PORT",
                                                 "CUPS_ENCRYPTION", "HOME"};
    std::string chosen;
    std::array<std::optional<std::string>, std::size(kVariables)> environment;
    FileStamp systemConf;
    FileStamp userConf;

    static ServerSources Now(const Options& options) {
        ServerSources sources;
        sources.chosen = options.server;
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (const char* value = ::getenv(kVariables[i])) sources.environment[i] = value;
        }
        const auto& root = sources.environment[0];  // CUPS_SERVERROOT
        sources.systemConf = FileStamp::Of((root && !root->empty() ? *root : "/etc/cups") +
                                           std::string("/client.conf"));
        sources.userConf =
            FileStamp::Of((UserOptionsFile().parent_path() / "client.conf").string());
        return sources;
    }
    bool operator==(const ServerSources&) const = default;
};

// Where to connect, as libcups works it out.
struct ServerChoice {
    std::string name;
    int port = 0;
    http_encryption_t encryption = HTTP_ENCRYPTION_IF_REQUESTED;
};

// The server libcups would use. libcups keeps it per thread once read, so that
// a later change of $CUPS_SERVER would go unnoticed; working it out afresh
// reads the password database and both client.conf files. So it is worked
// out again only when one of its sources has changed since the last call in
// this thread (a stat of each file and a look at the environment): a change
// of $CUPS_SERVER or of a client.conf still takes effect at once.
ServerChoice ChooseServer(const Options& options) {
    thread_local std::optional<ServerSources> known;
    thread_local ServerChoice choice;
    auto sources = ServerSources::Now(options);
    if (known && *known == sources) return choice;

    cupsSetServer(options.server.empty() ? nullptr : options.server.c_str());
    const char* server = cupsServer();
    choice.name = server ? server : "";
    choice.port = ippPort();
    if (!options.server.empty()) {
        // The server of choice is for this call only: libcups' other users in
        // this thread (Qt's print dialog) keep the usual one.
        cupsSetServer(nullptr);
    }
    choice.encryption = cupsEncryption();
    known = std::move(sources);
    return choice;
}

}  // namespace

// What is left of the connection's time, for libcups' connect (at least 1 ms).
int MsecLeft(const Connection& connection) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connection.deadline -
                                                                            SteadyClock::now());
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, connection.timeout.count()));
}

// Puts the connection's socket under the watchdog (or, when it cannot be
// watched, under libcups' own time-out).
void WatchSocket(Connection& connection) {
    connection.watch =
        Watch(httpGetFd(connection.http.get()), connection.deadline, connection.stop);
    if (!connection.watch.Watching()) {
        // Not httpSetTimeout otherwise: with it libcups polls the socket
        // before each of the many small reads that an answer takes.
        httpSetTimeout(connection.http.get(),
                       static_cast<double>(connection.timeout.count()) / 1000.0, GiveUp,
                       connection.gaveUp.get());
    }
}

// Starts TLS on the connection's plain socket (HTTP upgrade), once the socket
// is watched: a server that stalls during the handshake is shut down at the
// deadline like any other.
bool StartTls(Connection& connection) {
    return httpEncryption(connection.http.get(), HTTP_ENCRYPTION_REQUIRED) == 0;
}

// A new socket for the connection, watched before TLS starts on it. A new
// connection object too: libcups, asked to start TLS (or to send) on one
// whose last answer was an error, connects again by itself, on a socket we
// would never see. What the server was told to authenticate goes along.
bool Reconnect(Connection& connection, bool tls) {
    const char* auth = httpGetAuthString(connection.http.get());
    const std::string authString = auth ? auth : "";
    Http fresh(httpConnect2(connection.server.c_str(), connection.port, nullptr, AF_UNSPEC,
                            connection.encryption == HTTP_ENCRYPTION_ALWAYS
                                ? HTTP_ENCRYPTION_ALWAYS
                                : HTTP_ENCRYPTION_IF_REQUESTED,
                            /*blocking=*/1, MsecLeft(connection), nullptr));
    if (!fresh) return false;
    connection.watch = Watch();  // released before the old connection closes
    connection.http = std::move(fresh);
    if (!authString.empty()) {
        const std::size_t blank = authString.find(' ');
        const std::string scheme = authString.substr(0, blank);
        const std::string data = blank == std::string::npos ? "" : authString.substr(blank + 1);
        httpSetAuthString(connection.http.get(), scheme.c_str(),
                          data.empty() ? nullptr : data.c_str());
    }
    WatchSocket(connection);
    return !tls || connection.encryption == HTTP_ENCRYPTION_ALWAYS || StartTls(connection);
}

// A connection to the server for a call that must be done by `deadline` (a
// job moves the deadline on at each step).
Connection Connect(const Options& options, SteadyClock::time_point deadline) {
    Connection connection;
    const ServerChoice choice = ChooseServer(options);
    const std::string& server = connection.server = choice.name;
    connection.port = choice.port;
    connection.encryption = choice.encryption;
    connection.deadline = deadline;
    connection.timeout = TimeoutOf(options);
    connection.stop = options.stop;
    // TLS asked for by the settings starts once the socket is watched.
    const http_encryption_t first = choice.encryption == HTTP_ENCRYPTION_REQUIRED
                                        ? HTTP_ENCRYPTION_IF_REQUESTED
                                        : choice.encryption;
    connection.http.reset(httpConnect2(server.c_str(), connection.port, nullptr, AF_UNSPEC, first,
                                       /*blocking=*/1, MsecLeft(connection), nullptr));
    if (!connection.http) {
        connection.error = "cannot connect to the print server " + server + ": " +
                           (cupsLastErrorString() ? cupsLastErrorString() : "no answer");
        return connection;
    }
    WatchSocket(connection);
    if (choice.encryption == HTTP_ENCRYPTION_REQUIRED && !StartTls(connection)) {
        connection.error = "cannot start TLS with the print server " + server;
        connection.watch = Watch();
        connection.http.reset();
    }
    return connection;
}

bool TimedOut(const Connection& connection) {
    return connection.watch.Expired() || *connection.gaveUp;
}

// Sends the head and the IPP part of `request`; `length` 0 for a request
// whose document follows in chunks.
bool SendRequest(Connection& connection, ipp_t* request, const char* resource, std::size_t length) {
    http_t* http = connection.http.get();
    const char* close = httpGetField(http, HTTP_FIELD_CONNECTION);
    if (httpGetState(http) != HTTP_STATE_WAITING || (close && text::EqualsNoCase(close, "close"))) {
        // The last answer was not read whole, or the server closes.
        const bool tls = httpIsEncrypted(http) || connection.encryption == HTTP_ENCRYPTION_REQUIRED;
        if (!Reconnect(connection, tls)) return false;
        http = connection.http.get();
    }
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
    httpSetLength(http, length);
    if (const char* auth = httpGetAuthString(http); auth && *auth) {
        httpSetField(http, HTTP_FIELD_AUTHORIZATION, auth);
    }
    if (httpPost(http, resource) != 0) return false;
    ippSetState(request, IPP_STATE_IDLE);
    for (;;) {
        const ipp_state_t state = ippWrite(http, request);
        if (state == IPP_STATE_DATA) return true;
        if (state == IPP_STATE_ERROR) return false;
    }
}

namespace {

ipp_status_t StatusOfHttp(http_status_t status) {
    switch (status) {
        case HTTP_STATUS_NOT_FOUND:
            return IPP_STATUS_ERROR_NOT_FOUND;
        case HTTP_STATUS_UNAUTHORIZED:
            return IPP_STATUS_ERROR_NOT_AUTHENTICATED;
        case HTTP_STATUS_FORBIDDEN:
            return IPP_STATUS_ERROR_FORBIDDEN;
        case HTTP_STATUS_BAD_REQUEST:
            return IPP_STATUS_ERROR_BAD_REQUEST;
        default:
            return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    }
}

}  // namespace

// Why a request got the HTTP answer `status` instead of an IPP one; a login
// the server asks for names the server.
std::string HttpFailure(const Connection& connection, const char* what, http_status_t status) {
    if (status != HTTP_STATUS_UNAUTHORIZED) return std::string(what) + ": " + httpStatus(status);
    std::string server = connection.server;
    if (!server.starts_with('/')) server += ":" + std::to_string(connection.port);
    return std::string(what) + ": the print server " + server +
           " asks for a login, and printing logs in to no print server (" + httpStatus(status) +
           ")";
}

// Reads the answer to the request just sent, by our own code: the HTTP head
// (libcups, a line at a time), then the body into memory, at most
// kMostAnswerBytes, refused when its collections nest deeper than any real
// answer, and only then parsed. Returns the HTTP status; with 200, `answer`
// holds the IPP answer or why it has none.
http_status_t ReadAnswer(Connection& connection, const char* what, Answer& answer) {
    http_t* http = connection.http.get();
    http_status_t status = HTTP_STATUS_CONTINUE;
    do {
        status = httpUpdate(http);
    } while (status == HTTP_STATUS_CONTINUE);
    if (status != HTTP_STATUS_OK) return status;

    const auto tooLarge = [&] {
        answer.error = std::string(what) + ": the answer is too large";
        return HTTP_STATUS_OK;
    };
    if (const char* length = httpGetField(http, HTTP_FIELD_CONTENT_LENGTH); length && *length) {
        if (std::strtoull(length, nullptr, 10) > kMostAnswerBytes) return tooLarge();
    }
    std::string body;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t n = httpRead2(http, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            answer.error = NoAnswer(what);
            return HTTP_STATUS_OK;
        }
        if (body.size() + static_cast<std::size_t>(n) > kMostAnswerBytes) return tooLarge();
        body.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (TimedOut(connection)) {  // cut off at the deadline: never parse a part
        answer.error = NoAnswer(what);
        return HTTP_STATUS_OK;
    }
    std::string why;
    answer.ipp.reset(detail::ReadMessage(body, why));
    if (!answer.ipp) {
        answer.error = std::string(what) + ": " + why;
        return HTTP_STATUS_OK;
    }
    answer.status = ippGetStatusCode(answer.ipp.get());
    if (answer.status > IPP_STATUS_OK_CONFLICTING) {
        ipp_attribute_t* message =
            ippFindAttribute(answer.ipp.get(), "status-message", IPP_TAG_TEXT);
        const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
        answer.error =
            std::string(what) + ": " + (text && *text ? text : ippErrorString(answer.status));
    }
    return HTTP_STATUS_OK;
}

namespace {

// Sends `request` and reads its answer (see ReadAnswer), as libcups would:
// after "401 Unauthorized" it authenticates and after "426 Upgrade Required"
// it starts TLS, each on a new socket under the watchdog, and asks again.
Answer Exchange(Connection& connection, Ipp request, const char* resource, const char* what) {
    Answer answer;
    http_t* http = connection.http.get();
    // "Local" authentication (a certificate of the local cupsd) is stale
    // after a while: the server asks again when it wants it.
    if (const char* auth = httpGetAuthString(http);
        auth && std::string_view(auth).starts_with("Local ")) {
        httpSetAuthString(http, nullptr, nullptr);
    }
    for (int round = 0; round < 4; ++round) {
        http = connection.http.get();  // a new one after a reconnect
        if (!SendRequest(connection, request.get(), resource, ippLength(request.get()))) {
            answer.error = NoAnswer(what);
            return answer;
        }
        http = connection.http.get();
        const http_status_t status = ReadAnswer(connection, what, answer);
        if (status == HTTP_STATUS_OK) return answer;
        if (status == HTTP_STATUS_ERROR) {
            answer.error = NoAnswer(what);
            return answer;
        }
        const bool tls = httpIsEncrypted(http) || connection.encryption == HTTP_ENCRYPTION_REQUIRED;
        if (status == HTTP_STATUS_UNAUTHORIZED) {
            // What needs no one to type a password (the local cupsd's own
            // certificate, the peer's credentials on its socket) is done;
            // a password is refused at once (RefuseLogin).
            if (cupsDoAuthentication(http, "POST", resource) != 0) {
                answer.status = IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
                answer.error = HttpFailure(connection, what, status);
                return answer;
            }
            if (!Reconnect(connection, tls)) break;
            continue;
        }
        if (status == HTTP_STATUS_UPGRADE_REQUIRED) {
            if (!Reconnect(connection, true)) break;
            continue;
        }
        answer.status = StatusOfHttp(status);
        answer.error = HttpFailure(connection, what, status);
        return answer;
    }
    answer.error = NoAnswer(what);
    return answer;
}

}  // namespace

// The answer to `request`, or null with `error` set (and `status`, when
// asked for, to the server's status).
Ipp Ask(Connection& connection, ipp_t* request, const char* resource, const char* what,
        std::string& error, ipp_status_t* status) {
    Answer answer = Exchange(connection, Ipp(request), resource, what);
    if (status) *status = answer.status;
    if (!answer.error.empty()) {
        error = answer.error;
        return nullptr;
    }
    return std::move(answer.ipp);
}

std::string PrinterUri(int port, std::string_view name) {
    char uri[HTTP_MAX_URI];
    const std::string resource = "/printers/" + std::string(name);
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", port,
                    resource.c_str());
    return uri;
}

}  // namespace internal

namespace detail {

using internal::Ipp;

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

// libcups reads a collection inside a collection by calling itself, with a
// buffer of 32 KiB for each level: a message nested some thousands of levels
// deep costs it hundreds of megabytes and overflows the stack. Real answers
// nest two or three levels (media-col holds media-size). True when no
// collection of the message lies deeper than `limit`; a message that ends
// early is left for libcups to refuse. libcups reads an end-of-attributes
// tag inside a collection as the end of that collection only, and goes on
// reading the level above: so does this.
bool NestedWithin(std::string_view bytes, int limit) {
    constexpr unsigned char kEndOfAttributes = 0x03, kExtension = 0x7f;
    constexpr unsigned char kBeginCollection = 0x34, kEndCollection = 0x37;
    auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) << 8 |
               static_cast<unsigned char>(bytes[at + 1]);
    };
    std::size_t at = 8;  // version, status or operation, request id
    int depth = 0;
    while (at < bytes.size()) {
        const auto tag = static_cast<unsigned char>(bytes[at++]);
        if (tag == kEndOfAttributes) {
            if (depth == 0) return true;
            --depth;
            continue;
        }
        if (tag < 0x10) continue;  // a group begins
        if (tag == kExtension) at += 4;
        for (int field = 0; field < 2; ++field) {  // the name, then the value
            if (at + 2 > bytes.size()) return true;
            at += 2 + u16(at);
        }
        if (tag == kBeginCollection && ++depth > limit) return false;
        if (tag == kEndCollection && depth > 0) --depth;
    }
    return true;
}

constexpr int kMostNesting = 16;

}  // namespace

ipp_t* ReadMessage(std::string_view bytes, std::string& error) {
    if (!NestedWithin(bytes, kMostNesting)) {
        error = "the answer is nested too deeply";
        return nullptr;
    }
    Reader reader{bytes};
    Ipp answer(ippNew());
    if (ippReadIO(&reader, ReadBytes, 1, nullptr, answer.get()) != IPP_STATE_DATA) {
        error = "the answer does not read";
        return nullptr;
    }
    return answer.release();
}

}  // namespace detail
}  // namespace platform::printing

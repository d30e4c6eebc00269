/*
 * Finds a server that answers at startup, trying the stored home-page address first and then each
 * URL of an XML server list, and stores the address that answered. Run applies fixed client
 * settings, loads the list, stamps the start time and sends one GET to each candidate through Try
 * until one is judged to answer. WatchdogExpired, called by the owner while Run is busy, compares
 * the elapsed time with the start stamp and aborts the request in flight. processMessages, if set,
 * is called between list entries.
 */
#include "client/startup/ServerProbe.h"

#include "client/session/Globle.h"
#include "platform/log/log.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "platform/xml/xml.h"

namespace startup {

namespace {

constexpr char kWhere[] = "ServerProbe";

ServerList ReadList(const platform::xml::Document& document) {
    ServerList list;
    // found reflects only whether a ServerURL child exists. An entry without a URL child adds
    // nullopt, so each entry keeps its place in the numbering used in the log.
    platform::xml::Element entry = document.Root().FirstChild("ServerURL");
    list.found = !entry.IsNull();
    for (; entry; entry = entry.NextSibling()) {
        const platform::xml::Element url = entry.FirstChild("URL");
        if (url)
            list.urls.emplace_back(url.Text());
        else
            list.urls.emplace_back(std::nullopt);
    }
    return list;
}

}  // namespace

std::optional<ServerList> ParseServerList(std::string_view bytes, std::string* error) {
    auto document = platform::xml::Document::LoadBytes(bytes, error);
    if (!document) return std::nullopt;
    return ReadList(*document);
}

void ApplyClientSettings(platform::http::Options& options, long timeoutMs) {
    options.followRedirects = true;
    options.cookies = true;
    options.decodeContent = true;
    options.userAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon)";
    options.connectTimeoutMs = timeoutMs;
    options.readTimeoutMs = timeoutMs;
    // Replies longer than kStartupReplyCap are not read in full; Answers still judges them by
    // their status.
    options.maxBodyBytes = kStartupReplyCap;
}

platform::http::Request StartupGet(const std::string& url) {
    platform::http::Request request = platform::http::Request::Get(url);
    // Every startup request carries this same fixed set of headers.
    request.headers = {
        {"Connection", "Keep-Alive"},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Accept",
         "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
         "application/vnd.ms-excel, application/msword, */*"},
        {"Accept-Language", "utf-8"},
        {"Cache-Control", "no-cache"},
    };
    return request;
}

bool Answers(const platform::http::Response& response) {
    // A cut-off reply is logged and then judged by its status like a complete one; a reply that
    // did not complete in any other way is a failure.
    if (response.overCap) {
        platform::log::Info(kWhere, response.effectiveUrl + " answers with status " +
                                        std::to_string(response.status) + " and a body of more " +
                                        "than " + std::to_string(kStartupReplyCap) +
                                        " bytes, which is not read on");
    } else if (!response.Completed()) {
        return false;
    }
    // 2xx and 3xx count as answering, so 302 passes and 404 fails.
    return response.status >= 200 && response.status < 400;
}

std::string ReadNetworkTestPage() {
    namespace reg = platform::registry;
    auto key = reg::Key::Open(reg::Hive::CurrentUser, Globle::kSettingsKey);
    if (!key) return {};
    // Trimmed of C-locale white space; a missing key or value gives an empty text.
    return std::string(platform::text::Trim(key->GetString(kNetworkTestPageValue).value_or(""),
                                            platform::text::kCSpace));
}

bool ServerProbe::Try(const std::string& url, const std::string& source) {
    // An empty address sends no request.
    if (url.empty()) return false;
    // The stored address is asked first and the list after it, so one address
    // that is both is asked twice: the line says which try it was.
    const std::string what = source + " " + url;
    try {
        const platform::http::Response response = client_.Send(StartupGet(url));
        if (!Answers(response)) {
            platform::log::Info(
                kWhere, what + " does not answer: " +
                            (response.Completed() ? "status " + std::to_string(response.status)
                                                  : response.error));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        platform::log::Warning(kWhere, what + " cannot be asked: " + e.what());
        return false;
    }
}

bool ServerProbe::Run(const std::filesystem::path& serverList) {
    ApplyClientSettings(client_.options(), timeoutMs);

    std::string error;
    auto document = platform::xml::Document::LoadFile(serverList, &error);
    // If the list cannot be loaded, Run fails without asking even the stored address.
    if (!document) {
        platform::log::Warning(
            kWhere, "the server list " + serverList.string() + " does not load: " + error);
        return false;
    }
    const ServerList list = ReadList(*document);
    if (!list.found)
        platform::log::Warning(kWhere, "the server list " + serverList.string() +
                                           " has no ServerURL element; the probe fails");

    std::string address = Globle::ReadHomePageAddress();
    // Stamped just before the first request; WatchdogExpired measures from here.
    start_ = platform::clock::Current().Monotonic();
    // The stored address is always asked first, but its answer counts only when the list has
    // ServerURL entries; without them the loop below finds no entry and the probe fails.
    bool succeeded = Try(address, "the stored address") && list.found;
    if (!succeeded) {
        std::size_t entry = 0;
        for (const auto& url : list.urls) {
            ++entry;
            // An entry without a URL is skipped but still counted, and processMessages runs after
            // every entry, whether it answered or not.
            const bool answered = url && Try(*url, serverList.filename().string() + " entry " +
                                                       std::to_string(entry));
            if (processMessages) processMessages();
            if (answered) {
                address = *url;
                succeeded = true;
                break;
            }
        }
    }
    // Whichever address answered, the stored one or a list entry, is written back; a failed write
    // is only logged and Run still returns true.
    if (succeeded && !Globle::WriteHomePage(address))
        platform::log::Error(kWhere, "the answering address cannot be stored as HomePage");
    return succeeded;
}

bool ServerProbe::WatchdogExpired(std::chrono::milliseconds limit) {
    const auto now = platform::clock::Current().Monotonic();
    // Within the limit nothing happens. Past it, or before Run has stamped a start, the request in
    // flight is aborted and true is returned.
    if (start_ && now - *start_ <= limit) return false;
    if (start_) platform::log::Warning(kWhere, "the probe ran too long and is cut off");
    client_.Abort();
    return true;
}

}  // namespace startup

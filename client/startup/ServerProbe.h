// The start-up probe of the invoicing server (TfrmMain::ProbeServers) and the
// network test of the start-up window, without a window.
//
// The server list "ServerURL.xml" lies in the program folder: its root holds
// "ServerURL" elements, each with a child "URL" naming a server's start page.
// The probe first tries the stored start page address ("HomePage"), then walks
// the list from its first "ServerURL" element through every following sibling.
// A list without a "ServerURL" element, or no list at all, makes the probe
// fail whatever the servers answer: the install and the demo write the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/http/http.h"

namespace startup {

inline constexpr char kServerListFile[] = "ServerURL.xml";
// Fennimar's setting (in Globle::kSettingsKey) naming the page of the network
// test: a page outside the invoicing system that answers whenever the
// internet does.
inline constexpr char kNetworkTestPageValue[] = "NetworkTestPage";

inline constexpr long kProbeTimeoutMs = 5000;
inline constexpr long kStartupClientTimeoutMs = 20000;
inline constexpr long kNetworkTestTimeoutMs = 5000;
// Longest the network test may take as a whole, on the suite's clock; a page
// that has not come by then counts as no network.
inline constexpr long kNetworkTestDeadlineMs = 60000;
// A probe running longer than this is cut by the start-up window's watchdog.
inline constexpr std::chrono::milliseconds kProbeLimit{120000};
// The start-up clients need only a reply's status: of its body they read no
// more than this (as decoded).
inline constexpr int64_t kStartupReplyCap = 8 * 1024;

// The server list as read: `found` when the root has a "ServerURL" child; then
// one entry per element from it on (the URL text; nullopt without a "URL"
// child).
struct ServerList {
    bool found = false;
    std::vector<std::optional<std::string>> urls;
};

// Reads the bytes of a server list file; nullopt (with the reason in `error`)
// when they do not load as XML.
std::optional<ServerList> ParseServerList(std::string_view bytes, std::string* error = nullptr);

// The settings of the start-up HTTP clients (redirects, cookies, time-outs,
// the cap on a reply's body).
void ApplyClientSettings(platform::http::Options& options, long timeoutMs);
// A GET with the start-up clients' request headers.
platform::http::Request StartupGet(const std::string& url);
// A request answers when it completes with a status below 400 (after
// redirects). A reply whose body passes kStartupReplyCap has been read no
// further (which is logged): its status decides.
bool Answers(const platform::http::Response& response);

// The network test's page from Fennimar's settings; empty when not set.
std::string ReadNetworkTestPage();

class ServerProbe {
public:
    // Let the window process pending messages between two tries of the walk.
    std::function<void()> processMessages;
    long timeoutMs = kProbeTimeoutMs;

    // The probe: true when a server answered; its address is then stored with
    // Globle::WriteHomePage. `serverList` is the list file's path.
    bool Run(const std::filesystem::path& serverList);

    // The watchdog's check: when no probe has begun yet, or the current one
    // has run longer than `limit` on the suite's clock, ends the request under
    // way (Client::Abort) and answers true: the watchdog has done its work.
    bool WatchdogExpired(std::chrono::milliseconds limit = kProbeLimit);

    platform::http::Client& client() { return client_; }
    bool Started() const { return start_.has_value(); }

private:
    // One GET; `source` names where the address came from, for the log.
    bool Try(const std::string& url, const std::string& source);

    platform::http::Client client_;
    std::optional<platform::clock::MonotonicTime> start_;
};

}  // namespace startup

// Internals of the page bridge: the scheme handler that serves window.external
// calls and the registry of views it serves them for.
#pragma once

#include <QPointer>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <cstdint>
#include <string>

class QWebEngineProfile;

namespace platform::browser {

class WebView;

namespace detail {

inline constexpr char kBridgeScheme[] = "fnbridge";
inline constexpr char kWimboScheme[] = "wimbo";

// The injected script, given its configuration as a JSON object.
std::string BridgeScript(const std::string& configJson);

// The origin of a URL as a page's location.origin gives it
// ("http://host:port", default ports left out); empty when it has none.
QString OriginOf(const QUrl& url);

// Answers the bridge scheme. A request is not served inside requestStarted:
// it is queued to the event loop, so that what a call runs (modal windows with
// browsers of their own) never runs inside the browser engine's task.
class BridgeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    static void Install(QWebEngineProfile* profile);
    static uint64_t Register(WebView* view);
    static void Unregister(uint64_t id);

private:
    static void Serve(QPointer<QWebEngineUrlRequestJob> job, const QUrl& url,
                      const QUrl& initiator);
};

// Addresses of the "wimbo" scheme that no translator rewrote lead nowhere.
class UnknownSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// Applies a view's address translator to the navigations of its page.
class TranslatingInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    TranslatingInterceptor(WebView* view);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    WebView* view_;
};

}  // namespace detail
}  // namespace platform::browser

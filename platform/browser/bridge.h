// Internals of the page bridge: the scheme handler that serves window.external
// calls and the registry of views it serves them for.
//
// One command at a time. A command may wait in a nested event loop (a request
// to the server under the anti-freeze, a modal window), and that loop would
// otherwise serve every bridge request that comes in meanwhile: a second
// command would run in the middle of the first, change the session under it,
// and hold up the first one's answer until it is done itself. So while a
// request is being served:
//   - requests from other views wait in arrival order and are served one by
//     one once the running request is done;
//   - requests from views that were created while the innermost running
//     request was being served (the windows that command opened, such as a
//     modal window with a browser of its own) are served at once;
//   - a request from a view whose own request is still running cannot come
//     from its page (the request is synchronous) and is answered with an
//     error; once the running request has had its answer ahead of its end
//     (WebView::AnswerCall), the view's requests wait like those of other
//     views.
// A page whose requests would wait may be blocked behind the running request
// (its script thread waits in a request of its own, or it shares its script
// thread with the caller's page), so nothing served waits on such a page: the
// scripts the running command runs there are held and travel with the answer
// to that page's next request, ahead of its own; when the page has no
// request to answer once nothing holds it up any more, they run in it then.
// Every request carries the random token of its view, which the view's
// script is given; a request without it is refused.
#pragma once

#include <QPointer>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <cstdint>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace platform::browser {

class WebView;

namespace detail {

inline constexpr char kBridgeScheme[] = "fnbridge";
inline constexpr char kWimboScheme[] = "wimbo";
// The start of the name of a document's event dispatcher (the document's
// random id follows): the function the host calls with a handler's binding
// number and an event's arguments.
inline constexpr char kEventDispatcherPrefix[] = "__fennimarEvents_";

// The injected script, given its configuration as a JSON object.
std::string BridgeScript(const std::string& configJson);

// The origin of a URL as a page's location.origin gives it
// ("http://host:port", default ports left out); empty when it has none.
QString OriginOf(const QUrl& url);

// The rule above, on its own: what to do with a request of `view` (created
// while the running request numbered `openedDuring` was served, 0 when none
// ran), given the running requests, outermost first.
enum class GateAction { Serve, Wait, Refuse };
struct RunningRequest {
    uint64_t view = 0;
    uint64_t serial = 0;
    bool answered = false;  // its page has had the answer; the command still runs
};
GateAction Admit(const std::vector<RunningRequest>& running, uint64_t view, uint64_t openedDuring);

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
    // Requests waiting for the running one to end.
    static size_t Waiting();
    // True when the view's page may be blocked behind the running request: a
    // request of it waits, or one would wait now.
    static bool HeldUp(uint64_t id);

    struct Request;

private:
    static void Arrive(QPointer<QWebEngineUrlRequestJob> job, const QUrl& url,
                       const QUrl& initiator);
    static void Drain();
    static void Serve(const Request& request);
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

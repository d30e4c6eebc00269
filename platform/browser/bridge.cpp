#include "platform/browser/bridge.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "platform/automation/automation.h"
#include "platform/browser/webview.h"
#include "platform/log/log.h"

namespace platform::browser {

void RegisterSchemes() {
    static bool registered = false;
    if (registered) return;
    registered = true;

    // Secure so that pages of an https server may call it; CORS-enabled so
    // that pages of any origin can reach it at all (the handler decides whom
    // it answers); exempt from the pages' content security policy.
    QWebEngineUrlScheme bridge(detail::kBridgeScheme);
    bridge.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    bridge.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled |
                    QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(bridge);

    // Path syntax keeps "wimbo://home/" exactly as written for the translator.
    QWebEngineUrlScheme wimbo(detail::kWimboScheme);
    wimbo.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(wimbo);
}

namespace detail {

namespace {

constexpr char kLogWhere[] = "browser bridge";

struct ViewEntry {
    QPointer<WebView> view;
    uint64_t openedDuring = 0;  // the request being served when it was made
};

std::map<uint64_t, ViewEntry>& Views() {
    static std::map<uint64_t, ViewEntry> views;
    return views;
}

const ViewEntry* FindEntry(uint64_t id) {
    auto it = Views().find(id);
    return it == Views().end() || !it->second.view ? nullptr : &it->second;
}

std::vector<RunningRequest>& Running() {
    static std::vector<RunningRequest> running;
    return running;
}

// While a request is served, what it runs waits in nested event loops inside
// the delivery of a posted event (Arrive is queued). There the event loop can
// miss the wake-up of an event that the browser engine's threads post: seen
// on busy machines, the engine's work then stopped until the request ended,
// so a page's request, a page load or a script's answer that the command
// waited for never came. A tick delivers the posted events while any request
// runs, whatever loop the command waits in (a modal window's as well as
// WebView's own waits, which also deliver them on each round).
void KeepPostedEventsFlowing(bool on) {
    static QPointer<QTimer> tick;
    if (!on) {
        if (tick) tick->stop();
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (!tick) {
        tick = new QTimer(app);
        tick->setInterval(20);
        QObject::connect(tick, &QTimer::timeout, [] { QCoreApplication::sendPostedEvents(); });
    }
    tick->start();
}

bool IsDocumentId(const QString& doc) {
    if (doc.isEmpty() || doc.size() > 64) return false;
    for (QChar c : doc)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

void Fail(QWebEngineUrlRequestJob* job, QWebEngineUrlRequestJob::Error error) {
    if (job) job->fail(error);
}

void Reply(QWebEngineUrlRequestJob* job, const std::string& body) {
    if (!job) return;
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray::fromStdString(body));
    buffer->open(QIODevice::ReadOnly);
    job->reply("application/json", buffer);
}

// What the page reads as a failed call: an error with this number and text.
std::string ErrorBody(automation::HRESULT hr, const char* message) {
    return std::string("{\"ok\":false,\"hr\":") + std::to_string(hr) + ",\"msg\":\"" + message +
           "\"}";
}

}  // namespace

struct BridgeHandler::Request {
    QPointer<QWebEngineUrlRequestJob> job;
    QUrl url;
    QUrl initiator;
    uint64_t view = 0;
};

namespace {

std::deque<BridgeHandler::Request>& Queue() {
    static std::deque<BridgeHandler::Request> queue;
    return queue;
}

}  // namespace

GateAction Admit(const std::vector<RunningRequest>& running, uint64_t view, uint64_t openedDuring) {
    if (running.empty()) return GateAction::Serve;
    for (const RunningRequest& r : running)
        if (r.view == view && !r.answered) return GateAction::Refuse;
    if (openedDuring != 0 && openedDuring == running.back().serial) return GateAction::Serve;
    return GateAction::Wait;
}

void BridgeHandler::Arrive(QPointer<QWebEngineUrlRequestJob> job, const QUrl& url,
                           const QUrl& initiator) {
    if (!job) return;
    Request request{job, url, initiator, 0};
    bool ok = false;
    request.view = QUrlQuery(url).queryItemValue("v").toULongLong(&ok);
    if (!ok) request.view = 0;
    Queue().push_back(std::move(request));
    Drain();
}

void BridgeHandler::Drain() {
    // Looked at afresh after each request served: what that request ran may
    // have served or queued others meanwhile.
    for (;;) {
        auto& queue = Queue();
        auto next = queue.end();
        for (auto it = queue.begin(); it != queue.end();) {
            if (!it->job) {  // the page went away while it waited
                it = queue.erase(it);
                continue;
            }
            const ViewEntry* entry = FindEntry(it->view);
            // A request of no known view is refused at once; it runs nothing.
            const GateAction action =
                entry ? Admit(Running(), it->view, entry->openedDuring) : GateAction::Serve;
            if (action == GateAction::Refuse) {
                platform::log::Warning(kLogWhere,
                                       "a second request of a view whose call is still running "
                                       "was refused");
                Reply(it->job,
                      ErrorBody(automation::E_UNEXPECTED, "A call of this page is still running"));
                it = queue.erase(it);
                continue;
            }
            if (action == GateAction::Serve) {
                next = it;
                break;
            }
            ++it;
        }
        if (next == queue.end()) break;
        Request request = std::move(*next);
        queue.erase(next);
        Serve(request);
    }
    // Scripts held for pages that nothing holds up any more and that have no
    // request left to carry them run in them now.
    for (auto& [id, entry] : Views())
        if (entry.view && entry.view->HasHeldScripts() && !HeldUp(id))
            entry.view->ReleaseHeldScripts();
}

size_t BridgeHandler::Waiting() { return Queue().size(); }

bool BridgeHandler::HeldUp(uint64_t id) {
    const ViewEntry* entry = FindEntry(id);
    if (!entry) return false;
    if (Admit(Running(), id, entry->openedDuring) == GateAction::Wait) return true;
    for (const Request& request : Queue())
        if (request.view == id && request.job) return true;
    return false;
}

void BridgeHandler::Serve(const Request& request) {
    QPointer<QWebEngineUrlRequestJob> job = request.job;
    if (!job) return;
    // Set once the page has its answer: a command may give it ahead of its
    // end (WebView::AnswerCall), and then what it returns goes no further.
    bool answered = false;
    try {
        const QUrlQuery query(request.url);
        const ViewEntry* entry = FindEntry(request.view);
        WebView* view = entry ? entry->view.data() : nullptr;
        const QString doc = query.queryItemValue("d");
        if (!view || !IsDocumentId(doc) || !view->TokenMatches(query.queryItemValue("t")) ||
            !view->TrustsInitiator(request.initiator)) {
            Fail(job, QWebEngineUrlRequestJob::RequestDenied);
            return;
        }

        static uint64_t serial = 0;
        const uint64_t serving = ++serial;
        Running().push_back({request.view, serving});
        if (Running().size() == 1) KeepPostedEventsFlowing(true);
        struct Done {
            ~Done() {
                Running().pop_back();
                if (Running().empty()) KeepPostedEventsFlowing(false);
                // Requests that waited for this one may be served now.
                if (QCoreApplication* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(app, &BridgeHandler::Drain, Qt::QueuedConnection);
            }
        } done;
        const auto answerNow = [&answered, job, serving](const std::string& body) {
            if (answered) return;
            answered = true;
            for (RunningRequest& r : Running())
                if (r.serial == serving) r.answered = true;
            Reply(job, body);
        };
        // The object of the document the request is for; 0 (or none given)
        // is window.external.
        bool handleOk = false;
        uint32_t handle = query.queryItemValue("o").toUInt(&handleOk);
        if (!handleOk) handle = 0;
        std::optional<std::string> body =
            view->Serve(request.url.path().toStdString(), doc.toStdString(), handle,
                        query.queryItemValue("n", QUrl::FullyDecoded).toStdString(),
                        query.queryItemValue("a", QUrl::FullyDecoded).toStdString(), answerNow);
        if (answered) return;  // the page went on with its answer meanwhile
        if (!job) return;      // the page went away while the call ran
        if (!body) {
            Fail(job, QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        Reply(job, *body);
    } catch (const std::exception& e) {
        platform::log::Error(kLogWhere, std::string("a request failed: ") + e.what());
        if (!answered) Reply(job, ErrorBody(automation::E_UNEXPECTED, "The call failed"));
    } catch (...) {
        platform::log::Error(kLogWhere, "a request failed with an unknown exception");
        if (!answered) Reply(job, ErrorBody(automation::E_UNEXPECTED, "The call failed"));
    }
}

QString OriginOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    int defaultPort = 0;
    if (scheme == "http")
        defaultPort = 80;
    else if (scheme == "https")
        defaultPort = 443;
    else
        return {};
    if (!url.isValid() || url.host().isEmpty()) return {};
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host().toLower());
    const int port = url.port();
    origin.setPort(port == defaultPort ? -1 : port);
    return origin.toString(QUrl::FullyEncoded);
}

void BridgeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    QPointer<QWebEngineUrlRequestJob> guard(job);
    const QUrl url = job->requestUrl();
    const QUrl initiator = job->initiator();
    QMetaObject::invokeMethod(
        this, [guard, url, initiator] { Arrive(guard, url, initiator); }, Qt::QueuedConnection);
}

void BridgeHandler::Install(QWebEngineProfile* profile) {
    if (!profile->urlSchemeHandler(kBridgeScheme))
        profile->installUrlSchemeHandler(kBridgeScheme, new BridgeHandler(profile));
    if (!profile->urlSchemeHandler(kWimboScheme))
        profile->installUrlSchemeHandler(kWimboScheme, new UnknownSchemeHandler(profile));
}

uint64_t BridgeHandler::Register(WebView* view) {
    static uint64_t next = 0;
    const uint64_t id = ++next;
    Views()[id] = {view, Running().empty() ? 0 : Running().back().serial};
    return id;
}

void BridgeHandler::Unregister(uint64_t id) { Views().erase(id); }

void UnknownSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}

TranslatingInterceptor::TranslatingInterceptor(WebView* view)
    : QWebEngineUrlRequestInterceptor(view), view_(view) {}

void TranslatingInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const auto type = info.resourceType();
    if (type != QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
        type != QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
        return;
    if (std::optional<QUrl> target = view_->Translate(info.requestUrl()))
        if (*target != info.requestUrl()) info.redirect(*target);
}

}  // namespace detail
}  // namespace platform::browser

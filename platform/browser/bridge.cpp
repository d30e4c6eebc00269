#include "platform/browser/bridge.h"

#include <QBuffer>
#include <QPointer>
#include <QUrlQuery>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <map>

#include "platform/browser/webview.h"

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

std::map<uint64_t, QPointer<WebView>>& Views() {
    static std::map<uint64_t, QPointer<WebView>> views;
    return views;
}

WebView* FindView(uint64_t id) {
    auto it = Views().find(id);
    return it == Views().end() ? nullptr : it->second.data();
}

bool IsDocumentId(const QString& doc) {
    if (doc.isEmpty() || doc.size() > 64) return false;
    for (QChar c : doc)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

}  // namespace

void BridgeHandler::Serve(QPointer<QWebEngineUrlRequestJob> job, const QUrl& url,
                          const QUrl& initiator) {
    if (!job) return;
    const QUrlQuery query(url);
    bool ok = false;
    const uint64_t viewId = query.queryItemValue("v").toULongLong(&ok);
    WebView* view = ok ? FindView(viewId) : nullptr;
    const QString doc = query.queryItemValue("d");
    if (!view || !IsDocumentId(doc) || !view->TrustsInitiator(initiator)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    std::optional<std::string> body =
        view->Serve(url.path().toStdString(), doc.toStdString(),
                    query.queryItemValue("n", QUrl::FullyDecoded).toStdString(),
                    query.queryItemValue("a", QUrl::FullyDecoded).toStdString());
    if (!job) return;  // the page went away while the call ran
    if (!body) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray::fromStdString(*body));
    buffer->open(QIODevice::ReadOnly);
    job->reply("application/json", buffer);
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
        this, [guard, url, initiator] { Serve(guard, url, initiator); }, Qt::QueuedConnection);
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
    Views()[id] = view;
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

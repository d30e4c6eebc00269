/*
 * Keeps a mutex-guarded copy of the default web engine profile's cookies, fed by the store's added
 * and removed signals, and answers which cookie a browser would send to a URL. WatchCookies
 * attaches to the store on the UI thread and asks for the cookies the store already holds.
 * CookieValue calls WatchCookies first, then scans the copy under the lock with CookieApplies,
 * which combines the scheme, Secure, expiry, domain and path checks. The one Mirror is shared
 * between the signal handlers and the readers, so each access takes its mutex.
 */
#include "platform/browser/cookies.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <mutex>
#include <vector>

#include "platform/clock/clock.h"

namespace platform::browser {

namespace {

// Holds one cookie per identifier (name, domain, path): Put drops any entry with the same
// identifier before appending, so an updated cookie leaves no stale twin.
struct Mirror {
    std::mutex mutex;
    std::vector<QNetworkCookie> cookies;
    QPointer<QWebEngineCookieStore> store;  // the store watched; null before or once it is gone

    void Put(const QNetworkCookie& cookie) {
        std::lock_guard<std::mutex> lock(mutex);
        Drop(cookie);
        cookies.push_back(cookie);
    }
    void Remove(const QNetworkCookie& cookie) {
        std::lock_guard<std::mutex> lock(mutex);
        Drop(cookie);
    }

private:
    void Drop(const QNetworkCookie& cookie) {
        std::erase_if(cookies,
                      [&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
    }
};

// A function-local static, created on first use and shared by the store's signal lambdas and
// CookieValue.
Mirror& TheMirror() {
    static Mirror mirror;
    return mirror;
}

bool OnUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// A host-only cookie names its host; a domain cookie names the domain with a
// leading dot and goes to the domain and its subdomains.
bool DomainMatches(const QString& cookieDomain, const QString& host) {
    if (cookieDomain.isEmpty() || host.isEmpty()) return false;
    if (!cookieDomain.startsWith('.')) return host.compare(cookieDomain, Qt::CaseInsensitive) == 0;
    const QString bare = cookieDomain.mid(1);
    if (host.compare(bare, Qt::CaseInsensitive) == 0) return true;
    return host.endsWith(cookieDomain, Qt::CaseInsensitive);
}

bool PathMatches(QString cookiePath, const QString& requestPath) {
    if (cookiePath.isEmpty()) cookiePath = "/";
    const QString path = requestPath.isEmpty() ? QStringLiteral("/") : requestPath;
    if (path == cookiePath) return true;
    if (!path.startsWith(cookiePath)) return false;
    // A prefix counts only at a segment boundary: cookie path "/a" matches "/a/b", where the next
    // character is '/', but not "/ab".
    return cookiePath.endsWith('/') || path.at(cookiePath.size()) == '/';
}

}  // namespace

namespace detail {

void WatchCookies() {
    if (!OnUiThread()) return;
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    if (!profile) return;
    QWebEngineCookieStore* store = profile->cookieStore();
    Mirror& mirror = TheMirror();
    {
        std::lock_guard<std::mutex> lock(mirror.mutex);
        // Same store means the handlers are already connected; returning here keeps them from
        // being attached twice.
        if (mirror.store == store) return;
        // A new engine (a new application object): the old copy is void.
        mirror.store = store;
        mirror.cookies.clear();
    }
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, store,
                     [](const QNetworkCookie& cookie) { TheMirror().Put(cookie); });
    QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, store,
                     [](const QNetworkCookie& cookie) { TheMirror().Remove(cookie); });
    // The cookies already stored arrive later through cookieAdded, so a call made right after the
    // first watch may find none.
    store->loadAllCookies();
}

bool CookieApplies(const QNetworkCookie& cookie, const QUrl& url, const QDateTime& now) {
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https") return false;
    if (cookie.isSecure() && scheme != "https") return false;
    if (cookie.expirationDate().isValid() && cookie.expirationDate() <= now) return false;
    return DomainMatches(cookie.domain(), url.host()) &&
           PathMatches(cookie.path(), url.path(QUrl::FullyEncoded));
}

}  // namespace detail

std::optional<std::string> CookieValue(const QUrl& url, const std::string& name) {
    detail::WatchCookies();
    const QByteArray wanted = QByteArray::fromStdString(name);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(platform::clock::NowEpochMs(), Qt::UTC);
    Mirror& mirror = TheMirror();
    std::lock_guard<std::mutex> lock(mirror.mutex);
    const QNetworkCookie* best = nullptr;
    for (const QNetworkCookie& cookie : mirror.cookies) {
        if (cookie.name() != wanted || !detail::CookieApplies(cookie, url, now)) continue;
        // A strictly longer path wins; on equal lengths the entry found first stays.
        if (!best || cookie.path().size() > best->path().size()) best = &cookie;
    }
    if (!best) return std::nullopt;
    return best->value().toStdString();
}

std::string CookieText(const QUrl& url, const std::string& name) {
    std::optional<std::string> value = CookieValue(url, name);
    return value ? name + "=" + *value : std::string();
}

}  // namespace platform::browser

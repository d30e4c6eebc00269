// The cookies that the browser engine holds, for the programs' own HTTP
// clients: a request that must speak for the page's session sends the page's
// session cookie. HttpOnly cookies are included; pages cannot read those.
//
// The engine reports its cookies only as they change, so a copy of the default
// profile's store is kept from the first WebView on (or from the first call
// here, which also asks the engine for the cookies it already holds; they
// arrive a little later). Use on the thread of the QApplication.
#pragma once

#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>
#include <optional>
#include <string>

namespace platform::browser {

// The value of the cookie `name` that the browser would send with a request
// to `url` (domain, path, Secure and expiry as a browser matches them; of
// several, the one with the longest path); nullopt when there is none.
std::optional<std::string> CookieValue(const QUrl& url, const std::string& name);

// The same cookie as a "Cookie:" header line carries it, "name=value"; empty
// when there is none.
std::string CookieText(const QUrl& url, const std::string& name);

namespace detail {

// Starts keeping the copy of the default profile's cookies (once per profile).
void WatchCookies();

// True when a browser sends `cookie` with a request to `url` at `now`.
bool CookieApplies(const QNetworkCookie& cookie, const QUrl& url, const QDateTime& now);

}  // namespace detail

}  // namespace platform::browser

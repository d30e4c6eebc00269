// Which of the engine's cookies go with a request to a URL, as a browser
// decides it; no browser engine needed.
#include "platform/browser/cookies.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>

namespace {

using platform::browser::detail::CookieApplies;

TEST(BrowserCookies, MatchDomainPathSecureAndExpiryAsABrowserDoes) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    enum Expiry { Session, Past, Future };
    struct Case {
        const char* domain;
        const char* path;
        bool secure;
        Expiry expiry;
        const char* url;
        bool sent;
    };
    const Case cases[] = {
        // host-only cookies: that host exactly, any port, any letter case
        {"127.0.0.1", "/", false, Session, "http://127.0.0.1:18080/offlineinvoice.action?a=1",
         true},
        {"127.0.0.1", "/", false, Session, "http://127.0.0.2:18080/", false},
        {"tax.example.cn", "/", false, Session, "http://TAX.Example.cn/", true},
        {"example.cn", "/", false, Session, "http://tax.example.cn/", false},
        // domain cookies: the domain and its subdomains, not a longer name
        {".example.cn", "/", false, Session, "http://example.cn/", true},
        {".example.cn", "/", false, Session, "http://a.tax.example.cn/", true},
        {".example.cn", "/", false, Session, "http://badexample.cn/", false},
        // paths: the path itself and what lies below it
        {"h", "/app", false, Session, "http://h/app", true},
        {"h", "/app", false, Session, "http://h/app/x.do", true},
        {"h", "/app", false, Session, "http://h/application", false},
        {"h", "/app", false, Session, "http://h/", false},
        {"h", "/app/", false, Session, "http://h/app/x", true},
        {"h", "/app/", false, Session, "http://h/app", false},
        {"h", "", false, Session, "http://h/any/where", true},
        // Secure only over https; nothing for other schemes
        {"h", "/", true, Session, "http://h/", false},
        {"h", "/", true, Session, "https://h/", true},
        {"h", "/", false, Session, "ftp://h/", false},
        // expiry
        {"h", "/", false, Past, "http://h/", false},
        {"h", "/", false, Future, "http://h/", true},
    };
    for (const Case& c : cases) {
        QNetworkCookie cookie("JSESSIONID", "v");
        cookie.setDomain(c.domain);
        cookie.setPath(c.path);
        cookie.setSecure(c.secure);
        if (c.expiry == Past) cookie.setExpirationDate(now.addSecs(-1));
        if (c.expiry == Future) cookie.setExpirationDate(now.addSecs(3600));
        EXPECT_EQ(CookieApplies(cookie, QUrl(c.url), now), c.sent)
            << c.domain << " " << c.path << " secure=" << c.secure << " expiry=" << c.expiry << " "
            << c.url;
    }
}

}  // namespace

// Run: QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 bench/bench_bridge [calls [rounds]]
//
// A local page calls a cheap member of window.external in a loop and times it.
// Two other pages, in a profile of their own, send the same number of
// synchronous requests to the same scheme, answered queued, like the bridge:
//   - the bare request: a short address, an empty answer, no request
//     interceptor;
//   - the floor: the transport of a bridge call, without the bridge: the very
//     address a call of the bridged page sends, an answer of the same bytes
//     as its answer, and the view's request interceptor on its page.
// The times per call and both ratios are printed: bridge / bare request (the
// bridge with its transport), bridge / floor (the bridge's own cost).
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "bench/support/qt_wait.h"
#include "platform/browser/bridge.h"
#include "platform/browser/webview.h"

namespace am = platform::automation;

namespace {

class Cheap : public am::Dispatch {
public:
    am::HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                              std::vector<int32_t>& ids) override {
        if (names.at(0) != "Cheap") return am::E_NOTIMPL;
        ids.assign(1, 1);
        return am::S_OK;
    }
    am::HRESULT Invoke(int32_t, uint16_t, const am::DispParams*, am::Variant* result) override {
        if (result) *result = am::Variant(int32_t{1});
        return am::S_OK;
    }
};

// Answers each request queued to the event loop, as the bridge does: the
// bare request ("fnbridge:empty...") with an empty body, any other with the
// answer of a bridge call.
class FloorHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    QByteArray answer;

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        QPointer<QWebEngineUrlRequestJob> guard(job);
        const bool empty = job->requestUrl().path().startsWith("empty");
        QMetaObject::invokeMethod(
            this,
            [this, guard, empty] {
                if (!guard) return;
                auto* buffer = new QBuffer(guard);
                if (!empty) buffer->setData(answer);
                buffer->open(QIODevice::ReadOnly);
                guard->reply("application/json", buffer);
            },
            Qt::QueuedConnection);
    }
};

using bench_support::WaitFor;

bool Load(QWebEngineView& view, const QUrl& url) {
    bool finished = false, ok = false;
    auto c = QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool good) {
        finished = true;
        ok = good;
    });
    view.setUrl(url);
    WaitFor([&] { return finished; });
    QObject::disconnect(c);
    return ok;
}

QVariant Eval(QWebEngineView& view, const QString& script) {
    bool done = false;
    QVariant value;
    view.page()->runJavaScript(script, [&](const QVariant& r) {
        done = true;
        value = r;
    });
    WaitFor([&] { return done; });
    return value;
}

double EvalNumber(QWebEngineView& view, const QString& script) {
    const QVariant value = Eval(view, script);
    return value.isValid() ? value.toDouble() : -1;
}

const char kPage[] = R"(<!doctype html><meta charset="utf-8"><script>
function bridge(n) {
  var t = performance.now();
  for (var i = 0; i < n; i++) window.external.Cheap();
  return performance.now() - t;
}
function empty(n) {
  var t = performance.now();
  for (var i = 0; i < n; i++) {
    var x = new XMLHttpRequest();
    x.open('GET', 'fnbridge:empty?i=' + i, false);
    x.send(null);
  }
  return performance.now() - t;
}
// The address and the answer of one bridge call, as JSON.
function record() {
  var proto = XMLHttpRequest.prototype, open = proto.open, last = null;
  proto.open = function (method, url) {
    last = {x: this, url: String(url)};
    return open.apply(this, arguments);
  };
  try { window.external.Cheap(); } finally { proto.open = open; }
  return JSON.stringify({url: last.url, answer: last.x.responseText});
}
function floor(n, url) {
  var t = performance.now();
  for (var i = 0; i < n; i++) {
    var x = new XMLHttpRequest();
    x.open('GET', url, false);
    x.send(null);
    if (!x.responseText) throw new Error('no answer');
  }
  return performance.now() - t;
}
</script>)";

}  // namespace

int main(int argc, char** argv) {
    platform::browser::RegisterSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Calls per round, and rounds: short rounds, many of them, so that the
    // best round of each side is one the machine's other work left alone.
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 15;

    QTemporaryDir dir;
    QFile page(dir.filePath("bench.html"));
    if (!dir.isValid() || !page.open(QIODevice::WriteOnly)) return 1;
    page.write(kPage);
    page.close();
    const QUrl url = QUrl::fromLocalFile(page.fileName());

    platform::browser::WebView bridged;
    bridged.SetLocalPagesFolder(dir.path().toStdString());
    bridged.SetExternalFactory([] { return am::Ref<am::Dispatch>::Adopt(new Cheap()); });

    // The bare request and the floor: pages of a profile of their own, whose
    // handler answers the bridge's scheme.
    QWebEngineProfile floorProfile;  // off the record: nothing on disk
    auto* handler = new FloorHandler(&floorProfile);
    floorProfile.installUrlSchemeHandler("fnbridge", handler);
    const auto makePage = [&](QWebEngineView& view) {
        auto* page = new QWebEnginePage(&floorProfile, &view);
        page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        view.setPage(page);
        return page;
    };
    QWebEngineView baseline, floor;
    makePage(baseline);
    // The interceptor of the bridged view's page, on a page of its own.
    makePage(floor)->setUrlRequestInterceptor(
        new platform::browser::detail::TranslatingInterceptor(&bridged));

    if (!Load(bridged, url) || !Load(baseline, url) || !Load(floor, url)) {
        std::fprintf(stderr, "bench page did not load\n");
        return 1;
    }
    // What a call sends and gets back, for the floor to send and answer.
    const QJsonObject call =
        QJsonDocument::fromJson(Eval(bridged, "record()").toString().toUtf8()).object();
    const QString callUrl = call["url"].toString();
    handler->answer = call["answer"].toString().toUtf8();
    if (callUrl.isEmpty() || handler->answer.isEmpty()) {
        std::fprintf(stderr, "the bridge call could not be recorded\n");
        return 1;
    }
    // The address as a script's string literal.
    const QString urlLiteral =
        QString::fromUtf8(QJsonDocument(QJsonArray{callUrl}).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    const auto floorCall = [&](int n) { return QString("floor(%1, %2)").arg(n).arg(urlLiteral); };

    // Warm up, then take the best round of each, the rounds interleaved.
    EvalNumber(bridged, "bridge(50)");
    EvalNumber(baseline, "empty(50)");
    EvalNumber(floor, floorCall(50));
    double bestBridge = 1e300, bestEmpty = 1e300, bestFloor = 1e300;
    for (int round = 0; round < rounds; ++round) {
        bestBridge = std::min(bestBridge, EvalNumber(bridged, QString("bridge(%1)").arg(calls)));
        bestEmpty = std::min(bestEmpty, EvalNumber(baseline, QString("empty(%1)").arg(calls)));
        bestFloor = std::min(bestFloor, EvalNumber(floor, floorCall(calls)));
    }
    if (bestBridge <= 0 || bestEmpty <= 0 || bestFloor <= 0) {
        std::fprintf(stderr, "timing failed\n");
        return 1;
    }
    const double bridgeMs = bestBridge / calls, emptyMs = bestEmpty / calls,
                 floorMs = bestFloor / calls;
    std::printf("window.external.Cheap(): %.3f ms per call (%.0f calls/s)\n", bridgeMs,
                1000.0 / bridgeMs);
    std::printf("empty sync request:      %.3f ms per call (%.0f calls/s)\n", emptyMs,
                1000.0 / emptyMs);
    std::printf(
        "floor (call's transport): %.3f ms per call (%.0f calls/s; %d-character address, "
        "%lld-byte answer)\n",
        floorMs, 1000.0 / floorMs, static_cast<int>(callUrl.size()),
        static_cast<long long>(handler->answer.size()));
    std::printf("ratio bridge / bare request, time per call: %.3f\n", bridgeMs / emptyMs);
    std::printf("ratio bridge / floor, time per call: %.3f\n", bridgeMs / floorMs);
    return 0;
}

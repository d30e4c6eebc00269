// Run: QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 bench/bench_bridge [calls]
//
// A local page calls a cheap member of window.external in a loop and times it;
// a second page in a profile of its own sends the same number of empty
// synchronous requests to the same scheme, answered (queued, like the bridge)
// with an empty body. Both times per call and their ratio (bridge / bare
// request: above 1 is the bridge's cost) are printed.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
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

// Answers every request with an empty body, queued to the event loop.
class EmptyHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        QPointer<QWebEngineUrlRequestJob> guard(job);
        QMetaObject::invokeMethod(
            this,
            [guard] {
                if (!guard) return;
                auto* buffer = new QBuffer(guard);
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

double EvalNumber(QWebEngineView& view, const QString& script) {
    bool done = false;
    double value = -1;
    view.page()->runJavaScript(script, [&](const QVariant& r) {
        done = true;
        value = r.toDouble();
    });
    WaitFor([&] { return done; });
    return value;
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
</script>)";

}  // namespace

int main(int argc, char** argv) {
    platform::browser::RegisterSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;

    QTemporaryDir dir;
    QFile page(dir.filePath("bench.html"));
    if (!dir.isValid() || !page.open(QIODevice::WriteOnly)) return 1;
    page.write(kPage);
    page.close();
    const QUrl url = QUrl::fromLocalFile(page.fileName());

    platform::browser::WebView bridged;
    bridged.SetLocalPagesFolder(dir.path().toStdString());
    bridged.SetExternalFactory([] { return am::Ref<am::Dispatch>::Adopt(new Cheap()); });

    QWebEngineProfile baselineProfile;  // off the record: nothing on disk
    baselineProfile.installUrlSchemeHandler("fnbridge", new EmptyHandler(&baselineProfile));
    QWebEngineView baseline;
    auto* baselinePage = new QWebEnginePage(&baselineProfile, &baseline);
    baselinePage->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls,
                                           true);
    baseline.setPage(baselinePage);

    if (!Load(bridged, url) || !Load(baseline, url)) {
        std::fprintf(stderr, "bench page did not load\n");
        return 1;
    }
    // Warm up, then take the best of three rounds each, interleaved.
    EvalNumber(bridged, "bridge(50)");
    EvalNumber(baseline, "empty(50)");
    double bestBridge = 1e300, bestEmpty = 1e300;
    for (int round = 0; round < 3; ++round) {
        bestBridge = std::min(bestBridge, EvalNumber(bridged, QString("bridge(%1)").arg(calls)));
        bestEmpty = std::min(bestEmpty, EvalNumber(baseline, QString("empty(%1)").arg(calls)));
    }
    if (bestBridge <= 0 || bestEmpty <= 0) {
        std::fprintf(stderr, "timing failed\n");
        return 1;
    }
    const double bridgeMs = bestBridge / calls, emptyMs = bestEmpty / calls;
    std::printf("window.external.Cheap(): %.3f ms per call (%.0f calls/s)\n", bridgeMs,
                1000.0 / bridgeMs);
    std::printf("empty sync request:      %.3f ms per call (%.0f calls/s)\n", emptyMs,
                1000.0 / emptyMs);
    std::printf("ratio bridge / bare request, time per call: %.3f\n", bridgeMs / emptyMs);
    return 0;
}

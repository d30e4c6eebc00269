// Run: QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 bench/bench_htmldlg
//
// A link click of a plug-in page that reaches the dialog's OnLinkCommand, whose
// handler puts HTML back into the page (PutElementHtml), against a bare call
// of window.external on a local page of the same kind, in one process. Each
// iteration times a batch of calls inside the page (manual time); the ratio
// of the two is printed at the end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWebEnginePage>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bench/support/qt_wait.h"
#include "platform/browser/webview.h"
#include "platform/process/process.h"
#include "plugin/app/VostryApp.h"
#include "plugin/dialogs/YVHtmlDialog.h"

namespace am = platform::automation;

namespace {

constexpr int kBatch = 200;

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

// A list window's handler in small: the row it was asked for goes back into
// the page.
class RowDialog : public vostry::CYVHtmlDialog {
public:
    RowDialog() : CYVHtmlDialog("bench.html", nullptr) {}
    int rows = 0;

protected:
    void OnLinkCommand(const std::string&, const std::string& argument) override {
        ++rows;
        PutElementHtml("ctl_content", "<b>第" + argument + "行</b>");
    }
};

const char kPage[] = R"(<!doctype html><meta charset="utf-8"><title>bench</title>
<a id="row" href="#row|0">row</a><div id="ctl_content"></div><script>
function links(n) {
  var a = document.getElementById('row');
  var t = performance.now();
  for (var i = 0; i < n; i++) { a.setAttribute('href', '#row|' + i); a.click(); }
  return performance.now() - t;
}
function bare(n) {
  var t = performance.now();
  for (var i = 0; i < n; i++) window.external.Cheap();
  return performance.now() - t;
}
</script>)";

using bench_support::WaitFor;

double EvalNumber(QWebEngineView* view, const QString& script) {
    bool done = false;
    double value = -1;
    view->page()->runJavaScript(script, [&](const QVariant& r) {
        done = true;
        value = r.toDouble();
    });
    WaitFor([&] { return done; });
    return value;
}

RowDialog* g_dialog = nullptr;
platform::browser::WebView* g_bare = nullptr;
double g_linkMs = 0, g_bareMs = 0;
int64_t g_linkCalls = 0, g_bareCalls = 0;

void BM_LinkClickToPutElementHtml(benchmark::State& state) {
    for (auto _ : state) {
        const double ms = EvalNumber(g_dialog->View(), QString("links(%1)").arg(kBatch));
        state.SetIterationTime(ms / 1000.0);
        g_linkMs += ms;
        g_linkCalls += kBatch;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_BareBridgeCall(benchmark::State& state) {
    for (auto _ : state) {
        const double ms = EvalNumber(g_bare, QString("bare(%1)").arg(kBatch));
        state.SetIterationTime(ms / 1000.0);
        g_bareMs += ms;
        g_bareCalls += kBatch;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_BareBridgeCall)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkClickToPutElementHtml)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    platform::browser::RegisterSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    // A program folder of its own, with the page in the plug-in's Html folder.
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vostry-bench-" + std::to_string(getpid()));
    const fs::path html = root / "Plugins/Vostry/Html";
    fs::create_directories(html);
    std::ofstream(html / "bench.html") << kPage;
    platform::process::SetProgramFolder(root);
    vostry::theApp().m_strSkin = "default";

    RowDialog dialog;
    dialog.show();
    platform::browser::WebView bare;
    bare.SetLocalPagesFolder(html.string());
    bare.SetExternalFactory([] { return am::Ref<am::Dispatch>::Adopt(new Cheap()); });
    bare.Navigate(vostry::CYVHtmlDialog::PageUrl("bench.html"));
    bool bareLoaded = false;
    QObject::connect(&bare, &QWebEngineView::loadFinished, [&](bool) { bareLoaded = true; });
    if (!WaitFor([&] { return dialog.IsPageReady() && bareLoaded; })) {
        std::fprintf(stderr, "bench pages did not load\n");
        return 1;
    }
    g_dialog = &dialog;
    g_bare = &bare;
    // Warm up both roads.
    EvalNumber(dialog.View(), "links(50)");
    EvalNumber(&bare, "bare(50)");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_linkCalls > 0 && g_bareCalls > 0 && g_bareMs > 0) {
        const double link = g_linkMs / g_linkCalls, plain = g_bareMs / g_bareCalls;
        std::printf("link click -> OnLinkCommand -> PutElementHtml: %.3f ms per click\n", link);
        std::printf("bare window.external call:                     %.3f ms per call\n", plain);
        std::printf("ratio link/bare:                               %.3f\n", link / plain);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return dialog.rows > 0 ? 0 : 1;
}

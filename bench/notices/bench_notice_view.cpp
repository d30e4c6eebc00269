// Run: QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 bench/bench_notice_view
//
// The whole opening of a notice view (window, page load, the notice read, its
// body sanitised within the budget in the filter program, the page filled,
// the window closed) on a typical notice of about 6 KB, in one process. In
// each round one opening, one budgeted sanitise and one direct call of the
// sanitiser (today's road) are timed one after the other; today's opening is
// the opening less the budget's extra cost (budgeted less direct), and the
// ratio is opening / today's opening, the median of the rounds (aim: within
// 1.1).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QWebEnginePage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/notices/typical_notice.h"
#include "bench/support/qt_wait.h"
#include "bench/support/sqlite_files.h"
#include "platform/browser/webview.h"
#include "platform/process/process.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/TaxData.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/notices/view/HtmlBudget.h"
#include "plugin/notices/view/HtmlSanitizer.h"
#include "plugin/notices/view/NoticeView.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done) { return bench_support::WaitFor(done, 60000, 2); }

int ContentLength(QWebEngineView* view) {
    bool done = false;
    int value = 0;
    view->page()->runJavaScript(
        "(function(){var e=document.getElementById('ctl_content');return "
        "e?e.innerHTML.length:0;})()",
        [&](const QVariant& r) {
            done = true;
            value = r.toInt();
        });
    WaitFor([&] { return done; });
    return value;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

std::vector<double> g_open, g_budget, g_direct, g_ratio;

void OpenView() {
    auto view = std::make_unique<vostry::CNoticeView>();
    view->SetItemId("N1");
    view->show();
    if (!WaitFor([&] { return view->Notice().dataid == "N1" && ContentLength(view->View()) > 0; }))
        throw std::runtime_error("the notice did not show");
}

void ViewOpen(benchmark::State& state) {
    const std::string body = bench_support::TypicalNotice();
    const vostry::ReceivedHtmlBudget budget{vostry::GetPluginDir() + "/" +
                                            vostry::kReceivedHtmlFilterName};
    try {
        OpenView();  // warm up
        for (auto _ : state) {
            auto start = Clock::now();
            OpenView();
            const double open = Ms(Clock::now() - start);
            start = Clock::now();
            benchmark::DoNotOptimize(vostry::SanitizeWithinBudget(body, budget).html.data());
            const double budgeted = Ms(Clock::now() - start);
            start = Clock::now();
            benchmark::DoNotOptimize(vostry::SanitizeReceivedHtml(body).data());
            const double direct = Ms(Clock::now() - start);
            g_open.push_back(open);
            g_budget.push_back(budgeted);
            g_direct.push_back(direct);
            g_ratio.push_back(open / (open - budgeted + direct));
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::browser::RegisterSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    // A program folder of its own: the plug-in's pages and its filter program.
    static bench_support::TempFolder folder("notice-view");
    const fs::path root = folder.File("suite");
    fs::create_directories(root / "Plugins/Vostry");
    fs::copy(SHIPPED_HTML, root / "Plugins/Vostry/Html", fs::copy_options::recursive);
    fs::create_symlink(NOTICE_HTML_FILTER,
                       root / "Plugins/Vostry" / vostry::kReceivedHtmlFilterName);
    platform::process::SetProgramFolder(root);

    const std::string db = folder.File("TaxData.db");
    sqlite3_close(bench_support::OpenWithSchema(db, vostry::kTaxDataSchemaSql));
    vostry::CVostryApp& theApp = vostry::theApp();
    theApp.m_strSkin = "default";
    theApp.m_pDataManager = std::make_unique<vostry::CTaxDataManager>();
    if (!theApp.m_pDataManager->Open(db, "zhangwei@tax.example")) return 1;
    vostry::CTaxData data;
    data.SetDataId("N1");
    data.SetDataType(1);
    data.SetDataState(1);
    data.Subject = "关于申报期的通知";
    data.Body = bench_support::TypicalNotice();
    data.From = "wangli@tax.example";
    if (!theApp.m_pDataManager->Insert(data)) return 1;

    benchmark::RegisterBenchmark("ViewOpen", ViewOpen)
        ->Iterations(30)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theApp.m_pDataManager.reset();
    if (g_ratio.empty()) return 1;
    std::printf(
        "view opening %.2f ms, budgeted sanitise %.3f ms, direct sanitise %.3f ms "
        "(medians of %zu rounds)\n",
        Median(g_open), Median(g_budget), Median(g_direct), g_ratio.size());
    std::printf(
        "ViewOpen ratio (opening with the budget / today's opening): %.3f (aim: within "
        "1.1)\n",
        Median(g_ratio));
    return 0;
}

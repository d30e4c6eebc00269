// The cost of the pre-scan of received bodies on a typical notice (about
// 6 KB of HTML: headings, paragraphs with formatting, a table, a list and
// links): the whole sanitiser (pre-scan, parse, allow-listed write-back)
// against the pre-scan alone, in the same process. The ratio scan / sanitise
// is the pre-scan's share of showing a notice: aim below 0.1.
//
// Budget: the same body sanitised within the budget (in the filter program)
// against today's direct call of the sanitiser. The program's start is most
// of it; bench_notice_view sets it against the whole opening of a view.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/notices/typical_notice.h"
#include "bench/support/compare.h"
#include "plugin/notices/view/HtmlBudget.h"
#include "plugin/notices/view/HtmlPreScan.h"
#include "plugin/notices/view/HtmlSanitizer.h"

namespace {

using bench_support::Compare;
using bench_support::Results;

void PreScanShare(benchmark::State& state) {
    const std::string body = bench_support::TypicalNotice();
    if (vostry::ScanReceivedHtml(body).refused) throw std::runtime_error("typical body refused");
    Compare(
        state, "PreScanShare",
        [&] { benchmark::DoNotOptimize(vostry::SanitizeReceivedHtml(body).data()); },
        [&] { benchmark::DoNotOptimize(vostry::ScanReceivedHtml(body).depth); }, 20, "sanitise",
        "scan");
    state.counters["bytes"] = static_cast<double>(body.size());
}

void Budget(benchmark::State& state) {
    const std::string body = bench_support::TypicalNotice();
    const vostry::ReceivedHtmlBudget budget{NOTICE_HTML_FILTER};
    const std::string direct = vostry::SanitizeReceivedHtml(body);
    if (vostry::SanitizeWithinBudget(body, budget).html != direct)
        throw std::runtime_error("the filter's answer differs");
    Compare(
        state, "Budget",
        [&] { benchmark::DoNotOptimize(vostry::SanitizeReceivedHtml(body).data()); },
        [&] { benchmark::DoNotOptimize(vostry::SanitizeWithinBudget(body, budget).html.data()); },
        5, "direct", "budget");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("PreScanShare", PreScanShare)->Iterations(200);
    benchmark::RegisterBenchmark("Budget", Budget)->Iterations(100);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, f] : Results())
        std::printf("%-14s %s %8.2f us/op, %s %8.2f us/op, ratio %.3f\n", name.c_str(),
                    name == "Budget" ? "direct" : "sanitise", f.baseNs / 1000,
                    name == "Budget" ? "budget" : "pre-scan", f.otherNs / 1000, f.ratio);
    std::printf(
        "PreScanShare: pre-scan / sanitiser (aim: below 0.1); Budget: sanitised in the "
        "filter program / today's direct call (see bench_notice_view for the whole "
        "view)\n");
    benchmark::Shutdown();
    return 0;
}

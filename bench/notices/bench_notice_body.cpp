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

#include "bench/support/compare.h"
#include "plugin/notices/view/HtmlBudget.h"
#include "plugin/notices/view/HtmlPreScan.h"
#include "plugin/notices/view/HtmlSanitizer.h"

namespace {

using bench_support::Compare;
using bench_support::Results;

std::string TypicalNotice() {
    std::string html =
        "<p align=\"center\"><font size=\"4\" color=\"#C00000\"><b>关于2026年度企业所得税汇算清缴的"
        "通知</b></font></p>\r\n<p>各有关纳税人：</p>\r\n";
    for (int i = 1; i <= 12; ++i)
        html += "<p style=\"text-indent:2em\">" + std::to_string(i) +
                "、根据《中华人民共和国企业所得税法》及其实施条例的规定，请于<span "
                "style=\"color:red\"><b>2027年5月31日</b></span>前完成年度申报，并报送<i>财务报表"
                "</i>及相关资料。<br>详见<a href=\"https://tax.example/notice/2026/" +
                std::to_string(i) + "\" target=\"_blank\">办税指南</a>。</p>\r\n";
    html += "<table border=\"1\" cellpadding=\"4\" cellspacing=\"0\" width=\"100%\"><tbody>";
    for (int row = 0; row < 8; ++row)
        html += "<tr><td width=\"30%\">事项" + std::to_string(row) +
                "</td><td>申报期限</td><td align=\"right\">5月31日</td></tr>";
    html +=
        "</tbody></table>\r\n<ul><li>网上申报</li><li>上门申报</li><li>邮寄申报</li></ul>\r\n"
        "<p align=\"right\">深圳市南山区税务局<br>2027年1月5日</p>";
    return html;
}

void PreScanShare(benchmark::State& state) {
    const std::string body = TypicalNotice();
    if (vostry::ScanReceivedHtml(body).refused) throw std::runtime_error("typical body refused");
    Compare(
        state, "PreScanShare",
        [&] { benchmark::DoNotOptimize(vostry::SanitizeReceivedHtml(body).data()); },
        [&] { benchmark::DoNotOptimize(vostry::ScanReceivedHtml(body).depth); }, 20, "sanitise",
        "scan");
    state.counters["bytes"] = static_cast<double>(body.size());
}

void Budget(benchmark::State& state) {
    const std::string body = TypicalNotice();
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

// A queue's status: the printing layer's query (a connection of its own, the
// time-out, the ready rule) against a bare libcups Get-Printer-Attributes
// request for the same queue, both on one private cupsd in the same run. The
// ratio printed at the end should stay within about 1.2.
#include <benchmark/benchmark.h>
#include <cups/cups.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/log/log.h"
#include "platform/printing/printing.h"
#include "support/cupsd/cupsd.h"

namespace {

constexpr const char* kQueue = "Fennimar-Invoice";

test_support::PrivateCupsd& Server() {
    static auto* server = [] {
        auto* s = new test_support::PrivateCupsd();
        if (!s->Running() || !s->AddQueue(kQueue)) {
            std::fprintf(stderr, "bench_printing: %s\n", s->Error().c_str());
            std::exit(1);
        }
        ::setenv("CUPS_SERVER", s->Server().c_str(), 1);
        return s;
    }();
    return *server;
}

void BM_Baseline_BareLibcupsRequest(benchmark::State& state) {
    Server();
    cupsSetServer(nullptr);
    static const char* const kAttributes[] = {"printer-state", "printer-state-reasons",
                                              "printer-is-accepting-jobs"};
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", kQueue);
    for (auto _ : state) {
        http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                    1, 30000, nullptr);
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3,
                      nullptr, kAttributes);
        ipp_t* answer = cupsDoRequest(http, request, "/");
        ipp_attribute_t* attr = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM);
        if (!attr || ippGetInteger(attr, 0) != IPP_PSTATE_IDLE)
            state.SkipWithError("queue not idle");
        ippDelete(answer);
        httpClose(http);
    }
}

void BM_StatusQuery(benchmark::State& state) {
    Server();
    for (auto _ : state) {
        const auto status = platform::printing::GetQueueStatus(kQueue);
        if (!status.Ready()) state.SkipWithError("queue not ready");
        benchmark::DoNotOptimize(status);
    }
}

BENCHMARK(BM_Baseline_BareLibcupsRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusQuery)->Unit(benchmark::kMicrosecond);

// Prints the query's time per iteration against the baseline's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto base = times_.find("BM_Baseline_BareLibcupsRequest");
        const auto query = times_.find("BM_StatusQuery");
        if (base != times_.end() && query != times_.end() && base->second > 0) {
            std::printf("ratio BM_StatusQuery / baseline: %.2f (target within 1.2)\n",
                        query->second / base->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    platform::log::SetStandardError(false);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    delete &Server();
    return 0;
}

// A queue's status: the printing layer's query (a connection of its own,
// asked on the calling thread's worker under the deadline, the ready rule)
// against a bare libcups Get-Printer-Attributes request for the same queue,
// both on one private cupsd in the same run, alternating in small batches.
// The ratio printed at the end (time per call, query / bare) should stay
// within about 1.2.
#include <benchmark/benchmark.h>
#include <cups/cups.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/compare.h"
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

// One bare libcups Get-Printer-Attributes request on a connection of its own.
void BareRequest() {
    static const char* const kAttributes[] = {"printer-state", "printer-state-reasons",
                                              "printer-is-accepting-jobs"};
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", kQueue);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                30000, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  kAttributes);
    ipp_t* answer = cupsDoRequest(http, request, "/");
    ipp_attribute_t* attr = ippFindAttribute(answer, "printer-state", IPP_TAG_ENUM);
    const bool idle = attr && ippGetInteger(attr, 0) == IPP_PSTATE_IDLE;
    ippDelete(answer);
    httpClose(http);
    if (!idle) throw std::runtime_error("queue not idle");
}

void StatusQuery() {
    const auto status = platform::printing::GetQueueStatus(kQueue);
    if (!status.Ready()) throw std::runtime_error("queue not ready");
    benchmark::DoNotOptimize(status);
}

// The two sides alternate in batches of 10 requests, so that both see the
// same machine and the same cupsd; the ratio is the median of the batches'.
void BM_StatusQueryVsBareRequest(benchmark::State& state) {
    Server();
    cupsSetServer(nullptr);
    bench_support::Compare(state, "StatusQuery", BareRequest, StatusQuery, 10, "bare", "query");
}

BENCHMARK(BM_StatusQueryVsBareRequest)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    platform::log::SetStandardError(false);
    // The bare requests run on this thread: a server asking for a login
    // gets none here either.
    platform::printing::RefuseLogins();
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, f] : bench_support::Results())
        std::printf(
            "%s: bare request %.1f us, query %.1f us, ratio query / bare %.2f "
            "(target within 1.2)\n",
            name.c_str(), f.baseNs / 1000, f.otherNs / 1000, f.ratio);
    benchmark::Shutdown();
    delete &Server();
    return 0;
}

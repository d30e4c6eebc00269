// The print control's print() of one invoice (30 fields, 10 item rows,
// ruling) on the shipped template, against the job's own sending: the same
// PDF sent as one job through bare libcups calls (Create-Job, Send-Document).
// Both go to one queue of a private cupsd whose printer reports being
// connected and keeps each job processing, as a network printer busy printing
// does; after each job the queue's jobs are cancelled, so that the next one
// does not wait behind it. The sides alternate in small batches in the same
// process. print() also asks for the printers, the default and the paper,
// draws the page and watches the job until the printer has it: the ratio
// shows what that costs beside the sending.
#include <benchmark/benchmark.h>
#include <cups/cups.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/compare.h"
#include "bench/support/invoice_page.h"
#include "platform/automation/automation.h"
#include "platform/log/log.h"
#include "platform/printing/printing.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/ModuleFolder.h"
#include "printctl/core/PrintState.h"
#include "printctl/qt/PrintXImpl2.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/temp_dir.h"

namespace {

namespace pa = platform::automation;

constexpr const char* kQueue = "Invoice";
constexpr const char* kTemplate = "entertainment.xml";

struct World {
    test_support::TempRegistry registry;
    test_support::TempDir module{"fennimar-bench-print"};
    test_support::PrivateCupsd cupsd;
    platform::ui::ScopedRecordingBoxes boxes;
    pa::Ref<printctl::PrintX> object;
    std::string pdf;  // the invoice as print() sends it
};

World& TheWorld() {
    static auto* world = [] {
        auto* w = new World;
        if (!w->cupsd.Running() || !w->cupsd.AddSlowQueue(kQueue) || !w->cupsd.AddPdfQueue() ||
            !w->cupsd.SetDefault(kQueue)) {
            std::fprintf(stderr, "bench_print: %s\n", w->cupsd.Error().c_str());
            std::exit(1);
        }
        ::setenv("CUPS_SERVER", w->cupsd.Server().c_str(), 1);
        std::filesystem::create_directories(w->module.path() / "Template");
        std::filesystem::copy_file(std::filesystem::path(SHIPPED_TEMPLATES) / kTemplate,
                                   w->module.path() / "Template" / kTemplate);
        printctl::SetModuleFolder(w->module.path().string() + "/");
        w->object = printctl::NewPrintX();
        return w;
    }();
    return *world;
}

void PrintInvoice() {
    auto& s = printctl::State();
    s = printctl::PrintState();
    bench_support::FillInvoicePage(s);
    s.lastLine = s.pageLines.back();
    pa::Variant ret;
    TheWorld().object->print(0, kTemplate, "", &ret);
    if (ret != pa::Variant(int32_t{1})) throw std::runtime_error("print() did not print");
}

// The PDF that print() sends, as the PDF printer received it.
std::string InvoicePdf() {
    auto& world = TheWorld();
    auto& s = printctl::State();
    s = printctl::PrintState();
    bench_support::FillInvoicePage(s);
    s.lastLine = s.pageLines.back();
    // The user's default printer for this one.
    ::setenv("PRINTER", test_support::PrivateCupsd::kPdfQueueName, 1);
    pa::Variant ret;
    world.object->print(0, kTemplate, "", &ret);
    ::unsetenv("PRINTER");
    const auto job = world.cupsd.Jobs()->WaitForJob(1);
    if (!job) throw std::runtime_error("no invoice reached the PDF printer");
    return test_support::ReadFile(*job);
}

void SendJob() {
    const std::string& pdf = TheWorld().pdf;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
    const int id = cupsCreateJob(http, kQueue, "Pellarin", 0, nullptr);
    bool sent = id > 0 && cupsStartDocument(http, kQueue, id, "Pellarin", "application/pdf", 1) ==
                              HTTP_STATUS_CONTINUE;
    sent = sent && cupsWriteRequestData(http, pdf.data(), pdf.size()) == HTTP_STATUS_CONTINUE;
    sent = sent && cupsFinishDocument(http, kQueue) == IPP_STATUS_OK;
    httpClose(http);
    if (!sent) throw std::runtime_error("the job was not sent");
}

// The queue's jobs cancelled, so that the next job does not wait behind them.
void ClearQueue() { cupsCancelJob2(CUPS_HTTP_DEFAULT, kQueue, CUPS_JOBID_ALL, 0); }

void BM_PrintVsSendingTheJob(benchmark::State& state) {
    auto& world = TheWorld();
    if (world.pdf.empty()) world.pdf = InvoicePdf();
    cupsSetServer(nullptr);
    bench_support::Compare(
        state, "Print",
        [] {
            SendJob();
            ClearQueue();
        },
        [] {
            PrintInvoice();
            ClearQueue();
        },
        2, "send", "print");
}

BENCHMARK(BM_PrintVsSendingTheJob)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    platform::log::SetStandardError(false);
    platform::printing::RefuseLogins();
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, f] : bench_support::Results())
        std::printf("%s: sending the job %.1f ms, print() %.1f ms, ratio print() / sending %.2f\n",
                    name.c_str(), f.baseNs / 1e6, f.otherNs / 1e6, f.ratio);
    benchmark::Shutdown();
    return 0;
}

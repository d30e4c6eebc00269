// A private cupsd for the demo: fennimar-test-cupsd <folder> [queue...]
// Starts the server in <folder>, adds each queue (printing to /dev/null; the
// queue "PellarinPDF" is the PDF printer that keeps each job as a PDF file in
// <folder>/jobs/PellarinPDF), makes the first the default, prints "CUPS_SERVER=<socket>" and runs
// until it gets SIGTERM or SIGINT, then stops the server.
#include <signal.h>

#include <cstdio>
#include <string>

#include "support/cupsd/cupsd.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [queue...]\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    test_support::PrivateCupsd cupsd(argv[1]);
    if (!cupsd.Running()) {
        std::fprintf(stderr, "cupsd: %s\n", cupsd.Error().c_str());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string queue = argv[i];
        const bool added = queue == test_support::PrivateCupsd::kPdfQueueName
                               ? cupsd.AddPdfQueue(queue)
                               : cupsd.AddQueue(queue);
        if (!added || (i == 2 && !cupsd.SetDefault(argv[i]))) {
            std::fprintf(stderr, "cupsd: %s\n", cupsd.Error().c_str());
            return 1;
        }
    }
    std::printf("CUPS_SERVER=%s\n", cupsd.Server().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

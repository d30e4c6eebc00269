// tax-service [--port N] [--data FILE] [--mailboxes]
// Serves the stand-in JSON tax service on 127.0.0.1 and prints the port
// (0 picks a free one; default 18082). --mailboxes prints the sample users'
// mailboxes as "address:password" lines (for sim/mail-server/start) and ends.
#include <iostream>
#include <string>

#include "platform/process/process.h"
#include "sim/common/program.h"
#include "sim/tax-service/tax_service.h"

namespace {

std::string DefaultDataFile() {
    return (platform::process::ProgramFolder() / "data" / "sample.json").string();
}

int Usage() {
    std::cerr << "usage: tax-service [--port N] [--data FILE] [--mailboxes]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = sim::tax::kDefaultPort;
    bool listMailboxes = false;
    std::string dataFile = DefaultDataFile();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mailboxes") {
            listMailboxes = true;
        } else if ((arg == "--port" || arg == "--data") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--data") {
                dataFile = value;
            } else if (!sim::ParsePortArgument(value, &port)) {
                return Usage();
            }
        } else {
            return Usage();
        }
    }
    const sigset_t stopSignals = sim::BlockStopSignals();
    try {
        sim::tax::Server server(dataFile);
        if (listMailboxes) {
            for (const auto& m : server.Mailboxes())
                std::cout << m.address << ":" << m.password << "\n";
            return 0;
        }
        std::cout << server.Start(port) << std::endl;
        sim::WaitForStopSignal(stopSignals);
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "tax-service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

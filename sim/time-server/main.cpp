// time-server [--port N] [--fault NAME] [--offset-ms N]
// Serves the stand-in time server on 127.0.0.1 and prints the port.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sim/common/program.h"
#include "sim/time-server/time_server.h"

namespace {

// Exit status 2 marks a bad command line, apart from 1, which main returns when the server fails
// to start.
int Usage() {
    std::cerr << "usage: time-server [--port N] [--fault NAME] [--offset-ms N]\n"
                 "faults: none silence short zero-time wrong-mode stratum0 li3 "
                 "wrong-originate other-port\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    long offsetMs = 0;
    sim::time::Fault fault = sim::time::Fault::None;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a flag in last place without one, or any unknown word,
        // ends in the usage text.
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--port") {
            if (!sim::ParsePortArgument(value, &port)) return Usage();
        } else if (arg == "--offset-ms") {
            // The offset is bounded to plus or minus 100,000,000,000 milliseconds before it
            // reaches the server.
            if (!sim::ParseNumberArgument(value, -100000000000L, 100000000000L, &offsetMs))
                return Usage();
        } else if (arg == "--fault") {
            if (!sim::time::FaultFromName(value, &fault)) return Usage();
        } else {
            return Usage();
        }
    }
    const sigset_t stopSignals = sim::BlockStopSignals();
    try {
        sim::time::Server server;
        server.SetFault(fault);
        server.SetOffset(std::chrono::milliseconds(offsetMs));
        // The printed line is the bound port, so a caller that passed no --port (0) learns the
        // free port the system chose.
        std::cout << server.Start(static_cast<uint16_t>(port)) << std::endl;
        sim::WaitForStopSignal(stopSignals);
        // Stop wakes and joins the answering thread before the server's sockets are closed.
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "time-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// invoicing-server --port N --data FILE
// Serves the stand-in invoicing server on 127.0.0.1 and prints the port.
#include <iostream>
#include <string>

#include "platform/process/process.h"
#include "sim/common/program.h"
#include "sim/invoicing-server/invoicing_server.h"

namespace {

// The sample data set lies in a "data" folder beside the executable; --data replaces it.
std::string DefaultDataFile() {
    return (platform::process::ProgramFolder() / "data" / "sample.json").string();
}

// Status 2 marks a bad command line, apart from 1 for a failure while loading or serving.
int Usage() {
    std::cerr << "usage: invoicing-server [--port N] [--data FILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string dataFile = DefaultDataFile();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Each option needs a value after it. A trailing option with no value, or any other
        // argument, ends with the usage text.
        if ((arg == "--port" || arg == "--data") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--data") {
                dataFile = value;
            } else {
                if (!sim::ParsePortArgument(value, &port)) return Usage();
            }
        } else {
            return Usage();
        }
    }
    // The stop signals are set aside before the server starts. The wait below returns once one
    // arrives, and the server is then stopped.
    const sigset_t stopSignals = sim::BlockStopSignals();
    try {
        sim::invoicing::Server server(sim::invoicing::LoadDataSet(dataFile));
        // The port goes to standard output on one flushed line, so a parent process learns the
        // port the OS picked when --port was 0 or absent.
        std::cout << server.Start(port) << std::endl;
        sim::WaitForStopSignal(stopSignals);
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "invoicing-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

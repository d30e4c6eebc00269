// update-server [--port N] --publish FOLDER --version V [--base /TestUpdate/]
//               [--run-after TEXT]      (--release is the same as --publish)
// Serves the stand-in update server on 127.0.0.1 and prints the port.
#include <iostream>
#include <string>

#include "sim/common/program.h"
#include "sim/update-server/update_server.h"

namespace {

// Returns 2 for a bad command line; main returns 1 when the server itself fails.
int Usage() {
    std::cerr << "usage: update-server [--port N] --publish FOLDER --version V"
                 " [--base URL-FOLDER] [--run-after TEXT]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    // The exename written into Version.xml unless --run-after replaces it.
    std::string release, version, base, runAfter = "Fennimar /afterupgrade";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Each option takes a value: a flag with none, or an unknown word, prints the usage.
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        // A repeated option keeps its last value.
        if (arg == "--release" || arg == "--publish") {
            release = value;
        } else if (arg == "--version") {
            version = value;
        } else if (arg == "--base") {
            base = value;
        } else if (arg == "--run-after") {
            runAfter = value;
        } else if (arg == "--port") {
            if (!sim::ParsePortArgument(value, &port)) return Usage();
        } else {
            return Usage();
        }
    }
    // A release folder and a version are both required; the port, base and run-after text are
    // optional.
    if (release.empty() || version.empty()) return Usage();
    const sigset_t stopSignals = sim::BlockStopSignals();
    try {
        sim::update::Server server(release, version, runAfter);
        // Without --base the server keeps its default URL folder; a given one is normalised by
        // SetBase.
        if (!base.empty()) server.SetBase(base);
        // Prints the bound port, which matters when --port was 0 or absent.
        std::cout << server.Start(port) << std::endl;
        sim::WaitForStopSignal(stopSignals);
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "update-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

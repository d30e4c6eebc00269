// update-server --port N --release FOLDER --version V [--run-after TEXT]
// Serves the stand-in update server on 127.0.0.1 and prints the port.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "sim/update-server/update_server.h"

namespace {

int Usage() {
    std::cerr << "usage: update-server [--port N] --release FOLDER --version V"
                 " [--run-after TEXT]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string release, version, runAfter = "Fennimar /afterupgrade";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--release") {
            release = value;
        } else if (arg == "--version") {
            version = value;
        } else if (arg == "--run-after") {
            runAfter = value;
        } else if (arg == "--port") {
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || n < 0 || n > 65535) return Usage();
            port = static_cast<int>(n);
        } else {
            return Usage();
        }
    }
    if (release.empty() || version.empty()) return Usage();
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server threads inherit this
    try {
        sim::update::Server server(release, version, runAfter);
        std::cout << server.Start(port) << std::endl;
        int sig = 0;
        sigwait(&signals, &sig);
        server.Stop();
    } catch (const std::exception& e) {
        std::cerr << "update-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// A program that the updater updates, for the updater's end-to-end tests:
// built twice, as version N and N+1 (UPDATE_CALLER_VERSION), and installed in
// a program folder as "Caller".
//
// Every start appends one line to the file named by UPDATE_CALLER_RECORD:
//   run <version> pid=<pid> args=<arguments joined with blanks>
// On its first start (the record file was empty) it opens a window endpoint
// and starts "Wendrel" of its folder with "app=<own name>;hwnd=<endpoint>;
// pid=<pid>", as the suite's programs do; then it records each notice
//   notice <wParam> pid=<pid>
// and exits on UPDN_CLOSEAPP. Later starts only record and stay. It ends by
// itself after UPDATE_CALLER_LIFETIME_MS (default 60000).
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/process/message_endpoint.h"
#include "platform/process/process.h"
#include "platform/process/processes.h"

#ifndef UPDATE_CALLER_VERSION
#error "UPDATE_CALLER_VERSION names the version built"
#endif

namespace {

std::string Env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

void Record(const std::string& line) {
    const std::string file = Env("UPDATE_CALLER_RECORD");
    if (file.empty()) return;
    std::ofstream out(file, std::ios::app);
    out << line << "\n";
}

bool RecordEmpty() {
    std::error_code ec;
    const std::string file = Env("UPDATE_CALLER_RECORD");
    return file.empty() || !std::filesystem::exists(file, ec) ||
           std::filesystem::file_size(file, ec) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string args;
    for (int i = 1; i < argc; ++i) args += (i > 1 ? " " : "") + std::string(argv[i]);
    const std::string pid = std::to_string(::getpid());
    const bool first = RecordEmpty();
    Record(std::string("run ") + UPDATE_CALLER_VERSION + " pid=" + pid + " args=" + args);

    const auto lifetime =
        std::chrono::milliseconds(std::atol(Env("UPDATE_CALLER_LIFETIME_MS", "60000").c_str()));
    const auto until = std::chrono::steady_clock::now() + lifetime;

    std::unique_ptr<platform::process::MessageEndpoint> endpoint;
    if (first) {
        endpoint = platform::process::MessageEndpoint::Open();
        const auto folder = platform::process::ProgramFolder();
        const std::string self = std::filesystem::path(argv[0]).filename().string();
        std::string why;
        if (!platform::process::StartDetached(
                {(folder / "Wendrel").string(),
                 "app=" + self + ";hwnd=" + endpoint->Name() + ";pid=" + pid},
                folder, &why)) {
            Record("no updater: " + why);
            return 1;
        }
    }

    bool closing = false;
    while (!closing && std::chrono::steady_clock::now() < until) {
        if (!endpoint) {
            ::usleep(100 * 1000);
            continue;
        }
        pollfd fd{endpoint->Fd(), POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        endpoint->Dispatch([&](const platform::process::WindowMessage& message) -> int64_t {
            if (message.message != 2088) return 0;
            Record("notice " + std::to_string(message.wParam) + " pid=" + pid);
            if (message.wParam == 1) closing = true;
            return 1;
        });
    }
    return 0;
}

// A stand-in for the messenger host Vostry, as far as the URL launcher sees
// it: it opens a window (a message endpoint), writes its handle as "wnd" into
// Haskorn.ini of its folder and appends what happens to fake-host.log there:
//   started <handle>
//   message <number> <wParam> <lParam> data=<"data" of Haskorn.ini>
// Started by the launcher it runs in the launcher's folder; tests may name
// the folder as its argument. It ends on message 18 (WM_QUIT) or after a
// minute without messages.
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/ini/ini.h"
#include "platform/process/message_endpoint.h"

int main(int argc, char** argv) {
    namespace process = platform::process;
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::current_path();
    const auto ini = folder / "Haskorn.ini";
    const auto record = folder / "fake-host.log";
    auto endpoint = process::MessageEndpoint::Open();
    if (!platform::ini::WriteString(ini, "haskorn", "wnd", endpoint->Name())) return 1;
    std::ofstream(record, std::ios::app) << "started " << endpoint->Name() << std::endl;
    std::cout << endpoint->Name() << std::endl;

    bool quit = false;
    while (!quit) {
        pollfd p{endpoint->Fd(), POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        endpoint->Dispatch([&](const process::WindowMessage& m) {
            if (m.message == 18) {
                quit = true;
                return int64_t{0};
            }
            std::ofstream(record, std::ios::app)
                << "message " << m.message << " " << m.wParam << " " << m.lParam
                << " data=" << platform::ini::GetString(ini, "haskorn", "data", "<none>")
                << std::endl;
            return int64_t{0};
        });
    }
    return 0;
}

// The command lines of the updater and its self-updater: Wendrel's key-value
// line and mode, Ferrix's folder and file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/memory_budget.h"
#include "platform/text/text.h"
#include "tools/selfupdate/Ferrix.h"
#include "tools/updater/WendrelCmdLine.h"

// What a run may hold: the command line and its values.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    for (const char* key : {"app", "hwnd", "pid"}) {
        const std::string value = wendrel::GetCmdLineValue(line, key);
        // A value is always a piece of the line.
        if (!value.empty() && line.find(value) == std::string_view::npos) std::abort();
    }
    const wendrel::CommandLine parsed = wendrel::ParseCommandLine(line);
    if (parsed.mode == wendrel::Mode::Quiet && parsed.app.empty()) std::abort();
    if (parsed.mode != wendrel::Mode::Quiet && (parsed.hwnd != 0 || parsed.pid != 0)) std::abort();
    if (parsed.mode == wendrel::Mode::Continue &&
        platform::text::Trim(line, platform::text::kCSpace) != "-c")
        std::abort();

    if (const auto arguments = ferrix::ParseArguments(line)) {
        // Only the download folder and a plain name of the program folder.
        if (arguments->folder != ferrix::kDownloadFolder) std::abort();
        if (arguments->file.empty() || arguments->file == "." || arguments->file == "..")
            std::abort();
        if (arguments->file.find('/') != std::string::npos) std::abort();
    }
    return 0;
}

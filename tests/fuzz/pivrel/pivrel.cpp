// The restarter's command line: what it accepts names a process other than 0
// and a program inside Pivrel's folder.
#include "tools/restarter/Pivrel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "fuzz/memory_budget.h"

// What a run may hold: the command line and its path.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto parsed = pivrel::ParseLine(line);
    if (!parsed) return 0;
    if (parsed->pid == 0 || parsed->file.empty() || parsed->file.front() == '/') std::abort();
    if (parsed->file != line.substr(line.find('|') + 1)) std::abort();
    for (const auto& part : std::filesystem::path(parsed->file))
        if (part == "..") std::abort();
    const auto inside = (std::filesystem::path("/suite/Vostry") / parsed->file).lexically_normal();
    if (inside.string().rfind("/suite/Vostry/", 0) != 0) std::abort();
    return 0;
}

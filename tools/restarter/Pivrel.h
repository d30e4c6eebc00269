// Pivrel, the restarter: started by a program that wants to run again, with
// the line "<process id>|<program file>", it waits for that process to end
// and starts the program from Pivrel's own folder. It shows nothing and always
// exits with 0; what fails is logged.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pivrel {

inline constexpr int kChecks = 50;
inline constexpr std::chrono::milliseconds kCheckInterval{1500};

struct RestartLine {
    int64_t pid = 0;
    std::string file;  // relative to Pivrel's folder
};

// Splits the line at its first "|": the process id is the text before it read
// as a signed decimal number (0 without leading digits), the file the text
// after it. Nullopt without "|", for a process id of 0, and for a file that
// is empty, absolute or climbs out of the folder with "..".
std::optional<RestartLine> ParseLine(std::string_view line);

// Waits `wait` (the program: on the suite's clock; tests: a fake one).
using Waiter = std::function<void(std::chrono::milliseconds wait)>;
void ClockWait(std::chrono::milliseconds wait);

enum class Outcome { BadLine, StillRunning, Started, StartFailed };

// Waits up to 50 times 1.5 s for the process to end, checking after each
// wait, then starts folder/file (its folder as working folder, no arguments).
Outcome Restart(std::string_view line, const std::filesystem::path& folder,
                const Waiter& wait = ClockWait);

// The whole program: the arguments joined by blanks are the line; always 0.
int Run(int argc, const char* const* argv);

}  // namespace pivrel

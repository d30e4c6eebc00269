/*
 * Restarts a program once an earlier process has ended. Run joins the arguments into one line, and
 * Restart parses it with ParseLine into a process id and a file. Restart then polls until that
 * process is gone and starts the file detached from the given folder. Waiting goes through a
 * Waiter, ClockWait by default, so a test can pass one that never sleeps. Restart returns an
 * Outcome; Run only logs a bad line or any exception, and returns 0 whatever happens.
 */
#include "tools/restarter/Pivrel.h"

#include <algorithm>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/process/processes.h"
#include "platform/text/text.h"

namespace pivrel {
namespace {

constexpr char kWhere[] = "Pivrel";

// A path inside the folder: relative, no ".." part, no NUL.
bool StaysInFolder(std::string_view file) {
    // Refuses an empty file, an absolute path and an embedded NUL before splitting. So "/bin/x"
    // fails here, while "a/../../x" fails in the loop below.
    if (file.empty() || file.front() == '/' || file.find('\0') != std::string_view::npos)
        return false;
    for (const auto& part : std::filesystem::path(file))
        if (part == "..") return false;
    return true;
}

}  // namespace

std::optional<RestartLine> ParseLine(std::string_view line) {
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    RestartLine parsed;
    // For "1234|app/run" this gives pid 1234 and file "app/run". For "x|app" it yields 0, which is
    // refused below.
    parsed.pid = platform::text::LeadingInteger(line.substr(0, bar));
    parsed.file = std::string(line.substr(bar + 1));
    if (parsed.pid == 0 || !StaysInFolder(parsed.file)) return std::nullopt;
    return parsed;
}

// Sleeps in slices of at most 50 ms until the deadline passes, so a 1500 ms wait takes about 30
// sleeps and ends close to the deadline.
void ClockWait(std::chrono::milliseconds wait) {
    const platform::clock::Deadline deadline(wait);
    while (!deadline.Expired())
        std::this_thread::sleep_for(std::min<platform::clock::Duration>(
            deadline.Remaining(), std::chrono::milliseconds(50)));
}

Outcome Restart(std::string_view line, const std::filesystem::path& folder, const Waiter& wait) {
    const auto parsed = ParseLine(line);
    if (!parsed) return Outcome::BadLine;
    bool gone = false;
    // At most kChecks waits of kCheckInterval, 50 × 1.5 s = 75 s. The check follows each wait, so
    // even a process that is already gone costs one interval.
    for (int check = 0; check < kChecks && !gone; ++check) {
        wait(kCheckInterval);
        // Only looked up, never signalled: an id of 0 or below is never alive.
        gone = !platform::process::IsProcessAlive(parsed->pid);
    }
    if (!gone) {
        platform::log::Warning(kWhere, "the process did not end; nothing started");
        return Outcome::StillRunning;
    }
    std::string why;
    // No arguments are passed and the folder becomes the working folder; on failure `why` holds
    // the reason for the log.
    if (!platform::process::StartDetached({(folder / parsed->file).string()}, folder, &why)) {
        platform::log::Error(kWhere, why);
        return Outcome::StartFailed;
    }
    return Outcome::Started;
}

int Run(int argc, const char* const* argv) {
    platform::log::OpenProgramLog("Pivrel");
    std::string line;
    // Arguments "42|my" and "app" become "42|my app", so a file name split by the shell is joined
    // again.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    try {
        if (Restart(line, platform::process::ProgramFolder()) == Outcome::BadLine)
            platform::log::Warning(kWhere, "not a line \"<process id>|<program>\"");
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, e.what());
    }
    return 0;
}

}  // namespace pivrel

/*
 * Reads Wendrel's command line. JoinArguments builds one trimmed line from argv, and
 * GetCmdLineValue pulls a key's value out of it. AtoL turns the hwnd and pid values into numbers.
 * ParseCommandLine combines these into a CommandLine, choosing quiet mode by the presence of an
 * app value.
 */
#include "tools/updater/WendrelCmdLine.h"

#include <climits>

#include "platform/text/text.h"

namespace wendrel {

using platform::text::kCSpace;

std::string JoinArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i] ? argv[i] : "";
    }
    return std::string(platform::text::Trim(line, kCSpace));
}

std::string GetCmdLineValue(std::string_view line, std::string_view key) {
    if (key.empty()) return {};
    const std::string pattern = std::string(key) + "=";
    const size_t at = line.find(pattern);
    if (at == std::string_view::npos) return {};
    const size_t start = at + pattern.size();
    // For "app=Foo.exe;hwnd=123;pid=45", app gives "Foo.exe" (start 4, ";" at 11) and hwnd gives
    // "123" (";" at 20). pid gives "45", which runs to the end of the line.
    size_t end = line.find(';', at);
    if (end == std::string_view::npos) end = line.find(',', at);
    if (end == std::string_view::npos || end < start) end = line.size();
    return std::string(line.substr(start, end - start));
}

long AtoL(std::string_view text) {
    text = platform::text::TrimStart(text, kCSpace);
    size_t i = 0;
    bool negative = false;
    // A lone sign with no digits after it leaves value at 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (!negative) {
            // Checks before multiplying, so value*10+digit never exceeds LONG_MAX. A negative
            // number is built downward, so LONG_MIN stays reachable; "-12" goes 0, -1, -12.
            if (value > (LONG_MAX - digit) / 10) return LONG_MAX;
            value = value * 10 + digit;
        } else {
            if (value < (LONG_MIN + digit) / 10) return LONG_MIN;
            value = value * 10 - digit;
        }
    }
    return value;
}

CommandLine ParseCommandLine(std::string_view text) {
    const std::string line(platform::text::Trim(text, kCSpace));
    CommandLine result;
    result.app = GetCmdLineValue(line, "app");
    // An app value wins over "-c", and hwnd and pid are read only together with it.
    if (!result.app.empty()) {
        result.mode = Mode::Quiet;
        if (const std::string hwnd = GetCmdLineValue(line, "hwnd"); !hwnd.empty())
            result.hwnd = AtoL(hwnd);
        if (const std::string pid = GetCmdLineValue(line, "pid"); !pid.empty())
            result.pid = AtoL(pid);
    } else if (line == "-c") {
        result.mode = Mode::Continue;
    }
    return result;
}

}  // namespace wendrel

// Wendrel's command line. A program starts Wendrel with an argument vector;
// its arguments joined with blanks make the one line that Wendrel reads:
//   quiet     "app=<caller>;hwnd=<window>;pid=<process>" (hwnd, pid optional)
//   continue  exactly "-c" (the self-updater restarts Wendrel so)
//   otherwise interactive, an empty line included.
#pragma once

#include <string>
#include <string_view>

namespace wendrel {

// argv[1..argc-1] joined with single blanks, trimmed of white space at both
// ends.
std::string JoinArguments(int argc, const char* const* argv);

// The value of `key` in `line`: from right after the first "<key>=" to the
// first ";" after the key, else the first "," after it, else the end of the
// line. Empty when the key is absent. Keys are case-sensitive.
std::string GetCmdLineValue(std::string_view line, std::string_view key);

// A decimal number as atol reads it: leading blanks, a sign, digits up to the
// first other character; 0 when there are none. Clamped to the range of long.
long AtoL(std::string_view text);

enum class Mode { Interactive, Quiet, Continue };

struct CommandLine {
    Mode mode = Mode::Interactive;
    std::string app;  // the caller's executable file name (quiet mode)
    long hwnd = 0;    // the caller's window, 0 for none
    long pid = 0;     // the caller's process, 0 for none
};

CommandLine ParseCommandLine(std::string_view line);

}  // namespace wendrel

// Haskorn, the URL-protocol launcher: registered as the handler of the
// "vostry" links, it hands a link's data part to the running messenger host
// (through Haskorn.ini and a posted window message), or starts the host when
// its window is gone. It shows nothing and always exits with 0; what fails is
// logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace haskorn {

inline constexpr uint32_t kWmProtocolUrl = 1038;  // WM_USER + 14
inline constexpr char kIniFile[] = "Haskorn.ini";
inline constexpr char kSection[] = "haskorn";

// What a command line asks for. The line is the arguments joined by blanks;
// an empty line or exactly "REG" registers with force, exactly "reg" without,
// anything else is a URL.
enum class Action { RegisterForce, Register, Forward };
Action ActionOf(std::string_view line);
std::string JoinArguments(int argc, const char* const* argv);

// The data part of a URL: the text after "://", up to its last "/" when it
// has one. Nullopt without "://", and for data that holds a control
// character or is not UTF-8 (it is written as one INI line).
std::optional<std::string> DataOfUrl(std::string_view url);

// True for a URL scheme name: a letter, then letters, digits, "+", "-", ".".
bool IsSchemeName(std::string_view proto);

// Haskorn.ini, read with the lengths the launcher keeps of each value.
struct Settings {
    std::string proto = "vostry";
    std::string exe = "Vostry";
    std::string wnd = "0";
    std::string msg = "1038";
};
Settings ReadSettings(const std::filesystem::path& iniFile);

// Where the registration goes: the launcher's path, the registry (our
// HKEY_CLASSES_ROOT) and the user's XDG folders.
struct Places {
    std::filesystem::path launcher;      // the executable's full path
    std::filesystem::path applications;  // $XDG_DATA_HOME/applications
    std::filesystem::path mimeapps;      // $XDG_CONFIG_HOME/mimeapps.list
};
// From the environment: $XDG_DATA_HOME (else ~/.local/share) and
// $XDG_CONFIG_HOME (else ~/.config), the launcher from /proc/self/exe.
Places DefaultPlaces();

// The desktop entry's Exec value for `launcher`: the path escaped by the
// Desktop Entry rules and quoted only when it must be, then " %u".
std::string ExecLine(const std::filesystem::path& launcher);
// The desktop file's name and its whole text.
std::string DesktopFileName(std::string_view proto);
std::string DesktopFileText(std::string_view proto, const std::filesystem::path& launcher);

// Registers the protocol named by "proto": the keys under
// HKEY_CLASSES_ROOT\<proto> (without `force` left alone when the key is
// there), the desktop file haskorn-<proto>.desktop and its entry as the
// default for x-scheme-handler/<proto> in mimeapps.list (each written only
// when it is not so already). False when something could not be written or
// "proto" is no scheme name (nothing is written then).
bool RegisterUrlProtocol(const std::filesystem::path& folder, const Places& places, bool force);

// Hands `url` to the host window named by "wnd", or starts the host when that
// window is gone. Returns what it did, for the log and the tests.
enum class Forwarded {
    NoWindow,
    HostStarted,
    HostNotStarted,
    BadMessage,
    BadUrl,
    Posted,
    NotPosted
};
Forwarded ForwardUrl(const std::filesystem::path& folder, std::string_view url);

// The whole program; always 0.
int Run(int argc, const char* const* argv);

}  // namespace haskorn

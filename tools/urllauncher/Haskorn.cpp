/*
 * Registers a URL scheme handler and forwards opened URLs to a host program. Run joins the
 * command-line arguments and picks an action. Registration takes the scheme from the INI file in
 * the program folder, writes ClassesRoot keys through platform::registry, and writes an XDG
 * desktop file with the mimeapps.list default. Forwarding writes the URL's data into that INI file
 * and posts the configured message to the host window named there, or starts the host when that
 * window is gone. Each path reads its settings afresh through ReadSettings.
 */
#include "tools/urllauncher/Haskorn.h"

#include <cstdlib>
#include <system_error>

#include "platform/ini/ini.h"
#include "platform/log/log.h"
#include "platform/process/message_endpoint.h"
#include "platform/process/process.h"
#include "platform/process/processes.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace haskorn {
namespace {

constexpr char kWhere[] = "Haskorn";

// The first `count` characters (code points) of `text`.
std::string Cut(std::string text, size_t count) {
    // Continuation bytes (10xxxxxx) are skipped, so only lead bytes count. "héllo" with count 2
    // stops at the first 'l' and gives "hé". A text of count characters or fewer comes back
    // unchanged.
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == count) {
            text.resize(i);
            break;
        }
    }
    return text;
}

bool IsPlainFileName(std::string_view name) {
    // The two-byte view also rejects an embedded NUL, which a plain "/" literal would not search
    // for.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Writes `text` to `path` unless the file holds it already; false on failure.
bool WriteWhenDifferent(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    // Errors are ignored here; ReplaceFile reports a folder that could not be made.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string current;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) current.append(buffer, n);
        std::fclose(in);
        // An identical file is left untouched, so repeated registration does not rewrite it.
        if (current == text) return true;
    }
    std::string why;
    if (!platform::process::ReplaceFile(path, text, false, &why)) {
        platform::log::Error(kWhere, "cannot write the desktop file: " + why);
        return false;
    }
    return true;
}

bool SetDefault(platform::registry::Key& key, std::string_view name, const std::string& value) {
    if (key.SetString(name, value)) return true;
    platform::log::Error(kWhere, "cannot write the registry key " + key.Path());
    return false;
}

bool RegisterKeys(const std::string& proto, const std::filesystem::path& launcher, bool force) {
    using platform::registry::Hive;
    using platform::registry::Key;
    // Our registry keeps every key; there are no volatile ones to lose.
    if (Key::Open(Hive::ClassesRoot, proto) && !force) return true;
    const std::string path = launcher.string();
    auto key = Key::Create(Hive::ClassesRoot, proto);
    if (!key) {
        platform::log::Error(kWhere, "cannot create the registry key " + proto);
        return false;
    }
    // The && short-circuits: when the default value fails, "URL Protocol" is not written. For the
    // icon and command keys the call comes first, so each is still written after an earlier
    // failure.
    bool ok = SetDefault(*key, "", proto + " Protocol") && SetDefault(*key, "URL Protocol", path);
    // For the launcher /opt/app/Haskorn, the icon value is "/opt/app/Haskorn",0 and the command is
    // "/opt/app/Haskorn" %1.
    if (auto icon = Key::Create(Hive::ClassesRoot, proto + "\\DefaultIcon"))
        ok = SetDefault(*icon, "", "\"" + path + "\",0") && ok;
    else
        ok = false;
    if (auto command = Key::Create(Hive::ClassesRoot, proto + "\\shell\\open\\command"))
        ok = SetDefault(*command, "", "\"" + path + "\" %1") && ok;
    else
        ok = false;
    return ok;
}

bool RegisterDesktop(const std::string& proto, const Places& places) {
    // The desktop file name and the MIME type use the lowercased scheme, while the registry keys
    // keep proto as written.
    const std::string scheme = platform::text::AsciiLower(proto);
    const std::string fileName = DesktopFileName(scheme);
    bool ok = WriteWhenDifferent(places.applications / fileName,
                                 DesktopFileText(scheme, places.launcher));
    const std::string mime = "x-scheme-handler/" + scheme;
    const auto current = platform::ini::Load(places.mimeapps).Get("Default Applications", mime);
    // The default is written only when mimeapps.list names another desktop file, or none, for the
    // scheme.
    if (current != fileName) {
        std::error_code ec;
        std::filesystem::create_directories(places.mimeapps.parent_path(), ec);
        std::string why;
        if (!platform::ini::WriteString(places.mimeapps, "Default Applications", mime, fileName,
                                        &why)) {
            platform::log::Error(kWhere, "cannot set the default handler: " + why);
            ok = false;
        }
    }
    return ok;
}

std::filesystem::path HomeFolder(const char* variable, const char* fallback) {
    // An XDG variable counts only when its path is absolute, as the XDG base directory
    // specification requires. Otherwise the path is HOME/fallback, with "/" used when HOME is
    // unset.
    if (const char* dir = std::getenv(variable); dir && *dir == '/') return dir;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / fallback;
}

}  // namespace

Action ActionOf(std::string_view line) {
    // Case matters here. No arguments or "REG" forces registration, "reg" registers only when the
    // scheme key is missing, and anything else is treated as a URL.
    if (line.empty() || line == "REG") return Action::RegisterForce;
    if (line == "reg") return Action::Register;
    return Action::Forward;
}

std::string JoinArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

std::optional<std::string> DataOfUrl(std::string_view url) {
    const size_t marker = url.find("://");
    if (marker == std::string_view::npos) return std::nullopt;
    std::string_view data = url.substr(marker + 3);
    if (const size_t slash = data.rfind('/'); slash != std::string_view::npos)
        data = data.substr(0, slash);
    // The data becomes one line of the INI file: a line break would add keys.
    for (char c : data)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    // Invalid UTF-8 is refused too.
    if (!platform::text::IsValidUtf8(data)) return std::nullopt;
    return std::string(data);
}

// Follows RFC 3986's scheme syntax: a letter, then letters, digits, "+", "-" or ".". "my-app2"
// passes; "2app" and "" fail.
bool IsSchemeName(std::string_view proto) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (proto.empty() || !letter(proto.front())) return false;
    for (char c : proto)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    return true;
}

Settings ReadSettings(const std::filesystem::path& iniFile) {
    const auto doc = platform::ini::Load(iniFile);
    Settings settings;
    // A key missing from the file leaves the field as Settings initialised it. Either way the
    // value is cut to keep characters, for example exe to 31.
    const auto read = [&](const char* key, std::string& value, size_t keep) {
        if (auto text = doc.Get(kSection, key)) value = std::move(*text);
        value = Cut(std::move(value), keep);
    };
    read("proto", settings.proto, 19);
    read("exe", settings.exe, 31);
    read("wnd", settings.wnd, 19);
    read("msg", settings.msg, 19);
    return settings;
}

Places DefaultPlaces() {
    Places places;
    std::error_code ec;
    // The launcher is named after the running executable's file name, read from /proc/self/exe and
    // placed in the program folder. "Haskorn" is used when the link cannot be read.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    places.launcher = platform::process::ProgramFolder() / (ec ? "Haskorn" : exe.filename());
    places.applications = HomeFolder("XDG_DATA_HOME", ".local/share") / "applications";
    places.mimeapps = HomeFolder("XDG_CONFIG_HOME", ".config") / "mimeapps.list";
    return places;
}

std::string ExecLine(const std::filesystem::path& launcher) {
    const std::string path = launcher.string();
    // Characters that the desktop entry specification reserves in Exec arguments force double
    // quoting.
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string argument;
    // Unquoted, only "%" needs escaping; it is doubled so that it is not taken as a field code.
    if (path.find_first_of(kReserved) == std::string::npos) {
        for (char c : path) argument += c == '%' ? std::string("%%") : std::string(1, c);
    } else {
        argument = "\"";
        for (char c : path) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
            if (c == '%') argument += '%';
            argument += c;
        }
        argument += '"';
    }
    // The string escapes of a desktop file value come on top of the quoting.
    std::string value;
    // These escapes apply to the whole quoted argument: a single backslash in the path becomes two
    // through quoting and four here.
    for (char c : argument) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    // The %u field code lets the desktop pass one URL as the argument.
    return value + " %u";
}

std::string DesktopFileName(std::string_view proto) {
    return "haskorn-" + std::string(proto) + ".desktop";
}

std::string DesktopFileText(std::string_view proto, const std::filesystem::path& launcher) {
    const std::string scheme(proto);
    // NoDisplay keeps the entry out of menus; the MimeType line ties the scheme to this file.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Haskorn (" +
           scheme +
           ")\n"
           "Exec=" +
           ExecLine(launcher) +
           "\n"
           "MimeType=x-scheme-handler/" +
           scheme +
           ";\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

bool RegisterUrlProtocol(const std::filesystem::path& folder, const Places& places, bool force) {
    const Settings settings = ReadSettings(folder / kIniFile);
    // An invalid scheme stops both registrations.
    if (!IsSchemeName(settings.proto)) {
        platform::log::Error(kWhere, "\"proto\" is no URL scheme name; nothing registered");
        return false;
    }
    // Both results are computed before they are combined, so the desktop file is written even when
    // the registry part fails.
    const bool keys = RegisterKeys(settings.proto, places.launcher, force);
    const bool desktop = RegisterDesktop(settings.proto, places);
    return keys && desktop;
}

Forwarded ForwardUrl(const std::filesystem::path& folder, std::string_view url) {
    const auto iniFile = folder / kIniFile;
    const Settings settings = ReadSettings(iniFile);
    // wnd holds the host window's number; a missing or non-numeric value gives 0, and nothing is
    // forwarded.
    const int64_t window = platform::text::LeadingInteger(settings.wnd);
    if (window == 0) return Forwarded::NoWindow;
    const std::string name = std::to_string(window);
    // The window is addressed by its number as decimal text.
    if (!platform::process::IsWindow(name)) {
        // The host's window is gone: start the host; the URL is dropped.
        if (!IsPlainFileName(settings.exe)) {
            platform::log::Error(kWhere, "\"exe\" is no file name of the launcher's folder");
            return Forwarded::HostNotStarted;
        }
        std::string why;
        if (!platform::process::StartDetached({(folder / settings.exe).string()}, folder, &why)) {
            platform::log::Error(kWhere, "cannot start the host: " + why);
            return Forwarded::HostNotStarted;
        }
        return Forwarded::HostStarted;
    }
    const int64_t message = platform::text::LeadingInteger(settings.msg);
    // The message number must be above 1024 and fit in 32 bits: 1025 passes, while 1024 and
    // 4294967296 fail.
    if (message <= 1024 || message > UINT32_MAX) return Forwarded::BadMessage;
    const auto data = DataOfUrl(url);
    if (!data) {
        platform::log::Warning(kWhere,
                               "a URL without data, or with control characters, was dropped");
        return Forwarded::BadUrl;
    }
    std::string why;
    // The data goes into the INI file before the message is posted, because the host reads it from
    // there.
    if (!platform::ini::WriteString(iniFile, kSection, "data", *data, &why)) {
        // The host would read the previous URL's data: do not tell it.
        platform::log::Error(kWhere, "cannot write the data: " + why);
        return Forwarded::NotPosted;
    }
    // Both further fields of the message are 0, and the post has a five-second limit.
    if (!platform::process::PostWindowMessage(name, {static_cast<uint32_t>(message), 0, 0},
                                              std::chrono::seconds(5), &why)) {
        platform::log::Error(kWhere, "cannot post to the host window: " + why);
        return Forwarded::NotPosted;
    }
    return Forwarded::Posted;
}

// Always returns 0; any exception is logged and the launcher still returns normally.
int Run(int argc, const char* const* argv) {
    platform::log::OpenProgramLog("Haskorn");
    try {
        const std::string line = JoinArguments(argc, argv);
        const auto folder = platform::process::ProgramFolder();
        switch (ActionOf(line)) {
            case Action::RegisterForce:
                RegisterUrlProtocol(folder, DefaultPlaces(), true);
                break;
            case Action::Register:
                RegisterUrlProtocol(folder, DefaultPlaces(), false);
                break;
            case Action::Forward:
                ForwardUrl(folder, line);
                break;
        }
    } catch (const std::exception& e) {
        platform::log::Error(kWhere, e.what());
    }
    return 0;
}

}  // namespace haskorn

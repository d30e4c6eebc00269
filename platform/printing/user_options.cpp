// The user's CUPS options (lpoptions).
#include <cups/cups.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files/files.h"
#include "platform/log/log.h"
#include "platform/printing/bounded.h"
#include "platform/printing/printing.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace platform::printing {

using internal::kWhere;

namespace {

// True for a non-empty name with no control byte, space, DEL or '='. Both writing and reading use
// it, so a kept name can never split a "key=value" word.
bool IsOptionName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '=') return false;
    }
    return true;
}

// A value as cupsParseOptions reads it back: quoted with backslashes before
// quotes and backslashes when it holds anything but plain characters.
std::string QuoteValue(std::string_view value) {
    // An empty value starts as not plain, so it is written as a pair of quotes. For example, A4
    // stays A4, two words become "two words", and say"x becomes "say\"x".
    bool plain = !value.empty();
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '"' || c == '\\' || c == '\'' || c == '{' || c == '}' ||
            c == ',') {
            plain = false;
        }
    }
    if (plain) return std::string(value);
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The user's options file: a line per printer, so 1 MiB holds thousands of them.
constexpr size_t kMaxUserOptionsBytes = size_t{1} << 20;

// The options file's bytes, empty when there is none; nullopt (logged) when it cannot be read
// whole, so that a file we could not read is never written over with our lines alone.
std::optional<std::string> ReadUserOptionsFile(const std::filesystem::path& file) {
    std::string bytes;
    const std::error_code error = files::ReadFile(file, kMaxUserOptionsBytes, bytes);
    // A missing file reads as empty bytes, so the first save of options creates it. Any other
    // error, or a file over the byte limit as ReadFile reports it, gives nullopt.
    if (!error || error == std::errc::no_such_file_or_directory) return bytes;
    log::Warning(kWhere, "printer options file " + file.string() + " not read: " + error.message());
    return std::nullopt;
}

}  // namespace

// HOME is used when it is set and not empty, and otherwise the password entry of this uid. When
// neither gives a home, the path is the relative ".cups/lpoptions".
std::filesystem::path UserOptionsFile() {
    std::string home;
    if (const char* h = ::getenv("HOME"); h && *h) {
        home = h;
    } else if (const struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return std::filesystem::path(home) / ".cups" / "lpoptions";
}

// Returns the options of the first Dest or Default line whose queue matches exactly, case
// included. The list is empty when the file is unreadable, missing or has no such line.
OptionList UserOptions(std::string_view queue) {
    const std::optional<std::string> bytes = ReadUserOptionsFile(UserOptionsFile());
    if (!bytes) return {};
    for (auto& line : detail::ParseUserOptions(*bytes)) {
        if (line.kind == "Dest" || line.kind == "Default") {
            if (line.queue == queue) return std::move(line.options);
        }
    }
    return {};
}

bool SetUserOptions(std::string_view queue, const OptionList& options) {
    const std::string name(queue);
    // Names are checked before the file is read, so a rejected call never touches the file.
    if (!IsQueueName(queue)) {
        log::Warning(kWhere, "printer options not kept: not a printer name");
        return false;
    }
    // One bad option name rejects the whole set, so no partial set is ever written.
    for (const auto& [key, value] : options) {
        if (!IsOptionName(key)) {
            log::Warning(kWhere, "printer options of " + name + " not kept: a bad option name");
            return false;
        }
    }
    const auto file = UserOptionsFile();
    const std::optional<std::string> bytes = ReadUserOptionsFile(file);
    if (!bytes) return false;
    auto lines = detail::ParseUserOptions(*bytes);
    bool found = false;
    // The first line of this queue gets the new options, and later lines of it are dropped. With
    // empty options every line of it goes. A Default line is never dropped, only emptied. Example:
    // "Dest a x=1" and "Default a y=2" with options {z=3} become "Dest a z=3" and "Default a".
    for (auto it = lines.begin(); it != lines.end();) {
        if (it->queue == queue) {
            if (found || options.empty()) {
                if (it->kind == "Default") {
                    // The default stays the default, without options.
                    it->options.clear();
                    ++it;
                } else {
                    it = lines.erase(it);
                }
                found = true;
                continue;
            }
            it->options = options;
            found = true;
        }
        ++it;
    }
    // A queue with no line yet gets a new Dest line at the end. Empty options for such a queue
    // rewrite the file with no change to its lines.
    if (!found && !options.empty()) lines.push_back({"Dest", name, options});

    std::error_code ec;
    // Failure here is not checked, since ReplaceFile then fails and reports why.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::string why;
    // The file is rebuilt only from the parsed lines. Lines that ParseUserOptions skipped, those
    // of other kinds or with no queue, are not written back.
    if (!process::ReplaceFile(file, detail::FormatUserOptions(lines), false, &why)) {
        log::Warning(kWhere, "printer options of " + name + " not kept: " + why);
        return false;
    }
    return true;
}

// Returns the first match. A missing option and an empty value both give an empty string.
std::string OptionValue(const OptionList& options, std::string_view name) {
    for (const auto& [key, value] : options) {
        if (key == name) return value;
    }
    return {};
}

// Only the first entry with this name is changed. An empty value removes that entry, and a new
// name is added at the end, so the order of the list is kept.
void SetOption(OptionList& options, std::string_view name, std::string_view value) {
    for (auto it = options.begin(); it != options.end(); ++it) {
        if (it->first == name) {
            if (value.empty()) {
                options.erase(it);
            } else {
                it->second = std::string(value);
            }
            return;
        }
    }
    if (!value.empty()) options.emplace_back(std::string(name), std::string(value));
}

namespace detail {

// Lines split on '\n', and a last line without one is still read. Words split on space, tab or CR.
// The kind is matched without case and stored as "Dest" or "Default". Other kinds and lines with
// no queue are dropped.
std::vector<OptionsLine> ParseUserOptions(std::string_view text) {
    std::vector<OptionsLine> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // After the last line this can pass text.size(), which ends the loop.
        at = end + 1;
        // Takes the next word off the front of line. When only blanks are left, line is emptied
        // and an empty word comes back.
        const auto word = [&line]() {
            const std::size_t start = line.find_first_not_of(" \t\r");
            if (start == std::string_view::npos) {
                line = {};
                return std::string_view{};
            }
            std::size_t stop = line.find_first_of(" \t\r", start);
            if (stop == std::string_view::npos) stop = line.size();
            const std::string_view w = line.substr(start, stop - start);
            line.remove_prefix(stop);
            return w;
        };
        const std::string_view kind = word();
        std::string canonical;
        if (text::EqualsNoCase(kind, "dest")) {
            canonical = "Dest";
        } else if (text::EqualsNoCase(kind, "default")) {
            canonical = "Default";
        } else {
            continue;
        }
        const std::string_view queue = word();
        if (queue.empty()) continue;
        OptionsLine entry{canonical, std::string(queue), {}};
        cups_option_t* parsed = nullptr;
        // A copy is needed because cupsParseOptions needs a NUL-terminated string and a
        // string_view may not end in one.
        const std::string rest(line);
        const int count = cupsParseOptions(rest.c_str(), 0, &parsed);
        for (int i = 0; i < count; ++i) {
            // A parsed option whose name fails IsOptionName is dropped, and a null value is kept
            // as empty.
            if (IsOptionName(parsed[i].name)) {
                entry.options.emplace_back(parsed[i].name, parsed[i].value ? parsed[i].value : "");
            }
        }
        cupsFreeOptions(count, parsed);
        lines.push_back(std::move(entry));
    }
    return lines;
}

// Writes each line as "Kind queue key=value ...\n", with the values quoted so that
// ParseUserOptions reads them back the same. No lines give an empty string.
std::string FormatUserOptions(const std::vector<OptionsLine>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line.kind + " " + line.queue;
        for (const auto& [key, value] : line.options) {
            out += " " + key + "=" + QuoteValue(value);
        }
        out += "\n";
    }
    return out;
}

}  // namespace detail
}  // namespace platform::printing

/*
 * Turns an Ostrel.ini text into a Settings value, line by line, and keeps each default where a
 * line is missing or unreadable. A "[...]" line sets the section for the key lines after it, until
 * the next one. ParseSeconds reads the deadline keys and ParseByteSize reads the receive limits;
 * both return 0 for a value they cannot read, and that 0 keeps the default.
 */
#include "platform/mail/settings.h"

#include <cstdlib>

#include "platform/text/text.h"

namespace ostrel {

using platform::text::LocaleLower;
using platform::text::Trim;

// Example: " 90s " is trimmed, loses its "s" and gives 90 seconds. Empty text, a non-digit, or
// more than a day (86400) gives 0. So does "0", which the caller treats as unreadable.
std::chrono::seconds ParseSeconds(std::string_view text) {
    text = Trim(text, platform::text::kSpaceTab);
    if (!text.empty() && (text.back() == 's' || text.back() == 'S')) text.remove_suffix(1);
    constexpr long kDay = 24 * 60 * 60;
    // Six digits at most keep value at or below 999999, so the loop cannot overflow before the day
    // check.
    if (text.empty() || text.size() > 6) return std::chrono::seconds(0);
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::chrono::seconds(0);
        value = value * 10 + (c - '0');
    }
    return std::chrono::seconds(value <= kDay ? value : 0);
}

Settings ParseSettings(std::string_view text) {
    Settings settings;
    std::string section;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // A last line without a newline has end == npos: substr takes the rest, and text becomes
        // empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Trim runs first, so an indented ";" or "#" line is a comment too.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // Section names are lowercased, but keys are compared as written: "CAFile" does not match
        // "cafile".
        if (line.front() == '[' && line.back() == ']') {
            section = LocaleLower(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // The value is everything after the first '=', so a value such as a path may itself
        // contain '='.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key(Trim(line.substr(0, eq)));
        const std::string value(Trim(line.substr(eq + 1)));
        if (section == "ports") {
            char* stop = nullptr;
            // Both sides must be numbers in full, so strtol must stop at the end of the string.
            // Only the port used is range checked (1 to 65535). When an asked port appears twice,
            // the later line wins.
            const long from = std::strtol(key.c_str(), &stop, 10);
            if (*stop != '\0') continue;
            const long to = std::strtol(value.c_str(), &stop, 10);
            if (*stop != '\0' || to <= 0 || to > 65535) continue;
            settings.ports[static_cast<int>(from)] = static_cast<int>(to);
        } else if (section == "tls" && key == "cafile") {
            settings.caFile = value;
        } else if (section == "tls" && key == "require") {
            // Only "yes" or "no" change it: a typo keeps the default.
            const std::string word = LocaleLower(value);
            if (word == "yes" || word == "no") settings.requireTls = word == "yes";
        } else if (section == "receive" && (key == "maxmail" || key == "maxpoll")) {
            // A value that is no size keeps the default.
            const uint64_t size = ParseByteSize(value);
            if (size != 0)
                (key == "maxmail" ? settings.limits.maxMail : settings.limits.maxPoll) = size;
        } else if ((section == "receive" || section == "send") && key == "deadline") {
            const std::chrono::seconds wait = ParseSeconds(value);
            if (wait.count() != 0)
                (section == "receive" ? settings.receiveDeadline : settings.sendDeadline) = wait;
        }
    }
    return settings;
}

}  // namespace ostrel

/*
 * Finds the version line in a version file's text and turns a version into a number for the
 * upgrade check. VersionFromText looks for the first line holding the key, SplitVersionItems
 * breaks that line into items, and the second item is the version. ReadLocalVersion supplies the
 * file's bytes or the default version, and VersionToNumber makes versions comparable as integers.
 */
#include "client/startup/VersionFile.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "platform/log/log.h"
#include "platform/text/text.h"

namespace startup {
namespace {

bool IsSeparator(char c) { return c == '=' || c == ' ' || c == '\t'; }

// Tries a case-insensitive match at every offset, so the key may stand anywhere in the line: ";
// #VERSION=7" matches too.
bool ContainsVersionKey(std::string_view line) {
    static constexpr std::string_view kKey = "#version";
    for (size_t at = 0; at + kKey.size() <= line.size(); ++at) {
        if (platform::text::StartsWithNoCase(line.substr(at), kKey)) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> SplitVersionItems(std::string_view line) {
    std::vector<std::string> items;
    size_t i = 0;
    // Runs of separators are skipped before each item, so "#version = 1025" gives the items
    // "#version" and "1025".
    while (i < line.size()) {
        while (i < line.size() && IsSeparator(line[i])) ++i;
        if (i >= line.size()) break;
        std::string item;
        if (line[i] == '"') {
            // A quoted item runs to the closing quote ("" inside stands for one
            // quote); an unclosed quote runs to the end of the line.
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += line[i++];
            }
        } else {
            while (i < line.size() && !IsSeparator(line[i])) item += line[i++];
        }
        // A quoted "" yields an empty item, which VersionFromText refuses when it is the second
        // item.
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::string> VersionFromText(std::string_view text) {
    size_t start = 0;
    // The `<=` lets the loop scan a text that ends with a line break; the test end == size stops
    // the loop after the last line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Drops the carriage return before matching, so files with CR LF line ends read the same
        // as files with LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (ContainsVersionKey(line)) {
            const auto items = SplitVersionItems(line);
            // Only the first line holding the key counts: if it lacks a usable second item, the
            // result is nullopt even when a later line has one.
            if (items.size() < 2 || items[1].empty()) return std::nullopt;
            return items[1];
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> ReadLocalVersion(const std::filesystem::path& file) {
    std::error_code ec;
    // When exists itself fails, the error is logged, exists answers false, and the default version
    // is still returned.
    if (!std::filesystem::exists(file, ec)) {
        if (ec) platform::log::Warning("ReadLocalVersion", file.string() + ": " + ec.message());
        return std::string(kDefaultVersion);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        platform::log::Warning("ReadLocalVersion", "cannot read " + file.string());
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto version = VersionFromText(bytes.str());
    if (!version) platform::log::Info("ReadLocalVersion", "no version line in " + file.string());
    return version;
}

int32_t VersionToNumber(std::string_view version) {
    int64_t number = 0;
    // Keeps only the digits, in order: "v10-2" gives 102. The 64-bit sum is clamped as soon as it
    // passes 2147483647, so "3000000000" gives the largest 32-bit number.
    for (char c : version) {
        if (c < '0' || c > '9') continue;
        number = number * 10 + (c - '0');
        if (number > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(number);
}

}  // namespace startup

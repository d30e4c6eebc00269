// The local version file "AutoUpdate.inf" and the version numbers of the
// upgrade check. The update server offers a file of the same format.
//
// The version line is the first line that contains "#version" in any letter
// case, usually "#version=1025". Its items are split at "=" and at blanks
// (runs of them count as one separator; a double-quoted item is one item
// without its quotes); the version is the second item.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace startup {

// The version assumed when there is no version file.
inline constexpr char kDefaultVersion[] = "1001";
inline constexpr char kVersionFileName[] = "AutoUpdate.inf";

// The items of one line, as described above.
std::vector<std::string> SplitVersionItems(std::string_view line);

// The version of a version file's text; nullopt when there is no version
// line, or it has fewer than two items, or its second item is empty.
std::optional<std::string> VersionFromText(std::string_view text);

// The local version: the file's version, kDefaultVersion when the file does
// not exist, nullopt (no check) when it exists without a usable version line
// or cannot be read.
std::optional<std::string> ReadLocalVersion(const std::filesystem::path& file);

// A version text as a number: its decimal digits in order, every other
// character dropped; no digits give 0, too many digits the largest 32-bit
// number. "2.1.5" gives 215.
int32_t VersionToNumber(std::string_view version);

}  // namespace startup

// INI files ("profile" files) as the Windows profile functions read and write
// them: "[section]" lines, "key=value" lines, ";" comments.
//
// - Section and key names compare without regard to letter case; the first
//   section and the first key of a name count.
// - Values are trimmed of blanks and tabs; a value wrapped in one pair of
//   matching quotes (" or ') loses them.
// - Integers are read from the value's leading digits (after an optional
//   sign): "12abc" is 12, "abc" is 0; a missing key or an empty value gives the
//   default.
// - A write changes only the one line (or adds the key at the end of its
//   section, or the section at the end of the file); every other line, with its
//   comments and order, stays as it was.
// - Files are read as UTF-8 (a byte-order mark is skipped, and kept), else as
//   GBK; a file read as GBK is written back as GBK when the new text allows it.
//   Writes replace the file atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ini {

// One INI document in memory, its lines kept as they were.
class IniDocument {
public:
    IniDocument() = default;
    // Parses file bytes (UTF-8, else GBK). Never fails: lines that are neither
    // sections nor keys are kept as they are and otherwise ignored.
    static IniDocument Parse(std::string_view bytes);

    // The trimmed value (UTF-8), or nullopt when the section or key is missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Sets the value; false when a name or the value would break the line
    // structure (a line break or NUL anywhere, "=" or a leading "[" or ";" in a
    // key, "]" in a section, an empty key or section name).
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    // The file bytes: in GBK when the document was read as GBK and all of it
    // can be written in GBK, else UTF-8.
    std::string Serialize() const;
    bool ReadAsGbk() const { return gbk_; }

private:
    struct Line {
        std::string text;     // the line as read (UTF-8), without its line break
        std::string eol;      // its line break as read ("" for a last line without)
        std::string section;  // a section line's name, else empty
        std::string key;      // the key of a key line, else empty
        bool isSection = false;
    };
    std::vector<Line> lines_;
    std::string eol_ = "\r\n";  // for new lines: the file's first line break
    bool gbk_ = false;
    bool bom_ = false;  // a UTF-8 byte-order mark, written back
};

// Reads `file`; an empty document when it does not exist or cannot be read.
IniDocument Load(const std::filesystem::path& file);

// GetPrivateProfileString: the value, or `fallback` when the file, section or
// key is missing.
std::string GetString(const std::filesystem::path& file, std::string_view section,
                      std::string_view key, std::string_view fallback = {});
// GetPrivateProfileInt: the leading digits of the value (with sign), 0 when it
// has none, `fallback` when the key is missing or empty. Saturates at the
// limits of int.
int GetInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
           int fallback);
// The integer rule on its own.
int ParseLeadingInt(std::string_view value, int fallback);

// WritePrivateProfileString: sets one value, creating the file, section and
// key when missing. False (with the reason in `why`) when the value cannot be
// set (see IniDocument::Set) or the file cannot be written.
bool WriteString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                 std::string_view value, std::string* why = nullptr);

}  // namespace platform::ini

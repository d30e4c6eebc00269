// The user's software list: the programs and built-in modules that the main
// panel offers, kept in the file SoftMgr.xml of the user data folder.
//
// Texts are UTF-8. Password values are kept scrambled in the file (see
// EncodeFieldValue) and in clear in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostry {

// One credential field of a web application or program.
struct TFieldInfo {
    int type = 0;       // 0 user name, 1 password, 2 extra field
    std::string name;   // key of the page control (web application), or the form id
    std::string text;   // element text of the stored field, kept as it was read
    std::string value;  // the value, in clear
};

// One item of the list.
struct TSoftInfo {
    std::string name;  // display name and key (compared without regard to case)
    std::string version;
    std::string description;
    bool enabled = false;
    std::string image;  // picture file; empty: the default picture
    int type = 0;       // 0 built-in module, 1 web application, 2 program
    int pathtype = 0;   // 0..2, types 1 and 2 only
    std::string path;   // type 0: module keyword; 1: URL; 2: program code
    std::vector<TFieldInfo> fields;
    std::string enterbtn;
    std::string exename;
    std::string loginwintext;

    // Deep copy of every field (the records share nothing afterwards).
    static void Copy(const TSoftInfo& source, TSoftInfo& target) { target = source; }
};

// The three constants of the field scrambler, fixed by the build (the CMake
// settings VOSTRY_FIELD_KEY, VOSTRY_FIELD_MULTIPLIER, VOSTRY_FIELD_ADDEND), the
// same in the writer and the reader.
uint16_t FieldScrambleKey();

// The scrambler on bytes: each byte c = b XOR high byte of k, then
// k = ((c + k) * multiplier + addend) mod 65536; each scrambled byte is written
// as two capital letters 'A' + c / 26, 'A' + c % 26.
std::string EncodeFieldBytes(std::string_view bytes, uint16_t key);
// The reverse: pairs of letters (a final odd one is ignored, letters are not
// checked) give ((L1 - 'A') * 26 + (L2 - 'A')) mod 256, unscrambled with k.
std::string DecodeFieldBytes(std::string_view letters, uint16_t key);

// A password value as stored: the value's GBK bytes scrambled. Nullopt for a
// value that is not valid UTF-8 or has a character without a GBK form (it
// could not be read back).
std::optional<std::string> EncodeFieldValue(std::string_view utf8, uint16_t key);
// The stored letters back to the UTF-8 value; empty when the bytes are not GBK.
std::string DecodeFieldValue(std::string_view letters, uint16_t key);

// The picture URL of an item for the pages: "file:///" + the picture's path
// with "/" separators; `small` asks for the "_s" variant of the file. A
// relative picture lies in the plug-in folder; one with a drive letter or a
// scheme, or an absolute path, is taken as it stands (and has no "_s" variant).
std::string GetSoftIconUrl(const TSoftInfo& item, bool small);

// The software list file of one user.
class CSoftManagerFile {
public:
    // The file `path` (the user data folder + "/SoftMgr.xml").
    explicit CSoftManagerFile(std::string path);

    const std::string& Path() const { return path_; }

    // Reads the whole list; true with the list holding exactly the file's
    // items, false (the list untouched) when the file is missing, malformed or
    // has another top element than "list".
    bool LoadList(std::vector<TSoftInfo>& list) const;
    // The first item whose name, trimmed, equals `name` without regard to the
    // case of Latin letters.
    bool FindItem(std::string_view name, TSoftInfo& out) const;
    // Writes the list as a new file (mode 0600) that replaces the old one in
    // one step; false and the old file unchanged when a text cannot be stored
    // or the write fails.
    bool SaveList(const std::vector<TSoftInfo>& list) const;

    // Copies the shipped default list to the user's file when the user has
    // none, as a new file of mode 0600; never overwrites. True when the user's
    // file exists afterwards.
    bool SeedFrom(const std::string& defaultPath) const;

    // Reads a whole list from the file's bytes (as LoadList does with the
    // file); the list is only changed on success.
    static bool ParseList(std::string_view bytes, std::vector<TSoftInfo>& list,
                          std::string* error = nullptr);

    // The last failure's reason (for the log).
    const std::string& LastError() const { return lastError_; }

private:
    std::string path_;
    mutable std::string lastError_;
};

}  // namespace vostry

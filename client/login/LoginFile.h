// The login file UserInfo.xml in the program folder: the logins remembered on
// this computer, one of them the default.
//
//   <root>                       (any name; the messenger plug-in writes "ROOT")
//     <ROW>
//       <TAXREGISTERNO>..</TAXREGISTERNO>
//       <LOGINNAME>..</LOGINNAME>   (identifies the row)
//       <PASSWORD>..</PASSWORD>     (as typed: the plug-in writes it so)
//       <DELFAULT>1</DELFAULT>      ("1" the default login, "0" another)
//     </ROW>
//   </root>
//
// The file holds passwords: it is written readable by its owner only, and its
// content is never logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace LoginFile {

inline constexpr char kFileName[] = "UserInfo.xml";

struct Login {
    std::string taxRegisterNo;
    std::string loginName;
    std::string password;
};

// The program folder's login file.
std::filesystem::path DefaultPath();

// Remembers a login: updates the first ROW whose LOGINNAME equals `loginName`
// (registration number and password; DELFAULT stays), else appends a ROW with
// DELFAULT "0"; a missing file is created with one ROW whose DELFAULT is "1".
// False when an existing file does not load (it is left untouched) or the file
// cannot be written. Texts are UTF-8.
bool Remember(const std::filesystem::path& path, std::string_view taxRegisterNo,
              std::string_view loginName, std::string_view password);

// The messenger plug-in's launcher: as Remember(), but this login's row
// becomes the default ("1") and every other row "0". A missing file, or one
// that does not load (logged), is written new with top element "ROOT" and
// this one row. False when the file cannot be written.
bool RememberAsDefault(const std::filesystem::path& path, std::string_view taxRegisterNo,
                       std::string_view loginName, std::string_view password);

// GetUserInfo3: Remember() on the program folder's file; false on any failure.
bool RememberInProgramFolder(const std::string& registrationNo, const std::string& loginName,
                             const std::string& password);

// The default login: from the first ROW on, the first one whose DELFAULT is
// "1". Nullopt when the file is missing, does not load (logged) or has no such
// ROW.
std::optional<Login> ReadDefault(const std::filesystem::path& path);
// The same for the file's bytes.
std::optional<Login> ReadDefaultFromBytes(std::string_view bytes);

}  // namespace LoginFile

// The client's two registry settings and a text cleaner for XML output.
//
// Settings live under HKEY_CURRENT_USER "SOFTWARE\Fennimar\Fennimar\Settings"
// as string values:
//   "HomePage"  the invoicing server's start page address (a URL);
//   "Delfault"  the user category as decimal text: "0" telecom user, "1" mobile
//               user, "-1" not chosen yet.
// A value that exists but is not text counts as missing (the empty text).
#pragma once

#include <string>
#include <string_view>

namespace Globle {

inline constexpr std::string_view kSettingsKey = "SOFTWARE\\Fennimar\\Fennimar\\Settings";
inline constexpr std::string_view kHomePageValue = "HomePage";
inline constexpr std::string_view kUserCategoryValue = "Delfault";

// The last value read of "HomePage" and "Delfault" (empty at start).
extern std::string HomePage;
extern std::string UserCategory;

// Opens the settings key (creating it when absent) and reads "HomePage" into
// HomePage; a missing value reads as the empty text. When the key cannot be
// opened, HomePage keeps the value of the last successful read. Returns HomePage.
std::string ReadHomePage();

// ReadHomePage without blanks and control characters (bytes 0 to 32) at either
// end: the address that requests go to, that the main window opens and whose
// origin it trusts with window.external.
std::string ReadHomePageAddress();

// ReadHomePageAddress without one trailing "/": the base to which a server
// path ("/offlineinvoice.action?...") is appended.
std::string ReadServerBase();

// Writes `address` as "HomePage", creating the key when absent. False (and
// nothing written) when the key cannot be opened or written.
bool WriteHomePage(std::string_view address);

// Like ReadHomePage, for "Delfault", kept in UserCategory.
std::string ReadUserCategory();

// Writes the decimal text of `category` (e.g. "-1", "0", "1") as "Delfault".
bool WriteUserCategory(int category);

// Replaces, in place, every byte of value 1 to 31 by a blank; bytes 0x80 and
// above (those of GBK or UTF-8 characters) and all others stay. Returns `text`.
std::string& BlankControlChars(std::string& text);
// The same on a copy.
std::string BlankControlChars(std::string_view text);

}  // namespace Globle

// The plug-in's text, time and file helpers.
//
// Texts are UTF-8 inside the plug-in. Where a length limit of the plug-in's
// formats counts bytes, it counts the width the text has in GBK, the code page
// the limits were set for: one for an ASCII character, two for any other
// (a CJK character is two). Cuts by width always fall between characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vostry {

// Seconds since 1970-01-01 00:00:00 UTC; 0 means "none".
using Time = int64_t;

// --- Folders --------------------------------------------------------------

// The messenger host's folder (the folder of the running program), without a
// trailing "/".
std::string GetHostDir();
// GetHostDir() + "/Plugins/Vostry".
std::string GetPluginDir();
// The plug-in's icon, which its windows and dialogs carry.
std::string GetPluginIconPath();

// --- Texts ----------------------------------------------------------------

// Width of a UTF-8 text in GBK bytes: 1 per ASCII character, 2 per other
// character. A byte that does not begin a valid UTF-8 sequence counts 1.
std::size_t GbkWidth(std::string_view utf8);
// The longest leading part of the text, on whole characters, whose GbkWidth
// is at most `width`.
std::string_view CutToGbkWidth(std::string_view utf8, std::size_t width);

// The entities &amp; &lt; &gt; &quot; &#39; &#039; &apos; and &nbsp; read
// back to their characters (&nbsp; as a blank); every other text, other
// entities included, as it stands.
std::string DecodeBasicEntities(std::string_view text);

// Percent-encodes the UTF-8 text: ASCII letters, digits, "-", "_" and "."
// stay; a white-space byte becomes "+"; every other byte "%XX" (upper case).
std::string URLEncode(std::string_view utf8);
// "%" and two hexadecimal digits (either case) become that byte, "+" a space,
// every other byte is copied; a "%" without two hexadecimal digits after it is
// copied as it is. The bytes are not converted between code pages.
std::string URLDecode(std::string_view text);
// GBK bytes (as outside programs and files give them) to UTF-8. Bytes that are
// not GBK give an empty text.
std::string AnsiToUtf8(std::string_view gbk);

// Empty and "0" are false, "1" true, otherwise true exactly for "true" in any
// letter case.
bool ParseBool(std::string_view text);
// Decimal text of the number.
std::string IntToStr(int value);

// Cuts the text at every occurrence of the delimiter and keeps the non-empty
// pieces in order (into `out`, emptied first). An empty delimiter gives the
// whole text as one piece (none for an empty text).
void SplitString(std::string_view text, std::string_view delimiter, std::vector<std::string>& out);

// A new random record id: 36 characters, upper-case hexadecimal digits in the
// groups 8-4-4-4-12 separated by "-", no braces.
std::string NewGuidString();
// True for a text of exactly that shape (either letter case).
bool IsGuidString(std::string_view text);

// HTML to plain text of at most `max` GBK bytes: tags are dropped, entities are
// kept as written; a text longer than what is left is cut (on a character) and
// "..." is appended. A "<" without a ">" after it ends the text there.
std::string ShortenText(std::size_t max, std::string_view html);

// --- Times ----------------------------------------------------------------

// The plug-in's date texts: "%Y-%m-%d %H:%M:%S" or a date alone (midnight),
// read as local time. Every text that does not name a real moment (too short or
// too long, year outside 1900..2999, a month or day that does not exist such as
// 30 February, an hour, minute or second out of range) gives the current time.
Time ParseDateTime(std::string_view text);
// ParseDateTime for the many dates of one batch (the rows of one query): the
// local time of an hour is worked out once per distinct hour, not at every
// date (each such step reads the time zone file again). An hour in which the
// zone's offset changes is read date by date as ParseDateTime does.
class DateTimeBatch {
public:
    Time Parse(std::string_view text);

private:
    static constexpr Time kIrregular = INT64_MIN;
    std::unordered_map<int64_t, Time> m_hours;  // local hour -> its first second
    int64_t m_lastKey = 0;                      // the hour of the last date, and its first second
    Time m_lastStart = kIrregular;
};
// The first day, 00:00:00 local time, of the month that t + n * 30 days lies in.
Time GetMonthStart(Time t, int n);
// A short label of t against the current local time: another year
// "%Y年%m月%d日", another month "%m月%d日", earlier in this month "一月内" (7 days
// or more), "一周内" (3 to 6), "三天前" (2), "昨天" (1); otherwise "%H:%M" when at
// most six hours lie between the hours, else "今天".
std::string FormatRelativeDate(Time t);
// The current time (the suite's clock) in seconds.
Time Now();
// t as "%Y-%m-%d %H:%M:%S" in local time.
std::string FormatDateTime(Time t);

// --- Opening a file for the user ------------------------------------------

// Opens a file with the desktop's handler for its type. The Qt layer gives the
// real one (vostry_core_qt); tests install a recorder.
class IFileOpener {
public:
    virtual ~IFileOpener() = default;
    // True when the handler took the file.
    virtual bool Open(const std::string& path) = 0;
    // Why the last Open failed, for the person (empty when it does not say).
    virtual std::string Failure() const { return {}; }
};

// Installs the opener that OpenFileCopy uses (shared; null: none, and
// OpenFileCopy opens nothing).
void SetFileOpener(std::shared_ptr<IFileOpener> opener);
std::shared_ptr<IFileOpener> GetFileOpener();

// True for a file that must never be opened from a copy: a program, a script or
// a desktop launcher (by its name or by its first bytes).
bool IsExecutableContent(std::string_view fileName, std::string_view head);

// Copies the file into a private folder of the user (a folder of its own below
// "<temp>/vostry-<uid>", mode 0700), as a new file with the same name, mode
// 0600, then opens the copy with the installed opener. Returns the copy's path,
// or empty when the file cannot be read, is a program, script or launcher, the
// copy fails or no opener started (each logged with its reason).
std::string OpenFileCopy(const std::string& path);

}  // namespace vostry

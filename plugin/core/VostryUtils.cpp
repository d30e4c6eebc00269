/*
 * Holds the plug-in's stand-alone folder, text, time and file-opening helpers, which share little
 * state. Text widths come from one UTF-8 check, SequenceLength, reached through CharAt, which
 * GbkWidth, CutToGbkWidth and ShortenText walk character by character. Date texts go through
 * ReadDateFields, which both ParseDateTime and DateTimeBatch::Parse use before turning the fields
 * into seconds with mktime; the batch keeps one start second per local hour. OpenFileCopy reads
 * the process-wide opener that SetFileOpener installs under g_openerMutex. It refuses executable
 * content, copies the file into a fresh folder under PrivateTempFolder, then hands the copy to the
 * opener.
 */
#include "plugin/core/VostryUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace vostry {

namespace {

constexpr std::string_view kWhere = "Vostry";

// Length of the valid UTF-8 sequence starting at `i`, or 0 when none starts
// there.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        // The lead byte's high bits give the length; its low bits start the code point, and each
        // continuation byte adds six bits.
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not valid.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values above the Unicode range and surrogates. For example, C0 80
    // decodes to 0, which is below min 0x80, so it gives 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Byte length and GBK width of the character at `i`.
std::pair<std::size_t, std::size_t> CharAt(std::string_view s, std::size_t i) {
    const std::size_t len = SequenceLength(s, i);
    // An invalid byte advances by one byte and counts width 1, so walks over broken text always
    // make progress.
    if (len == 0) return {1, 1};
    return {len, len == 1 ? 1 : 2};
}

Time ToTime(const std::tm& local) {
    std::tm copy = local;
    // With -1, mktime decides from the zone whether daylight saving applies, so the fields are
    // read as wall-clock time.
    copy.tm_isdst = -1;
    return static_cast<Time>(std::mktime(&copy));
}

std::tm LocalTm(Time t) {
    std::tm out{};
    const std::time_t tt = static_cast<std::time_t>(t);
    localtime_r(&tt, &out);
    return out;
}

std::string Strftime(const char* format, Time t) {
    const std::tm tm = LocalTm(t);
    char buf[64];
    // strftime returns 0 when the result does not fit in 64 bytes, which gives an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1..12 because it indexes kDays; ReadDateFields checks the month before it
    // calls this.
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Reads the fields of a date text as sscanf's "%d" and literal characters
// would, without its overflow: a number with more digits than a date needs
// stays out of every valid range.
struct DateReader {
    std::string_view text;
    std::size_t at = 0;

    // Leading white space is skipped, which is how the blank between the date and the time is
    // consumed.
    bool Number(int& out) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        bool negative = false;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
        const std::size_t first = at;
        long long value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            // The value is clamped at 1000000 so long inputs cannot overflow. For example,
            // "99999999" reads as 1000000, which fails every range check.
            value = std::min<long long>(value * 10 + (text[at] - '0'), 1000000);
            ++at;
        }
        // A sign with no digits after it reads as no number.
        if (at == first) return false;
        out = static_cast<int>(negative ? -value : value);
        return true;
    }
    bool Literal(char c) {
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
};

std::mutex g_openerMutex;
std::shared_ptr<IFileOpener> g_opener;

}  // namespace

// --- Folders ----------------------------------------------------------------

std::string GetHostDir() {
    std::string dir = platform::process::ProgramFolder().string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string GetPluginDir() { return GetHostDir() + "/Plugins/Vostry"; }

std::string GetPluginIconPath() { return GetPluginDir() + "/Html/Images/vostry.png"; }

// --- Texts ------------------------------------------------------------------

std::size_t GbkWidth(std::string_view utf8) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [len, w] = CharAt(utf8, i);
        i += len;
        width += w;
    }
    return width;
}

std::string_view CutToGbkWidth(std::string_view utf8, std::size_t width) {
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto [len, w] = CharAt(utf8, i);
        // Stops before the first character that would exceed the width. For example, "a中b" cut to
        // width 2 gives "a", since 中 would bring the width to 3.
        if (used + w > width) break;
        used += w;
        i += len;
    }
    return utf8.substr(0, i);
}

std::string DecodeBasicEntities(std::string_view text) {
    static const struct {
        std::string_view entity;
        const char* text;
    } kEntities[] = {{"&amp;", "&"}, {"&lt;", "<"},   {"&gt;", ">"},   {"&quot;", "\""},
                     {"&#39;", "'"}, {"&#039;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "}};
    std::string out;
    out.reserve(text.size());
    // A single left-to-right pass, so a decoded "&" is never read again: "&amp;lt;" gives "&lt;",
    // not "<".
    for (std::size_t i = 0; i < text.size();) {
        bool matched = false;
        if (text[i] == '&') {
            for (const auto& e : kEntities) {
                if (text.substr(i, e.entity.size()) == e.entity) {
                    out += e.text;
                    i += e.entity.size();
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out += text[i++];
    }
    return out;
}

std::string URLEncode(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // isalnum alone may accept bytes at or above 0x80 in some locales, so letters and digits
        // are limited to ASCII here.
        if (std::isalnum(c) && c < 0x80) {
            out += ch;
        } else if (c == '-' || c == '_' || c == '.') {
            out += ch;
        } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string URLDecode(std::string_view text) { return platform::text::UrlDecode(text); }

std::string AnsiToUtf8(std::string_view gbk) {
    return platform::text::GbkToUtf8(gbk).value_or(std::string());
}

bool ParseBool(std::string_view text) {
    if (text.empty() || text == "0") return false;
    if (text == "1") return true;
    return platform::text::AsciiLower(text) == "true";
}

std::string IntToStr(int value) { return std::to_string(value); }

void SplitString(std::string_view text, std::string_view delimiter, std::vector<std::string>& out) {
    out.clear();
    if (delimiter.empty()) {
        if (!text.empty()) out.emplace_back(text);
        return;
    }
    std::size_t start = 0;
    // The loop runs while start <= size so that a piece after the last delimiter is still seen;
    // empty pieces are skipped. For example, "a,,b," split at "," gives {"a","b"}.
    while (start <= text.size()) {
        const std::size_t at = text.find(delimiter, start);
        const std::size_t end = at == std::string_view::npos ? text.size() : at;
        if (end > start) out.emplace_back(text.substr(start, end - start));
        if (at == std::string_view::npos) break;
        start = at + delimiter.size();
    }
}

std::string NewGuidString() {
    static std::mutex mutex;
    static std::random_device device;
    std::array<unsigned char, 16> bytes{};
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const unsigned v = device();
            for (std::size_t k = 0; k < 4; ++k)
                bytes[i + k] = static_cast<unsigned char>(v >> (8 * k));
        }
    }
    // Forces the version nibble to 4 and the top two bits of byte 8 to 10, giving the standard
    // random-UUID layout.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
    // 36 characters plus the terminating NUL.
    char buf[37];
    std::snprintf(buf, sizeof buf,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(buf, 36);
}

bool IsGuidString(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

std::string ShortenText(std::size_t max, std::string_view html) {
    std::string out;
    std::size_t used = 0;
    std::string_view rest = html;
    // Each round takes the text before the next tag if it fits in the width still left, skips the
    // tag, and tries again. Otherwise it cuts the rest and stops.
    while (used < max) {
        const std::size_t budget = max - used;
        const std::size_t lt = rest.find('<');
        if (lt != std::string_view::npos) {
            const std::size_t before = GbkWidth(rest.substr(0, lt));
            // The test is strictly smaller, so text that fills the budget exactly goes through the
            // cut path below. For example, max 5 with "ab<i>cdef</i>" keeps "ab", skips "<i>",
            // then cuts "cdef</i>" to width 3 and returns "abcde...".
            if (before < budget) {
                out.append(rest.substr(0, lt));
                used += before;
                const std::size_t gt = rest.find('>', lt + 1);
                // An unclosed "<" ends the result after the text before it.
                if (gt == std::string_view::npos) break;
                rest.remove_prefix(gt + 1);
                continue;
            }
        }
        if (GbkWidth(rest) > budget) {
            out.append(CutToGbkWidth(rest, budget));
            out += "...";
        } else {
            out.append(rest);
        }
        break;
    }
    return out;
}

// --- Times ------------------------------------------------------------------

Time Now() { return platform::clock::NowEpochMs() / 1000; }

namespace {

// "dddd-dd-dd dd:dd:dd", the form in which the databases store dates.
bool IsStoredDateShape(std::string_view text) {
    static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
    if (text.size() != sizeof kShape - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kShape[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != kShape[i]) return false;
    }
    return true;
}

// The local date and time fields of a date text as ParseDateTime reads them;
// false for a text that does not name a real moment.
bool ReadDateFields(std::string_view text, std::tm& tm) {
    // "2024-1-5" (8 characters) is the shortest accepted text, and the full stored form (19
    // characters) is the longest.
    if (text.size() < 8 || text.size() > 19) return false;
    // A date alone is midnight.
    const std::size_t space = text.find(' ');
    // A blank before position 8 cannot follow a complete date, so such a text is refused at once.
    if (space != std::string_view::npos && space < 8) return false;
    // Read as "%d-%d-%d %d:%d:%d" would, up to the first field that is not
    // there; the missing fields stay 0.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The common stored form is read by fixed positions, skipping the slower field-by-field
    // reader.
    if (IsStoredDateShape(text)) {
        // The stored form: the same fields read by position.
        auto two = [&text](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
        year = two(0) * 100 + two(2);
        month = two(5);
        day = two(8);
        hour = two(11);
        minute = two(14);
        second = two(17);
    } else {
        // The chain stops at the first missing field; "2024-01-05" fails at the hour, so the time
        // stays 00:00:00.
        DateReader in{text};
        (void)(in.Number(year) && in.Literal('-') && in.Number(month) && in.Literal('-') &&
               in.Number(day) && in.Number(hour) && in.Literal(':') && in.Number(minute) &&
               in.Literal(':') && in.Number(second));
    }
    // The month is checked before DaysInMonth is called, because the || chain short-circuits and
    // DaysInMonth must not see an out-of-range month.
    if (year < 1900 || year > 2999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    tm = std::tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return true;
}

}  // namespace

Time ParseDateTime(std::string_view text) {
    std::tm tm;
    // Any text that is not a real moment yields the current time, not an error.
    return ReadDateFields(text, tm) ? ToTime(tm) : Now();
}

Time DateTimeBatch::Parse(std::string_view text) {
    std::tm tm;
    if (!ReadDateFields(text, tm)) return Now();
    // The key is unique for each local hour, because days run 1..31 and hours 0..23 within a
    // factor of 31 and 24.
    const int64_t key =
        ((static_cast<int64_t>(tm.tm_year) * 12 + tm.tm_mon) * 31 + tm.tm_mday) * 24 + tm.tm_hour;
    // Repeated dates in the same hour skip the map lookup. Starting at kIrregular ensures the
    // initial m_lastKey of 0 never matches.
    if (m_lastStart != kIrregular && key == m_lastKey)
        return m_lastStart + tm.tm_min * 60 + tm.tm_sec;
    auto it = m_hours.find(key);
    if (it == m_hours.end()) {
        // The hour counts as regular when its first and last second lie one
        // hour apart: no change of the zone's offset inside it.
        std::tm first = tm, last = tm;
        first.tm_min = first.tm_sec = 0;
        last.tm_min = last.tm_sec = 59;
        const Time start = ToTime(first);
        // mktime returns -1 on failure, so such an hour is treated as irregular.
        const bool regular = start != -1 && ToTime(last) == start + 3599;
        it = m_hours.emplace(key, regular ? start : kIrregular).first;
    }
    // Irregular hours are not stored as the last hour, so each date in them goes through mktime.
    if (it->second == kIrregular) return ToTime(tm);
    m_lastKey = key;
    m_lastStart = it->second;
    return it->second + tm.tm_min * 60 + tm.tm_sec;
}

Time GetMonthStart(Time t, int n) {
    // The offset is a whole number of 30-day steps, not calendar months. For example, 20 January
    // with n = 1 lands on 19 February, giving 1 February 00:00.
    std::tm tm = LocalTm(t + static_cast<Time>(n) * 30 * 86400);
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    return ToTime(tm);
}

std::string FormatRelativeDate(Time t) {
    const std::tm now = LocalTm(Now());
    const std::tm then = LocalTm(t);
    if (now.tm_year != then.tm_year) return Strftime("%Y年%m月%d日", t);
    if (now.tm_mon != then.tm_mon) return Strftime("%m月%d日", t);
    // The difference is in calendar days within the same month, not elapsed time.
    const int days = now.tm_mday - then.tm_mday;
    if (days >= 7) return "一月内";
    if (days >= 3) return "一周内";
    if (days == 2) return "三天前";
    if (days == 1) return "昨天";
    // Compares hour fields only: a time of 09:50 seen at 15:10 gives 6, so it is shown as "%H:%M".
    if (now.tm_hour - then.tm_hour <= 6) return Strftime("%H:%M", t);
    return "今天";
}

std::string FormatDateTime(Time t) { return Strftime("%Y-%m-%d %H:%M:%S", t); }

// --- Opening a file for the user ---------------------------------------------

void SetFileOpener(std::shared_ptr<IFileOpener> opener) {
    std::lock_guard lock(g_openerMutex);
    g_opener = std::move(opener);
}

std::shared_ptr<IFileOpener> GetFileOpener() {
    std::lock_guard lock(g_openerMutex);
    return g_opener;
}

bool IsExecutableContent(std::string_view fileName, std::string_view head) {
    static constexpr std::string_view kExtensions[] = {
        "desktop", "kdelnk",  "directory", "lnk", "url", "sh",  "bash",   "zsh", "csh", "ksh",
        "fish",    "command", "py",        "pyw", "pyc", "pl",  "pm",     "rb",  "php", "lua",
        "tcl",     "js",      "mjs",       "jse", "vbs", "vbe", "wsf",    "wsh", "ps1", "psm1",
        "bat",     "cmd",     "com",       "exe", "msi", "scr", "pif",    "cpl", "jar", "appimage",
        "run",     "bin",     "elf",       "out", "so",  "ko",  "service"};
    const std::size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos) {
        // Only the text after the last dot counts, folded to lower case, so "run.SH" matches "sh".
        const std::string ext = platform::text::AsciiLower(fileName.substr(dot + 1));
        for (const auto candidate : kExtensions)
            if (ext == candidate) return true;
    }
    // Content is checked as well as the name: a script's "#!", an ELF header, or an "MZ"
    // executable header.
    if (head.starts_with("#!") ||
        head.starts_with("\x7f"
                         "ELF") ||
        head.starts_with("MZ"))
        return true;
    return head.find("[Desktop Entry]") != std::string_view::npos;
}

namespace {

// The user's private folder below the temporary folder: created 0700, and
// refused when it is a link, not ours or open to others.
std::optional<std::filesystem::path> PrivateTempFolder(std::string& reason) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    // If the system temporary folder cannot be found, /tmp is used.
    if (ec) base = "/tmp";
    const std::filesystem::path folder = base / ("vostry-" + std::to_string(::getuid()));
    // An existing folder is accepted here; the lstat check below then decides whether it may be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = "cannot create " + folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    // lstat does not follow links, so a link standing in the folder's place is refused rather than
    // followed. The folder must belong to this user and have no group or other permission bits.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        reason = folder.string() + " is not a private folder of this user";
        return std::nullopt;
    }
    return folder;
}

}  // namespace

std::string OpenFileCopy(const std::string& path) {
    const auto fail = [&](const std::string& reason) {
        platform::log::Warning(kWhere, "OpenFileCopy: " + reason);
        return std::string();
    };
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in "/" or naming "." or ".." has no file to copy.
    if (name.empty() || name == "." || name == "..") return fail("no file name in " + path);

    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail("cannot read " + path + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } inCloser{in};
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return fail(path + " is not a file");

    std::string head(512, '\0');
    // pread at offset 0 leaves the file position alone, and the copy below reads by explicit
    // offsets anyway.
    const ssize_t got = ::pread(in, head.data(), head.size(), 0);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (IsExecutableContent(name, head))
        return fail("refused to open a program, script or launcher: " + name);

    const auto opener = GetFileOpener();
    // The opener is checked before any folder is created, so a missing opener leaves nothing
    // behind.
    if (!opener) return fail("no file opener installed");

    std::string reason;
    const auto folder = PrivateTempFolder(reason);
    if (!folder) return fail(reason);
    std::string dirTemplate = (*folder / "open-XXXXXX").string();
    // mkdtemp gives each copy its own new folder, so the target name cannot already exist there.
    if (::mkdtemp(dirTemplate.data()) == nullptr)
        return fail("cannot create a folder in " + folder->string() + ": " + std::strerror(errno));
    const std::filesystem::path dir = dirTemplate;
    const std::filesystem::path target = dir / name;
    const auto cleanUp = [&] {
        ::unlink(target.c_str());
        ::rmdir(dir.c_str());
    };

    const int out =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const std::string err = std::strerror(errno);
        ::rmdir(dir.c_str());
        return fail("cannot create " + target.string() + ": " + err);
    }
    // fchmod sets the mode to exactly 0600, whatever the umask did to the mode given to open.
    bool ok = ::fchmod(out, 0600) == 0;
    std::array<char, 65536> buffer{};
    off_t offset = 0;
    while (ok) {
        const ssize_t n = ::pread(in, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        // A read result of 0 means end of file and counts as success; a negative result other than
        // EINTR fails the copy.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // Loops because write may store fewer bytes than asked for.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w =
                ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += w;
        }
        offset += n;
    }
    // errno is captured before close, which could change it.
    const std::string copyError = ok ? std::string() : std::strerror(errno);
    // A failed close also fails the copy, since a write error can be reported only at close.
    if (::close(out) != 0 && ok) ok = false;
    if (!ok) {
        cleanUp();
        return fail("cannot copy " + path + ": " + copyError);
    }
    // On success the copy is kept, because the opened program needs the file.
    if (!opener->Open(target.string())) {
        cleanUp();
        return fail("no program opened " + target.string());
    }
    return target.string();
}

}  // namespace vostry

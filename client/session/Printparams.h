// Session state of the offline login, the path of the local database and the
// millisecond time stamps stored in it.
//
// Times in the local database are milliseconds since 1970-01-01 00:00:00 UTC,
// 64-bit, written as decimal text. Month and day boundaries of the local data
// are true local midnights expressed in that same UTC count: use
// LocalMonthStartEpochMs / LocalDayStartEpochMs (or LocalEpochMsFromFields),
// never EpochMsFromFields with local fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class SqliteDb;

namespace Printparams {

// --- Offline session -------------------------------------------------------
// Filled by the offline login (a later login overwrites it), partly refreshed by
// the download of server data. Only the user-interface thread touches them.
// An empty TaxpayerId means that no offline login has taken place.
extern std::string LoginName;
extern std::string UserName;
extern std::string TaxpayerUserId;
extern std::string TaxRegisterNo;
extern std::string CurrentClientId;
extern std::string TaxpayerName;
extern std::string Tel;
extern std::string TaxpayerId;
extern std::string MainTaxBureau;
extern std::string DutyOrganName;

// --- Local database path ---------------------------------------------------
// The UTF-8 path of the local database file, at most 259 bytes (it travels as a
// 260-byte zero-terminated text). Set once by the main window before any
// database use.
class DatabasePath {
public:
    static constexpr std::size_t kMaxBytes = 259;

    // Replaces the path. Throws std::length_error when `path` is longer than
    // kMaxBytes and std::invalid_argument when it holds a zero byte; the path
    // kept so far is left unchanged in both cases.
    void Set(std::string_view path);
    DatabasePath& operator=(std::string_view path) {
        Set(path);
        return *this;
    }

    const std::string& str() const { return path_; }
    const char* c_str() const { return path_.c_str(); }
    bool empty() const { return path_.empty(); }
    operator const std::string&() const { return path_; }

private:
    std::string path_;
};

extern DatabasePath LocalDatabasePath;

// --- Time stamps -----------------------------------------------------------

// The suite clock's current time: milliseconds since 1970-01-01 00:00:00 UTC.
int64_t NowEpochMs();

// Milliseconds since 1970-01-01 00:00:00 UTC of the calendar time given, taken
// as UTC (no time-zone conversion). Throws std::invalid_argument when the fields
// do not form a valid date and time (month 1-12, day within the month, hour
// 0-23, minute and second 0-59, millisecond 0-999).
int64_t EpochMsFromFields(int16_t year, int16_t month, int16_t day, int16_t hour, int16_t minute,
                          int16_t second, int16_t millisecond);

// Milliseconds since 1970-01-01 00:00:00 UTC of the calendar time given, taken
// as local time of the process's time zone (TZ). Same checks as
// EpochMsFromFields. A local time that the zone skips (a daylight-saving gap)
// resolves to the instant that mktime gives it.
int64_t LocalEpochMsFromFields(int16_t year, int16_t month, int16_t day, int16_t hour,
                               int16_t minute, int16_t second, int16_t millisecond);

// The instant of local midnight at the start of the local month (day) that
// contains `epochMs`, in milliseconds since 1970-01-01 00:00:00 UTC. Every
// month (day) boundary of the local data is computed with these.
int64_t LocalMonthStartEpochMs(int64_t epochMs);
int64_t LocalDayStartEpochMs(int64_t epochMs);

// Reads `text` as a decimal number (leading and trailing blanks allowed, a
// fraction or exponent allowed, C locale), truncates it to a 64-bit count of
// milliseconds and formats that instant in local time as
// "YYYY-MM-DD hh:mm:ss\n" (printf "%4d-%02d-%02d %02d:%02d:%02d\n").
// Errors are thrown: std::invalid_argument when the text is not a number,
// std::out_of_range when the number does not fit a 64-bit count or the
// instant cannot be shown as a local time.
std::string FormatEpochMs(std::string_view text);

// --- Month-to-date roll-over ---------------------------------------------
// The limit rows (KVB_TAXPAYER_AMOUNT, IS_AMOUNT '1') of a taxpayer keep the
// sum invoiced this month. A row last added to before the local month began
// gets its sum set back to 0.

// Resets, on `db`, the sums of `taxpayerId`'s limit rows whose LAST_INVOICEDATE
// (NULL read as 0) lies before `monthStartMs`. Each update stands on its own.
// Returns the number of rows reset; database errors are thrown
// (SqliteException), updates made before the error stay.
int RollOverMonthToDateSums(SqliteDb& db, std::string_view taxpayerId, int64_t monthStartMs);

// The same for the session's taxpayer (TaxpayerId) on a connection of its own
// to LocalDatabasePath, with the start of the current local month. 1 when it
// ran to its end (also with nothing to reset), -1 on a database error. Shows
// nothing.
int ResetMonthToDateSums();

}  // namespace Printparams

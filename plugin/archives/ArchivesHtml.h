// The HTML of the online-acceptance list windows, built from records without
// any window: the archive list of both sides, the template grid and the
// submission history of the template chooser, and the page loaders that read
// the records for them from the data manager.
//
// Every text taken from a stored message, a service reply or a template file
// goes into the HTML escaped ("&", "<", ">", "'" and the double quote as
// character entities); a text inside a script argument of an attribute is
// JSON-encoded first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/core/ArchiveRecords.h"

namespace vostry {

class CTaxDataManager;

// The day of t in local time as "%Y-%m-%d".
std::string FormatListDate(Time t);

// Rows per page of the archive list; submissions in the history.
inline constexpr int kArchivesPageSize = 15;
inline constexpr int kArchivesHistorySize = 3;
// Longest reply text of the history, in GBK bytes (ShortenText).
inline constexpr int kHistoryReplyWidth = 30;

// One submission with its replies, newest first.
struct SArchiveLine {
    SArchivesInfo info;
    std::vector<SArchivesWF> replies;
};

// The bureau side's table of incoming submissions (page ArchivesList2).
std::string BuildIncomingArchivesTable(const std::vector<SArchivesInfo>& submissions);
// The enterprise side's table of its own submissions and drafts, each with
// its replies (page ArchivesList).
std::string BuildOwnArchivesTable(const std::vector<SArchiveLine>& lines);
// The enterprise side's count line: "共有" N "条受理记录".
std::string ArchivesTipText(int total);

// The template chooser's grid, three templates to a row.
std::string BuildTemplateGridHtml(const std::vector<SArchivesTemplate>& templates);
// The submission history: the (up to three) newest submissions with their
// newest reply or state, and the "more" line with the count of all.
std::string BuildHistoryHtml(const std::vector<SArchiveLine>& lines, int count);

// --- Loaders (any thread that may use the data manager) --------------------

// One page of the archive list as the window shows it.
struct SArchivesListPage {
    std::string content;  // the table for "ctl_content"
    std::string pager;    // the paging bar for "ctl_page"
    int total = 0;        // all matching submissions
};
// Reads page `pageIndex` (15 a page) of the submissions matching `keyword`
// with, on the enterprise side, the replies of each (a failed reply query
// counts as none). False when the submissions cannot be read; `page` is then
// left as it was.
bool LoadArchivesListPage(CTaxDataManager& manager, const std::string& keyword, int pageIndex,
                          bool bureau, SArchivesListPage& page);
// The history block of the template chooser. False when the submissions
// cannot be read or there are none (the history is then hidden).
bool LoadArchivesHistory(CTaxDataManager& manager, std::string& html);

}  // namespace vostry

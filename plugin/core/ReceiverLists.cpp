/*
 * Keeps the receiver chooser's two row lists, candidates and chosen, which every method reads or
 * changes in place. FillChosen parses a preset receivers text, and FillCandidates fills the other
 * list with the user's enterprises from the tax service. Both move methods go through one helper,
 * ImportFile appends addresses from a text file to chosen, and Result turns chosen back into a
 * receivers text.
 */
#include "plugin/core/ReceiverLists.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/Receivers.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

namespace {

constexpr const char* kWhere = "CSelectUser";

// With all set, selected is ignored and the whole source is appended and emptied. Otherwise only
// in-range positions move, in ascending order. Returns false when nothing moved.
bool Move(std::vector<SelectUserRow>& from, std::vector<SelectUserRow>& to, bool all,
          const std::vector<int>& selected) {
    if (all) {
        if (from.empty()) return false;
        to.insert(to.end(), from.begin(), from.end());
        from.clear();
        return true;
    }
    // Selected rows in display order, each once, only those that exist.
    std::set<int> rows;
    for (int row : selected)
        if (row >= 0 && static_cast<size_t>(row) < from.size()) rows.insert(row);
    if (rows.empty()) return false;
    for (int row : rows) to.push_back(from[row]);
    // Erases from the highest position down, so lower positions still name the same rows. For
    // example, selected {3, 1, 3} on five rows appends rows 1 and 3, then erases row 3 and then
    // row 1.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) from.erase(from.begin() + *it);
    return true;
}

}  // namespace

// Appends without clearing chosen; entries whose parsed user part is empty add no row.
void CSelectUserLists::FillChosen(const std::string& receivers) {
    std::vector<std::string> entries;
    SplitString(receivers, ";", entries);
    for (const std::string& entry : entries) {
        const SMailAddress address(entry);
        if (address.user.empty()) continue;
        chosen.push_back({address.GetDisplayName(), address.Address()});
    }
}

// Candidates are cleared only after the request succeeds, so a failure keeps the old list. The
// preset test is a substring search, so any bracketed "<id>" in the preset hides that enterprise.
bool CSelectUserLists::FillCandidates(CTaxServiceClient& client, const std::string& loginName,
                                      const std::string& preset, std::string& error) {
    std::vector<SCorpInfo> corps;
    if (!client.GetCorpList(loginName, corps)) {
        error = client.GetLastError();
        return false;
    }
    candidates.clear();
    for (const SCorpInfo& corp : corps) {
        const std::string& id = corp[SCorpInfo::kCorpId];
        if (preset.find("<" + id + ">") != std::string::npos) continue;
        candidates.push_back({corp[SCorpInfo::kShortName], id});
    }
    return true;
}

bool CSelectUserLists::MoveToChosen(bool all, const std::vector<int>& selected) {
    return Move(candidates, chosen, all, selected);
}

bool CSelectUserLists::MoveToCandidates(bool all, const std::vector<int>& selected) {
    return Move(chosen, candidates, all, selected);
}

bool CSelectUserLists::ImportFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        platform::log::Warning(kWhere, "the import file could not be opened: " + path);
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Only an error that set badbit counts as a failed read.
    if (file.bad()) {
        platform::log::Warning(kWhere, "the import file could not be read: " + path);
        return false;
    }
    // A list saved in the system code page (GBK) rather than UTF-8: the whole
    // file is one or the other; a file that is neither is taken line by line.
    bool byLine = false;
    // The whole file is tried first as UTF-8, then as GBK. Only when both fail does byLine convert
    // each line on its own, so one bad line costs just itself.
    if (!platform::text::IsValidUtf8(bytes)) {
        if (std::optional<std::string> decoded = platform::text::GbkToUtf8(bytes))
            bytes = std::move(*decoded);
        else
            byLine = true;
    }
    std::vector<SelectUserRow> rows;
    std::size_t skipped = 0;
    std::istringstream lines(bytes);
    std::string line;
    while (std::getline(lines, line)) {
        std::string text(platform::text::Trim(line));
        if (text.empty()) continue;
        if (byLine && !platform::text::IsValidUtf8(text)) {
            std::optional<std::string> decoded = platform::text::GbkToUtf8(text);
            if (!decoded) {
                ++skipped;
                continue;
            }
            text = std::move(*decoded);
        }
        const SMailAddress address(text);
        // Unparsable lines are dropped without being counted in skipped.
        if (!address.valid) continue;
        rows.push_back({address.GetDisplayName(), address.Address()});
    }
    if (skipped)
        platform::log::Warning(kWhere, std::to_string(skipped) +
                                           " line(s) of the import file are neither UTF-8 nor "
                                           "GBK and were skipped: " +
                                           path);
    // Rows are appended only after the whole file was read; duplicates already in chosen are not
    // checked.
    chosen.insert(chosen.end(), rows.begin(), rows.end());
    return true;
}

// Rows (N, a1) and ("", a2) give "N"<a1>;a2.
std::string CSelectUserLists::Result() const {
    std::string out;
    for (const SelectUserRow& row : chosen) {
        if (!out.empty()) out += ";";
        out += FormatReceiver(row.name, row.id);
    }
    return out;
}

// The hint text, then four sample lines user01 to user04, each ending in CRLF, then an ellipsis
// line.
std::string ImportHintText() {
    std::string text = "导入的文件必须包含正确的Email地址格式，如：\r\n\r\n";
    for (int i = 1; i <= 4; ++i) text += "  user0" + std::to_string(i) + "@tax.example \r\n";
    text += "  ......";
    return text;
}

}  // namespace vostry

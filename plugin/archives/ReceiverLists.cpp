/*
 * Keeps the two lists of a receiver picker, candidates and chosen, each row a display name and an
 * id, and moves rows between them. FillChosen seeds chosen from a stored receiver string, and
 * ImportFile adds addresses read from a text file. FillCandidates reloads candidates from the
 * enterprise list the tax service returns, and Result turns chosen back into a receiver string.
 * FillCandidates clears candidates first, while FillChosen and ImportFile only append to chosen,
 * so the caller decides what is cleared and in what order the lists are filled.
 */
#include "plugin/archives/ReceiverLists.h"

#include <fstream>
#include <set>

#include "platform/log/log.h"
#include "plugin/archives/Receivers.h"
#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

namespace {

constexpr const char* kWhere = "CSelectUser";

// An empty string comes back when the text is only spaces, tabs and line ends; otherwise those
// characters are dropped from both ends only.
std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Returns false when nothing moved. With `all`, every row moves in its current order and the
// source is emptied.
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
    // Negative and out-of-range indices are dropped, and the set sorts and merges duplicates:
    // selected {3, 1, 3, -1} on four rows gives rows 1 and 3, appended in that order.
    for (int row : selected)
        if (row >= 0 && static_cast<size_t>(row) < from.size()) rows.insert(row);
    if (rows.empty()) return false;
    for (int row : rows) to.push_back(from[row]);
    // Erasing from the highest index down keeps the lower indices pointing at the rows that were
    // chosen; in the example row 3 goes first, then row 1.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) from.erase(from.begin() + *it);
    return true;
}

}  // namespace

void CSelectUserLists::FillChosen(const std::string& receivers) {
    std::vector<std::string> entries;
    SplitString(receivers, ";", entries);
    for (const std::string& entry : entries) {
        // Entries whose parsed address has no user part are skipped.
        const SMailAddress address(entry);
        if (address.user.empty()) continue;
        chosen.push_back({address.GetDisplayName(), address.Address()});
    }
}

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
        // An enterprise is left out when its id appears in angle brackets anywhere in preset; id
        // c7 is skipped when preset contains "<c7>".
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
    // Binary mode keeps the carriage return at the end of a Windows line, which Trimmed then
    // removes.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        platform::log::Warning(kWhere, "the import file could not be opened: " + path);
        return false;
    }
    std::vector<SelectUserRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        const std::string text = Trimmed(line);
        if (text.empty()) continue;
        const SMailAddress address(text);
        // Lines that do not parse as a valid address are skipped without a warning.
        if (!address.valid) continue;
        rows.push_back({address.GetDisplayName(), address.Address()});
    }
    // Reaching the end of the file stops getline without setting badbit, so only a real read error
    // lands here; rows are added only after this check, which leaves chosen unchanged on such an
    // error.
    if (file.bad()) {
        platform::log::Warning(kWhere, "the import file could not be read: " + path);
        return false;
    }
    chosen.insert(chosen.end(), rows.begin(), rows.end());
    return true;
}

std::string CSelectUserLists::Result() const {
    std::string out;
    for (const SelectUserRow& row : chosen) {
        // Entries are joined by ";", the separator FillChosen splits on; an empty chosen list
        // gives an empty string.
        if (!out.empty()) out += ";";
        out += FormatReceiver(row.name, row.id);
    }
    return out;
}

std::string ImportHintText() {
    std::string text = "导入的文件必须包含正确的Email地址格式，如：\r\n\r\n";
    // Four example lines, user01 to user04, follow the heading.
    for (int i = 1; i <= 4; ++i) text += "  user0" + std::to_string(i) + "@tax.example \r\n";
    text += "  ......";
    return text;
}

}  // namespace vostry

// The two lists of the receiver chooser (CSelectUser) and every rule of it,
// without a window: the preset receivers, the managed enterprises, moving
// rows, the import of addresses from a text file and the resulting text.
#pragma once

#include <string>
#include <vector>

#include "plugin/core/TaxServiceClient.h"

namespace vostry {

// One row of either list: the text shown and the hidden address or
// enterprise id.
struct SelectUserRow {
    std::string name;
    std::string id;
    bool operator==(const SelectUserRow&) const = default;
};

class CSelectUserLists {
public:
    std::vector<SelectUserRow> candidates;
    std::vector<SelectUserRow> chosen;

    // The preset receivers text into the chosen list, one row per entry that
    // has a user part.
    void FillChosen(const std::string& receivers);
    // The user's enterprises (K5) into the candidate list, leaving out those
    // whose "<id>" occurs in the preset text. False (with the client's error
    // text in `error`) when the request fails.
    bool FillCandidates(CTaxServiceClient& client, const std::string& loginName,
                        const std::string& preset, std::string& error);
    // Appends the rows (all, or those at the given positions) of one list to
    // the other and removes them there. False when nothing moved.
    bool MoveToChosen(bool all, const std::vector<int>& selected);
    bool MoveToCandidates(bool all, const std::vector<int>& selected);
    // Appends one row per valid address line of a text file (lines trimmed,
    // empty lines and lines without a valid address skipped). The file is
    // UTF-8 or, when it is not, GBK. False when the file cannot be read; the
    // list is then unchanged.
    bool ImportFile(const std::string& path);
    // The chosen rows as a receivers text, joined with ";" (none after the
    // last); a row without text is its address alone.
    std::string Result() const;
};

// The import hint's text ("导入的文件必须包含正确的Email地址格式...").
std::string ImportHintText();

}  // namespace vostry

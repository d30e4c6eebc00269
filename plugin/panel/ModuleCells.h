// The main panel's module table as HTML text, and the pending texts beside
// it. No window here: the panel (MainDlg.h) puts the text into its page.
//
// Every text taken from the software list (names, descriptions, picture
// URLs) is HTML-escaped where it lands, and the arguments of the page's
// doHoverItem are JSON-encoded, so a list entry cannot change the page's
// markup or script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugin/core/SoftManagerFile.h"

namespace vostry {

class CTaxDataManager;

// The plug-in's own window messages (above WM_USER = 1024).
inline constexpr unsigned WM_TAXSETTINGS_LOADED = 1028;
inline constexpr unsigned WM_TAXDATA_RECEIVED = 1029;
inline constexpr unsigned WM_TAXPOPUP_CLICKED = 1030;
inline constexpr unsigned WM_SOFTLIST_CHANGED = 1031;
inline constexpr unsigned WM_SENDTASK_DONE = 1099;
inline constexpr unsigned WM_WAITDLG_RESULT = 1124;
inline constexpr unsigned WM_POPUP_CLOSE = 1537;

// The data type whose unhandled records a module keyword counts: "Notices" 1,
// "Archives" 9, "TaxHints" 2, "TaxLaws" 3 (exact comparison); 0 for any
// other keyword (nothing counted).
int ModuleDataType(const std::string& keyword);
// The current user's unhandled main records of the module's data type; 0 for
// other keywords, without a data manager or on a database error.
int CountPendingForModule(const std::string& keyword, CTaxDataManager* manager);

// Counts the pending records of a built-in module by its keyword.
using PendingCounter = std::function<int(const std::string& keyword)>;

// The cell of item `index`: its label (the name, with "(n)" for a built-in
// module with n > 0 pending records, n added to `pendingTotal`), the link
// "#open|index" and the pictures; on the enterprise side the hover script
// doHoverItem(this, index, picture URL, label, description).
std::string BuildModuleCell(const std::vector<TSoftInfo>& list, int index, bool bureau,
                            const PendingCounter& countPending, int& pendingTotal);
// The whole table of the enabled items in list order; `pendingTotal` receives
// the sum of their pending counts.
std::string BuildModuleTable(const std::vector<TSoftInfo>& list, bool bureau,
                             const PendingCounter& countPending, int& pendingTotal);

// Bureau side: "您有 N 条涉税事务待处理", empty below 1.
std::string PendingTipsText(int pendingTotal);
// Enterprise side: the tab text "办税业务(N)", or "办税业务" below 1; at most 19
// bytes in the host's code page.
std::string PendingTabText(int pendingTotal);

}  // namespace vostry

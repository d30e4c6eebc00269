// What the main panel does with the workers' results: the user's own details
// for the host after the settings load, the host pop-ups of new tax messages
// (at most three per poll, newest first), and the window a click on one of
// them opens. User-interface thread only; the host is reached through the
// plug-in's link (HostLink.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/messenger-host/plugin_link.h"
#include "plugin/core/TaxData.h"

namespace vostry {

class CTaxDataManager;

// Pop-ups per poll, their display time, and the cuts of their texts (GBK
// widths, cut on whole characters).
inline constexpr int kPopupsPerPoll = 3;
inline constexpr int kPopupSeconds = 60;
inline constexpr std::size_t kPopupTextWidth = 150;
inline constexpr std::size_t kPopupTitleWidth = 30;
inline constexpr std::size_t kPopupTitleCut = 28;
inline constexpr const char* kArchivePopupLabel = "网上预审";
inline constexpr const char* kArchivePopupPrefix = "待审业务：";

// The pop-up data record (one per pop-up) and the main panel's click record.
struct STaxPopupData {
    int dataType = 0;
    std::string dataId;
    std::string parentId;
};

// The three texts of a record's pop-up.
struct STaxPopupText {
    std::string title;
    std::string text;
    std::string label;
};
// A submission (type 9): the enterprise's name, "待审业务：" + the template's
// name, "网上预审"; any other record: its subject as plain text (PlainTitle:
// a hint's text without its markup), its body as plain text (a hint, which
// has none: its text), its notice type (none: the name of its kind,
// PublicationName). The text becomes plain text of at most 150 GBK bytes
// ("..." when cut), a title wider than 30 its first 28 + "...".
STaxPopupText MakeRecordPopupText(const CTaxData& record);

// The own-details record of the current-user fields; each text is cut on
// whole characters to its field's width less one (GBK widths).
MyDetails BuildMyDetails(const std::string& userName, const std::string& orgId,
                         const std::string& orgName, const std::string& taxBureauName,
                         const std::string& deptName);
// Hands the record to the host ("MyDetails/CicleThroughtProtocols", -2).
void ShowMyDetails(const MyDetails& details);

// Shows the record's pop-up ("PopUp/AddPopUpEx"): 60 seconds, PopupWndProc,
// a pop-up data record that lives until the host ends the pop-up. True when
// the host showed it.
bool ShowRecordPopup(const CTaxData& record);

// The current user's newest unread main records, at most three, newest
// first; empty when there are none or the query fails (logged).
std::vector<CTaxData> NewestUnreadRecords(CTaxDataManager& manager);

// OnTaxDataReceived: 0 when no unread record is there; else `refreshModules`
// (the module table and counts, keeping the software list), then one pop-up
// per record in query order, and 1.
int NotifyNewTaxData(CTaxDataManager& manager, const std::function<void()>& refreshModules);

// The window procedure of the plug-in's pop-ups. A click (WM_COMMAND with a
// wParam of at most 0xFFFF) keeps the pop-up's data as the click record,
// minimises the pop-up, reports the click (SetPopupClickHandler) and has the
// host close it (1537); returns 1. The host's last message of a pop-up frees
// its data. Anything else returns 0.
intptr_t PopupWndProc(VostryWindow window, uint32_t message, VostryWParam wParam,
                      VostryLParam lParam);

// Runs on a pop-up click (WM_TAXPOPUP_CLICKED to the main panel); unset: the
// click is only recorded.
void SetPopupClickHandler(std::function<void()> onClicked);
// The click record: the last clicked pop-up.
STaxPopupData LastPopupClick();

// What a click opens (OnTaxPopupClicked): the parent's record for a reply or
// receipt, else the record itself, in the window of its data type.
enum class TaxPopupWindow { None, NoticeView, HintsForRecord, LawsView, ArchivesView };
struct STaxPopupTarget {
    TaxPopupWindow window = TaxPopupWindow::None;
    std::string id;
};
STaxPopupTarget PopupClickTarget(const STaxPopupData& click);

}  // namespace vostry

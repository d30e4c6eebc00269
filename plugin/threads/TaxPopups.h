// What the main panel does with the workers' results: the user's own details
// for the host after the settings load, the host pop-ups of the new tax
// messages that a poll brought (at most three per poll, newest first; answers
// too), and the window a click on one of them opens. User-interface thread only; the host is
// reached through the plug-in's link (HostLink.h).
#pragma once

#include <cstddef>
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
// The texts of answers: an audit reply's comment, who replied to a notice,
// who read it.
inline constexpr const char* kAuditPopupPrefix = "回复意见：";
inline constexpr const char* kReplyPopupInfix = "回复：";
inline constexpr const char* kReceiptPopupSuffix = "已阅读";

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
// name, "网上预审"; any other main record: its subject as plain text
// (PlainTitle: a hint's text without its markup), its body as plain text (a
// hint, which has none: its text), its notice type (none: the name of its
// kind, PublicationName). An answer (a sub-record) takes the title and label
// of `parent`, the record it answers (a submission: its template's name), or
// without it the label of its kind; its text is "回复意见：" + an audit
// reply's comment, who replied + "回复：" + the reply, or who read it +
// "已阅读". The text becomes plain text of at most 150 GBK bytes ("..." when
// cut), a title wider than 30 its first 28 + "...".
STaxPopupText MakeRecordPopupText(const CTaxData& record, const CTaxData* parent = nullptr);

// The own-details record of the current-user fields; each text is cut on
// whole characters to its field's width less one (GBK widths).
MyDetails BuildMyDetails(const std::string& userName, const std::string& orgId,
                         const std::string& orgName, const std::string& taxBureauName,
                         const std::string& deptName);
// Hands the record to the host ("MyDetails/CicleThroughtProtocols", -2).
void ShowMyDetails(const MyDetails& details);

// Shows the record's pop-up ("PopUp/AddPopUpEx"; an answer's texts from
// `parent`): 60 seconds, PopupWndProc, a pop-up data record that lives until
// the host ends the pop-up. True when the host showed it.
bool ShowRecordPopup(const CTaxData& record, const CTaxData* parent = nullptr);

// The newest `count` of the records, newest first (of two with the same date
// the later in the list).
std::vector<CTaxData> NewestRecords(std::vector<CTaxData> records, std::size_t count);

// OnTaxDataReceived with the new unread records that a poll brought (newest
// first, NewestRecords): 0 when there are none; else `refreshModules` (the
// module table and counts, keeping the software list), then one pop-up per
// record in that order (an answer's texts from the record it answers, looked
// up in the current user's records), and 1. Records of earlier polls that
// are still unread do not pop up again.
int NotifyNewTaxData(CTaxDataManager& manager, const std::vector<CTaxData>& fresh,
                     const std::function<void()>& refreshModules);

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

// What a click opens (OnTaxPopupClicked): the parent's record for an answer,
// else the record itself, in the window of its data type (a reply's: the
// notice's view).
enum class TaxPopupWindow { None, NoticeView, HintsForRecord, LawsView, ArchivesView };
struct STaxPopupTarget {
    TaxPopupWindow window = TaxPopupWindow::None;
    std::string id;
};
STaxPopupTarget PopupClickTarget(const STaxPopupData& click);

}  // namespace vostry

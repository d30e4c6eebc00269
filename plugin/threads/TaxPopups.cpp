#include "plugin/threads/TaxPopups.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/log/log.h"
#include "plugin/app/HostLink.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

namespace {

constexpr char kWhere[] = "vostry/popups";

// Copies the text into a fixed field of the host's records: cut on whole
// characters to the field's width less one, NUL-terminated. A field holds
// twice its width in bytes (plugin_link.h), room for any text of that width.
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text) {
    static_assert(N % 2 == 0, "a text field holds twice its width");
    const std::string_view cut = CutToGbkWidth(text, N / 2 - 1);
    std::memcpy(field, cut.data(), cut.size());
    field[cut.size()] = '\0';
}

// The pop-up data records the plug-in handed to the host and not yet freed
// (owned here, so that those of pop-ups still open go with the library): a
// pointer the host hands back is used only when it is one of them.
std::mutex g_popupMutex;
std::map<const STaxPopupData*, std::unique_ptr<STaxPopupData>> g_popupData;
STaxPopupData g_lastClick;
std::function<void()> g_onClicked;

STaxPopupData* OwnPopupData(VostryWindow window) {
    const intptr_t value =
        host::Call("PopUp/GetPluginData", reinterpret_cast<uintptr_t>(window), 0);
    if (value == 0 || value == VOSTRY_SERVICE_NOTFOUND) return nullptr;
    auto* data = reinterpret_cast<STaxPopupData*>(value);
    std::lock_guard<std::mutex> lock(g_popupMutex);
    return g_popupData.count(data) ? data : nullptr;
}

}  // namespace

namespace {

// The texts of a main record's pop-up.
STaxPopupText MainRecordPopupText(const CTaxData& record) {
    STaxPopupText popup;
    if (record.DataType == taxtype::kArchive) {
        popup.title = record.GetHeader(taxheader::kCorpName);
        // The template's name is the sender's text: plain, and cut, as every
        // pop-up's text is.
        popup.text = ShortenText(kPopupTextWidth, std::string(kArchivePopupPrefix) +
                                                      record.GetHeader(taxheader::kTemplateName));
        popup.label = kArchivePopupLabel;
    } else {
        popup.title = PlainTitle(record.DataType, record.GetHeader(taxheader::kSubject));
        popup.text = ShortenText(kPopupTextWidth, record.Body);
        // Notices and hints carry no category: their kind names them.
        popup.label = record.GetHeader(taxheader::kNoticeType);
        if (popup.label.empty()) popup.label = PublicationName(record.DataType);
        // A hint has no body: its text is the message, which the title shows
        // only in part (already plain text: a "<" in it is the hint's own).
        if (record.DataType == taxtype::kTaxHint && record.Body.empty()) {
            popup.text = popup.title;
            if (GbkWidth(popup.text) > kPopupTextWidth)
                popup.text = std::string(CutToGbkWidth(popup.text, kPopupTextWidth)) + "...";
        }
    }
    return popup;
}

// The texts of an answer's pop-up (a sub-record: an audit reply, a reply or
// a read receipt): the record it answers gives the title and the label (a
// submission its template's name), the text says who answered and how.
STaxPopupText AnswerPopupText(const CTaxData& record, const CTaxData* parent) {
    STaxPopupText popup;
    const bool audit = record.DataType == taxtype::kAuditReply;
    if (parent) {
        const STaxPopupText answered = MainRecordPopupText(*parent);
        popup.label = answered.label;
        popup.title = parent->DataType == taxtype::kArchive
                          ? parent->GetHeader(taxheader::kTemplateName)
                          : answered.title;
    } else {
        popup.label = audit ? kArchivePopupLabel : PublicationName(taxtype::kNotice);
    }
    if (popup.title.empty()) popup.title = popup.label;
    std::string who = record.GetHeader(audit ? taxheader::kAuditorName : taxheader::kUserRealName);
    if (who.empty()) who = record.From;
    if (audit) {
        popup.text = ShortenText(kPopupTextWidth, kAuditPopupPrefix + record.Body);
    } else if (record.DataType == taxtype::kReadReceipt) {
        popup.text = ShortenText(kPopupTextWidth, who + kReceiptPopupSuffix);
    } else {
        popup.text = ShortenText(kPopupTextWidth, who + kReplyPopupInfix + record.Body);
    }
    return popup;
}

}  // namespace

STaxPopupText MakeRecordPopupText(const CTaxData& record, const CTaxData* parent) {
    STaxPopupText popup =
        record.ParentId.empty() ? MainRecordPopupText(record) : AnswerPopupText(record, parent);
    if (GbkWidth(popup.title) > kPopupTitleWidth)
        popup.title = std::string(CutToGbkWidth(popup.title, kPopupTitleCut)) + "...";
    return popup;
}

MyDetails BuildMyDetails(const std::string& userName, const std::string& orgId,
                         const std::string& orgName, const std::string& taxBureauName,
                         const std::string& deptName) {
    MyDetails details;
    std::memset(&details, 0, sizeof details);
    CopyField(details.userName, userName);
    CopyField(details.orgId, orgId);
    CopyField(details.orgName, orgName);
    CopyField(details.taxBureauName, taxBureauName);
    CopyField(details.deptName, deptName);
    return details;
}

void ShowMyDetails(const MyDetails& details) {
    const intptr_t result =
        host::Call("MyDetails/CicleThroughtProtocols", reinterpret_cast<uintptr_t>(&details), -2);
    if (result == VOSTRY_SERVICE_NOTFOUND)
        platform::log::Warning(kWhere, "the host shows no own details: no such service");
}

bool ShowRecordPopup(const CTaxData& record, const CTaxData* parent) {
    const STaxPopupText texts = MakeRecordPopupText(record, parent);
    PopupData popup;
    std::memset(&popup, 0, sizeof popup);
    CopyField(popup.title, texts.title);
    CopyField(popup.text, texts.text);
    CopyField(popup.label, texts.label);
    popup.windowProc = &PopupWndProc;
    popup.seconds = kPopupSeconds;
    auto owned = std::make_unique<STaxPopupData>(
        STaxPopupData{record.DataType, record.DataId, record.ParentId});
    STaxPopupData* data = owned.get();
    popup.pluginData = data;
    {
        std::lock_guard<std::mutex> lock(g_popupMutex);
        g_popupData.emplace(data, std::move(owned));
    }
    const intptr_t result = host::Call("PopUp/AddPopUpEx", reinterpret_cast<uintptr_t>(&popup), 0);
    if (result == 0) return true;
    {
        std::lock_guard<std::mutex> lock(g_popupMutex);
        g_popupData.erase(data);
    }
    platform::log::Warning(
        kWhere, "the host showed no pop-up for " + record.DataId +
                    (result == VOSTRY_SERVICE_NOTFOUND ? ": no such service" : ": refused"));
    return false;
}

std::vector<CTaxData> NewestRecords(std::vector<CTaxData> records, std::size_t count) {
    // Of two with the same date the one that came later is the newer.
    std::reverse(records.begin(), records.end());
    std::stable_sort(records.begin(), records.end(),
                     [](const CTaxData& a, const CTaxData& b) { return a.Date > b.Date; });
    if (records.size() > count) records.resize(count);
    return records;
}

int NotifyNewTaxData(CTaxDataManager& manager, const std::vector<CTaxData>& fresh,
                     const std::function<void()>& refreshModules) {
    if (fresh.empty()) return 0;
    if (refreshModules) refreshModules();
    for (const CTaxData& record : fresh) {
        CTaxData parent;
        bool found = false;
        if (!record.ParentId.empty()) {
            auto lock = manager.Lock();
            found = manager.QueryById(record.ParentId, parent) == 1;
        }
        ShowRecordPopup(record, found ? &parent : nullptr);
    }
    return 1;
}

intptr_t PopupWndProc(VostryWindow window, uint32_t message, VostryWParam wParam,
                      VostryLParam /*lParam*/) {
    if (message == VOSTRY_WM_POPUP_FREEDATA) {
        STaxPopupData* data = OwnPopupData(window);
        if (data) {
            std::lock_guard<std::mutex> lock(g_popupMutex);
            g_popupData.erase(data);
        }
        return 0;
    }
    if (message != VOSTRY_WM_COMMAND || wParam > 0xFFFF) return 0;

    std::function<void()> onClicked;
    {
        STaxPopupData* data = OwnPopupData(window);
        std::lock_guard<std::mutex> lock(g_popupMutex);
        g_lastClick = data ? *data : STaxPopupData{};
        onClicked = g_onClicked;
    }
    if (onClicked) onClicked();
    // The host closes the pop-up (and then has its data freed).
    if (const PluginLink* link = host::Link(); link && link->SendMessage)
        link->SendMessage(window, VOSTRY_WM_POPUP_CLOSE, 0, 0);
    return 1;
}

void SetPopupClickHandler(std::function<void()> onClicked) {
    std::lock_guard<std::mutex> lock(g_popupMutex);
    g_onClicked = std::move(onClicked);
}

STaxPopupData LastPopupClick() {
    std::lock_guard<std::mutex> lock(g_popupMutex);
    return g_lastClick;
}

STaxPopupTarget PopupClickTarget(const STaxPopupData& click) {
    STaxPopupTarget target;
    target.id = click.parentId.empty() ? click.dataId : click.parentId;
    switch (click.dataType) {
        case taxtype::kNotice:
            target.window = TaxPopupWindow::NoticeView;
            break;
        case taxtype::kReply:
            // A reply answers a notice; a main record has no type 0.
            target.window =
                click.parentId.empty() ? TaxPopupWindow::None : TaxPopupWindow::NoticeView;
            if (click.parentId.empty()) target.id.clear();
            break;
        case taxtype::kTaxHint:
            target.window = TaxPopupWindow::HintsForRecord;
            break;
        case taxtype::kLaw:
            target.window = TaxPopupWindow::LawsView;
            break;
        case taxtype::kArchive:
            target.window = TaxPopupWindow::ArchivesView;
            break;
        default:
            target.window = TaxPopupWindow::None;
            target.id.clear();
            break;
    }
    return target;
}

}  // namespace vostry

// The list windows of notices (CNoticeList), tax hints (CHintsList) and law
// items (CLawsList): one page of the current user's records at a time, with a
// keyword search, paging and, for notices and hints, a date filter. The bureau
// side shows tables (with read counts for notices) on NoticeList2.html, the
// enterprise side its lists on NoticeList.html.
//
// The windows they open (views, publishing dialogs, reading lists) belong to
// other units, which install them with SetNoticeListOpeners; an opener not
// installed yet does nothing and logs that.
//
// Host user-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plugin/core/NoticeRecords.h"
#include "plugin/dialogs/YVHtmlDialog.h"
#include "plugin/notices/NoticeListRows.h"

namespace vostry {

class CTaxDataManager;
struct AppParts;

// What a list window opens. Each is run on the user-interface thread with the
// list as parent.
struct NoticeListOpeners {
    // "open": the item's view (CNoticeView or CLawsView), modeless.
    std::function<void(QWidget* parent, NoticeListKind kind, const std::string& id)> openView;
    // "btnWrite" (empty draft id) and "open2": the publishing dialog, modal;
    // true when it ended with OK.
    std::function<bool(QWidget* parent, NoticeListKind kind, const std::string& draftId)> publish;
    // "readall" (mode 2), "read" (mode 0), other "read…" (mode 1): the
    // reading list of a notice, modal.
    std::function<void(QWidget* parent, const std::string& noticeId, int mode)> readingList;
};
// Replaces the openers that are set in `openers` (unset ones stay as they were).
void SetNoticeListOpeners(const NoticeListOpeners& openers);

// What the three lists share; they differ by their kind only.
class CNoticeListBase : public CYVHtmlDialog {
public:
    CNoticeListBase(NoticeListKind kind, QWidget* parent);

    void Refresh() override;

    NoticeListKind Kind() const { return m_kind; }
    int PageIndex() const { return m_nPageIndex; }
    const std::string& Keyword() const { return m_strKeyword; }
    const std::vector<SNoticeInfo>& Page() const { return m_page; }
    // Hints: the record whose pop-up the user clicked (kept; the pages are
    // shown as usual).
    void SetRecordId(const std::string& id) { m_strRecordId = id; }

    // The window caption of a list.
    static const char* Caption(NoticeListKind kind);
    static int PageSize(NoticeListKind kind) { return kind == NoticeListKind::Notices ? 15 : 10; }

    // The link commands and element clicks, as the page sends them.
    void OnLinkCommand(const std::string& command, const std::string& argument) override;
    void OnElementClick(const std::string& id) override;

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;

private:
    bool IsBureau() const;
    void Publish(const std::string& draftId, bool resetPage);

    NoticeListKind m_kind;
    std::vector<SNoticeInfo> m_page;
    std::string m_strKeyword;
    int m_nPageIndex = 0;
    int m_nDateFlag = 0;
    bool m_bHintsMarkedRead = false;
    std::string m_strRecordId;
};

class CNoticeList : public CNoticeListBase {
public:
    explicit CNoticeList(QWidget* parent = nullptr)
        : CNoticeListBase(NoticeListKind::Notices, parent) {}
};

class CHintsList : public CNoticeListBase {
public:
    explicit CHintsList(QWidget* parent = nullptr)
        : CNoticeListBase(NoticeListKind::Hints, parent) {}
};

class CLawsList : public CNoticeListBase {
public:
    explicit CLawsList(QWidget* parent = nullptr) : CNoticeListBase(NoticeListKind::Laws, parent) {}
};

// --- Data steps of a list, without a window ---------------------------------

// The result of one fill of a list.
struct NoticeListFill {
    bool ok = false;  // false: the query failed; the page keeps what it showed
    int total = 0;
    std::vector<SNoticeInfo> records;
    std::string contentHtml;  // "ctl_content"
    std::string tipHtml;      // enterprise notices and hints: "txtTip"
    std::string footHtml;     // enterprise notices and hints: "ctl_foot"
    // Hints: the unread hints at the time of the query, which the first fill
    // of a window marks read (a hint arriving later stays unread).
    std::vector<std::string> unreadHintIds;
};
// Queries one page and builds what the list shows. The bureau side always
// shows every date.
NoticeListFill FillNoticeList(CTaxDataManager& manager, NoticeListKind kind, bool bureau,
                              const std::string& keyword, int pageIndex, int dateFlag, Time now);
// The read counts of bureau notices: one receipt query per record (a failed
// query counts no reader).
std::vector<ReadCount> QueryReadCounts(CTaxDataManager& manager,
                                       const std::vector<SNoticeInfo>& records);
// Marks exactly these hints read; true when every one was marked.
bool MarkHintsRead(CTaxDataManager& manager, const std::vector<std::string>& ids);

// Registers the three list windows with the window registry.
void InstallNoticeListParts(AppParts& parts);

}  // namespace vostry

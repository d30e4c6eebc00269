/*
 * Runs the notice, hint and law list windows. Each fill queries one page of records through
 * FillNoticeList, which builds the HTML of the rows, the tip and the footer with the
 * NoticeListRows helpers, and Refresh puts that HTML into the page. Link commands and element
 * clicks from the page either change the keyword, page index or date flag and refill, or hand off
 * to the openers. Other units install those openers in one static set that every list window
 * shares. Hint lists mark the hints they showed as read, and InstallNoticeListParts registers one
 * window factory per kind.
 */
#include "plugin/notices/NoticeList.h"

#include <QPointer>
#include <QString>
#include <mutex>

#include "platform/log/log.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/DataResults.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/panel/MainDlg.h"
#include "plugin/panel/ModuleCells.h"
#include "plugin/panel/ModuleWindows.h"

namespace vostry {

namespace {

constexpr const char* kWhere = "notice lists";

// A function-local static, so the openers exist from their first use, and every list window and
// SetNoticeListOpeners see the same set.
NoticeListOpeners& Openers() {
    static NoticeListOpeners openers;
    return openers;
}

// Reads an optional sign and the digits after it and ignores the rest: "12abc" gives 12, "-3"
// gives -3, and "" or "abc" give 0. A magnitude above 2147483647 gives 0 rather than a clipped
// value.
int LeadingInt(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0x7fffffff) return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

// Laws, and any value outside the three kinds, fall through to the laws image.
const char* TitleImage(NoticeListKind kind) {
    switch (kind) {
        case NoticeListKind::Notices:
            return "title_notice.jpg";
        case NoticeListKind::Hints:
            return "title_hints.jpg";
        case NoticeListKind::Laws:
            break;
    }
    return "title_laws.jpg";
}

// The registry name of each kind's window, under which InstallNoticeListParts registers its
// factory; as in TitleImage, Laws is the fall-through.
const char* WindowName(NoticeListKind kind) {
    switch (kind) {
        case NoticeListKind::Notices:
            return window_name::kNoticeList;
        case NoticeListKind::Hints:
            return window_name::kHintsList;
        case NoticeListKind::Laws:
            break;
    }
    return window_name::kLawsList;
}

}  // namespace

// Each opener is copied only when it is set, so units can install their parts separately without
// clearing one another's.
void SetNoticeListOpeners(const NoticeListOpeners& openers) {
    if (openers.openView) Openers().openView = openers.openView;
    if (openers.publish) Openers().publish = openers.publish;
    if (openers.readingList) Openers().readingList = openers.readingList;
}

// --- Data steps --------------------------------------------------------------

std::vector<ReadCount> QueryReadCounts(CTaxDataManager& manager,
                                       const std::vector<SNoticeInfo>& records) {
    // counts[i] belongs to records[i]: one entry per record, in order, which BuildBureauRows
    // relies on when it pairs them by index.
    std::vector<ReadCount> counts;
    counts.reserve(records.size());
    for (const SNoticeInfo& n : records) {
        std::vector<SNoticeReaderInfo> receipts;
        SListQuery query;
        query.pagesize = -1;
        query.parentid = n.dataid;
        SErrorInfo error;
        int total = 0;
        // A record without an id is never queried. It, and a record whose query failed, are
        // counted against no receipts, so none of its receivers counts as read. Only the failed
        // query is logged.
        if (n.dataid.empty() || !QueryNoticeReaders(manager, query, error, receipts, total)) {
            if (!n.dataid.empty())
                platform::log::Warning(kWhere, "the read receipts of " + n.dataid +
                                                   " could not be read: " + error.Message);
            receipts.clear();
        }
        counts.push_back(CountReaders(n.recvcorps, receipts));
    }
    return counts;
}

// Goes on after a failure, so one bad id does not leave the others unread. The result is false if
// any one failed, and that makes Refresh try again on its next fill.
bool MarkHintsRead(CTaxDataManager& manager, const std::vector<std::string>& ids) {
    bool ok = true;
    for (const std::string& id : ids) {
        SErrorInfo error;
        if (!SetDataState(manager, ListDataType(NoticeListKind::Hints), id, 1, false, error)) {
            platform::log::Warning(
                kWhere, "the hint " + id + " could not be marked read: " + error.Message);
            ok = false;
        }
    }
    return ok;
}

NoticeListFill FillNoticeList(CTaxDataManager& manager, NoticeListKind kind, bool bureau,
                              const std::string& keyword, int pageIndex, int dateFlag, Time now) {
    NoticeListFill fill;
    // The bureau side and law lists always use flag 2, whose since-time is 0, so their query
    // covers every date.
    if (bureau) dateFlag = 2;
    if (kind == NoticeListKind::Laws) dateFlag = 2;
    SListQuery query;
    query.pagesize = CNoticeListBase::PageSize(kind);
    query.pageindex = pageIndex;
    query.keyword = keyword;
    query.since = SinceOfDateFlag(dateFlag, now);

    if (kind == NoticeListKind::Hints) {
        // The hints unread right now: these, and only these, the list marks
        // read once it has shown them.
        SDataQuery unread;
        unread.PageSize = 0;
        unread.DataType = ListDataType(kind);
        unread.State = 0;
        std::vector<CTaxData> rows;
        int all = 0;
        // The manager's lock is held only for this unread query; it is released when the block
        // ends, before QueryNotices runs.
        auto lock = manager.Lock();
        if (manager.QueryPage(unread, rows, all) >= 0)
            for (const CTaxData& row : rows) fill.unreadHintIds.push_back(row.DataId);
    }

    SErrorInfo error;
    error.DataType = ListDataType(kind);
    // On failure the fill stays not ok and empty, unread ids included, so no hint is marked read
    // for a page that was never shown.
    if (!QueryNotices(manager, query, error, fill.records, fill.total)) {
        platform::log::Warning(kWhere, "the list could not be read: " + error.Message);
        fill.records.clear();
        fill.unreadHintIds.clear();
        return fill;
    }
    fill.ok = true;

    // An empty law list gets no text; it goes on to the row builders and shows an empty table.
    if (fill.records.empty() && kind != NoticeListKind::Laws) {
        fill.contentHtml = EmptyListText(kind);
    } else if (bureau) {
        std::vector<ReadCount> counts;
        if (kind == NoticeListKind::Notices) counts = QueryReadCounts(manager, fill.records);
        fill.contentHtml = BuildBureauRows(kind, fill.records, counts);
    } else {
        fill.contentHtml = BuildCorpRows(kind, fill.records, now);
    }

    // The footer links to the next date range in the cycle and shows how many records that range
    // holds; a failed (negative) count is shown as 0.
    if (!bureau && kind != NoticeListKind::Laws) {
        fill.tipHtml = ListTipHtml(kind, dateFlag, fill.total);
        SListQuery next;
        next.since = SinceOfDateFlag(NextDateFlag(dateFlag), now);
        const int count = CountData(manager, next, ListDataType(kind));
        fill.footHtml = ListFootHtml(kind, dateFlag, count < 0 ? 0 : count);
    }
    return fill;
}

// --- The window ---------------------------------------------------------------

CNoticeListBase::CNoticeListBase(NoticeListKind kind, QWidget* parent)
    : CYVHtmlDialog(IDD_HTML_DIALOG, std::string(), parent), m_kind(kind) {
    // Only these two element ids reach OnElementClick.
    ListenToClicks({"btnWrite", "btnSearch"});
}

const char* CNoticeListBase::Caption(NoticeListKind kind) {
    return PublicationName(ListDataType(kind));
}

bool CNoticeListBase::IsBureau() const { return theApp().m_bBureauMode != 0; }

bool CNoticeListBase::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    setWindowTitle(QString::fromUtf8(Caption(m_kind)));
    LoadPage(IsBureau() ? "NoticeList2.html" : "NoticeList.html");
    // Only a list with no parent window is placed by PositionDialog.
    if (!parentWidget()) PositionDialog(0, 700, this);
    return true;
}

void CNoticeListBase::OnPageLoaded() {
    if (!IsBureau()) {
        // The title image and the tip exist only on the enterprise page; law lists have no date
        // tip, so it is cleared.
        ExecScript(std::string("setSkinImage('imgPageTitle', '") + TitleImage(m_kind) + "');");
        if (m_kind == NoticeListKind::Laws) PutElementHtml("txtTip", "");
    }
    setWindowTitle(QString::fromUtf8(Caption(m_kind)));
    // The first fill happens here, once the page can take HTML.
    Refresh();
}

void CNoticeListBase::Refresh() {
    CTaxDataManager* manager = theApp().m_pDataManager.get();
    if (!manager) {
        platform::log::Warning(kWhere, "no data manager: the list stays as it is");
        return;
    }
    const bool bureau = IsBureau();
    // The member itself is kept at 2, so every bureau refill covers all dates, whatever flag the
    // page sent.
    if (bureau) m_nDateFlag = 2;
    NoticeListFill fill =
        FillNoticeList(*manager, m_kind, bureau, m_strKeyword, m_nPageIndex, m_nDateFlag, Now());
    // A failed fill leaves the page, m_page and the hints flag as they were.
    if (!fill.ok) return;
    m_page = std::move(fill.records);
    SetContentHtml(fill.contentHtml);
    ShowPager(fill.total, PageSize(m_kind), m_nPageIndex);
    if (!bureau && m_kind != NoticeListKind::Laws) {
        PutElementHtml("txtTip", fill.tipHtml);
        PutElementHtml("ctl_foot", fill.footHtml);
    }
    // Hints are marked read once per window. The flag turns true only when every unread id was
    // marked, so after a failure the next refresh tries again with a freshly queried unread list.
    // The main panel is told each time marking runs.
    if (m_kind == NoticeListKind::Hints && !m_bHintsMarkedRead) {
        m_bHintsMarkedRead = MarkHintsRead(*manager, fill.unreadHintIds);
        if (MainPanel()) SendToMainPanel(WM_SOFTLIST_CHANGED, 0, 1);
    }
}

void CNoticeListBase::Publish(const std::string& draftId, bool resetPage) {
    // The host login is tried first; a result of 0 stops here, and the dialog is not opened.
    if (host::Call("Proto/TryLogin", 0, 0) == 0) return;
    if (!Openers().publish) {
        platform::log::Warning(kWhere, "the publishing dialog is not available");
        return;
    }
    // The dialog is modal; the list may be closed meanwhile only by its owner.
    QPointer<CNoticeListBase> self(this);
    const bool ok = Openers().publish(this, m_kind, draftId);
    // The window deletes itself on close (WA_DeleteOnClose), so it may be gone when the modal
    // dialog returns; the guard is then null and nothing more touches this.
    if (!self) return;
    if (ok) {
        // A new notice (btnWrite) goes back to the first page; an edited draft keeps the current
        // page.
        if (resetPage) m_nPageIndex = 0;
        Refresh();
    }
    update();
}

void CNoticeListBase::OnElementClick(const std::string& id) {
    if (id == "btnWrite") {
        Publish(std::string(), true);
    } else if (id == "btnSearch") {
        // A search always starts again at the first page of its results.
        m_strKeyword = GetInputValue("txtKeyWord");
        m_nPageIndex = 0;
        Refresh();
    }
}

void CNoticeListBase::OnLinkCommand(const std::string& command, const std::string& argument) {
    const bool hasDates = m_kind != NoticeListKind::Laws;
    const bool opensItems = m_kind != NoticeListKind::Hints;
    if (command == "page") {
        m_nPageIndex = LeadingInt(argument);
        if (m_nPageIndex < 0) m_nPageIndex = 0;
        Refresh();
    } else if (command == "dateflag" && hasDates) {
        m_nDateFlag = LeadingInt(argument);
        m_nPageIndex = 0;
        Refresh();
    } else if (command == "open" && opensItems) {
        if (!Openers().openView) {
            platform::log::Warning(kWhere, "the view is not available");
            return;
        }
        Openers().openView(this, m_kind, argument);
    } else if (command == "open2" && opensItems) {
        Publish(argument, false);
    } else if (m_kind == NoticeListKind::Notices && command.starts_with("read")) {
        // readall gives mode 2, read gives mode 0, and any other command starting with read gives
        // mode 1; ReadCountCell writes the read and readall links.
        const int mode = command == "readall" ? 2 : (command == "read" ? 0 : 1);
        if (!Openers().readingList) {
            platform::log::Warning(kWhere, "the reading list is not available");
            return;
        }
        Openers().readingList(this, argument, mode);
    }
}

// --- Registration -----------------------------------------------------------

void InstallNoticeListParts(AppParts& /*parts*/) {
    for (NoticeListKind kind :
         {NoticeListKind::Notices, NoticeListKind::Hints, NoticeListKind::Laws}) {
        ModuleWindowFactory factory;
        // kind is captured by value, so each factory builds its own kind of list; the window
        // deletes itself when it is closed.
        factory.create = [kind](QWidget* parent, const ModuleWindowRequest& request) -> QWidget* {
            CNoticeListBase* list = nullptr;
            if (kind == NoticeListKind::Notices)
                list = new CNoticeList(parent);
            else if (kind == NoticeListKind::Hints)
                list = new CHintsList(parent);
            else
                list = new CLawsList(parent);
            list->setAttribute(Qt::WA_DeleteOnClose);
            list->SetRecordId(request.recordId);
            list->Create();
            return list;
        };
        // Only hint windows get a hook that gives an existing window a new record id.
        if (kind == NoticeListKind::Hints) {
            factory.setRecordId = [](QWidget* window, const std::string& id) {
                if (auto* list = dynamic_cast<CNoticeListBase*>(window)) list->SetRecordId(id);
            };
        }
        SetModuleWindowFactory(WindowName(kind), std::move(factory));
    }
}

}  // namespace vostry

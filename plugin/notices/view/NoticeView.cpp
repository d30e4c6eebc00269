/*
 * Shows one stored notice or law item in an HTML page window, along with a notice's read receipt,
 * replies and reading list. Each view reads its item from the data manager and has
 * ReceivedContentLoader sanitise the body on a worker thread within the set budget. It fills the
 * page when the answer returns and marks an unread item read. A notice view may first send a read
 * receipt on another worker; while that runs, the view hides instead of closing and holds back any
 * new item id. CNoticeReceiptDlg sends a reply with attachments on its own worker, and
 * CNoticeReadingList shows who has read a notice.
 */
#include "plugin/notices/view/NoticeView.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>
#include <mutex>
#include <stop_token>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/qt_filedialog.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/TaxServiceClient.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/dialogs/ProgressDlg.h"
#include "plugin/panel/MainDlg.h"
#include "plugin/panel/ModuleCells.h"

namespace vostry {
namespace {

constexpr char kLogWhere[] = "Vostry/NoticeView";
// Data types given to SetDataState: 1 for notices, 3 for law items.
constexpr int kNoticeType = 1;
constexpr int kLawType = 3;

// Send functions set by SetNoticeSendFunctions, read and written only under g_sendMutex.
std::mutex g_sendMutex;
NoticeSendFunctions g_send;

// Returns a copy, so a worker keeps the functions it started with even if they are replaced
// meanwhile. A function left unset falls back to the data-manager default, which fails with a
// message and result 0 when there is no manager.
NoticeSendFunctions CurrentSendFunctions() {
    std::lock_guard<std::mutex> lock(g_sendMutex);
    NoticeSendFunctions f = g_send;
    // The data manager lives until Unload, after every window has gone and
    // every window's worker has been joined.
    CTaxDataManager* manager = theApp().m_pDataManager.get();
    if (!f.readReceipt)
        f.readReceipt = [manager](const SNoticeReaderInfo& r, SErrorInfo& e, const SNoticeInfo& n) {
            if (!manager) {
                e.Fail("没有消息数据库");
                return 0;
            }
            return SendNoticeReadReceipt(*manager, r, e, n);
        };
    if (!f.reply)
        f.reply = [manager](const SNoticeReplyInfo& r, SErrorInfo& e, const SNoticeInfo& n) {
            if (!manager) {
                e.Fail("没有消息数据库");
                return 0;
            }
            return SendNoticeReply(*manager, r, e, n);
        };
    return f;
}

CTaxDataManager* Manager() { return theApp().m_pDataManager.get(); }

// Reads one item; false (logged) when there is no database or no such item.
bool ReadItem(const std::string& id, SNoticeInfo& item) {
    CTaxDataManager* manager = Manager();
    if (!manager || id.empty()) return false;
    SErrorInfo error;
    // item is written only on success, from this local copy, so a failed read leaves the caller's
    // value as it was.
    SNoticeInfo read;
    if (!GetNotice(*manager, id, read, error)) {
        platform::log::Warning(kLogWhere, "item " + id + " cannot be read: " + error.Message);
        return false;
    }
    item = std::move(read);
    return true;
}

// Budget set by SetReceivedHtmlBudget; empty until set, and read only under g_budgetMutex.
std::mutex g_budgetMutex;
std::optional<ReceivedHtmlBudget> g_budget;

// With no budget set, the defaults of ReceivedHtmlBudget are used. An empty program becomes the
// plug-in directory, a slash and kReceivedHtmlFilterName.
ReceivedHtmlBudget CurrentBudget() {
    std::lock_guard<std::mutex> lock(g_budgetMutex);
    ReceivedHtmlBudget budget = g_budget.value_or(ReceivedHtmlBudget{});
    if (budget.program.empty()) budget.program = GetPluginDir() + "/" + kReceivedHtmlFilterName;
    return budget;
}

// Marks an item read (with its sub-records for a notice) and has the main
// panel recount its pending items.
bool MarkItemRead(int type, const std::string& id, bool withSubRecords) {
    CTaxDataManager* manager = Manager();
    if (!manager) return false;
    SErrorInfo error;
    // State 1 is read; the main panel is asked to recount only after the change is stored.
    if (!SetDataState(*manager, type, id, 1, withSubRecords, error)) {
        platform::log::Warning(kLogWhere,
                               "item " + id + " cannot be marked read: " + error.Message);
        return false;
    }
    SendToMainPanel(WM_SOFTLIST_CHANGED, 0, 1);
    return true;
}

void ShowBox(QWidget* owner, const std::string& text, const char* caption) {
    platform::ui::MessageBoxRequest request;
    request.owner = owner;
    request.text = text;
    request.caption = caption;
    request.icon = platform::ui::Icon::Warning;
    platform::ui::Boxes().Show(request);
}

// Adds a CR before each LF that does not already follow one: "a\nb\r\nc" becomes "a\r\nb\r\nc"; a
// lone CR stays as it is.
std::string ToCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

// The page content of an item's body, made on a worker thread: sanitised
// within the budget, or as text when the body is refused or goes over the
// budget (logged with the item's id). One body at a time: a new Load, or the
// loader's end, stops the one under way and drops its answer.
class ReceivedContentLoader {
public:
    using Done = std::function<void(SNoticeInfo item, const std::string& contentHtml)>;

    explicit ReceivedContentLoader(QObject* owner) : m_owner(owner) {}
    ~ReceivedContentLoader() { Stop(); }

    // `done` runs on the owner's thread when the content is ready.
    void Load(SNoticeInfo item, Done done) {
        // Stop bumps the ticket and joins any earlier worker, so at most one worker runs and an
        // answer already queued no longer matches.
        Stop();
        // Example: the first Load's Stop takes the ticket from 0 to 1, and the second takes it to
        // 2; the first worker's queued call carries 1 and is dropped on arrival.
        const unsigned ticket = m_ticket;
        m_done = std::move(done);
        // The budget is taken on the calling thread at Load time, and the item is moved into the
        // worker.
        m_worker = std::jthread([this, ticket, budget = CurrentBudget(),
                                 item = std::move(item)](std::stop_token stop) mutable {
            BudgetedHtml content = SanitizeWithinBudget(item.body, budget, stop);
            // A stopped worker posts nothing, so its result never reaches the page.
            if (stop.stop_requested()) return;
            if (!content.refused.empty())
                platform::log::Warning(kLogWhere, "the body of item " + item.dataid +
                                                      " is shown as text: " + content.refused);
            // The owner outlives the worker (its loader joins it), and a
            // queued call to an owner that is gone is dropped.
            QMetaObject::invokeMethod(
                m_owner,
                [this, ticket, item = std::move(item), html = std::move(content.html)]() mutable {
                    // Runs on the owner's thread. m_done is moved out and cleared before the call,
                    // so done runs once and may itself start another Load.
                    if (ticket != m_ticket || !m_done) return;
                    Done done = std::move(m_done);
                    m_done = nullptr;
                    done(std::move(item), html);
                },
                Qt::QueuedConnection);
        });
    }

private:
    // Called by Load and by the destructor. The bumped ticket and cleared m_done keep anything
    // queued earlier from calling back, and join waits for the worker to see its stop token.
    void Stop() {
        ++m_ticket;
        m_done = nullptr;
        if (m_worker.joinable()) {
            m_worker.request_stop();
            m_worker.join();
        }
    }

    QObject* m_owner;
    unsigned m_ticket = 0;
    Done m_done;
    std::jthread m_worker;
};

void SetReceivedHtmlBudget(std::optional<ReceivedHtmlBudget> budget) {
    std::lock_guard<std::mutex> lock(g_budgetMutex);
    g_budget = std::move(budget);
}

void SetNoticeSendFunctions(NoticeSendFunctions functions) {
    std::lock_guard<std::mutex> lock(g_sendMutex);
    g_send = std::move(functions);
}

// The reader is this account: its mail address, user name, and organisation id and name, stamped
// with now.
SNoticeReaderInfo MakeReadReceipt(Time now) {
    const CVostryApp& app = theApp();
    SNoticeReaderInfo receipt;
    receipt.user = app.m_strMailAddress;
    receipt.userrealname = app.m_strUserName;
    receipt.corpid = app.m_strOrgId;
    receipt.corpname = app.m_strOrgName;
    receipt.date = now;
    return receipt;
}

// reply and badFile are written only at the end. The first attachment that cannot be filled stops
// the build, names itself in badFile and leaves reply as it was.
bool MakeNoticeReply(const std::string& text, const std::vector<std::string>& files, Time now,
                     SNoticeReplyInfo& reply, std::string& badFile) {
    const CVostryApp& app = theApp();
    SNoticeReplyInfo made;
    made.sender = app.m_strMailAddress;
    // Example: organisation "Org" and user "Ann" give "Org[Ann]".
    made.userrealname = app.m_strOrgName + "[" + app.m_strUserName + "]";
    made.body = ToCrLf(text);
    made.date = now;
    for (const std::string& path : files) {
        SAttachment attachment;
        if (!FillAttachmentFromPath(path, attachment)) {
            badFile = path;
            return false;
        }
        made.attachments.push_back(std::move(attachment));
    }
    reply = std::move(made);
    return true;
}

// Returns true for the two commands it handles, even for an unknown toolbtn argument or an
// unresolved file link, and false for any other command.
bool RunViewLink(CYVHtmlDialog& view, const std::string& command, const std::string& argument,
                 const SNoticeInfo& item, const std::vector<SNoticeReplyInfo>& replies) {
    if (command == "file") {
        FileLinkTarget target;
        const SAttachment* attachment = nullptr;
        if (ParseFileLink(argument, target)) {
            // A negative reply index means the item's own attachments; otherwise it picks one of
            // the replies shown. A negative attachment index converts to a huge size_t and fails
            // the bound check.
            if (target.reply < 0) {
                if (static_cast<size_t>(target.index) < item.attachments.size())
                    attachment = &item.attachments[target.index];
            } else if (static_cast<size_t>(target.reply) < replies.size()) {
                const auto& list = replies[target.reply].attachments;
                if (static_cast<size_t>(target.index) < list.size())
                    attachment = &list[target.index];
            }
        }
        if (!attachment) {
            platform::log::Warning(kLogWhere, "a file link names no attachment of the item");
            return true;
        }
        OpenFileCopy(attachment->path);
        return true;
    }
    if (command == "toolbtn") {
        if (argument == "zoom1")
            view.ExecScript("zoomContent(true)");
        else if (argument == "zoom2")
            view.ExecScript("zoomContent(false)");
        else if (argument == "print")
            view.ExecScript("window.print();");
        else if (argument == "export")
            view.ExecScript("exportExcel();");
        return true;
    }
    return false;
}

// --- CLawsView ---------------------------------------------------------------

CLawsView::CLawsView(QWidget* parent)
    : CYVHtmlDialog("LawsView.html", parent),
      m_content(std::make_unique<ReceivedContentLoader>(this)) {}

CLawsView::~CLawsView() = default;

bool CLawsView::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    setWindowTitle(QString::fromUtf8(kCaption));
    PositionDialog(700, 800, this);
    return true;
}

// Sets the title picture, then reads the item; the body reaches the page later, through the
// loader's callback.
void CLawsView::OnPageLoaded() {
    ExecScript("setSkinImage('imgPageTitle', 'title_laws.jpg');");
    Refresh();
}

bool CLawsView::event(QEvent* e) {
    // The skin handler sees each event first; only the events it leaves go on to the dialog.
    if (SkinDefWindowProc(this, e) != 0) return true;
    return CYVHtmlDialog::event(e);
}

void CLawsView::Refresh() {
    SNoticeInfo item;
    // When the item cannot be read, nothing is shown and the page keeps what it had.
    if (!ReadItem(m_strItemId, item)) return;
    m_content->Load(std::move(item), [this](SNoticeInfo read, const std::string& contentHtml) {
        ShowItem(std::move(read), contentHtml);
    });
}

void CLawsView::ShowItem(SNoticeInfo item, const std::string& contentHtml) {
    m_item = std::move(item);
    PutElementHtml("ctl_title", platform::text::EscapeHtml(m_item.subject));
    PutElementHtml("ctl_info", LawInfoHtml(m_item));
    SetContentHtml(contentHtml);
    if (!m_item.attachments.empty())
        PutElementHtml("ctl_filelist", AttachmentBlockHtml(m_item.attachments));
    // Only an unread law item is marked, without sub-records, and m_item is updated only when the
    // database change succeeded.
    if (m_item.datastate == 0 && MarkItemRead(kLawType, m_item.dataid, false)) m_item.datastate = 1;
}

void CLawsView::OnLinkCommand(const std::string& command, const std::string& argument) {
    // Law items have no replies, so a file link can only name one of the item's own attachments.
    RunViewLink(*this, command, argument, m_item, {});
}

// --- CNoticeView -------------------------------------------------------------

CNoticeView::CNoticeView(QWidget* parent)
    : CYVHtmlDialog("NoticeView.html", parent),
      m_content(std::make_unique<ReceivedContentLoader>(this)) {
    // Both hooks are members so they can be replaced; by default the reply dialog and the reading
    // list run modal over this view.
    ListenToClicks({"btnRead", "btnReply"});
    runReplyDialog = [](CNoticeView& view, const SNoticeInfo& notice) {
        CNoticeReceiptDlg dialog(notice, &view);
        return RunModalFor(&view, dialog);
    };
    runReadingList = [](CNoticeView& view, const std::string& id, int mode) {
        return RunNoticeReadingList(&view, id, mode);
    };
}

// The loader goes first: its worker is joined and its pending callback, which refers to this view,
// is dropped before the other members are destroyed.
CNoticeView::~CNoticeView() { m_content.reset(); }

void CNoticeView::JoinWorker() { m_worker.Wait(); }

bool CNoticeView::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    setWindowTitle(QString::fromUtf8(kCaption));
    PositionDialog(700, 800, this);
    return true;
}

void CNoticeView::OnPageLoaded() {
    ExecScript("setSkinImage('imgPageTitle', 'title_notice.jpg');");
    Refresh();
}

bool CNoticeView::event(QEvent* e) {
    if (SkinDefWindowProc(this, e) != 0) return true;
    return CYVHtmlDialog::event(e);
}

// While a receipt is being sent, closing only hides the window; OnReceiptDone completes the close.
void CNoticeView::reject() {
    if (m_bReceiptBusy) {
        // The worker still reads the notice: go when its result is in.
        m_bCloseWhenIdle = true;
        hide();
        return;
    }
    CYVHtmlDialog::reject();
}

void CNoticeView::closeEvent(QCloseEvent* event) {
    if (m_bReceiptBusy) {
        // Not deleted now: the window goes when the worker's result is in.
        m_bCloseWhenIdle = true;
        hide();
        event->ignore();
        return;
    }
    CYVHtmlDialog::closeEvent(event);
}

void CNoticeView::Refresh() {
    // Refused while a receipt is being sent: a busy message is shown and the current notice stays.
    if (m_bReceiptBusy) {
        platform::ui::MessageBoxRequest request;
        request.owner = this;
        request.text = kBusyText;
        request.caption = "提示";
        request.icon = platform::ui::Icon::Warning;
        platform::ui::Boxes().Show(request);
        return;
    }
    SNoticeInfo notice;
    if (!ReadItem(m_strItemId, notice)) return;
    m_content->Load(std::move(notice), [this](SNoticeInfo read, const std::string& contentHtml) {
        ShowNotice(std::move(read), contentHtml);
    });
}

void CNoticeView::ShowNotice(SNoticeInfo notice, const std::string& contentHtml) {
    m_notice = std::move(notice);
    PutElementHtml("ctl_title", platform::text::EscapeHtml(m_notice.subject));
    PutElementHtml("ctl_info", NoticeInfoHtml(m_notice, Now()));
    SetContentHtml(contentHtml);
    if (!m_notice.attachments.empty())
        PutElementHtml("ctl_filelist", AttachmentBlockHtml(m_notice.attachments));
    // setView gets two flags, bureau mode and whether the notice asks for receipts; the reply list
    // is built only in the latter case.
    ExecScript("setView(" + std::to_string(theApp().m_bBureauMode ? 1 : 0) + "," +
               std::to_string(m_notice.hasreceipt ? 1 : 0) + ")");
    if (m_notice.hasreceipt) BuildReplyList();
    // Only an unread notice goes on to a receipt; marking it read depends on that step.
    if (m_notice.datastate == 0) SendReadReceipt();
}

void CNoticeView::SendReadReceipt() {
    const CVostryApp& app = theApp();
    // A receipt goes only to the publisher of a notice this account received:
    // stored received notices passed the exchange's sender checks.
    if (app.m_bBureauMode || app.m_strOrgId.empty() || m_notice.isoutdata != 0 ||
        m_notice.sender.empty()) {
        MarkRead();
        return;
    }
    // The previous worker is joined before a new one starts. While m_bReceiptBusy is set, reject,
    // closeEvent, Refresh and SetItemId defer to OnReceiptDone.
    JoinWorker();
    m_bReceiptBusy = true;
    const NoticeSendFunctions send = CurrentSendFunctions();
    m_worker.Start(this,
                   [this, send, receipt = MakeReadReceipt(Now()),
                    notice = m_notice]() -> std::function<void()> {
                       SErrorInfo error;
                       const int result = send.readReceipt(receipt, error, notice);
                       if (!result)
                           platform::log::Warning(kLogWhere, "the read receipt of " +
                                                                 notice.dataid +
                                                                 " failed: " + error.Message);
                       return [this, result] { OnReceiptDone(result); };
                   });
}

void CNoticeView::SetItemId(const std::string& id) {
    if (!m_bReceiptBusy) {
        // Another notice starts on its first reply page.
        if (id != m_strItemId) m_nReplyPage = 0;
        m_strItemId = id;
        return;
    }
    // Asked for again: the window stays for the new notice.
    m_pendingItemId = id;
    m_bCloseWhenIdle = false;
}

void CNoticeView::OnReceiptDone(int result) {
    // Busy is cleared first, so the SetItemId and Refresh below take their normal paths.
    m_bReceiptBusy = false;
    JoinWorker();
    if (result)
        MarkRead();
    else
        ShowBox(this, kReceiptFailedText, "错误");
    // A close asked for during the send wins over a pending item id, which is dropped.
    if (m_bCloseWhenIdle) {
        m_bCloseWhenIdle = false;
        m_pendingItemId.reset();
        CYVHtmlDialog::reject();
        return;
    }
    if (m_pendingItemId) {
        const std::string id = std::move(*m_pendingItemId);
        m_pendingItemId.reset();
        SetItemId(id);
        Refresh();
    }
}

void CNoticeView::MarkRead() {
    if (MarkItemRead(kNoticeType, m_notice.dataid, true)) m_notice.datastate = 1;
}

void CNoticeView::BuildReplyList() {
    CTaxDataManager* manager = Manager();
    std::vector<SNoticeReplyInfo> replies;
    int total = 0;
    SErrorInfo error;
    // One page of this notice's replies, kReplyPageSize long, at page m_nReplyPage.
    SListQuery query;
    query.pagesize = kReplyPageSize;
    query.pageindex = m_nReplyPage;
    query.parentid = m_strItemId;
    if (!manager || !QueryNoticeReplies(*manager, query, error, replies, total)) {
        platform::log::Warning(
            kLogWhere, "the replies of " + m_strItemId + " cannot be read: " + error.Message);
        // On failure the list is emptied, so file links no longer resolve to replies of an earlier
        // page.
        m_replies.clear();
        PutElementHtml("ctl_replylist", "读取回复列表发生错误");
        return;
    }
    m_replies = std::move(replies);
    // No replies: a placeholder and no pager.
    if (total == 0) {
        PutElementHtml("ctl_replylist", "(暂无回复)");
        return;
    }
    PutElementHtml("ctl_replylist", ReplyListHtml(m_replies));
    ShowPager(total, kReplyPageSize, m_nReplyPage);
}

void CNoticeView::OnLinkCommand(const std::string& command, const std::string& argument) {
    if (command == "page") {
        // The page link's argument is the reply page index.
        m_nReplyPage = StrToInt(argument);
        BuildReplyList();
        return;
    }
    RunViewLink(*this, command, argument, m_notice, m_replies);
}

void CNoticeView::OnElementClick(const std::string& id) {
    if (id == "btnRead") {
        if (runReadingList) runReadingList(*this, m_strItemId, 0);
        return;
    }
    if (id != "btnReply") return;
    // The host's login check: a result of 0 or VOSTRY_SERVICE_NOTFOUND ends the click without a
    // message.
    const intptr_t loggedIn = host::Call("Proto/TryLogin", 0, 0);
    if (loggedIn == 0 || loggedIn == VOSTRY_SERVICE_NOTFOUND) return;
    SNoticeInfo notice;
    // The dialog gets a fresh copy from the database, not m_notice.
    if (!ReadItem(m_strItemId, notice)) return;
    if (!runReplyDialog) return;
    // The view may be removed while the dialog runs (offline).
    QPointer<CNoticeView> self(this);
    const int result = runReplyDialog(*this, notice);
    // self is null when the view was deleted during the dialog; the reply list is rebuilt only for
    // a view that still exists and an accepted dialog.
    if (self && result == QDialog::Accepted) BuildReplyList();
}

// --- CNoticeReceiptDlg -------------------------------------------------------

CNoticeReceiptDlg::CNoticeReceiptDlg(const SNoticeInfo& notice, QWidget* parent)
    : QDialog(parent), m_notice(notice) {
    setWindowTitle(QString::fromUtf8(kCaption));
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QString::fromUtf8("内容："), this));
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName("edit1025");
    layout->addWidget(m_text);
    layout->addWidget(new QLabel(QString::fromUtf8("附件："), this));
    auto* fileRow = new QHBoxLayout;
    m_files = new QListWidget(this);
    m_files->setObjectName("list1009");
    // Sorted by display name. Each item keeps its full path under Qt::UserRole, which Files and
    // AddFile compare and return.
    m_files->setSortingEnabled(true);
    fileRow->addWidget(m_files);
    auto* fileButtons = new QVBoxLayout;
    auto* add = new QPushButton("+", this);
    auto* remove = new QPushButton("-", this);
    add->setObjectName("addFile");
    remove->setObjectName("removeFile");
    fileButtons->addWidget(add);
    fileButtons->addWidget(remove);
    fileButtons->addStretch();
    fileRow->addLayout(fileButtons);
    layout->addLayout(fileRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_send = new QPushButton(QString::fromUtf8("确定(&O)"), this);
    m_send->setDefault(true);
    m_send->setObjectName("send");
    auto* cancel = new QPushButton(QString::fromUtf8("取消(&C)"), this);
    cancel->setObjectName("cancel");
    buttons->addWidget(m_send);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // A member so the file chooser can be replaced; an empty path adds nothing.
    chooseFile = [](QWidget* owner) {
        return platform::ui::OpenFileName(owner, QString::fromUtf8("选择附件")).toStdString();
    };
    connect(add, &QPushButton::clicked, this, [this] {
        if (!chooseFile) return;
        const std::string path = chooseFile(this);
        if (!path.empty()) AddFile(path);
    });
    connect(remove, &QPushButton::clicked, this, [this] { RemoveSelectedFile(); });
    connect(m_send, &QPushButton::clicked, this, [this] { OnSend(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

CNoticeReceiptDlg::~CNoticeReceiptDlg() {
    if (m_progress) delete m_progress.data();
}

void CNoticeReceiptDlg::JoinWorker() { m_worker.Wait(); }

std::vector<std::string> CNoticeReceiptDlg::Files() const {
    std::vector<std::string> out;
    for (int i = 0; i < m_files->count(); ++i)
        out.push_back(m_files->item(i)->data(Qt::UserRole).toString().toStdString());
    return out;
}

void CNoticeReceiptDlg::AddFile(const std::string& path) {
    const QString qpath = QString::fromStdString(path);
    // Duplicates are found by full path, so two files with the same name in different folders are
    // both kept.
    for (int i = 0; i < m_files->count(); ++i)
        if (m_files->item(i)->data(Qt::UserRole).toString() == qpath) return;
    auto* item = new QListWidgetItem(QFileInfo(qpath).fileName());
    item->setData(Qt::UserRole, qpath);
    m_files->addItem(item);
}

// takeItem gives null for row -1 (nothing selected), and deleting null does nothing.
void CNoticeReceiptDlg::RemoveSelectedFile() { delete m_files->takeItem(m_files->currentRow()); }

void CNoticeReceiptDlg::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry URLs are accepted; dropEvent then keeps only the local files.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CNoticeReceiptDlg::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) AddFile(url.toLocalFile().toStdString());
    event->acceptProposedAction();
}

void CNoticeReceiptDlg::reject() {
    // A reply under way is not abandoned: the dialog waits for its result.
    if (IsSending()) return;
    QDialog::reject();
}

void CNoticeReceiptDlg::OnSend() {
    if (IsSending()) return;
    SNoticeReplyInfo reply;
    std::string badFile;
    // The reply is built and its attachments checked before any worker starts, so a bad file is
    // reported without anything being sent.
    if (!MakeNoticeReply(m_text->toPlainText().toStdString(), Files(), Now(), reply, badFile)) {
        ShowBox(this, "无法作为附件发送的文件：" + badFile, "错误");
        return;
    }
    // Any earlier worker is joined. Send stays disabled and the progress window shown until
    // OnSendDone.
    JoinWorker();
    m_bDone = false;
    m_progress = new CProgressDlg(this);
    m_progress->CreateModeless(kSendingText);
    m_send->setEnabled(false);
    const NoticeSendFunctions send = CurrentSendFunctions();
    m_worker.Start(
        this, [this, send, reply = std::move(reply), notice = m_notice]() -> std::function<void()> {
            SErrorInfo error;
            const int result = send.reply(reply, error, notice);
            if (!result)
                platform::log::Warning(
                    kLogWhere, "the reply to " + notice.dataid + " failed: " + error.Message);
            return [this, result] { OnSendDone(result); };
        });
}

void CNoticeReceiptDlg::OnSendDone(int result) {
    // On success the dialog is accepted, which has the notice view rebuild its reply list. On
    // failure it stays open with its text and files, so the user can send again.
    m_bDone = true;
    JoinWorker();
    if (m_progress) m_progress->close();
    m_send->setEnabled(true);
    if (result) {
        accept();
        return;
    }
    ShowBox(this, kFailedText, "错误");
}

// --- CNoticeReadingList ------------------------------------------------------

CNoticeReadingList::CNoticeReadingList(QWidget* parent)
    : CYVHtmlDialog("NoticeReadingList.html", parent) {
    ListenToClicks({"btnAll", "btnRead", "btnNoRead", "btnClose"});
    // Blocks until the service answers; an empty string stands for no phone number.
    lookupPhone = [](const std::string& corpId) -> std::string {
        // The look-up runs on this thread; the plug-in's anti-freeze keeps the
        // window painting meanwhile.
        CTaxServiceClient client(theApp().m_strServiceUrl);
        SCorpInfo corp;
        if (!client.GetCorpDetails(corp, corpId, "")) {
            platform::log::Warning(
                kLogWhere, "no details of enterprise " + corpId + ": " + client.GetLastError());
            return {};
        }
        return corp[SCorpInfo::kPhone];
    };
}

bool CNoticeReadingList::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    PositionDialog(500, 600, this);
    return true;
}

void CNoticeReadingList::done(int result) {
    // Marks the dialog ended, so a phone look-up loop that regains control stops.
    m_bEnded = true;
    CYVHtmlDialog::done(result);
}

bool CNoticeReadingList::event(QEvent* e) {
    if (SkinDefWindowProc(this, e) != 0) return true;
    return CYVHtmlDialog::event(e);
}

void CNoticeReadingList::OnPageLoaded() {
    setWindowTitle(QString::fromUtf8("阅读名单"));
    ExecScript("setSkinImage('imgPageTitle', 'title_notice.jpg');");
    SNoticeInfo notice;
    // An unreadable notice leaves dataid empty, which makes ShowMode do nothing.
    if (!ReadItem(m_strNoticeId, notice)) {
        m_notice.dataid.clear();
        return;
    }
    m_notice = std::move(notice);
    if (m_notice.dataid.empty()) return;
    std::string error;
    // ReadItem succeeded, so Manager() is not null here. A failure to load rows is only logged,
    // and the rows loaded are shown.
    if (!LoadReadingRows(*Manager(), m_notice, m_rows, &error))
        platform::log::Warning(kLogWhere,
                               "the receipts of " + m_strNoticeId + " cannot be read: " + error);
    ShowMode();
}

void CNoticeReadingList::ShowMode() {
    if (m_notice.dataid.empty()) return;
    // Mode 1 lists unread readers. The first time it is shown, phone numbers are looked up for
    // unread enterprise rows only, once per dialog.
    if (m_nMode == 1 && !m_bPhonesFetched) {
        m_bPhonesFetched = true;
        // Events run during each look-up: the list may be ended (offline) or
        // deleted meanwhile, and then looks up no more.
        QPointer<CNoticeReadingList> self(this);
        for (SReadingRow& row : m_rows) {
            if (!row.IsEnterprise() || row.reader.isread || !lookupPhone) continue;
            std::string phone = lookupPhone(row.reader.corpid);
            // The dialog may be deleted or ended during a look-up; then it returns before touching
            // rows or the page.
            if (!self || m_bEnded) return;
            row.phone = std::move(phone);
        }
    }
    SetContentHtml(ReadingListHtml(m_nMode, m_rows));
    setWindowTitle(QString::fromUtf8(ReadingListCaption(m_nMode)));
    ExecScript("setCurrentButton(" + std::to_string(m_nMode) + ");");
}

void CNoticeReadingList::OnLinkCommand(const std::string& command, const std::string& argument) {
    if (command != "page") return;
    m_nPage = StrToInt(argument);
    ShowMode();
}

void CNoticeReadingList::OnElementClick(const std::string& id) {
    // Buttons map to modes: btnRead 0, btnNoRead 1, btnAll 2; a new mode starts at page 0.
    int mode = -1;
    if (id == "btnAll")
        mode = 2;
    else if (id == "btnRead")
        mode = 0;
    else if (id == "btnNoRead")
        mode = 1;
    else if (id == "btnClose") {
        reject();
        return;
    }
    if (mode < 0) return;
    m_nPage = 0;
    m_nMode = mode;
    ShowMode();
}

// The notice id and mode are set before the dialog runs, so OnPageLoaded reads that notice and
// ShowMode opens in that mode.
int RunNoticeReadingList(QWidget* parent, const std::string& noticeId, int mode) {
    CNoticeReadingList dialog(parent);
    dialog.SetNoticeId(noticeId);
    dialog.SetMode(mode);
    return RunModalFor(parent, dialog);
}

}  // namespace vostry

// The windows that show one notice or law item and what hangs off a notice:
//
// - CLawsView and CNoticeView: modeless HTML views ("LawsView.html",
//   "NoticeView.html"). Opening an unread item marks it read; on the
//   enterprise side an unread notice first sends a read receipt to its
//   publisher on a worker thread. A notice that asks for replies shows them
//   with a pager and offers the reply dialog.
// - CNoticeReceiptDlg: the reply dialog (text and files), which sends on a
//   worker thread under a progress box.
// - CNoticeReadingList: who among a notice's receivers has read it.
//
// The item's body is received content: it is sanitised before it reaches the
// page, in the filter program under its budget (HtmlBudget.h) on a worker
// thread, and the page is filled when the filter answers; every other text
// of a message is escaped. The page's "file" links
// carry an attachment's position in the stored record, so only files of the
// record open, as private copies (OpenFileCopy).
//
// A worker owns copies of everything it sends; a window that goes away while
// a worker runs waits for it, and a result for a window that is gone is
// dropped. Host user-interface thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin/core/DataResults.h"
#include "plugin/core/NoticeRecords.h"
#include "plugin/dialogs/YVHtmlDialog.h"
#include "plugin/notices/view/HtmlBudget.h"
#include "plugin/notices/view/NoticeViewHtml.h"
#include "plugin/threads/TaxThreads.h"

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vostry {

struct AppParts;
class CProgressDlg;
class CTaxDataManager;
class ReceivedContentLoader;

// What the views send, behind functions that tests replace. The defaults
// send through the application object's data manager. Each runs on a worker
// thread with records the worker owns.
struct NoticeSendFunctions {
    std::function<int(const SNoticeReaderInfo&, SErrorInfo&, const SNoticeInfo&)> readReceipt;
    std::function<int(const SNoticeReplyInfo&, SErrorInfo&, const SNoticeInfo&)> reply;
};
// Replaces the functions that are set (unset ones go back to the defaults).
void SetNoticeSendFunctions(NoticeSendFunctions functions);

// The budget the views sanitise bodies in; an empty program is the filter in
// the plug-in's folder. Unset: that filter, 2 s and 256 MB. Tests lower it.
void SetReceivedHtmlBudget(std::optional<ReceivedHtmlBudget> budget);

// The read receipt that the current user sends for a notice.
SNoticeReaderInfo MakeReadReceipt(Time now);
// The reply of the current user: text with CR LF line breaks, and the files
// in the order given; a file that cannot become an attachment makes it fail
// and is named in `badFile`.
bool MakeNoticeReply(const std::string& text, const std::vector<std::string>& files, Time now,
                     SNoticeReplyInfo& reply, std::string& badFile);

// Runs a shared view link ("file" with the attachment's position, "toolbtn"
// with zoom1, zoom2, print, export) for a view whose item and shown replies
// are given. False for a link it does not know.
bool RunViewLink(CYVHtmlDialog& view, const std::string& command, const std::string& argument,
                 const SNoticeInfo& item, const std::vector<SNoticeReplyInfo>& replies);

class CLawsView : public CYVHtmlDialog {
public:
    static constexpr const char* kCaption = "税法宣传";

    explicit CLawsView(QWidget* parent = nullptr);
    // Stops a body still being sanitised.
    ~CLawsView() override;

    void SetItemId(const std::string& id) { m_strItemId = id; }
    const std::string& ItemId() const { return m_strItemId; }
    const SNoticeInfo& Item() const { return m_item; }

    // Reads the item and fills the page once its body is sanitised; marks an
    // unread item read then.
    void Refresh() override;
    void OnLinkCommand(const std::string& command, const std::string& argument) override;

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    bool event(QEvent* e) override;

private:
    void ShowItem(SNoticeInfo item, const std::string& contentHtml);

    std::string m_strItemId;
    SNoticeInfo m_item;
    std::unique_ptr<ReceivedContentLoader> m_content;
};

class CNoticeView : public CYVHtmlDialog {
public:
    static constexpr const char* kCaption = "通知公告";
    static constexpr const char* kBusyText = "正在发送阅读回执，请稍候...";
    static constexpr const char* kReceiptFailedText = "发送已阅读回执失败";
    static constexpr int kReplyPageSize = 15;

    explicit CNoticeView(QWidget* parent = nullptr);
    // Waits for a receipt still being sent; stops a body still being
    // sanitised.
    ~CNoticeView() override;

    // While a receipt is under way the page and its buttons keep their
    // notice: the new id is remembered and shown once the receipt is done.
    void SetItemId(const std::string& id);
    const std::string& ItemId() const { return m_strItemId; }
    const SNoticeInfo& Notice() const { return m_notice; }
    int ReplyPage() const { return m_nReplyPage; }
    bool IsReceiptBusy() const { return m_bReceiptBusy; }
    const std::vector<SNoticeReplyInfo>& ShownReplies() const { return m_replies; }

    // Reads the notice and fills the page once its body is sanitised; an
    // unread one gets its receipt then.
    void Refresh() override;
    void OnLinkCommand(const std::string& command, const std::string& argument) override;
    void OnElementClick(const std::string& id) override;
    // The receipt worker's result on the user-interface thread.
    void OnReceiptDone(int result);
    // Builds the reply list of the current reply page.
    void BuildReplyList();

    // How "btnReply" and "btnRead" run their modal dialogs (tests replace
    // them); each returns the dialog's result.
    std::function<int(CNoticeView& view, const SNoticeInfo& notice)> runReplyDialog;
    std::function<int(CNoticeView& view, const std::string& noticeId, int mode)> runReadingList;

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    // While a receipt is being sent, closing only hides the window.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* e) override;

private:
    void ShowNotice(SNoticeInfo notice, const std::string& contentHtml);
    void SendReadReceipt();
    void MarkRead();
    void JoinWorker();

    std::string m_strItemId;
    std::optional<std::string> m_pendingItemId;
    SNoticeInfo m_notice;
    int m_nReplyPage = 0;
    bool m_bReceiptBusy = false;
    bool m_bCloseWhenIdle = false;
    std::vector<SNoticeReplyInfo> m_replies;
    // The read receipt's send; closing the view never waits for it.
    CWindowWorker m_worker;
    std::unique_ptr<ReceivedContentLoader> m_content;
};

// The reply dialog "发送回执": text, sorted file list (the full path kept as
// item data), "+" and "-", dropped files; "确定" sends on a worker thread.
class CNoticeReceiptDlg : public QDialog {
public:
    static constexpr const char* kCaption = "发送回执";
    static constexpr const char* kSendingText = "正在发送回复...";
    static constexpr const char* kFailedText = "回复失败";

    CNoticeReceiptDlg(const SNoticeInfo& notice, QWidget* parent);
    // Never waits for a reply still being sent (its result is dropped).
    ~CNoticeReceiptDlg() override;

    // The file that "+" adds (tests replace it); empty when cancelled.
    std::function<std::string(QWidget* parent)> chooseFile;

    QPlainTextEdit* TextEdit() const { return m_text; }
    QListWidget* FileList() const { return m_files; }
    // The full paths in list order.
    std::vector<std::string> Files() const;
    // Adds a file (the name shown, the path as item data); a path already
    // listed is not added twice.
    void AddFile(const std::string& path);
    void RemoveSelectedFile();
    bool IsSending() const { return m_worker.Started() && !m_bDone; }

    // Button 1.
    void OnSend();
    // The worker's result on the user-interface thread.
    void OnSendDone(int result);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void reject() override;

private:
    void JoinWorker();

    SNoticeInfo m_notice;
    QPlainTextEdit* m_text = nullptr;
    QListWidget* m_files = nullptr;
    QPushButton* m_send = nullptr;
    QPointer<CProgressDlg> m_progress;
    CWindowWorker m_worker;
    bool m_bDone = false;
};

// Looks up an enterprise's phone number (request K7); empty when it fails.
using PhoneLookup = std::function<std::string(const std::string& corpId)>;

class CNoticeReadingList : public CYVHtmlDialog {
public:
    CNoticeReadingList(QWidget* parent = nullptr);

    void SetNoticeId(const std::string& id) { m_strNoticeId = id; }
    void SetMode(int mode) { m_nMode = mode; }
    int Mode() const { return m_nMode; }
    const std::vector<SReadingRow>& Rows() const { return m_rows; }

    // The K7 look-up (tests replace it); the default asks the tax service.
    PhoneLookup lookupPhone;

    // Shows the current mode's view.
    void ShowMode();
    void OnLinkCommand(const std::string& command, const std::string& argument) override;
    void OnElementClick(const std::string& id) override;

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    bool event(QEvent* e) override;
    void done(int result) override;

private:
    std::string m_strNoticeId;
    int m_nMode = 0;
    int m_nPage = 0;
    bool m_bPhonesFetched = false;
    // The dialog's run was ended: no further look-ups.
    bool m_bEnded = false;
    SNoticeInfo m_notice;
    std::vector<SReadingRow> m_rows;
};

// Runs the reading list modally.
int RunNoticeReadingList(QWidget* parent, const std::string& noticeId, int mode);

// Registers the views with the module windows and the list windows' openers.
void InstallNoticeViewParts(AppParts& parts);

}  // namespace vostry

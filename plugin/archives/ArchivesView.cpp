/*
 * Shows one submission: its caption and picture, its forms, its attachment slots and its replies.
 * In bureau mode it also shows the enterprise's details and the workflow's proposed reply texts,
 * and a reply button sends the reply on a worker thread. The enterprise look-up lets events run,
 * so Load keeps a loading flag: a refresh that comes meanwhile is remembered and makes the load
 * run once more. When the first load fails, a single-shot timer shows a warning and closes the
 * view. Forms and attachments open only when the message database lists them for the submission.
 */
#include "plugin/archives/ArchivesView.h"

#include <QMetaObject>
#include <QPointer>
#include <functional>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/HostLink.h"
#include "plugin/app/VostryApp.h"
#include "plugin/archives/ArchivesHtml.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/DataResults.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/dialogs/ProgressDlg.h"
#include "plugin/panel/MainDlg.h"
#include "plugin/panel/ModuleCells.h"
#include "plugin/panel/ModuleWindows.h"

namespace vostry {

namespace {

constexpr char kLogWhere[] = "Vostry/ArchivesView";

using platform::text::EscapeHtml;

// Even indices get the dark class, so rows 0, 2, 4 are dark and the first row always is.
const char* RowStart(std::size_t i) { return i % 2 == 0 ? "<tr class='darkrow'>" : "<tr>"; }

// The caller closes the table with "</table>".
std::string SectionStart(const char* title) {
    return std::string("<div style='height:25px;'><span class='titletext'>") + title +
           "</span></div>\r\n<table width='100%' cellpadding='8' cellspacing='0'>\n";
}

// The decimal index of a link, or -1 for anything else.
int ParseIndex(const std::string& text) {
    // At most 9 digits keeps n below 2^31 (999,999,999 fits an int). "12" gives 1*10+2 = 12, while
    // "1a", "-1" and "" give -1.
    if (text.empty() || text.size() > 9) return -1;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

// --- Page sections -----------------------------------------------------------

std::string BuildArchiveFormsHtml(const std::vector<SArchivesForm>& forms) {
    // No forms gives an empty string, so the section has no heading either.
    if (forms.empty()) return {};
    std::string html = SectionStart("相关表单");
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const std::string n = std::to_string(i);
        html += RowStart(i);
        // Both links carry the same index i, which OnLinkCommand receives as command "openform"
        // and argument "0", "1" and so on.
        html += "<td><a class='normallink' href='#openform|" + n + "'>《" +
                EscapeHtml(forms[i].name) + "》</a></td>";
        html += "<td width='150'><a href='#openform|" + n + "'>查看</a></td>";
        html += "</tr>\n";
    }
    return html + "</table>";
}

std::string BuildArchiveAttachmentsHtml(const std::vector<std::string>& slotTexts) {
    if (slotTexts.empty()) return {};
    std::string html = SectionStart("其它相关资料或附件");
    for (std::size_t i = 0; i < slotTexts.size(); ++i) {
        html += RowStart(i);
        // Each slot text yields its caption and its path; a slot without a path gets the red "未提交"
        // and no link, so it cannot be opened.
        html += "<td>" + EscapeHtml(SlotCaption(slotTexts[i])) + "</td>";
        if (!SlotPath(slotTexts[i]).empty())
            html += "<td width='150'><a href='#openfile|" + std::to_string(i) + "'>查看</a></td>";
        else
            html += "<td width='150'><span style='color:red;'>未提交</span></td>";
        html += "</tr>\n";
    }
    return html + "</table>";
}

std::string BuildArchiveAuditsHtml(const std::vector<SArchivesWF>& audits) {
    if (audits.empty()) return {};
    std::string html = SectionStart("回复意见");
    // The replies are listed in the order the query gives them, each with its relative date.
    for (const SArchivesWF& audit : audits) {
        html += "<tr><td width='60%' style='color:#C90101;'>" + EscapeHtml(audit.body) +
                " </td><td width='25%'>" + EscapeHtml(audit.auditorname) + "</td><td width='15%'>" +
                EscapeHtml(FormatRelativeDate(audit.date)) + "</td></tr>\n";
    }
    return html + "</table>";
}

std::string BuildArchiveCorpHtml(const SCorpInfo* corp) {
    std::string html =
        "<div style='height:25px;'><span class='titletext'>企业信息</span></div>\r\n";
    // A null corp gives the heading and an error line, with no table.
    if (!corp) return html + "<div>&nbsp;&nbsp;&nbsp;&nbsp;取得发送企业的基本信息发生错误.</div>";
    const SCorpInfo& c = *corp;
    html += "<table width='100%' cellpadding='8' cellspacing='0'>\n<tr>\n";
    html += "<td width='50%'>企业名称：" + EscapeHtml(c[SCorpInfo::kFullName]) + "</td>";
    html += "<td width='50%'>税务登记证号：" + EscapeHtml(c[SCorpInfo::kTaxNumber]) + "</td>";
    html += "</tr>\n<tr>\n";
    html += "<td>联系电话：" + EscapeHtml(c[SCorpInfo::kPhone]) + "</td>";
    html += "<td>传真号码：" + EscapeHtml(c[SCorpInfo::kFax]) + "</td>";
    return html + "</tr>\n</table>";
}

std::string ArchiveCaptionImageScript(const std::string& icon) {
    // Without an icon the skin's default caption picture is shown; otherwise the image's src is
    // set to the template's image URL.
    if (icon.empty()) return "setSkinImage('imgCaption', 'title_archives2.jpg');";
    return ElementPropertyScript("imgCaption", "src", TemplateImageUrl(icon));
}

SArchivesWF MakeArchiveReply(const std::string& archiveId, const std::string& text,
                             const std::string& auditor, const std::string& orgName,
                             const std::string& userName) {
    // The reply carries the submission id and the name "org (user)", so orgName "A" with userName
    // "B" gives "A (B)"; wfstate 1 and wfid 0 are fixed.
    SArchivesWF reply;
    reply.id = archiveId;
    reply.date = Now();
    reply.auditor = auditor;
    reply.auditorname = orgName + " (" + userName + ")";
    reply.wfstate = 1;
    reply.wfid = 0;
    reply.body = text;
    return reply;
}

bool IsListedAttachment(const std::vector<std::string>& listed, const std::string& path) {
    // An empty path never matches, even when the list holds an empty entry; all other paths must
    // be equal as strings.
    if (path.empty()) return false;
    for (const std::string& entry : listed)
        if (entry == path) return true;
    return false;
}

// --- The view ----------------------------------------------------------------

CArchivesView::CArchivesView(QWidget* parent) : CYVHtmlDialog(IDD_HTML_DIALOG, "", parent) {
    // Only these two ids reach OnElementClick.
    ListenToClicks({"btnReply", "btnClose"});
    // -1 marks that no workflow step has been read yet.
    m_step.step = -1;
    m_missingTimer.setSingleShot(true);
    m_missingTimer.setInterval(kMissingDelayMs);
    QObject::connect(&m_missingTimer, &QTimer::timeout, this, [this] { OnMissingTimer(); });
}

CArchivesView::~CArchivesView() {
    // The progress box is deleted with the view only while it still exists.
    if (m_progress) delete m_progress.data();
}

bool CArchivesView::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    LoadPage("ArchivesView.html");
    setWindowTitle(QString::fromUtf8(kCaption));
    PositionDialog(0, 650, this);
    return true;
}

void CArchivesView::OnPageLoaded() {
    ExecScript("setView(" + std::to_string(theApp().m_bBureauMode ? 1 : 0) + ");");
    // A failed load does not close the view here: the warning box and the close wait until the
    // timer fires.
    if (!Load()) m_missingTimer.start();
}

void CArchivesView::OnMissingTimer() {
    m_missingTimer.stop();
    platform::ui::MessageBoxRequest box;
    box.owner = this;
    box.text = kMissingText;
    box.caption = "提示";
    box.icon = platform::ui::Icon::Warning;
    platform::ui::Boxes().Show(box);
    reject();
}

// A failed refresh does not start the timer, so the view stays open.
void CArchivesView::Refresh() { Load(); }

bool CArchivesView::Load() {
    if (m_bLoading) {
        // The enterprise look-up lets events run: a refresh that comes
        // meanwhile is done once the running load has ended.
        m_bReloadPending = true;
        // A nested call loads nothing and reports success; the running load does the extra pass.
        return true;
    }
    m_bLoading = true;
    QPointer<CArchivesView> self(this);
    bool loaded = false;
    do {
        // The flag is cleared before each pass, so a refresh during this pass causes exactly one
        // more, however many arrive.
        m_bReloadPending = false;
        loaded = LoadOnce();
        // If the view was deleted during the pass, nothing of it is touched afterwards.
        if (!self) return false;
    } while (m_bReloadPending);
    // The result is that of the last pass.
    m_bLoading = false;
    return loaded;
}

bool CArchivesView::LoadOnce() {
    CTaxDataManager* manager = theApp().m_pDataManager.get();
    if (!manager) {
        platform::log::Warning(kLogWhere,
                               "no message database to read submission " + m_strArchiveId);
        return false;
    }
    SErrorInfo error;
    SArchivesInfo archive;
    if (!GetArchive(*manager, m_strArchiveId, archive, error)) {
        platform::log::Warning(
            kLogWhere, "submission " + m_strArchiveId + " cannot be read: " + error.Message);
        return false;
    }
    // Compared before the move, with the id of the submission shown so far.
    const bool another = archive.id != m_archive.id;
    m_archive = std::move(archive);

    // Nothing of a submission shown before stays: the workflow step is read
    // again, and the proposed reply of another submission goes before this
    // one's template is read.
    m_step = SArchivesWFStep{};
    m_step.step = -1;
    // For the same submission the reply box keeps what it had until the workflow is read again
    // below.
    if (another) {
        m_strReplyText.clear();
        PutElementHtml("lblPassTplText", "");
        PutElementHtml("lblRejectTplText", "");
        SetInputValue("txtReplyText", "");
    }

    SArchivesTemplateDetail tpl;
    if (!LoadArchiveTemplate(m_archive.templateid, tpl, error)) {
        platform::log::Warning(
            kLogWhere, "template " + m_archive.templateid + " cannot be read: " + error.Message);
        // A cleared id skips the bureau part below.
        tpl.id.clear();
    }
    m_template = std::move(tpl);

    PutElementHtml("divCaption", EscapeHtml(m_archive.templatename));
    ExecScript(ArchiveCaptionImageScript(m_template.icon));

    // Only in bureau mode, and only with a template that was read.
    if (theApp().m_bBureauMode && !m_template.id.empty()) {
        SArchivesWFStep step;
        // When the workflow cannot be read, the step stays at -1 and the texts stay as they were.
        if (LoadArchiveWorkflow(m_archive.templateid, step)) {
            m_step = step;
            PutElementHtml("lblPassTplText", EscapeHtml(m_step.passtpl));
            PutElementHtml("lblRejectTplText", EscapeHtml(m_step.rejecttpl));
            // The proposed reply starts as the pass text.
            m_strReplyText = m_step.passtpl;
            SetInputValue("txtReplyText", m_strReplyText);
        }

        // The enterprise by its id and its name, as the submission names it.
        SCorpInfo corp;
        CTaxServiceClient client(theApp().m_strServiceUrl);
        QPointer<CArchivesView> self(this);
        const bool found = client.GetCorpDetails(corp, m_archive.corpid, m_archive.corpname);
        // Closed meanwhile, or another submission is to be shown: this load ends.
        if (!self || m_bReloadPending) return false;
        if (found) {
            PutElementHtml("divCorpInfo", BuildArchiveCorpHtml(&corp));
        } else {
            platform::log::Warning(kLogWhere, "enterprise details of submission " + m_archive.id +
                                                  " failed: " + client.GetLastError());
            PutElementHtml("divCorpInfo", BuildArchiveCorpHtml(nullptr));
        }
    }

    // Forms and attachments come from the submission record, not from the template.
    PutElementHtml("divForm", BuildArchiveFormsHtml(m_archive.forms));
    PutElementHtml("divAttchments", BuildArchiveAttachmentsHtml(m_archive.attachments));

    std::vector<SArchivesWF> audits;
    int total = 0;
    SErrorInfo auditError;
    // Replies that cannot be read leave the replies section empty.
    if (!QueryArchiveAudits(*manager, m_archive.id, auditError, audits, total)) {
        platform::log::Warning(kLogWhere, "replies of submission " + m_archive.id +
                                              " cannot be read: " + auditError.Message);
        audits.clear();
    }
    PutElementHtml("divAuditHistory", BuildArchiveAuditsHtml(audits));
    return true;
}

void CArchivesView::OnLinkCommand(const std::string& command, const std::string& argument) {
    // A non-numeric argument is ignored, and each index is checked against its list.
    const int n = ParseIndex(argument);
    if (n < 0) return;
    const auto index = static_cast<std::size_t>(n);
    if (command == "openform") {
        if (index >= m_archive.forms.size()) return;
        // A form without a path is ignored.
        if (!m_archive.forms[index].path.empty()) OpenListedFile(m_archive.forms[index].path);
    } else if (command == "openfile") {
        if (index >= m_archive.attachments.size()) return;
        const std::string path = SlotPath(m_archive.attachments[index]);
        if (!path.empty()) OpenListedFile(path);
    }
}

void CArchivesView::OpenListedFile(const std::string& path) {
    CTaxDataManager* manager = theApp().m_pDataManager.get();
    if (!manager) return;
    std::vector<std::string> listed;
    SErrorInfo error;
    // The list is read again each time a file is opened; a read failure or a path that is not in
    // the list only logs.
    if (!GetArchiveAttachmentList(*manager, m_archive.id, listed, error)) {
        platform::log::Warning(kLogWhere, "attachment list of submission " + m_archive.id +
                                              " cannot be read: " + error.Message);
        return;
    }
    if (!IsListedAttachment(listed, path)) {
        platform::log::Warning(
            kLogWhere, "not opened, the submission " + m_archive.id + " does not list it: " + path);
        return;
    }
    OpenFileCopy(path);
}

void CArchivesView::OnElementClick(const std::string& id) {
    if (id == "btnReply")
        OnReply();
    else if (id == "btnClose")
        reject();
}

void CArchivesView::OnReply() {
    // The login call below lets events run; a second click during it is ignored.
    if (m_bReplyStarting) return;
    // A finished worker is waited for before a new one starts; one that is still sending makes the
    // click do nothing.
    if (m_worker.Started()) {
        if (!m_bSendDone) return;  // one reply at a time
        m_worker.Wait();
    }
    if (m_bLoading) {
        // The reply box and the submission are not settled yet.
        platform::log::Info(kLogWhere, "a reply while submission " + m_strArchiveId +
                                           " is still being read was ignored");
        return;
    }
    QPointer<CArchivesView> self(this);
    m_bReplyStarting = true;
    // 0 or VOSTRY_SERVICE_NOTFOUND ends the reply without sending anything.
    const intptr_t loggedIn = host::Call("Proto/TryLogin", 0, 0);
    if (!self) return;
    m_bReplyStarting = false;
    if (loggedIn == 0 || loggedIn == VOSTRY_SERVICE_NOTFOUND) return;
    CTaxDataManager* manager = theApp().m_pDataManager.get();
    if (!manager) {
        platform::log::Warning(kLogWhere, "no message database to send a reply");
        return;
    }
    // The text is read from the box when the reply is sent, so the user's edits are the ones sent.
    m_strReplyText = GetInputValue("txtReplyText");
    const CVostryApp& app = theApp();
    // The reply is addressed by the id set on the view and sent to the submission's sender.
    SArchivesWF reply = MakeArchiveReply(m_strArchiveId, m_strReplyText, app.m_strMailAddress,
                                         app.m_strOrgName, app.m_strUserName);

    // The progress box and the disabled window last until OnSendTaskDone.
    m_progress = new CProgressDlg(this);
    m_progress->CreateModeless(kSendingText);
    setEnabled(false);
    m_bSendDone = false;
    // The result reaches the view only while it exists.
    m_worker.Start(this,
                   [this, manager, reply = std::move(reply),
                    receiver = m_archive.sender]() -> std::function<void()> {
                       // Runs on the worker: the reply and the receiver are captured when the send
                       // starts, so a later load does not change what is sent.
                       SErrorInfo error;
                       const int result = SendArchiveAudit(*manager, error, receiver, reply);
                       if (!result)
                           platform::log::Warning(
                               kLogWhere, "reply to " + reply.id + " not sent: " + error.Message);
                       // Only the result goes back to the view.
                       return [this, result] { OnSendTaskDone(result); };
                   });
}

void CArchivesView::OnSendTaskDone(int result) {
    // The next OnReply can now wait for this worker.
    m_bSendDone = true;
    if (m_progress) m_progress->close();
    setEnabled(true);
    // On success the main panel, if there is one, is told the list changed, and the view closes;
    // on failure a box is shown, and the view stays open with the text kept.
    if (result) {
        if (MainPanel()) SendToMainPanel(WM_SOFTLIST_CHANGED, 0, 1);
        reject();
        return;
    }
    platform::ui::MessageBoxRequest box;
    box.owner = this;
    box.text = kReplyFailedText;
    box.caption = "错误";
    box.icon = platform::ui::Icon::Warning;
    platform::ui::Boxes().Show(box);
}

int ShowArchivesViewModal(const std::string& id, QWidget* parent) {
    // The view lives on the stack, so it is deleted when the modal run returns.
    CArchivesView view(parent);
    view.SetArchiveId(id);
    view.Create();
    return RunModalFor(parent, view);
}

void InstallArchivesViewParts(AppParts&) {
    ModuleWindowFactory factory;
    // Windows made here delete themselves when they are closed.
    factory.create = [](QWidget* parent, const ModuleWindowRequest& request) -> QWidget* {
        auto* view = new CArchivesView(parent);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->SetArchiveId(request.recordId);
        view->Create();
        return view;
    };
    factory.setRecordId = [](QWidget* window, const std::string& id) {
        // Only a CArchivesView takes the id; any other window is left as it is.
        if (auto* view = dynamic_cast<CArchivesView*>(window)) view->SetArchiveId(id);
    };
    SetModuleWindowFactory(window_name::kArchivesView, std::move(factory));
}

}  // namespace vostry

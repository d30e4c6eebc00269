/*
 * Drives the new-archive dialog, in which the enterprise side fills in a template's forms and
 * attaches files, then sends the filing to its tax officer or stores it as a draft. CArchiveFiling
 * holds the filing's state without any window: the template, the path of each form's working copy,
 * and the attachment slots. Each slot is its caption alone, or 'caption|path' once a file is
 * chosen. CArchivesNewDlg loads the filing when its page has loaded, shows the sections built by
 * the Build functions, and turns the page's link commands into filing calls. Submit builds the
 * record and sends it on a worker thread. OnSendTaskDone then accepts the dialog or reports the
 * failure, and a cancel that arrives during the send waits for it.
 */
#include "plugin/archives/ArchivesNew.h"

#include <QMetaObject>
#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/ini/ini.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/dialogs/FileChooser.h"
#include "plugin/dialogs/ProgressDlg.h"
#include "plugin/dialogs/ReceiversApp.h"

namespace vostry {
namespace fs = std::filesystem;

namespace {

constexpr const char* kWhere = "CArchivesNewDlg";
constexpr const char* kIniSection = "Files";
// Remembered paths shorter than this are passed over.
constexpr size_t kMinRememberedPath = 6;
// The longest remembered path that is read back.
constexpr size_t kMaxRememberedPath = 259;

std::string Html(std::string_view text) { return platform::text::EscapeXmlAttribute(text); }

// Shows a modal warning with a single OK button; owner may be null.
void Warn(QWidget* owner, const std::string& text, const char* caption) {
    platform::ui::Boxes().Show(
        {owner, text, caption, platform::ui::Buttons::Ok, platform::ui::Icon::Warning});
}

// The link's argument as an index: decimal digits only, else -1.
int ParseIndex(const std::string& argument) {
    // More than six digits is refused, so value stays below 1,000,000 and cannot overflow. '07'
    // gives 7, while an empty text or '-1' gives -1.
    if (argument.empty() || argument.size() > 6) return -1;
    int value = 0;
    for (char c : argument) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Opens the file with the desktop's handler; false, with the reason for the
// person in `why`, when nothing opened it.
bool OpenWithDesktop(const std::string& path, std::string* why = nullptr) {
    const std::shared_ptr<IFileOpener> opener = GetFileOpener();
    // Without an installed opener no file can be opened, and the person is told that there is no
    // program for it.
    if (!opener) {
        platform::log::Warning(kWhere, "no file opener is installed: " + path);
        if (why) *why = "没有打开文件的程序";
        return false;
    }
    if (!opener->Open(path)) {
        const std::string failure = opener->Failure();
        platform::log::Warning(kWhere, "the file could not be opened: " + path +
                                           (failure.empty() ? "" : " (" + failure + ")"));
        // The person sees the opener's own failure text when there is one, and a generic failure
        // text otherwise.
        if (why) *why = failure.empty() ? "打开失败" : failure;
        return false;
    }
    return true;
}

// The help link or text of a template or form; `linkText` names the link.
std::string HelpPiece(const std::string& help, const char* linkText) {
    if (help.starts_with("file://"))
        return "<a href='" + Html(help) + "' target='_blank'>" + linkText + "</a>";
    return "<div>" + Html(help) + "</div>";
}

}  // namespace

// --- CArchiveFiling -------------------------------------------------------------

std::string CArchiveFiling::CopyFolder() const { return userDataDir + "/Files/Archives"; }

// The remembered attachment paths live in this file, one key per slot caption, in section Files.
std::string CArchiveFiling::IniPath() const { return userDataDir + "/ArchivesFiles.ini"; }

// The copy's name is the record id without dashes, then '_', the form index and the extension of
// the template's form file. For example, record 'ab-cd' and form 1 with file '.../apply.doc' give
// 'abcd_1.doc' in CopyFolder. An index past the forms, or a name whose only dot is its first
// character, gets no extension.
std::string CArchiveFiling::CopyPath(size_t n) const {
    std::string name;
    for (char c : recordId)
        if (c != '-') name += c;
    name += "_" + std::to_string(n);
    if (n < tpl.forms.size()) {
        const std::string file = AttachmentFileName(tpl.forms[n].file);
        const size_t dot = file.rfind('.');
        if (dot != std::string::npos && dot > 0) name += file.substr(dot);
    }
    return CopyFolder() + "/" + name;
}

// For a draft the stored archive is read first, because it supplies the template id; a failed read
// returns before the template is touched.
bool CArchiveFiling::Load(CTaxDataManager& manager, SErrorInfo& error) {
    if (editDraft) {
        if (!GetArchive(manager, recordId, draft, error)) return false;
        templateId = draft.templateid;
    }
    // tpl is emptied before loading, so nothing from an earlier Load remains.
    tpl = {};
    if (!LoadArchiveTemplate(templateId, tpl, error)) return false;
    // A draft takes back its saved form paths and files; a new filing takes the files last sent
    // under the same slot captions.
    if (editDraft)
        MergeDraft();
    else
        LoadLastAttachments();
    return true;
}

void CArchiveFiling::MergeDraft() {
    // Forms are matched by name; when the draft holds a name twice, the last match wins.
    for (SArchivesForm& form : tpl.forms)
        for (const SArchivesForm& saved : draft.forms)
            if (saved.name == form.name) form.path = saved.path;
    for (std::string& slot : tpl.attachments) {
        for (const std::string& saved : draft.attachments) {
            const size_t bar = saved.find('|');
            // A saved slot matches only when its caption equals the whole slot text: slot
            // 'License' takes 'License|/a.pdf' but not 'Licenses|/b.pdf'.
            if (bar == std::string::npos || bar == 0 || saved.compare(0, bar, slot) != 0 ||
                bar != slot.size())
                continue;
            // The bar and path are appended, so 'License' becomes 'License|/a.pdf'; the first
            // match ends the search for that slot.
            slot += saved.substr(bar);
            break;
        }
    }
}

void CArchiveFiling::LoadLastAttachments() {
    const platform::ini::IniDocument ini = platform::ini::Load(IniPath());
    for (std::string& slot : tpl.attachments) {
        // The slot's caption is the key; a missing key reads as empty.
        std::string value = ini.Get(kIniSection, slot).value_or("");
        // Values are cut to 259 characters. A value shorter than 6, an empty one included, leaves
        // the slot without a file.
        if (value.size() > kMaxRememberedPath) value.resize(kMaxRememberedPath);
        if (value.size() >= kMinRememberedPath) slot += "|" + value;
    }
}

bool CArchiveFiling::SaveLastAttachments() const {
    bool ok = true;
    for (const std::string& slot : tpl.attachments) {
        const size_t bar = slot.find('|');
        // Slots without a file are skipped, so any path remembered for them earlier stays in the
        // file.
        if (bar == std::string::npos || bar == 0) continue;
        std::string why;
        // A failed write is logged and the remaining slots are still written; the result is false
        // if any write failed.
        if (!platform::ini::WriteString(IniPath(), kIniSection, slot.substr(0, bar),
                                        slot.substr(bar + 1), &why)) {
            platform::log::Warning(kWhere, "the attached files could not be remembered: " + why);
            ok = false;
        }
    }
    return ok;
}

bool CArchiveFiling::OpenForm(int n) {
    if (n < 0 || static_cast<size_t>(n) >= tpl.forms.size()) return false;
    SArchivesForm& form = tpl.forms[n];
    // A copy made by this call goes again when nothing could open it, so the
    // form is not counted as filled.
    const bool firstOpen = form.path.empty();
    bool copiedNow = false;
    // Only a form without a path gets a copy. Later opens reopen the same copy, so the person's
    // edits are kept.
    if (firstOpen) {
        std::error_code ec;
        fs::create_directories(CopyFolder(), ec);
        if (ec) {
            platform::log::Warning(
                kWhere, "the folder of the form copies could not be made: " + ec.message());
            return false;
        }
        const std::string copy = CopyPath(n);
        // A copy already at this path is reused, not overwritten. copiedNow stays false for it, so
        // a failed open does not remove it.
        if (!fs::exists(copy, ec)) {
            copiedNow = fs::copy_file(form.file, copy, fs::copy_options::skip_existing, ec);
            if (ec) {
                platform::log::Warning(
                    kWhere, "the form " + form.file + " could not be copied: " + ec.message());
                Warn(nullptr, "表单《" + form.name + "》无法复制，请检查模板文件。", "错误");
                return false;
            }
        }
        form.path = copy;
    }
    std::string why;
    if (OpenWithDesktop(form.path, &why)) return true;
    if (firstOpen) {
        if (copiedNow) {
            std::error_code ec;
            fs::remove(form.path, ec);
        }
        form.path.clear();
    }
    Warn(nullptr, "表单《" + form.name + "》无法打开：" + why, "错误");
    return false;
}

bool CArchiveFiling::SetSlotFile(int n, const std::string& path) {
    if (n < 0 || static_cast<size_t>(n) >= tpl.attachments.size()) return false;
    std::string& slot = tpl.attachments[n];
    const size_t bar = slot.find('|');
    // Any file already in the slot is replaced: 'License|/old.pdf' with path '/new.pdf' becomes
    // 'License|/new.pdf'.
    if (bar != std::string::npos && bar > 0) slot.resize(bar);
    slot += "|" + path;
    return true;
}

bool CArchiveFiling::ClearSlotFile(int n) {
    if (n < 0 || static_cast<size_t>(n) >= tpl.attachments.size()) return false;
    std::string& slot = tpl.attachments[n];
    const size_t bar = slot.find('|');
    // A slot with no file returns false and stays unchanged.
    if (bar == std::string::npos || bar == 0) return false;
    slot.resize(bar);
    return true;
}

bool CArchiveFiling::OpenSlotFile(int n) const {
    if (n < 0 || static_cast<size_t>(n) >= tpl.attachments.size()) return false;
    // When the slot yields no path there is nothing to open, and the result is false.
    const std::string path = SlotPath(tpl.attachments[n]);
    if (path.empty()) return false;
    return OpenWithDesktop(path);
}

const SArchivesForm* CArchiveFiling::FirstUnfilledForm() const {
    // Forms are checked in template order, so the person is told about the first missing one; a
    // template with no forms gives null.
    for (const SArchivesForm& form : tpl.forms)
        if (form.path.empty()) return &form;
    return nullptr;
}

// The record takes the form and attachment lists as they stand, paths included, together with the
// filer's identity and the given time. Its id is recordId.
SArchivesInfo CArchiveFiling::BuildRecord(const ArchiveFiler& filer, Time now) const {
    SArchivesInfo info;
    info.id = recordId;
    info.templateid = tpl.id;
    info.templatename = tpl.name;
    info.sender = filer.mailAddress;
    info.sendername = filer.userName;
    info.corpid = filer.orgId;
    info.corpname = filer.orgName;
    info.date = now;
    info.wfid = -1;
    info.forms = tpl.forms;
    info.attachments = tpl.attachments;
    return info;
}

void CArchiveFiling::DeleteFormCopies() {
    // While a draft is being edited, its copies are the draft's saved forms and are never deleted.
    if (editDraft) return;
    for (size_t i = 0; i < tpl.forms.size(); ++i) {
        SArchivesForm& form = tpl.forms[i];
        // Only the copies this filing made.
        if (form.path.empty() || form.path != CopyPath(i)) continue;
        std::error_code ec;
        fs::remove(form.path, ec);
        // A failed delete is logged, and the path is cleared anyway.
        if (ec) platform::log::Warning(kWhere, "a form copy could not be deleted: " + ec.message());
        form.path.clear();
    }
}

int RunArchiveSend(CTaxDataManager& manager, const ArchiveSendTask& task, SErrorInfo& error) {
    // Runs on the worker thread and reads only the task it is given.
    return SendArchive(manager, error, task.receivers, task.record, task.draft);
}

// --- The page's sections ----------------------------------------------------------

std::string AttachmentFileName(const std::string& path) {
    // Both '/' and '\' count as separators, so 'C:\d\x.pdf' gives 'x.pdf'. A path with no
    // separator, or with one only at its start, is returned whole.
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos || slash == 0) return path;
    return path.substr(slash + 1);
}

std::string AddAttachmentScript(int n, const std::string& fileName) {
    // The name is passed as a JSON string literal, so a quote in it cannot end the script
    // argument.
    return "addAttachment(" + std::to_string(n) + ", " + ScriptString(fileName) + ");";
}

std::string RestoreFormLinkScript(int n) {
    // The script finds the span inside form n's link and sets its text back; when there is no such
    // span, it does nothing.
    return "(function(){var s=document.querySelector(\"a[href='#form|" + std::to_string(n) +
           "'] span\");if(s)s.innerHTML='填写';})();";
}

std::string BuildArchiveHelpHtml(const std::string& help) {
    if (help.empty()) return {};
    return HelpPiece(help, "办事须知");
}

std::string BuildArchiveFormsHtml(const SArchivesTemplateDetail& tpl) {
    if (tpl.forms.empty()) return {};
    std::string out = "<div style='height:25px;'>";
    // The step number appears only when an attachments section follows as step two.
    if (!tpl.attachments.empty()) out += "第一步：";
    // The heading names only the first form.
    out += "<span class='titletext'>填写《" + Html(tpl.forms.front().name) + "》</span></div>\r\n";
    out += "<table width='100%' cellpadding='8' cellspacing='0'>\n";
    for (size_t i = 0; i < tpl.forms.size(); ++i) {
        const SArchivesForm& form = tpl.forms[i];
        const std::string index = std::to_string(i);
        out += i % 2 == 0 ? "<tr class='darkrow'>" : "<tr>";
        out += "<td><a class='normallink' href='#form|" + index + "'>《" + Html(form.name) +
               "》</a></td>";
        out += "<td width='150'>";
        // When an unfilled form's link is clicked, the page changes its text itself;
        // RestoreFormLinkScript undoes that change if opening fails.
        if (form.path.empty())
            out += "<a href='#form|" + index +
                   "'><span onClick='this.innerHTML=\"修改\"'>填写</span></a>";
        else
            out += "<a href='#form|" + index + "'>修改</a>";
        // The help piece is added even for an empty help, as an empty div.
        out += "&nbsp;" + HelpPiece(form.help, "帮助") + "</td></tr>\n";
    }
    out += "</table>";
    return out;
}

std::string BuildArchiveAttachmentsHtml(const SArchivesTemplateDetail& tpl) {
    if (tpl.attachments.empty()) return {};
    std::string out =
        "<div style='height:25px;'>第二步：<span "
        "class='titletext'>提交其它相关资料或文件</span></div>"
        "\r\n<table width='100%' cellpadding='8' cellspacing='0'>\n";
    for (size_t i = 0; i < tpl.attachments.size(); ++i) {
        const std::string& slot = tpl.attachments[i];
        const size_t bar = slot.find('|');
        // A bar at position 0 does not count as a file, so such a slot shows its whole text as the
        // caption.
        const bool hasFile = bar != std::string::npos && bar > 0;
        const std::string caption = hasFile ? slot.substr(0, bar) : slot;
        const std::string path = hasFile ? slot.substr(bar + 1) : std::string();
        const std::string index = std::to_string(i);
        const bool even = i % 2 == 0;
        // Each slot takes two rows. The first holds the caption, with an add button while no file
        // is chosen; the second holds the file's name with open and delete links.
        out += even ? "<tr class='darkrow'>" : "<tr>";
        out += "<td>" + Html(caption) + "</td>";
        if (hasFile)
            out += "<td width='150'>&nbsp;</td>";
        else
            out += "<td width='150'><a href='#addfile|" + index +
                   "'><img border='0' src='Images/addfile.gif' width='37' height='19' /></a></td>";
        out += "</tr>\n";
        out += even ? "<tr class='darkrow'" : "<tr";
        // Without a file the second row is still written, but hidden and holding two empty cells.
        if (hasFile)
            out +=
                "><td>\n<table border='0' cellpadding='0' cellspacing='0'><tr>\n"
                "<td width='15'>&nbsp;</td>"
                "<td><img src='Images/attchment.gif' border='0' width='16' height='16' /></td>"
                "<td width='8'>&nbsp;</td>"
                "<td><a class='normallink' href='#openfile|" +
                index + "'>" + Html(AttachmentFileName(path)) +
                "</a></td><td width='15'>&nbsp;</td><td><a href='#delfile|" + index +
                "'><span style='color:#ff0000;'>删除</span></a></td>\n</tr></table>\n"
                "</td>\n<td>&nbsp;</td>";
        else
            out += " style='display:none;'><td>&nbsp;</td><td>&nbsp;</td>";
        out += "</tr>\n";
    }
    out += "</table>";
    return out;
}

// --- The dialog -------------------------------------------------------------------

CArchivesNewDlg::CArchivesNewDlg() : CYVHtmlDialog(IDD_HTML_DIALOG, "ArchivesNew.html", nullptr) {
    Init();
}

CArchivesNewDlg::CArchivesNewDlg(const std::string& templateId, QWidget* parent)
    : CYVHtmlDialog(IDD_HTML_DIALOG, "ArchivesNew.html", parent) {
    Init();
    // The template id is set after Init, which prepares only the record id, the data folder and
    // the click listening.
    m_filing.templateId = templateId;
}

CArchivesNewDlg::~CArchivesNewDlg() {
    // A progress dialog that is still open closes together with the dialog.
    if (m_pProgress) m_pProgress->close();
}

void CArchivesNewDlg::Init() {
    // Only a finished send ends the dialog with OK (not the Enter key).
    m_bAllowOK = false;
    // Every dialog gets a new record id, which also names its form copies.
    m_filing.recordId = NewGuidString();
    // The data folder is read once here, so CopyFolder and IniPath stay fixed for the dialog's
    // whole life.
    m_filing.userDataDir = theApp().m_strUserDataDir;
    ListenToClicks({"btnSubmit", "btnSave"});
}

void CArchivesNewDlg::JoinWorker() { m_worker.Wait(); }

bool CArchivesNewDlg::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("网上预审"));
    // The dialog is always placed beside the contact list, 600 wide, whether it has a parent or
    // not.
    PositionDialog(0, 600, this);
    return true;
}

void CArchivesNewDlg::OnPageLoaded() {
    // A template that cannot be shown ends the dialog through reject, which also goes through
    // DeleteFormCopies.
    if (!ShowTemplate()) reject();
}

bool CArchivesNewDlg::ShowTemplate() {
    SErrorInfo error;
    CTaxDataManager* manager = theApp().m_pDataManager.get();
    // Without a data manager the error is given its own message, so one warning path serves both
    // failures.
    if (!manager) error.Fail("the message database is not open");
    if (!manager || !m_filing.Load(*manager, error)) {
        Warn(this, error.Message, "错误");
        return false;
    }
    const SArchivesTemplateDetail& tpl = m_filing.tpl;
    PutElementHtml("divCaption", Html(tpl.name));
    // The template's icon replaces the caption image when the template has one; otherwise the
    // skin's default image is used.
    if (!tpl.icon.empty())
        ExecScript("document.getElementById('imgCaption').src=" +
                   ScriptString(TemplateImageUrl(tpl.icon)) + ";");
    else
        ExecScript("setSkinImage('imgCaption', 'title_archives2.jpg');");
    PutElementHtml("divHelp", BuildArchiveHelpHtml(tpl.help));
    PutElementHtml("divForm", BuildArchiveFormsHtml(tpl));
    PutElementHtml("divAttchments", BuildArchiveAttachmentsHtml(tpl));
    return true;
}

void CArchivesNewDlg::OnElementClick(const std::string& id) {
    // Submit sends the filing to the officer and Save stores the same record as a draft; both go
    // through Submit.
    if (id == "btnSubmit")
        Submit(false);
    else if (id == "btnSave")
        Submit(true);
}

void CArchivesNewDlg::OnLinkCommand(const std::string& command, const std::string& argument) {
    // An argument that is not a number ends every command here.
    const int n = ParseIndex(argument);
    if (n < 0) return;
    if (command == "form") {
        // Events go on while the desktop's opener is waited for: a second
        // click meanwhile opens nothing more.
        if (m_bOpeningForm) return;
        m_bOpeningForm = true;
        QPointer<CArchivesNewDlg> self(this);
        const bool opened = m_filing.OpenForm(n);
        // The dialog may have been deleted while the opener was waited for; if so, none of its
        // members is touched.
        if (!self) return;
        m_bOpeningForm = false;
        // The page turns the link into "修改" as it is clicked; a form that
        // did not open is not filled, and its link says "填写" again.
        if (!opened && static_cast<size_t>(n) < m_filing.tpl.forms.size() &&
            m_filing.tpl.forms[n].path.empty())
            ExecScript(RestoreFormLinkScript(n));
    } else if (command == "addfile") {
        // The index is checked against the slots before the chooser opens.
        if (static_cast<size_t>(n) >= m_filing.tpl.attachments.size()) return;
        const std::string path = FileChooser().ChooseOpenFile(this, {});
        // An empty path means the chooser was cancelled.
        if (path.empty()) return;
        // The page shows the file name first; the slot then records the full path.
        ExecScript(AddAttachmentScript(n, AttachmentFileName(path)));
        m_filing.SetSlotFile(n, path);
    } else if (command == "delfile") {
        if (static_cast<size_t>(n) >= m_filing.tpl.attachments.size()) return;
        // The page removes the file row, then the slot drops its path.
        ExecScript("delAttachment(" + std::to_string(n) + ");");
        m_filing.ClearSlotFile(n);
    } else if (command == "openfile") {
        // A failure to open is only logged; no warning is shown.
        m_filing.OpenSlotFile(n);
    }
}

void CArchivesNewDlg::Submit(bool draft) {
    if (m_bSending) return;
    // Drafts, too, need every form filled before they are sent or saved.
    if (const SArchivesForm* form = m_filing.FirstUnfilledForm()) {
        Warn(this, "您还未填写《" + form->name + "》.", "提示");
        return;
    }
    // Busy from here: the officer's look-up lets events run, and a second
    // click or a cancel may come meanwhile.
    m_bSending = true;
    QPointer<CArchivesNewDlg> self(this);
    CVostryApp& app = theApp();
    std::string account, name, officer;
    // Looks up the officer for the login name; the officer is sent as the task's receivers.
    const bool found = GetTaxOfficerAddress(app.m_strLoginName, account, name, officer);
    // The dialog may be gone once the look-up returns.
    if (!self) return;
    if (m_bCancelPending) {
        m_bSending = false;
        platform::log::Info(kWhere, "the filing was cancelled while its officer was looked up");
        FinishCancel();
        return;
    }
    if (!found) {
        m_bSending = false;
        Warn(this, "未指定税管员帐户.", "提示");
        return;
    }
    CTaxDataManager* manager = app.m_pDataManager.get();
    if (!manager) {
        m_bSending = false;
        platform::log::Error(kWhere, "no message database for the filing");
        Warn(this, "操作失败", "错误");
        return;
    }
    ArchiveSendTask task;
    task.draft = draft;
    task.receivers = officer;
    // The record is built here on the interface thread, so the worker never reads the filing or
    // theApp.
    task.record = m_filing.BuildRecord(
        {app.m_strMailAddress, app.m_strUserName, app.m_strOrgId, app.m_strOrgName}, Now());

    // The progress dialog is modeless, so the dialog's events, a cancel among them, keep running
    // during the send.
    m_pProgress = new CProgressDlg(this);
    m_pProgress->CreateModeless("正在处理数据，请稍候...");
    // Any earlier worker is waited for before a new one starts.
    JoinWorker();
    // The task owns what it sends; the result reaches the dialog only while
    // it exists.
    m_worker.Start(this, [this, manager, task = std::move(task)]() -> std::function<void()> {
        // Runs on the worker thread, with only the moved task and the manager pointer.
        SErrorInfo error;
        const int result = RunArchiveSend(*manager, task, error);
        // The worker returns a continuation that carries only the result and the error text.
        return [this, result, why = error.Message] { OnSendTaskDone(result, why); };
    });
}

void CArchivesNewDlg::OnSendTaskDone(int result, const std::string& error) {
    // The finished worker is joined before the sending state is cleared.
    JoinWorker();
    m_bSending = false;
    if (m_pProgress) m_pProgress->close();
    if (result) {
        // Remembers the attached files for the next filing with the same slot captions, after
        // drafts as well as sends; a failed write does not stop the accept.
        m_filing.SaveLastAttachments();
        // The filing is stored and refers to its copies: they stay, also
        // when the user asked to cancel meanwhile.
        QDialog::accept();
        return;
    }
    platform::log::Warning(kWhere, "the filing was not sent or stored: " + error);
    // A cancel asked for during the send is carried out only now, once the send has failed.
    if (m_bCancelPending) {
        FinishCancel();
        return;
    }
    // The dialog stays open so the person can try again.
    Warn(this, "操作失败", "错误");
}

void CArchivesNewDlg::reject() {
    if (m_bSending) {
        // The worker reads the copies it attaches: cancel when it is done.
        m_bCancelPending = true;
        return;
    }
    // With no send running, the dialog closes at once.
    FinishCancel();
}

void CArchivesNewDlg::FinishCancel() {
    m_bCancelPending = false;
    // The form copies are deleted before the base reject ends the dialog; a draft's copies are
    // kept.
    m_filing.DeleteFormCopies();
    CYVHtmlDialog::reject();
}

}  // namespace vostry

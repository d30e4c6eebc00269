// CArchivesNewDlg: the enterprise side's filing form ("网上预审"). It shows one
// template (name, picture, things to know, the forms to fill and the document
// slots), lets the user fill a private copy of each form and attach one file
// per slot, and submits the filing to the user's tax officer or keeps it as a
// draft. A draft can be opened again, completed and submitted later.
//
// CArchiveFiling holds the user's work and its rules without a window; the
// page builders below write the page's sections from it; the dialog joins
// them to the page and sends on a worker thread.
#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/DataResults.h"
#include "plugin/dialogs/YVHtmlDialog.h"
#include "plugin/threads/TaxThreads.h"

namespace vostry {

class CTaxDataManager;
class CProgressDlg;

// --- The user's work on one filing ----------------------------------------

// Who files: taken from the application object's current user.
struct ArchiveFiler {
    std::string mailAddress;
    std::string userName;
    std::string orgId;
    std::string orgName;
};

class CArchiveFiling {
public:
    std::string recordId;  // a new GUID text, or the draft's id when editing it
    bool editDraft = false;
    std::string templateId;  // empty when editing: taken from the draft
    SArchivesTemplateDetail tpl;
    SArchivesInfo draft;
    std::string userDataDir;  // the user's data folder (copies and ArchivesFiles.ini)

    // <data>/Files/Archives and <data>/ArchivesFiles.ini.
    std::string CopyFolder() const;
    std::string IniPath() const;
    // The filled copy of form n: the record id without "-", "_", n and the
    // template file's extension (with its "."; none when the name has no "."
    // or starts with it).
    std::string CopyPath(size_t n) const;

    // Reads the draft (when editing) and the template, then merges the draft
    // or the remembered attachments. False with the reason in `error`.
    bool Load(CTaxDataManager& manager, SErrorInfo& error);
    // The draft's form copies and attached files onto the template: forms by
    // equal name (the last one wins), each slot from the first draft slot of
    // its caption that carries a file.
    void MergeDraft();
    // The files last attached to each slot caption (ArchivesFiles.ini,
    // section "Files"), for a new filing; values shorter than 6 characters
    // are passed over.
    void LoadLastAttachments();
    // The slots that carry a file into ArchivesFiles.ini. False when the file
    // could not be written (logged).
    bool SaveLastAttachments() const;

    // Makes form n's copy when it has none (the copy of an earlier dialog with
    // the same record id is kept) and opens it. A copy that cannot be made
    // leaves the form unfilled and says so in a box. False when nothing was
    // opened; an index outside the forms is ignored.
    bool OpenForm(int n);
    // Slot n carries this file from now on (a file attached before is
    // replaced). False for an index outside the slots.
    bool SetSlotFile(int n, const std::string& path);
    // Slot n back to its caption. False for an index outside the slots or a
    // slot without a file.
    bool ClearSlotFile(int n);
    // Opens slot n's file. False when there is none or it was not opened.
    bool OpenSlotFile(int n) const;
    // The first form that was never opened, or null.
    const SArchivesForm* FirstUnfilledForm() const;
    // The submission record as it is sent or stored.
    SArchivesInfo BuildRecord(const ArchiveFiler& filer, Time now) const;
    // Deletes the form copies of a new filing (cancel); a draft's copies stay.
    void DeleteFormCopies();
};

// The record's send or store, as the worker runs it: a draft is only stored
// (state -1), else it is sent to the officer and stored. Either way a draft
// stored before under the same id is replaced only when the new record is
// stored; when sending or storing fails the old draft stays as it was.
struct ArchiveSendTask {
    bool draft = false;
    std::string receivers;  // the officer's mail address
    SArchivesInfo record;
};
int RunArchiveSend(CTaxDataManager& manager, const ArchiveSendTask& task, SErrorInfo& error);

// --- The page's sections (texts HTML-escaped) -------------------------------

std::string BuildArchiveHelpHtml(const std::string& help);
std::string BuildArchiveFormsHtml(const SArchivesTemplateDetail& tpl);
std::string BuildArchiveAttachmentsHtml(const SArchivesTemplateDetail& tpl);
// The file name shown for a path: the text after its last "/" (or "\").
std::string AttachmentFileName(const std::string& path);
// "addAttachment(n, <file name as a script string>);"
std::string AddAttachmentScript(int n, const std::string& fileName);
// The page script that gives form n's link its text "填写" back.
std::string RestoreFormLinkScript(int n);

// --- The dialog -------------------------------------------------------------

class CArchivesNewDlg : public CYVHtmlDialog {
public:
    // Opens a draft: set the record id and the edit-draft flag before running.
    CArchivesNewDlg();
    // A new filing of the template.
    CArchivesNewDlg(const std::string& templateId, QWidget* parent);
    // Waits for a send under way.
    ~CArchivesNewDlg() override;

    void SetRecordId(const std::string& id) { m_filing.recordId = id; }
    void SetEditDraft(bool edit) { m_filing.editDraft = edit; }
    const CArchiveFiling& Filing() const { return m_filing; }
    CArchiveFiling& Filing() { return m_filing; }
    bool IsSending() const { return m_bSending; }

    // Builds the page from the filing; false (after the error box) when the
    // draft or the template cannot be read.
    bool ShowTemplate();
    // Either button: checks the forms and the officer, then starts the send.
    // Ignored while a send runs.
    void Submit(bool draft);
    // The worker's report: non-zero ends the dialog with OK after the slots
    // are remembered; zero shows "操作失败" and the dialog stays.
    void OnSendTaskDone(int result, const std::string& error);

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    void OnLinkCommand(const std::string& command, const std::string& argument) override;
    void OnElementClick(const std::string& id) override;
    // Cancel: waits for a send under way; a new filing's form copies are
    // deleted unless the filing was stored.
    void reject() override;

private:
    void Init();
    void JoinWorker();
    void FinishCancel();

    CArchiveFiling m_filing;
    bool m_bSending = false;
    bool m_bCancelPending = false;
    // A form is being opened (the desktop's opener is waited for).
    bool m_bOpeningForm = false;
    // The filing's send; closing the dialog never waits for it.
    CWindowWorker m_worker;
    QPointer<CProgressDlg> m_pProgress;
};

}  // namespace vostry

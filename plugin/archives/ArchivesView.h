// CArchivesView: one online-acceptance submission ("网上受理") with its
// template's name and picture, the filled forms, the other documents, the
// replies so far and, on the tax-bureau side, the sending enterprise and a
// reply box pre-filled with the template's proposed reply. The officer's
// reply is sent on a worker thread under a progress box; the view closes once
// it has been sent.
//
// The page sections are built by the pure functions below; every text taken
// from a stored message or a service reply is HTML-escaped. A form or a
// document opens only when its path is in the attachment list stored with the
// submission's message, and then as a private copy (OpenFileCopy).
//
// Host user-interface thread only; the worker touches no window.
#pragma once

#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "plugin/core/ArchiveRecords.h"
#include "plugin/core/TaxServiceClient.h"
#include "plugin/dialogs/YVHtmlDialog.h"
#include "plugin/threads/TaxThreads.h"

namespace vostry {

struct AppParts;
class CProgressDlg;

// --- Page sections -----------------------------------------------------------

// "divForm": empty without forms; else a table with one row per form linking
// "#openform|<i>".
std::string BuildArchiveFormsHtml(const std::vector<SArchivesForm>& forms);
// "divAttchments": empty without slotTexts; a slot with a path links
// "#openfile|<i>", one without is marked "未提交".
std::string BuildArchiveAttachmentsHtml(const std::vector<std::string>& slotTexts);
// "divAuditHistory": empty without replies; one row per reply as given.
std::string BuildArchiveAuditsHtml(const std::vector<SArchivesWF>& audits);
// "divCorpInfo": the heading, then the enterprise's details, or (null) the
// error line.
std::string BuildArchiveCorpHtml(const SCorpInfo* corp);
// The script that shows the template's picture, or the skin's picture when
// the template has none.
std::string ArchiveCaptionImageScript(const std::string& icon);

// The reply record an officer sends for a submission.
SArchivesWF MakeArchiveReply(const std::string& archiveId, const std::string& text,
                             const std::string& auditor, const std::string& orgName,
                             const std::string& userName);

// True when `path` is one of the stored attachment list's entries.
bool IsListedAttachment(const std::vector<std::string>& listed, const std::string& path);

class CArchivesView : public CYVHtmlDialog {
public:
    static constexpr const char* kCaption = "网上受理";
    static constexpr const char* kMissingText = "数据不存在或已被删除。";
    static constexpr const char* kSendingText = "正在发送回复...";
    static constexpr const char* kReplyFailedText = "回复失败";
    static constexpr int kMissingDelayMs = 500;

    explicit CArchivesView(QWidget* parent = nullptr);
    // Waits for a reply still being sent.
    ~CArchivesView() override;

    // The submission shown (set before the page loads, or before Refresh).
    void SetArchiveId(const std::string& id) { m_strArchiveId = id; }

    // Reads the submission and rebuilds the page; false (page unchanged) when
    // the submission cannot be read. A call while a load runs (its enterprise
    // look-up lets events run) is done again once that load has ended.
    bool Load();
    // Load; a failure leaves the page as it was, silently.
    void Refresh() override;

    const SArchivesInfo& Archive() const { return m_archive; }
    const SArchivesTemplateDetail& Template() const { return m_template; }
    const SArchivesWFStep& WorkflowStep() const { return m_step; }
    const std::string& ReplyText() const { return m_strReplyText; }
    bool IsSending() const { return m_worker.Started() && !m_bSendDone; }
    bool IsLoading() const { return m_bLoading; }
    bool IsMissingTimerActive() const { return m_missingTimer.isActive(); }

    // The page's links: "openform|<n>" and "openfile|<n>".
    void OnLinkCommand(const std::string& command, const std::string& argument) override;
    // "btnReply": sends the reply text as the officer's reply; ignored while
    // a reply is under way or the submission is being read.
    void OnReply();
    // The worker's result (1 sent, 0 failed) on the user-interface thread.
    void OnSendTaskDone(int result);
    // The submission was not there at the first load: says so and closes.
    void OnMissingTimer();

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    void OnElementClick(const std::string& id) override;

private:
    bool LoadOnce();
    // Opens a path of the submission when the stored attachment list has it.
    void OpenListedFile(const std::string& path);

    std::string m_strArchiveId;
    std::string m_strReplyText;
    SArchivesTemplateDetail m_template;
    SArchivesWFStep m_step;
    SArchivesInfo m_archive;
    QTimer m_missingTimer;
    QPointer<CProgressDlg> m_progress;
    // The reply's send; closing the view never waits for it.
    CWindowWorker m_worker;
    bool m_bSendDone = false;
    bool m_bLoading = false;
    bool m_bReloadPending = false;
    bool m_bReplyStarting = false;
};

// Runs the view modally for one submission (the archive list's "open1").
int ShowArchivesViewModal(const std::string& id, QWidget* parent);

// Registers the "ArchivesView" module window.
void InstallArchivesViewParts(AppParts& parts);

}  // namespace vostry

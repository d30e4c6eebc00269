// The online-acceptance list windows: CArchivesList ("网上受理"), the list of
// submissions of either side, and CArchivesTpList ("网上预审"), the
// enterprise side's template chooser with its submission history; and the
// hooks through which they run the new-archive dialog and the archive view.
//
// Host user-interface thread only.
#pragma once

#include <functional>
#include <string>

#include "plugin/dialogs/YVHtmlDialog.h"

class QEvent;

namespace vostry {

struct AppParts;

// The dialogs that the list windows open (InstallArchivesListParts sets the
// real ones; tests put recorders in). A hook that is not set logs and opens
// nothing.
struct ArchiveDialogHooks {
    // The new-archive dialog on a template, modal over `parent`; its result
    // (QDialog::Accepted when the user submitted or saved).
    std::function<int(const std::string& templateId, QWidget* parent)> runNewForTemplate;
    // The new-archive dialog on a draft (record id and edit-draft flag set),
    // modal; its result.
    std::function<int(const std::string& draftId, QWidget* parent)> runEditDraft;
    // The archive view of a submission, modal; its result.
    std::function<int(const std::string& submissionId, QWidget* parent)> runView;
};
void SetArchiveDialogHooks(ArchiveDialogHooks hooks);
const ArchiveDialogHooks& GetArchiveDialogHooks();

class CArchivesList : public CYVHtmlDialog {
public:
    CArchivesList();

    // Rebuilds the page for the current keyword and page index.
    void Refresh() override;

    const std::string& Keyword() const { return m_strKeyWord; }
    int PageIndex() const { return m_nPageIndex; }

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    void OnLinkCommand(const std::string& command, const std::string& argument) override;
    void OnElementClick(const std::string& id) override;
    bool event(QEvent* event) override;

private:
    void Rebuild();

    std::string m_strKeyWord;
    int m_nPageIndex = 0;
};

class CArchivesTpList : public CYVHtmlDialog {
public:
    CArchivesTpList();
    // The history read again (the chooser asked for while open, e.g. after a
    // reply came in).
    void Refresh() override;

protected:
    bool OnInitDialog() override;
    void OnPageLoaded() override;
    void OnLinkCommand(const std::string& command, const std::string& argument) override;
    bool event(QEvent* event) override;

private:
    void BuildTemplates();
    void BuildHistory();
};

// Registers the module windows "ArchivesList" and "ArchivesTplList" and
// sets the dialog hooks to the new-archive dialog and the archive view.
void InstallArchivesListParts(AppParts& parts);

}  // namespace vostry

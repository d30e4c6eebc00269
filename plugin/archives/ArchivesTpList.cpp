/*
 * The template list window: once its page has loaded it fills the template grid and the history
 * section, and its page links start a new filing, reopen a draft, or open the full list or one
 * submission's view. New filings and drafts run through the archive dialog hooks, and only an
 * accepted one rebuilds the history. Refresh rebuilds the history alone, and only once the page is
 * ready.
 */
#include <QDialog>
#include <QEvent>
#include <QPointer>

#include "platform/log/log.h"
#include "plugin/app/VostryApp.h"
#include "plugin/archives/ArchivesHtml.h"
#include "plugin/archives/ArchivesList.h"
#include "plugin/core/ArchiveMessages.h"
#include "plugin/core/DataResults.h"
#include "plugin/panel/ModuleWindows.h"

namespace vostry {

namespace {
constexpr char kLogWhere[] = "Vostry/ArchivesTpList";
}

CArchivesTpList::CArchivesTpList() : CYVHtmlDialog("ArchivesTpList.html", nullptr) {}

bool CArchivesTpList::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("网上预审"));
    PositionDialog(0, 700, this);
    return true;
}

void CArchivesTpList::OnPageLoaded() {
    ExecScript("setSkinImage('imgPageTitle', 'title_archives.jpg');");
    BuildTemplates();
    BuildHistory();
}

void CArchivesTpList::Refresh() {
    if (IsPageReady()) BuildHistory();
}

// The argument is passed to the hooks and window openers as it comes from the page; a missing hook
// only logs, and the window stays as it was.
void CArchivesTpList::OnLinkCommand(const std::string& command, const std::string& argument) {
    const ArchiveDialogHooks& hooks = GetArchiveDialogHooks();
    if (command == "open") {
        if (!hooks.runNewForTemplate) {
            platform::log::Warning(kLogWhere, "the new-archive dialog is not available");
            return;
        }
        // This window stays hidden while the dialog runs, whatever its end.
        hide();
        // The hook runs modally; if this window is deleted during it, the guard returns at once,
        // so neither the history nor show() touches a freed object.
        QPointer<CArchivesTpList> self(this);
        const int result = hooks.runNewForTemplate(argument, this);
        // The window may have been removed meanwhile (offline).
        if (!self) return;
        if (result == QDialog::Accepted) BuildHistory();
        show();
    } else if (command == "return") {
        BuildTemplates();
    } else if (command.empty() && argument == "histroymore") {
        OpenArchivesListWindow();
    } else if (command == "openhistroy1") {
        OpenArchivesViewWindow(argument);
    } else if (command == "openhistroy2") {
        if (!hooks.runEditDraft) {
            platform::log::Warning(kLogWhere, "the new-archive dialog is not available");
            return;
        }
        QPointer<CArchivesTpList> self(this);
        // Unlike a new filing, a draft is edited while this window stays shown.
        const int result = hooks.runEditDraft(argument, this);
        if (self && result == QDialog::Accepted) BuildHistory();
    }
}

void CArchivesTpList::BuildTemplates() {
    SErrorInfo error;
    std::vector<SArchivesTemplate> templates;
    // An unreadable template list leaves the grid as it was.
    if (!LoadArchiveTemplates(error, templates, std::string())) {
        platform::log::Warning(kLogWhere, "the template list cannot be read: " + error.Message);
        return;
    }
    PutElementHtml("ctl_content", BuildTemplateGridHtml(templates));
}

void CArchivesTpList::BuildHistory() {
    CTaxDataManager* manager = theApp().m_pDataManager.get();
    std::string html;
    // Without a data manager, or when the history cannot be read, the section is hidden, and the
    // old markup is left in it.
    if (!manager || !LoadArchivesHistory(*manager, html)) {
        ExecScript("setHistoryVisible(false)");
        return;
    }
    PutElementHtml("ctl_history", html);
    ExecScript("setHistoryVisible(true)");
}

bool CArchivesTpList::event(QEvent* e) {
    // A non-zero answer means the skin handled the event, so the base dialog never sees it.
    if (SkinDefWindowProc(this, e) != 0) return true;
    return CYVHtmlDialog::event(e);
}

}  // namespace vostry

/*
 * Implements the archive list window and installs both list windows and the shared dialog hooks.
 * Once its page has loaded, the list window calls Rebuild. Rebuild reads one page of submissions
 * for the current keyword and page index through LoadArchivesListPage. It then writes the table,
 * the pager and, on the enterprise side, the count into the page. Clicks on the search button and
 * on links arrive as OnElementClick and OnLinkCommand. Opening a submission or a draft goes
 * through the hooks, which InstallArchivesListParts points at the real dialogs.
 */
#include "plugin/archives/ArchivesList.h"

#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <charconv>

#include "platform/log/log.h"
#include "plugin/app/VostryApp.h"
#include "plugin/archives/ArchivesHtml.h"
#include "plugin/archives/ArchivesNew.h"
#include "plugin/archives/ArchivesView.h"
#include "plugin/panel/ModuleWindows.h"

namespace vostry {

namespace {

constexpr char kLogWhere[] = "Vostry/ArchivesList";

// A single hook set is shared by every list window; SetArchiveDialogHooks replaces all three hooks
// at once.
ArchiveDialogHooks& Hooks() {
    static ArchiveDialogHooks hooks;
    return hooks;
}

// A page number of a "page" link: decimal digits, anything else 0.
int ParsePageNumber(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    // The whole text must be digits. '12' gives 12, while '12a', an empty text, an overflow or
    // '-3' give 0, the first page.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0) return 0;
    return value;
}

// A module window of the given kind over `parent`, deleted when it closes.
template <class Window>
QWidget* CreateModuleWindow(QWidget* parent, const ModuleWindowRequest&) {
    auto* window = new Window();
    // Passing the window's own flags keeps it a top-level window owned by parent; setParent with
    // only a parent would turn it into a child widget.
    if (parent) window->setParent(parent, window->windowFlags());
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Create runs only after the parent and the delete-on-close flag are in place.
    window->Create();
    return window;
}

}  // namespace

void SetArchiveDialogHooks(ArchiveDialogHooks hooks) { Hooks() = std::move(hooks); }
const ArchiveDialogHooks& GetArchiveDialogHooks() { return Hooks(); }

// Only clicks on btnSearch are reported to OnElementClick.
CArchivesList::CArchivesList() : CYVHtmlDialog() { ListenToClicks({"btnSearch"}); }

bool CArchivesList::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("网上受理"));
    // The bureau side loads ArchivesList2.html, the incoming table; the enterprise side loads
    // ArchivesList.html, which also has the count tip.
    LoadPage(theApp().m_bBureauMode ? "ArchivesList2.html" : "ArchivesList.html");
    // A window without a parent is placed beside the contact list, 700 wide.
    if (!parentWidget()) PositionDialog(0, 700, this);
    return true;
}

void CArchivesList::OnPageLoaded() {
    if (!theApp().m_bBureauMode) ExecScript("setSkinImage('imgPageTitle', 'title_archives.jpg');");
    // The page's elements exist only from now on, so the first build happens here.
    Rebuild();
}

void CArchivesList::Refresh() {
    // Before the page is ready Refresh does nothing, because OnPageLoaded builds the page then.
    if (IsPageReady()) Rebuild();
}

void CArchivesList::OnElementClick(const std::string& id) {
    if (id != "btnSearch") return;
    m_strKeyWord = GetInputValue("txtKeyWord");
    // A new search starts at page 0, since the old index could lie beyond the pages of the new
    // result.
    m_nPageIndex = 0;
    Rebuild();
}

void CArchivesList::OnLinkCommand(const std::string& command, const std::string& argument) {
    const ArchiveDialogHooks& hooks = Hooks();
    if (command == "open1") {
        if (!hooks.runView) {
            platform::log::Warning(kLogWhere, "the archive view is not available");
            return;
        }
        // A reply given in the view changes the submission's state: the list
        // is read again once the view is closed (unless the list went meanwhile).
        QPointer<CArchivesList> self(this);
        hooks.runView(argument, this);
        if (self) Rebuild();
    } else if (command == "open2") {
        if (!hooks.runEditDraft) {
            platform::log::Warning(kLogWhere, "the new-archive dialog is not available");
            return;
        }
        QPointer<CArchivesList> self(this);
        const int result = hooks.runEditDraft(argument, this);
        // The list is rebuilt only after an accepted edit (sent or saved); a cancelled edit
        // changes nothing.
        if (self && result == QDialog::Accepted) Rebuild();
    } else if (command == "page") {
        m_nPageIndex = ParsePageNumber(argument);
        Rebuild();
    }
}

void CArchivesList::Rebuild() {
    CTaxDataManager* manager = theApp().m_pDataManager.get();
    // Without a data manager the page keeps what it already shows.
    if (!manager) return;
    const bool bureau = theApp().m_bBureauMode != 0;
    SArchivesListPage page;
    // A failed query leaves the page as it was.
    if (!LoadArchivesListPage(*manager, m_strKeyWord, m_nPageIndex, bureau, page)) return;
    PutElementHtml("ctl_content", page.content);
    PutElementHtml("ctl_page", page.pager);
    if (!bureau) PutElementHtml("txtTip", ArchivesTipText(page.total));
}

bool CArchivesList::event(QEvent* e) {
    // A nonzero result means the skin handled the event, and the base class never sees it.
    if (SkinDefWindowProcTopLevel(this, e) != 0) return true;
    return CYVHtmlDialog::event(e);
}

void InstallArchivesListParts(AppParts& /*parts*/) {
    ArchiveDialogHooks hooks;
    hooks.runNewForTemplate = [](const std::string& templateId, QWidget* parent) {
        CArchivesNewDlg dialog(templateId, parent);
        return RunModalFor(parent, dialog);
    };
    hooks.runEditDraft = [](const std::string& draftId, QWidget* owner) {
        // Without a parent; the window that asked still waits for it.
        CArchivesNewDlg dialog;
        dialog.SetRecordId(draftId);
        dialog.SetEditDraft(true);
        // Passing the owner to RunModalFor makes the list count as in use while the dialog runs,
        // so removing the list ends the run first.
        return RunModalFor(owner, dialog);
    };
    hooks.runView = [](const std::string& id, QWidget* parent) {
        return ShowArchivesViewModal(id, parent);
    };
    SetArchiveDialogHooks(std::move(hooks));

    // Both list windows open through the module window registry; each is made by
    // CreateModuleWindow and deleted when it closes.
    ModuleWindowFactory list;
    list.create = CreateModuleWindow<CArchivesList>;
    SetModuleWindowFactory(window_name::kArchivesList, std::move(list));

    ModuleWindowFactory chooser;
    chooser.create = CreateModuleWindow<CArchivesTpList>;
    SetModuleWindowFactory(window_name::kArchivesTplList, std::move(chooser));
}

}  // namespace vostry

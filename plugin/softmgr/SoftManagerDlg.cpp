/*
 * Implements the software manager window and its item form on top of HTML pages. When the page
 * loads, the manager reads the list from its file into its own copy, m_list, and renders it
 * through softmgr::BuildSoftListHtml. Page links then become edits, deletions and moves of that
 * copy, and each one re-renders the page and sets `changed`. Editing runs a CSoftManagerItemDlg
 * through the replaceable runItemForm, and only an accepted form writes its `item` back. Closing
 * goes through reject, which saves a changed list and calls onSaved; a failed save keeps the
 * window open.
 */
#include "plugin/softmgr/SoftManagerDlg.h"

#include <QFileDialog>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/qt_filedialog.h"
#include "plugin/app/VostryApp.h"
#include "plugin/dialogs/HomePage.h"
#include "plugin/panel/MainDlg.h"
#include "plugin/panel/ModuleWindows.h"
#include "plugin/softmgr/SoftManagerHtml.h"
#include "plugin/softmgr/SoftManagerRun.h"

namespace vostry {

namespace {

// Source tag for every warning and error this file logs.
constexpr char kWhere[] = "Vostry/SoftManager";

// The process-wide icon picker slot, created on first use. It stays empty until SetIconPicker
// fills it, and while it is empty the item form falls back to PickIconWithDialog.
IconPicker& Picker() {
    static IconPicker picker;
    return picker;
}

// Shows a read-only open dialog that accepts only existing files and uses the filters from
// softmgr::IconFileFilters. Returns the first selected path, or nullopt.
std::optional<std::string> PickIconWithDialog(QWidget* parent) {
    QStringList filters;
    for (const std::string& filter : softmgr::IconFileFilters())
        filters << QString::fromStdString(filter);
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setNameFilters(filters);
    platform::ui::UseSuiteColumns(dialog);
    // Both a cancel and an accepted dialog with no selection give nullopt, so front() is only read
    // on a non-empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

// Builds a message box owned by `owner` and returns the user's answer. It serves both the plain
// error boxes (Ok) and the delete confirmation (YesNo).
platform::ui::Answer Ask(QWidget* owner, const std::string& text, const std::string& caption,
                         platform::ui::Buttons buttons, platform::ui::Icon icon) {
    platform::ui::MessageBoxRequest box;
    box.owner = owner;
    box.text = text;
    box.caption = caption;
    box.buttons = buttons;
    box.icon = icon;
    return platform::ui::Boxes().Show(box);
}

}  // namespace

// Every item form reads the same static slot through Picker(), so the new picker applies to all
// forms opened afterwards.
void SetIconPicker(IconPicker picker) { Picker() = std::move(picker); }

// --- The item form ------------------------------------------------------------

CSoftManagerItemDlg::CSoftManagerItemDlg(const TSoftInfo& source, bool newItem, QWidget* parent)
    : CYVHtmlDialog("SoftManager/SoftItem.html", parent), item(source), isNew(newItem) {
    // Only clicks on these three element ids reach OnElementClick.
    ListenToClicks({"btnOk", "btnCancel", "btnSelectIcon"});
}

bool CSoftManagerItemDlg::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    // With an owner, the form covers the owner's geometry exactly; without one, it is placed at a
    // fixed 700 by 500.
    if (QWidget* owner = parentWidget()) {
        setGeometry(owner->geometry());
    } else {
        PositionDialog(700, 500, this);
    }
    return true;
}

// FillForm writes into page elements, so it can only run once the page has loaded.
void CSoftManagerItemDlg::OnPageLoaded() { FillForm(); }

void CSoftManagerItemDlg::FillForm() {
    // Steps run in the order FillFormSteps built them: a Value step sets an input, an Html step
    // replaces an element's markup, and a Script step runs on the page.
    for (const softmgr::FormStep& step : softmgr::FillFormSteps(item, isNew)) {
        switch (step.kind) {
            case softmgr::FormStep::Kind::Value:
                SetInputValue(step.id, step.text);
                break;
            case softmgr::FormStep::Kind::Html:
                PutElementHtml(step.id, step.text);
                break;
            case softmgr::FormStep::Kind::Script:
                ExecScript(step.text);
                break;
        }
    }
}

bool CSoftManagerItemDlg::CollectForm() {
    const softmgr::CollectResult result = softmgr::CollectForm(
        [this](const std::string& id) { return GetInputValue(id); }, isNew ? TSoftInfo{} : item);
    // On failure `item` keeps its old value, so an accepted dialog never carries a rejected
    // record.
    if (!result.ok) {
        Ask(this, result.error, "提示", platform::ui::Buttons::Ok, platform::ui::Icon::Error);
        return false;
    }
    item = result.item;
    return true;
}

void CSoftManagerItemDlg::OnElementClick(const std::string& id) {
    if (id == "btnOk") {
        // OK closes the form only after the fields pass the checks; otherwise the form stays open
        // with the message shown.
        if (CollectForm()) done(QDialog::Accepted);
    } else if (id == "btnCancel") {
        reject();
    } else if (id == "btnSelectIcon") {
        const IconPicker& picker = Picker();
        // A picker set through SetIconPicker takes precedence over the built-in dialog. A chosen
        // path goes into the icon input; a cancel leaves the input unchanged.
        const std::optional<std::string> path = picker ? picker(this) : PickIconWithDialog(this);
        if (path) SetInputValue("txtIconPath", *path);
    }
}

// --- The manager --------------------------------------------------------------

CSoftManagerDlg::CSoftManagerDlg(const std::string& listPath, QWidget* parent)
    : CYVHtmlDialog("SoftManager/SoftManager.html", parent), m_file(listPath) {
    // The window's designed size: its page lays the list out for this width,
    // which OnInitDialog keeps (width 0) when it places the window.
    resize(kDesignedWidth, kDesignedHeight);
    // The default runner creates the form and runs it modally over its parent. It returns the
    // dialog result, which EditItem compares with Accepted.
    runItemForm = [](CSoftManagerItemDlg& form) {
        form.Create();
        return RunModalFor(form.parentWidget(), form);
    };
    // The default save notice sends kSoftListChangedMessage with both arguments zero to the main
    // panel.
    onSaved = [] { SendToMainPanel(kSoftListChangedMessage, 0, 0); };
}

bool CSoftManagerDlg::OnInitDialog() {
    CYVHtmlDialog::OnInitDialog();
    setWindowTitle(QStringLiteral("应用管理器"));
    PositionDialog(kDesignedHeight, 0, this);
    return true;
}

// The list is reloaded on every page load. If loading fails, m_list keeps its previous contents
// and only a warning is logged.
void CSoftManagerDlg::OnPageLoaded() {
    ExecScript("setSkinImage('imgPageTitle', 'title_pluginmgr.jpg');");
    std::vector<TSoftInfo> list;
    if (m_file.LoadList(list)) {
        m_list = std::move(list);
        RenderList();
    } else {
        platform::log::Warning(kWhere, "the software list was not loaded: " + m_file.LastError());
    }
    // RenderList marks the list as changed, so the flag is cleared here. A freshly loaded list has
    // nothing to save, and closing without edits writes nothing.
    changed = false;
}

// Every editing path ends here, so the page always shows m_list. Any render after the load also
// means the list must be saved on close.
void CSoftManagerDlg::RenderList() {
    SetContentHtml(softmgr::BuildSoftListHtml(m_list));
    changed = true;
}

void CSoftManagerDlg::EditItem(int index, bool isNew) {
    // An edit hands the form a copy of the current entry. `index` is only read when isNew is
    // false, which is why New passes 0.
    CSoftManagerItemDlg form(isNew ? TSoftInfo{} : m_list[static_cast<std::size_t>(index)], isNew,
                             this);
    // A cancelled form leaves both m_list and `changed` untouched.
    if (runItemForm(form) != QDialog::Accepted) return;
    if (isNew) {
        m_list.push_back(form.item);
    } else {
        m_list[static_cast<std::size_t>(index)] = form.item;
    }
    RenderList();
}

void CSoftManagerDlg::OnLinkCommand(const std::string& command, const std::string& argument) {
    const softmgr::ListLink link = softmgr::ParseListLink(command, argument);
    // Guards Edit and Delete against page indexes that are negative or past the end. For example,
    // "#edit|7" with five items does nothing.
    const bool inList = link.index >= 0 && static_cast<std::size_t>(link.index) < m_list.size();
    switch (link.action) {
        case softmgr::ListAction::New:
            // New ignores the link's index; EditItem appends the accepted item at the end of the
            // list.
            EditItem(0, true);
            break;
        case softmgr::ListAction::Edit:
            if (inList) EditItem(link.index, false);
            break;
        case softmgr::ListAction::Delete:
            // Deletion needs both a valid index and a Yes answer. The erase shifts later items
            // down one place, and the re-render renumbers their links.
            if (inList && Ask(this, "确实要删除该模块吗？", "询问", platform::ui::Buttons::YesNo,
                              platform::ui::Icon::Question) == platform::ui::Answer::Yes) {
                m_list.erase(m_list.begin() + link.index);
                RenderList();
            }
            break;
        case softmgr::ListAction::MoveUp:
        case softmgr::ListAction::MoveDown:
            // MoveItem checks its own bounds. When it reports no move (the first item moved up, or
            // a bad index), the list is not re-rendered and `changed` is not set.
            if (softmgr::MoveItem(m_list, link.index, link.action == softmgr::ListAction::MoveUp))
                RenderList();
            break;
        case softmgr::ListAction::None:
            break;
    }
}

// An unchanged list closes without writing. On a failed write, `changed` stays true, so a later
// close tries the save again.
bool CSoftManagerDlg::SaveOnClose() {
    if (!changed) return true;
    if (!m_file.SaveList(m_list)) {
        platform::log::Error(kWhere, "the software list was not saved: " + m_file.LastError());
        Ask(this, "应用列表保存失败，修改仍保留在窗口中：" + m_file.LastError(), "错误",
            platform::ui::Buttons::Ok, platform::ui::Icon::Error);
        return false;
    }
    changed = false;
    // onSaved runs only after a successful write, so the main panel rebuilds from a file that
    // already holds the new list.
    if (onSaved) onSaved();
    return true;
}

// Every close of the manager passes through here. Returning before the base reject keeps the
// dialog open.
void CSoftManagerDlg::reject() {
    if (!SaveOnClose()) return;
    CYVHtmlDialog::reject();
}

// --- Registration -------------------------------------------------------------

void InstallSoftmgrParts(AppParts& parts) {
    ModuleWindowFactory factory;
    // Each request makes a new manager over the user's SoftMgr.xml. Without a user data folder, no
    // window is made and nullptr is returned.
    factory.create = [](QWidget* parent, const ModuleWindowRequest&) -> QWidget* {
        const std::string& dir = theApp().m_strUserDataDir;
        if (dir.empty()) {
            platform::log::Warning(kWhere, "no user data folder; the manager is not opened");
            return nullptr;
        }
        auto* dialog = new CSoftManagerDlg(dir + "/SoftMgr.xml", parent);
        // The window deletes itself when it closes, so each opened manager manages its own
        // lifetime.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->Create();
        return dialog;
    };
    // The open manager keeps its unsaved changes: asking again only shows it.
    factory.refresh = [](QWidget*) {};
    SetModuleWindowFactory(window_name::kSoftManager, std::move(factory));
    // Each launch builds a fresh CSoftManagerRun. RunByName reads the stored file, not an open
    // manager's unsaved list.
    parts.runSoftware = [](const TSoftInfo& item) { CSoftManagerRun().Run(item); };
    CHomePage::SetOpeners([](const std::string& keyword) { OpenModule(keyword); },
                          [](const std::string& name) { CSoftManagerRun().RunByName(name); });
}

}  // namespace vostry

/*
 * Builds the dialogs that publish a notice, a hint or a law. A common base holds the receivers box
 * and the publish and close buttons and runs each send on a worker; the hint dialog adds a text
 * box, and an editor-based subclass adds a title, a rich editor, a file list and draft loading,
 * which the law and notice dialogs extend with their own fields. A press reads the form through
 * the subclass's ReadForm, PreparePublication checks it against the current user and time, a
 * PublishTask goes to the worker, and OnSendTaskDone accepts the dialog or warns. Every dialog
 * reads its hooks from the process-wide environment returned by PublishEnv, which callers may
 * replace and ResetPublishEnv restores. The openers run a dialog modally and report 1 for
 * accepted, and InstallPublishParts registers them with the host and the notice lists.
 */
#include "plugin/notices/NoticeNewDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>
#include <functional>
#include <initializer_list>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/NoticeMessages.h"
#include "plugin/core/VostryUtils.h"
#include "plugin/dialogs/FileChooser.h"
#include "plugin/dialogs/ProgressDlg.h"
#include "plugin/dialogs/ReceiversApp.h"
#include "plugin/dialogs/SelectUser.h"
#include "plugin/notices/MyRichEditCtrl.h"
#include "plugin/notices/NoticeList.h"
#include "plugin/panel/ModuleWindows.h"

namespace vostry {

namespace {

// The item data role that holds a file's full path; the visible text is FileEntryText of it, and
// Files reads the paths back from this role.
constexpr int kPathRole = Qt::UserRole;

namespace ui = platform::ui;

// Wires the environment to the application: receivers are resolved by ResolveReceivers and chosen
// in the CSelectUser dialog, drafts load through the app's data manager, and sends go to the app's
// publish backend; showProgress keeps its default.
PublishEnvironment MakeDefaultEnv() {
    PublishEnvironment env;
    env.resolveReceivers = [](const std::string& text) { return ResolveReceivers(text); };
    env.chooseReceivers = [](QWidget* parent, std::string& receivers) {
        CSelectUser dialog(parent);
        dialog.SetResult(receivers);
        const int result = dialog.DoModal();
        // Cancelled, the chooser keeps the text it was given.
        receivers = dialog.GetResult();
        // Returns 1 when accepted and 2 when cancelled; both are non-zero, so OnChooseReceivers
        // writes the returned text back either way, and on cancel that is the text it passed in.
        return result == QDialog::Accepted ? 1 : 2;
    };
    env.loadDraft = [](const std::string& id, SNoticeInfo& notice) {
        CTaxDataManager* manager = theApp().m_pDataManager.get();
        // With no data manager or an empty id there is nothing to load, and LoadDraft leaves the
        // form as it is.
        if (!manager || id.empty()) return false;
        SErrorInfo error;
        // A non-zero GetNotice counts as loaded; the error details are dropped.
        return GetNotice(*manager, id, notice, error) != 0;
    };
    env.backend = AppPublishBackend();
    return env;
}

// The sender of a publication, read from the application at each press: mail address, user name
// and organisation name.
PublishUser CurrentUser() {
    const CVostryApp& app = theApp();
    return {app.m_strMailAddress, app.m_strUserName, app.m_strOrgName};
}

// Qt's toStdString and fromStdString convert through UTF-8.
std::string Text(const QString& text) { return text.toStdString(); }
QString QText(const std::string& text) { return QString::fromStdString(text); }

// The receivers box hands its text on with CR LF line breaks, as the
// receivers list is stored and sent.
std::string BoxText(const QPlainTextEdit* box) {
    // Example: "a\nb" in the box becomes "a\r\nb".
    return Text(box->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
}

}  // namespace

// A function-local static, built on the first call. Dialogs read its hooks only when they are
// used, so a hook replaced later takes effect at the next press or choice.
PublishEnvironment& PublishEnv() {
    static PublishEnvironment env = MakeDefaultEnv();
    return env;
}

// Puts back the application hooks after a caller has replaced some of them.
void ResetPublishEnv() { PublishEnv() = MakeDefaultEnv(); }

// --- The common part -----------------------------------------------------------

CPublishDlgBase::CPublishDlgBase(int dataType, QWidget* parent)
    : QDialog(parent), m_nType(dataType) {
    setWindowIcon(QIcon(QText(GetPluginIconPath())));
    m_pReceivers = new QPlainTextEdit(this);
    m_pPublish = new QPushButton(QStringLiteral("发布(&P)"), this);
    m_pClose = new QPushButton(QStringLiteral("关闭(&C)"), this);
    // Object names for driving the dialog from outside (the host's test mode).
    m_pReceivers->setObjectName("receivers");
    m_pPublish->setObjectName("publish");
    m_pClose->setObjectName("close");
    // No button is default or auto-default, so Enter in a line edit presses neither publish nor
    // close.
    m_pPublish->setDefault(false);
    m_pPublish->setAutoDefault(false);
    m_pClose->setAutoDefault(false);
    // The close button rejects, and reject() refuses while a send runs.
    connect(m_pPublish, &QPushButton::clicked, this, [this] { OnPublish(); });
    connect(m_pClose, &QPushButton::clicked, this, [this] { reject(); });
}

CPublishDlgBase::~CPublishDlgBase() = default;

// Waits on m_worker; called before a new Start and again when a result arrives.
void CPublishDlgBase::JoinWorker() { m_worker.Wait(); }

// The preset fills the box only while it is still empty; a draft loaded at the first show later
// replaces that text.
int CPublishDlgBase::DoModal() {
    if (m_pReceivers->toPlainText().isEmpty())
        m_pReceivers->setPlainText(QText(m_strPresetReceivers));
    return RunModalFor(parentWidget(), *this);
}

// Both buttons share StartSend; only the task's draft flag differs.
void CPublishDlgBase::OnPublish() { StartSend(false); }
void CPublishDlgBase::OnSaveDraft() { StartSend(true); }

// The box text, with CR LF breaks, goes to the chooser and comes back; with no chooser hook or a
// zero return the box stays unchanged.
void CPublishDlgBase::OnChooseReceivers() {
    std::string receivers = BoxText(m_pReceivers);
    const PublishEnvironment& env = PublishEnv();
    if (env.chooseReceivers && env.chooseReceivers(this, receivers) != 0)
        m_pReceivers->setPlainText(QText(receivers));
}

void CPublishDlgBase::StartSend(bool draft) {
    // A press while checks or a send are running is ignored.
    if (m_bSending) return;
    const PublishEnvironment& env = PublishEnv();
    PublishHooks hooks;
    hooks.owner = this;
    hooks.resolveReceivers = env.resolveReceivers;
    hooks.focusTitle = [this] { FocusTitle(); };
    // Busy from here: the receivers' look-ups let events run, and a second
    // click may come meanwhile.
    m_bSending = true;
    // The guard notices if the dialog is destroyed while ReadEditorNow or the checks run events;
    // the method then returns without touching any member.
    QPointer<CPublishDlgBase> guard(this);
    // The checks read what the editor holds at the press, not its last report.
    ReadEditorNow();
    if (!guard) return;
    // No record comes back when the form fails its checks; the hooks let the checks resolve
    // receivers and put focus on the title.
    std::optional<SNoticeInfo> notice = PreparePublication(ReadForm(), CurrentUser(), Now(), hooks);
    if (!guard) return;
    // Busy is cleared again before any worker exists, so a failed check leaves the dialog closable
    // and able to publish again.
    m_bSending = false;
    if (!notice) return;

    // The worker owns its task: the record, the kind and the draft flag.
    auto task = std::make_shared<PublishTask>();
    task->notice = std::move(*notice);
    task->dataType = m_nType;
    task->draft = draft;
    task->replacedDraft = ReplacedDraft();

    if (env.showProgress) {
        // Any kind other than hint or law gets the notice text.
        const char* text = m_nType == kPublishHint  ? publish_text::kHintsProgress
                           : m_nType == kPublishLaw ? publish_text::kLawsProgress
                                                    : publish_text::kNoticeProgress;
        m_pProgress = new CProgressDlg(this);
        m_pProgress->CreateModeless(text);
    }
    // Publish is disabled and busy set again before the worker starts, so close, Esc and a second
    // press stay refused until OnSendTaskDone.
    m_pPublish->setEnabled(false);
    m_bSending = true;
    JoinWorker();
    // The backend is copied into the job, so a later change to the environment does not reach a
    // send already running.
    PublishBackend backend = env.backend;
    // The result reaches the dialog only while it exists.
    m_worker.Start(this, [this, task, backend]() -> std::function<void()> {
        // Runs on the worker with the shared task; the returned closure is what carries the result
        // back to OnSendTaskDone.
        const int result = RunPublishTask(*task, backend);
        return [this, result] { OnSendTaskDone(result); };
    });
}

// A non-zero result accepts the dialog. Zero clears the busy state, re-enables Publish and shows a
// warning chosen by kind, leaving the form open for another try.
void CPublishDlgBase::OnSendTaskDone(int result) {
    m_bSending = false;
    JoinWorker();
    if (m_pProgress) m_pProgress->close();
    m_pPublish->setEnabled(true);
    if (result) {
        accept();
        return;
    }
    ui::MessageBoxRequest request;
    request.owner = this;
    request.text = m_nType == kPublishHint  ? publish_text::kHintsFailed
                   : m_nType == kPublishLaw ? publish_text::kLawsFailed
                                            : publish_text::kNoticeFailed;
    request.caption = publish_text::kErrorCaption;
    request.icon = ui::Icon::Warning;
    ui::Boxes().Show(request);
}

// Covers Esc and the base close button; the editor dialogs' close goes through OnClose, which ends
// here too.
void CPublishDlgBase::reject() {
    // A dialog whose send runs stays open until the worker has reported.
    if (m_bSending) return;
    QDialog::reject();
}

// Covers the window's own close button with the same busy rule as reject().
void CPublishDlgBase::closeEvent(QCloseEvent* event) {
    if (m_bSending) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// --- Hints -----------------------------------------------------------------------

CHintsNewDlg::CHintsNewDlg(QWidget* parent) : CPublishDlgBase(kPublishHint, parent) {
    setWindowTitle(QText(publish_text::kHintsCaption));
    m_pText = new QPlainTextEdit(this);
    m_pText->setObjectName("hintText");
    // The text is limited to 255 bytes of its GBK form.
    connect(m_pText, &QPlainTextEdit::textChanged, this, [this] {
        // Example: when typing or pasting makes the text too long, it is replaced by its leading
        // part that fits the limit.
        const std::string text = Text(m_pText->toPlainText());
        const std::string_view cut = CutToGbkWidth(text, kHintTextLimit);
        if (cut.size() == text.size()) return;
        // Blocked so that replacing the text does not run this handler again; the cursor then goes
        // to the end of the kept text.
        QSignalBlocker block(m_pText);
        m_pText->setPlainText(QText(std::string(cut)));
        QTextCursor cursor = m_pText->textCursor();
        cursor.movePosition(QTextCursor::End);
        m_pText->setTextCursor(cursor);
    });
    auto* choose = new QPushButton(QStringLiteral("..."), this);
    connect(choose, &QPushButton::clicked, this, [this] { OnChooseReceivers(); });

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("提醒内容："), this), 0, 0, Qt::AlignTop);
    grid->addWidget(m_pText, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("接收对象："), this), 1, 0, Qt::AlignTop);
    grid->addWidget(m_pReceivers, 1, 1);
    grid->addWidget(choose, 1, 2, Qt::AlignTop);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pPublish);
    buttons->addWidget(m_pClose);
    grid->addLayout(buttons, 2, 0, 1, 3);
    resize(420, 300);
}

// A hint form carries only its text and receivers, both with CR LF line breaks.
PublishForm CHintsNewDlg::ReadForm() const {
    PublishForm form;
    form.dataType = kPublishHint;
    form.hintText = BoxText(m_pText);
    form.receivers = BoxText(m_pReceivers);
    return form;
}

// --- Laws and notices --------------------------------------------------------------

CEditorPublishDlg::CEditorPublishDlg(int dataType, QWidget* parent)
    : CPublishDlgBase(dataType, parent) {
    // Dropped local files join the attachment list (see dragEnterEvent and dropEvent).
    setAcceptDrops(true);
    m_pEditor = new CMyRichEditCtrl(this);
    m_pEditor->setMinimumSize(420, 200);
    m_pFiles = new QListWidget(this);
    // The list keeps itself sorted by visible text, so Files returns paths in that order, not in
    // the order they were added.
    m_pFiles->setSortingEnabled(true);
    m_pTitle = new QLineEdit(this);
    m_pTitle->setObjectName("title");
    m_pDraft = new QPushButton(QStringLiteral("保存到草稿箱"), this);
    m_pDraft->setObjectName("draft");
    m_pDraft->setAutoDefault(false);
    connect(m_pDraft, &QPushButton::clicked, this, [this] { OnSaveDraft(); });
    // Replaces the base close-to-reject link with OnClose, which asks before discarding content.
    disconnect(m_pClose, nullptr, this, nullptr);
    connect(m_pClose, &QPushButton::clicked, this, [this] { OnClose(); });
}

// An empty path is ignored; the same path added twice becomes two entries.
void CEditorPublishDlg::AddFile(const std::string& path) {
    if (path.empty()) return;
    auto* item = new QListWidgetItem(QText(FileEntryText(path)));
    item->setData(kPathRole, QText(path));
    m_pFiles->addItem(item);
}

// An empty path means the chooser was cancelled.
void CEditorPublishDlg::OnAddFile() {
    FileChooserRequest request;
    const std::string path = FileChooser().ChooseOpenFile(this, request);
    if (path.empty()) return;
    AddFile(path);
    m_pFiles->activateWindow();
}

void CEditorPublishDlg::OnRemoveFile() {
    QListWidgetItem* item = m_pFiles->currentItem();
    // Removes only when the current item is also selected; takeItem hands over ownership, so the
    // item is deleted here.
    if (item && item->isSelected()) delete m_pFiles->takeItem(m_pFiles->row(item));
}

std::vector<std::string> CEditorPublishDlg::Files() const {
    std::vector<std::string> files;
    for (int i = 0; i < m_pFiles->count(); ++i)
        files.push_back(Text(m_pFiles->item(i)->data(kPathRole).toString()));
    return files;
}

void CEditorPublishDlg::OnClose() {
    // The body is refreshed first so the check sees what the editor holds now; the guard covers
    // the dialog being destroyed meanwhile.
    QPointer<CEditorPublishDlg> guard(this);
    ReadEditorNow();
    if (!guard) return;
    if (CloseNeedsConfirmation(m_pEditor->GetBodyHtml(), static_cast<size_t>(m_pFiles->count()))) {
        ui::MessageBoxRequest request;
        request.owner = this;
        request.text = publish_text::kDiscardQuestion;
        request.caption = publish_text::kQuestionCaption;
        request.buttons = ui::Buttons::YesNo;
        request.icon = ui::Icon::Question;
        // Any answer but Yes keeps the dialog open with its content.
        if (ui::Boxes().Show(request) != ui::Answer::Yes) return;
    }
    reject();
}

void CEditorPublishDlg::FocusTitle() { m_pTitle->setFocus(); }

void CEditorPublishDlg::ReadEditorNow() { m_pEditor->ReadBody(); }

// The draft loads at the first show, not in the constructor, because the openers set the draft id
// after constructing the dialog.
void CEditorPublishDlg::showEvent(QShowEvent* event) {
    CPublishDlgBase::showEvent(event);
    if (m_bFirstShow) {
        m_bFirstShow = false;
        LoadDraft();
    }
}

void CEditorPublishDlg::LoadDraft() {
    // Cleared here too, so a direct call keeps a later first show from loading again.
    m_bFirstShow = false;
    if (m_strDraftId.empty()) return;
    SNoticeInfo draft;
    const PublishEnvironment& env = PublishEnv();
    // With no hook or a failed load the form keeps its preset content.
    if (!env.loadDraft || !env.loadDraft(m_strDraftId, draft)) return;
    m_pEditor->SetDocumentHTML(draft.body);
    m_pTitle->setText(QText(draft.subject));
    m_pReceivers->setPlainText(QText(draft.recvcorps));
    // The list is cleared so that only the draft's attachments remain; the subclass fills its own
    // fields last.
    m_pFiles->clear();
    for (const SAttachment& attachment : draft.attachments) AddFile(attachment.path);
    FillFromDraft(draft);
}

void CEditorPublishDlg::dragEnterEvent(QDragEnterEvent* event) {
    // Accepts any drag carrying URLs; dropEvent then keeps only local files with a non-empty path.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CEditorPublishDlg::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        const std::string path = Text(url.toLocalFile());
        if (!path.empty()) AddFile(path);
    }
    event->acceptProposedAction();
    m_pFiles->activateWindow();
}

namespace {

// The file list with its two buttons.
QWidget* FilePanel(CEditorPublishDlg* dialog, QListWidget* files) {
    // The list takes the row's stretch, with + and - stacked to its right; its height is capped at
    // 80 pixels.
    auto* panel = new QWidget(dialog);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(files, 1);
    auto* column = new QVBoxLayout;
    auto* add = new QPushButton(QStringLiteral("+"), panel);
    auto* remove = new QPushButton(QStringLiteral("-"), panel);
    add->setObjectName("addFile");
    remove->setObjectName("removeFile");
    add->setAutoDefault(false);
    remove->setAutoDefault(false);
    QObject::connect(add, &QPushButton::clicked, dialog, [dialog] { dialog->OnAddFile(); });
    QObject::connect(remove, &QPushButton::clicked, dialog, [dialog] { dialog->OnRemoveFile(); });
    column->addWidget(add);
    column->addWidget(remove);
    column->addStretch();
    row->addLayout(column);
    files->setMaximumHeight(80);
    return panel;
}

// The receivers box takes the row's stretch and is capped at 60 pixels; "..." opens the chooser.
QWidget* ReceiversPanel(CPublishDlgBase* dialog, QPlainTextEdit* receivers) {
    auto* panel = new QWidget(dialog);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    receivers->setMaximumHeight(60);
    row->addWidget(receivers, 1);
    auto* choose = new QPushButton(QStringLiteral("..."), panel);
    choose->setAutoDefault(false);
    QObject::connect(choose, &QPushButton::clicked, dialog,
                     [dialog] { dialog->OnChooseReceivers(); });
    row->addWidget(choose, 0, Qt::AlignTop);
    return panel;
}

// Ends an editor dialog's form with the receivers step and lays the dialog
// out: the form above a right-aligned row of the buttons.
void FinishForm(CPublishDlgBase* dialog, QFormLayout* form, QPlainTextEdit* receivers,
                std::initializer_list<QPushButton*> buttons) {
    // Shared by both editor dialogs, so the receivers step and the button row sit below each
    // dialog's own fields.
    form->addRow(new QLabel(QStringLiteral("第二步：选择接收对象"), dialog));
    form->addRow(QStringLiteral("接收人："), ReceiversPanel(dialog, receivers));
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* button : buttons) row->addWidget(button);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addLayout(row);
}

}  // namespace

CLawsNewDlg::CLawsNewDlg(QWidget* parent) : CEditorPublishDlg(kPublishLaw, parent) {
    setWindowTitle(QText(publish_text::kLawsCaption));
    // Editable, so a category not in the list can be typed.
    m_pCategory = new QComboBox(this);
    m_pCategory->setObjectName("category");
    m_pCategory->setEditable(true);
    for (const std::string& category : LawCategories()) m_pCategory->addItem(QText(category));
    // If the default category is not among the items, findText gives -1 and no item is selected.
    m_pCategory->setCurrentIndex(m_pCategory->findText(QText(kDefaultLawCategory)));

    auto* form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral("第一步：填写通知内容"), this));
    form->addRow(QStringLiteral("标题："), m_pTitle);
    form->addRow(QStringLiteral("类别："), m_pCategory);
    form->addRow(QStringLiteral("内容："), m_pEditor);
    form->addRow(QStringLiteral("附件："), FilePanel(this, m_pFiles));
    FinishForm(this, form, m_pReceivers, {m_pDraft, m_pPublish, m_pClose});
    resize(640, 560);
}

PublishForm CLawsNewDlg::ReadForm() const {
    PublishForm form;
    form.dataType = kPublishLaw;
    form.title = Text(m_pTitle->text());
    // currentText, so a typed category is sent as typed.
    form.category = Text(m_pCategory->currentText());
    form.body = m_pEditor->GetBodyHtml();
    form.files = Files();
    form.receivers = BoxText(m_pReceivers);
    return form;
}

void CLawsNewDlg::FillFromDraft(const SNoticeInfo& draft) {
    // On the editable combo this sets the shown text even when the draft's type is not in the
    // list.
    m_pCategory->setCurrentText(QText(draft.noticetype));
}

CNoticeNewDlg::CNoticeNewDlg(QWidget* parent) : CEditorPublishDlg(kPublishNotice, parent) {
    setWindowTitle(QText(publish_text::kNoticeCaption));
    m_pHasValidity = new QCheckBox(QStringLiteral("有效期："), this);
    m_pHasValidity->setObjectName("validity");
    m_pDate = new QDateEdit(this);
    m_pDate->setObjectName("validUntil");
    m_pDate->setCalendarPopup(true);
    m_pDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // The date starts at today's local date and stays disabled until the validity box is checked.
    const LocalDate today = LocalDateOf(Now());
    m_pDate->setDate(QDate(today.year, today.month, today.day));
    m_pDate->setEnabled(false);
    connect(m_pHasValidity, &QCheckBox::toggled, m_pDate, &QWidget::setEnabled);
    m_pRefNo = new QLineEdit(this);
    m_pRefNo->setObjectName("refNo");
    m_pRefNo->setPlaceholderText(QStringLiteral("(选填项)"));
    m_pUnit = new QLineEdit(this);
    m_pUnit->setObjectName("unit");
    // The issuing unit starts as the user's organisation; a draft overrides it.
    m_pUnit->setText(QText(theApp().m_strOrgName));
    m_pReceipt = new QCheckBox(QStringLiteral("需要回执"), this);
    m_pReceipt->setObjectName("receipt");

    auto* validity = new QHBoxLayout;
    validity->addWidget(m_pHasValidity);
    validity->addWidget(m_pDate);
    validity->addStretch();
    auto* form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral("第一步：填写通知内容"), this));
    form->addRow(QStringLiteral("标题："), m_pTitle);
    form->addRow(validity);
    form->addRow(QStringLiteral("发文号："), m_pRefNo);
    form->addRow(QStringLiteral("发文单位："), m_pUnit);
    form->addRow(QStringLiteral("内容："), m_pEditor);
    form->addRow(QStringLiteral("附件："), FilePanel(this, m_pFiles));
    form->addRow(QStringLiteral("重要性："), m_pReceipt);
    FinishForm(this, form, m_pReceivers, {m_pDraft, m_pPublish, m_pClose});
    resize(640, 640);
}

PublishForm CNoticeNewDlg::ReadForm() const {
    PublishForm form;
    form.dataType = kPublishNotice;
    form.title = Text(m_pTitle->text());
    form.body = m_pEditor->GetBodyHtml();
    form.files = Files();
    form.receivers = BoxText(m_pReceivers);
    form.receipt = m_pReceipt->isChecked();
    // Without the check, validUntil stays at its default, which carries no validity date.
    if (m_pHasValidity->isChecked()) {
        const QDate date = m_pDate->date();
        form.validUntil = LocalDate{date.year(), date.month(), date.day()};
    }
    form.dispunits = Text(m_pUnit->text());
    form.refno = Text(m_pRefNo->text());
    return form;
}

void CNoticeNewDlg::FillFromDraft(const SNoticeInfo& draft) {
    m_pUnit->setText(QText(draft.dispunits));
    m_pRefNo->setText(QText(draft.refno));
    m_pReceipt->setChecked(draft.hasreceipt != 0);
    // An expdate of 0 means no validity, matching IsExpired's rule that 0 never expires.
    if (draft.expdate != 0) {
        const LocalDate day = LocalDateOf(draft.expdate);
        m_pDate->setDate(QDate(day.year, day.month, day.day));
        m_pHasValidity->setChecked(true);
    } else {
        m_pHasValidity->setChecked(false);
    }
    // Set explicitly, because setChecked emits toggled only when the state changes.
    m_pDate->setEnabled(m_pHasValidity->isChecked());
}

// --- Openers ---------------------------------------------------------------------------

int RunNoticeNewDlg(const std::string& receivers, const std::string& draftId, QWidget* parent) {
    CNoticeNewDlg dialog(parent);
    dialog.SetPresetReceivers(receivers);
    dialog.SetDraftId(draftId);
    // Accepted maps to 1; a cancel, a close or any other result maps to 0.
    return dialog.DoModal() == QDialog::Accepted ? 1 : 0;
}

int RunHintsNewDlg(const std::string& receivers, QWidget* parent) {
    CHintsNewDlg dialog(parent);
    dialog.SetPresetReceivers(receivers);
    return dialog.DoModal() == QDialog::Accepted ? 1 : 0;
}

int RunLawsNewDlg(const std::string& receivers, const std::string& draftId, QWidget* parent) {
    CLawsNewDlg dialog(parent);
    dialog.SetPresetReceivers(receivers);
    dialog.SetDraftId(draftId);
    return dialog.DoModal() == QDialog::Accepted ? 1 : 0;
}

void InstallPublishParts() {
    // The host's publish entries open each dialog with preset receivers and no draft.
    SetPublishDialog(PublishKind::Notice,
                     [](const std::string& receivers) { return RunNoticeNewDlg(receivers); });
    SetPublishDialog(PublishKind::Hints,
                     [](const std::string& receivers) { return RunHintsNewDlg(receivers); });
    SetPublishDialog(PublishKind::Laws,
                     [](const std::string& receivers) { return RunLawsNewDlg(receivers); });
    // The lists' "btnWrite" and "open2": a new item, or the draft to edit.
    NoticeListOpeners openers;
    // List openers start with empty receivers; notices and laws get the draft id, the hint dialog
    // has none, and any kind other than Hints or Laws opens a notice.
    openers.publish = [](QWidget* parent, NoticeListKind kind, const std::string& draftId) {
        switch (kind) {
            case NoticeListKind::Hints:
                return RunHintsNewDlg(std::string(), parent) != 0;
            case NoticeListKind::Laws:
                return RunLawsNewDlg(std::string(), draftId, parent) != 0;
            default:
                return RunNoticeNewDlg(std::string(), draftId, parent) != 0;
        }
    };
    SetNoticeListOpeners(openers);
}

}  // namespace vostry

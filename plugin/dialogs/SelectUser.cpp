/*
 * Receiver chooser dialog. The constructor builds the two list widgets and the buttons. All state
 * lives in m_lists, and ShowLists redraws both widgets from it after each change. DoModal fills
 * the lists through OnInitDialog and then runs the dialog modally. m_strResult changes only when
 * OK is pressed.
 */
#include "plugin/dialogs/SelectUser.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/Receivers.h"
#include "plugin/dialogs/FileChooser.h"

namespace vostry {

// Item data role holding each row's id next to its displayed name.
constexpr int kIdRole = Qt::UserRole;
constexpr char kLogWhere[] = "CSelectUser";

// --- The window ---------------------------------------------------------------

CSelectUser::CSelectUser(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("选择用户"));
    m_pCandidates = new QListWidget(this);
    m_pChosen = new QListWidget(this);
    // Both lists allow extended selection, so several rows can be moved at once.
    for (QListWidget* list : {m_pCandidates, m_pChosen}) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setMinimumWidth(250);
    }
    auto* allRight = new QPushButton(QStringLiteral(">>"), this);
    auto* right = new QPushButton(QStringLiteral(">"), this);
    auto* allLeft = new QPushButton(QStringLiteral("<<"), this);
    auto* left = new QPushButton(QStringLiteral("<"), this);
    auto* import = new QPushButton(QStringLiteral("从文件导入..."), this);
    auto* hint = new QLabel(QStringLiteral("<a href='#'>导入提示</a>"), this);
    auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
    auto* cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    // Being the default button, OK is pressed by Enter.
    ok->setDefault(true);

    auto* middle = new QVBoxLayout;
    middle->addStretch();
    for (QPushButton* button : {allRight, right, left, allLeft}) middle->addWidget(button);
    middle->addStretch();
    auto* lists = new QHBoxLayout;
    lists->addWidget(m_pCandidates);
    lists->addLayout(middle);
    lists->addWidget(m_pChosen);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(import);
    bottom->addWidget(hint);
    bottom->addStretch();
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addLayout(bottom);

    connect(allRight, &QPushButton::clicked, this, [this] { MoveItems(true, true); });
    connect(right, &QPushButton::clicked, this, [this] { MoveItems(true, false); });
    connect(allLeft, &QPushButton::clicked, this, [this] { MoveItems(false, true); });
    connect(left, &QPushButton::clicked, this, [this] { MoveItems(false, false); });
    connect(import, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(hint, &QLabel::linkActivated, this, [this] { OnImportHint(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    // Cancel rejects directly and leaves m_strResult as it was.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool CSelectUser::OnInitDialog() {
    // Resetting the lists makes a reopened dialog start from the current result, not from leftover
    // rows.
    m_lists = {};
    if (!m_strResult.empty()) m_lists.FillChosen(m_strResult);
    CTaxServiceClient client(theApp().m_strServiceUrl);
    std::string error;
    // The current result is passed along too. On failure the error box is shown here and false
    // makes DoModal reject.
    if (!m_lists.FillCandidates(client, theApp().m_strLoginName, m_strResult, error)) {
        platform::ui::Boxes().Show(
            {this, error, "错误", platform::ui::Buttons::Ok, platform::ui::Icon::Warning});
        return false;
    }
    ShowLists();
    return true;
}

int CSelectUser::DoModal() {
    // The enterprise list is read before the window shows, with events
    // running: a second chooser asked for meanwhile is not opened.
    static bool s_bFilling = false;
    if (s_bFilling) {
        platform::log::Info(kLogWhere, "a chooser is already being filled; this one is not shown");
        return QDialog::Rejected;
    }
    s_bFilling = true;
    // The QPointer detects the dialog being deleted while events ran during the fill.
    QPointer<CSelectUser> self(this);
    const bool filled = OnInitDialog();
    // Cleared before the checks, so a failed or aborted fill does not block later choosers.
    s_bFilling = false;
    if (!self || !filled) return QDialog::Rejected;
    return RunModalFor(parentWidget(), *this);
}

void CSelectUser::ShowLists() {
    // Both widgets are rebuilt whole, so the previous selection is lost after each change.
    auto fill = [](QListWidget* list, const std::vector<SelectUserRow>& rows) {
        list->clear();
        for (const SelectUserRow& row : rows) {
            auto* item = new QListWidgetItem(QString::fromStdString(row.name), list);
            item->setData(kIdRole, QString::fromStdString(row.id));
        }
    };
    fill(m_pCandidates, m_lists.candidates);
    fill(m_pChosen, m_lists.chosen);
}

void CSelectUser::MoveItems(bool toChosen, bool all) {
    QListWidget* from = toChosen ? m_pCandidates : m_pChosen;
    std::vector<int> selected;
    // Collects selected row indices in ascending order, e.g. rows 0 and 2 give {0, 2}. These
    // indices match m_lists because ShowLists adds rows in the same order.
    for (int row = 0; row < from->count(); ++row)
        if (from->item(row)->isSelected()) selected.push_back(row);
    const bool moved =
        toChosen ? m_lists.MoveToChosen(all, selected) : m_lists.MoveToCandidates(all, selected);
    // When nothing moved, the widgets and focus are left unchanged.
    if (!moved) return;
    ShowLists();
    (toChosen ? m_pChosen : m_pCandidates)->setFocus();
}

void CSelectUser::OnOK() {
    // The result is only written here, so Cancel or a closed window keep the previous text.
    m_strResult = m_lists.Result();
    accept();
}

void CSelectUser::OnImport() {
    // An empty caption with a text-file filter; a cancelled dialog returns an empty path.
    const std::string path = FileChooser().ChooseOpenFile(this, {"", "文本文件(*.txt)"});
    if (path.empty()) return;
    // On a read failure the box is shown and the widgets are not redrawn.
    if (!m_lists.ImportFile(path)) {
        platform::ui::Boxes().Show(
            {this, "文件读取失败", theApp().m_strAppName, platform::ui::Buttons::Ok});
        return;
    }
    ShowLists();
}

void CSelectUser::OnImportHint() {
    platform::ui::Boxes().Show({this, ImportHintText(), "导入", platform::ui::Buttons::Ok,
                                platform::ui::Icon::Information});
}

}  // namespace vostry

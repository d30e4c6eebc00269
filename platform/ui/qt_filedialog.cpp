#include "platform/ui/qt_filedialog.h"

#include <QDate>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QModelIndex>
#include <QStringList>
#include <QStyle>
#include <QTime>
#include <QTreeView>
#include <QVariant>
#include <QWidget>

namespace platform::ui {
namespace {

// The column in which QFileSystemModel gives the modification time.
constexpr int kDateColumn = 3;

// QFileSystemModel writes its dates in the machine's locale (English on an
// unset one); this writes them in the program's.
class DateColumnInProgramLocale : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        if (index.column() == kDateColumn && role == Qt::DisplayRole) {
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QFileInfo info = files->fileInfo(mapToSource(index));
                return FileDialogDateText(info.lastModified());
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

QString FileDialogDateText(const QDateTime& time) {
    return QLocale().toString(time, QLocale::ShortFormat);
}

void UseSuiteDateColumn(QFileDialog& dialog) {
    // The platform's own dialog has no columns of ours to set.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setProxyModel(new DateColumnInProgramLocale(&dialog));
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details) return;
    // The widest date of the locale's form, and the room a cell keeps.
    const QString widest = FileDialogDateText(QDateTime(QDate(2088, 12, 28), QTime(23, 58)));
    const int width = QFontMetrics(details->font()).horizontalAdvance(widest) +
                      4 * details->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, details);
    QHeaderView* header = details->header();
    if (header->count() > kDateColumn && header->sectionSize(kDateColumn) < width)
        header->resizeSection(kDateColumn, width);
}

QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter,
                     QFileDialog::Options options) {
    QFileDialog dialog(parent, caption, QString(), filter);
    dialog.setOptions(options);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    UseSuiteDateColumn(dialog);
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

}  // namespace platform::ui

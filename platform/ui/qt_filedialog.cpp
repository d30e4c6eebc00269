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

// The columns in which QFileSystemModel gives the size, the type and the
// modification time.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// QFileSystemModel writes sizes and dates in the machine's locale (English on
// an unset one); this writes them in the program's.
class ColumnsInProgramLocale : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole &&
            (index.column() == kDateColumn || index.column() == kSizeColumn)) {
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QFileInfo info = files->fileInfo(mapToSource(index));
                if (index.column() == kDateColumn) return FileDialogDateText(info.lastModified());
                if (!info.isDir()) return FileDialogSizeText(info.size());
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

QString FileDialogDateText(const QDateTime& time) {
    return QLocale().toString(time, QLocale::ShortFormat);
}

QString FileDialogSizeText(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);
}

void UseSuiteColumns(QFileDialog& dialog) {
    // The platform's own dialog has no columns of ours to set.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setProxyModel(new ColumnsInProgramLocale(&dialog));
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!details) return;
    // The widest date of the locale's form, and the room a cell keeps.
    const QString widest = FileDialogDateText(QDateTime(QDate(2088, 12, 28), QTime(23, 58)));
    const int width = QFontMetrics(details->font()).horizontalAdvance(widest) +
                      4 * details->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, details);
    QHeaderView* header = details->header();
    if (header->count() > kDateColumn && header->sectionSize(kDateColumn) < width)
        header->resizeSection(kDateColumn, width);
    // A type ("纯文本文档", "文件夹") is read whole: the column takes the width
    // of the longest one shown.
    if (header->count() > kTypeColumn)
        header->setSectionResizeMode(kTypeColumn, QHeaderView::ResizeToContents);
}

QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter,
                     QFileDialog::Options options) {
    QFileDialog dialog(parent, caption, QString(), filter);
    dialog.setOptions(options);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    UseSuiteColumns(dialog);
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

}  // namespace platform::ui

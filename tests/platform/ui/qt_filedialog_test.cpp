#include "platform/ui/qt_filedialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QModelIndex>
#include <QTest>
#include <QTime>
#include <QTreeView>

#include "platform/ui/qt_translations.h"
#include "support/fixtures/qt_app.h"
#include "support/fixtures/temp_dir.h"

namespace {

// The file dialogs show a file's date in the program's locale, wide enough
// to read whole, whatever the machine's (this program runs with LC_ALL=C.UTF-8,
// which overrides any LC_TIME).
TEST(QtFileDialogTest, DateColumnInTheProgramsLocaleAndWholly) {
    platform::ui::InstallQtChineseTexts();
    ASSERT_EQ(QLocale().language(), QLocale::Chinese);
    test_support::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    QFile file(folder + "/发票.csv");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QDateTime modified(QDate(2026, 12, 16), QTime(21, 34));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();

    QFileDialog dialog(nullptr, QString::fromUtf8("打开"), folder);
    platform::ui::UseSuiteDateColumn(dialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    QAbstractItemModel* model = details->model();
    QModelIndex row;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        row = model->index(0, 0, details->rootIndex());
        return row.isValid() && row.data().toString() == QString::fromUtf8("发票.csv");
    }));
    const QString shown = model->index(row.row(), 3, details->rootIndex()).data().toString();
    EXPECT_EQ(shown.toStdString(), QLocale(QLocale::Chinese, QLocale::China)
                                       .toString(modified, QLocale::ShortFormat)
                                       .toStdString());
    EXPECT_FALSE(shown.contains("Dec")) << shown.toStdString();
    EXPECT_GT(details->header()->sectionSize(3),
              QFontMetrics(details->font()).horizontalAdvance(shown));
    dialog.reject();
}

}  // namespace

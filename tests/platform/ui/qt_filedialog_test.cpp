/*
 * Checks a QFileDialog that UseSuiteColumns has set up, with InstallQtChineseTexts making QLocale
 * Chinese. It writes a file with a fixed size and time, shows the dialog in detail view, and waits
 * for that file's row. It then reads the date, size and type columns from the tree view's model,
 * compares them with Chinese-locale text, and checks that the date and type columns are wider than
 * their text.
 */
#include "platform/ui/qt_filedialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QByteArray>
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

// The file dialogs show a file's size and date in the program's locale, the
// date and the type wide enough to read whole, whatever the machine's locale
// (this program runs with LC_ALL=C.UTF-8, which overrides any LC_TIME).
TEST(QtFileDialogTest, ColumnsInTheProgramsLocaleAndWhole) {
    platform::ui::InstallQtChineseTexts();
    // The expected date and size texts are built for the Chinese locale, so nothing below means
    // anything without it.
    ASSERT_EQ(QLocale().language(), QLocale::Chinese);
    test_support::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    QFile file(folder + "/发票.csv");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 3000 bytes is 3000 / 1024 ≈ 2.93 kB, the text expected in the size column.
    ASSERT_EQ(file.write(QByteArray(3000, 'x')), 3000);
    ASSERT_TRUE(file.flush());
    const QDateTime modified(QDate(2026, 12, 16), QTime(21, 34));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();

    QFileDialog dialog(nullptr, QString::fromUtf8("打开"), folder);
    platform::ui::UseSuiteColumns(dialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    QAbstractItemModel* model = details->model();
    QModelIndex row;
    // The rows appear only some time after show(), so the first row is polled until it is the file
    // written above.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        row = model->index(0, 0, details->rootIndex());
        return row.isValid() && row.data().toString() == QString::fromUtf8("发票.csv");
    }));
    // Column 3 is the modification date, column 1 the size and column 2 the type.
    const QString shown = model->index(row.row(), 3, details->rootIndex()).data().toString();
    EXPECT_EQ(shown.toStdString(), QLocale(QLocale::Chinese, QLocale::China)
                                       .toString(modified, QLocale::ShortFormat)
                                       .toStdString());
    EXPECT_FALSE(shown.contains("Dec")) << shown.toStdString();
    // The section is wider than the text in the view's own font, so the date is shown whole rather
    // than cut.
    EXPECT_GT(details->header()->sectionSize(3),
              QFontMetrics(details->font()).horizontalAdvance(shown));

    const QString size = model->index(row.row(), 1, details->rootIndex()).data().toString();
    EXPECT_EQ(size.toStdString(), "2.93 kB");
    // A size below one kilobyte is written as a byte count with the Chinese unit.
    EXPECT_EQ(platform::ui::FileDialogSizeText(36).toStdString(), "36 字节");
    const QString type = model->index(row.row(), 2, details->rootIndex()).data().toString();
    ASSERT_FALSE(type.isEmpty());
    // The type column's width can still change after the row appears, so it is polled rather than
    // read once.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return details->header()->sectionSize(2) >
               QFontMetrics(details->font()).horizontalAdvance(type);
    })) << type.toStdString()
        << " in " << details->header()->sectionSize(2);
    dialog.reject();
}

}  // namespace

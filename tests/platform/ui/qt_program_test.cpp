#include "platform/ui/qt_program.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QFileSystemModel>
#include <QLocale>
#include <QModelIndex>
#include <QRegularExpression>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/ui/messagebox.h"
#include "platform/ui/qt_messagebox.h"
#include "platform/ui/qt_translations.h"
#include "support/fixtures/qt_app.h"
#include "support/fixtures/temp_dir.h"
#include "support/fixtures/wait_for.h"

namespace {

using namespace platform::ui;

// As the programs do, before the QApplication (which this program makes
// before its first test) reads the machine's locale; LC_ALL, which would
// name one locale for everything, is not the user's case here.
const bool g_chineseDates = (::unsetenv("LC_ALL"), UseChineseDates(), true);

// What the file dialog lists for a folder: its type and its date, from the
// model the dialog shows. A machine whose locale is not Chinese still reads
// them in Chinese, as the rest of the suite's windows.
TEST(QtProgramTest, TheFileDialogNamesAFoldersTypeAndDateInChinese) {
    ASSERT_TRUE(g_chineseDates);
    ASSERT_TRUE(InstallQtChineseTexts());
    EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
    test_support::TempDir dir;
    std::filesystem::create_directory(dir / "发票");
    QFileSystemModel model;
    const QModelIndex root = model.setRootPath(QString::fromStdString(dir.path().string()));
    ASSERT_TRUE(test_support::WaitFor([&] {
        QCoreApplication::processEvents();
        return model.rowCount(root) == 1;
    }));
    const QString type = model.index(0, 2, root).data().toString();
    const QString date = model.index(0, 3, root).data().toString();
    EXPECT_EQ(type, QString::fromUtf8("文件夹"));
    // "2026/12/15 22:34", not "15 Dec 2026 22:34:54".
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}/\\d{1,2}/\\d{1,2} ")).match(date).hasMatch())
        << date.toStdString();
}

// FENNIMAR_AUTOANSWER_BOXES=1 puts the boxes on standard error, answered at
// once; any other value, or none, leaves Qt's boxes; either way the program's
// boxes are gone with the object.
TEST(QtProgramTest, TheProgramsBoxesAnswerThemselvesOnlyWhenAsked) {
    const struct {
        std::optional<std::string> value;
        bool console;
    } cases[] = {{"1", true}, {"0", false}, {"yes", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        std::optional<test_support::ScopedEnv> env;
        if (c.value)
            env.emplace("FENNIMAR_AUTOANSWER_BOXES", *c.value);
        else
            ::unsetenv("FENNIMAR_AUTOANSWER_BOXES");
        SetBoxes(nullptr);
        {
            ProgramBoxes boxes;
            EXPECT_EQ(AutoAnswerBoxes(), c.console);
            EXPECT_EQ(dynamic_cast<ConsoleBoxes*>(&Boxes()) != nullptr, c.console);
            EXPECT_EQ(dynamic_cast<QtMessageBoxes*>(&Boxes()) != nullptr, !c.console);
            if (c.console) {
                EXPECT_EQ(Boxes().Show({.text = "x"}), Answer::Ok);
            }
        }
        EXPECT_EQ(InstalledBoxes(), nullptr);
        EXPECT_NE(dynamic_cast<ConsoleBoxes*>(&Boxes()), nullptr);  // the bare default
    }
}

}  // namespace

// Wendrel's dialog, offscreen: an interactive update clicked with "升级", the
// settings dialog's URL test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process/process.h"
#include "platform/ui/messagebox.h"
#include "sim/update-server/update_server.h"
#include "support/fixtures/qt_app.h"
#include "support/fixtures/temp_dir.h"
#include "tools/updater/WendrelDlg.h"

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;

namespace {

TEST(WendrelDialog, UpgradeClickedRunsEveryStepAndStartsTheRunAfterProgram) {
    test_support::TempDir dir("wendrel-dlg");
    const fs::path app = dir / "App", release = dir / "release";
    fs::create_directories(app);
    fs::create_directories(release / "sub");
    WriteFile(app / "data.txt", "old");
    WriteFile(release / "data.txt", "new");
    WriteFile(release / "sub" / "b.txt", "b");
    const fs::path marker = dir / "after.txt";
    // The run-after program is published too: it runs only with its digest.
    WriteFile(release / "after.sh", "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n");
    sim::update::Server server(release, "2.0", "after.sh /afterupgrade");
    server.Start();
    WriteFile(app / "Update.xml", "<info><url>" + server.BaseUrl() + sim::update::kFolder +
                                      "</url><version>1.9</version></info>");
    platform::process::SetProgramFolder(app);
    platform::ui::ScopedRecordingBoxes boxes;

    {
        CWendrelDlg dialog(wendrel::CommandLine{});
        dialog.show();
        for (int row = 0; row < 4; ++row) EXPECT_EQ(dialog.StepState(row), 0);
        auto* upgrade = dialog.findChild<QPushButton*>("1");
        ASSERT_NE(upgrade, nullptr);
        EXPECT_EQ(upgrade->text(), QStringLiteral("升级"));
        int result = -1;
        QEventLoop loop;
        QObject::connect(&dialog, &QDialog::finished, &loop, [&](int r) {
            result = r;
            loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // a guard, not a measure
        upgrade->click();
        EXPECT_FALSE(upgrade->isEnabled());
        loop.exec();
        EXPECT_EQ(result, QDialog::Accepted);
        for (int row = 0; row < 4; ++row) EXPECT_EQ(dialog.StepState(row), 2) << row;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("升级 1.9 到 2.0"));
    }
    EXPECT_EQ(boxes.Count(), 0u);
    EXPECT_EQ(ReadFile(app / "data.txt"), "new");
    EXPECT_EQ(ReadFile(app / "sub" / "b.txt"), "b");
    EXPECT_FALSE(fs::exists(app / "DownLoads"));
    for (int i = 0; i < 1200 && ReadFile(marker).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(ReadFile(marker), "/afterupgrade\n");
    platform::process::SetProgramFolder({});
}

// The window has its place before it is first shown (a quiet update keeps it
// hidden until the download is done): the top of the screen, centred across,
// clear of the middle where a caller's start-up window stands. Its boxes are
// owned by it, hidden or shown, so that they stand over it rather than in a
// corner of the screen.
TEST(WendrelDialog, PlacedBeforeItShowsAndOwnsItsBoxes) {
    test_support::TempDir dir("wendrel-place");
    platform::process::SetProgramFolder(dir.path());
    platform::ui::ScopedRecordingBoxes boxes;
    {
        CWendrelDlg dialog(wendrel::CommandLine{});
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_EQ(dialog.pos(),
                  QPoint(area.left() + (area.width() - dialog.width()) / 2, area.top()));
        EXPECT_FALSE(dialog.isVisible());
        dialog.ShowBox("hidden", platform::ui::Icon::Information);
        dialog.show();
        dialog.ShowBox("shown", platform::ui::Icon::Information);
        ASSERT_EQ(boxes.Count(), 2u);
        for (const auto& box : boxes.Requests()) EXPECT_EQ(box.owner, &dialog) << box.text;
    }
    platform::process::SetProgramFolder({});
}

// Both windows keep the size they are laid out in (a window manager gives a
// window that can be resized a grip bar along its bottom edge); the main
// window offers minimise, and neither maximise.
TEST(WendrelDialog, WindowsKeepTheirSizeAndTheMainOneMinimises) {
    test_support::TempDir dir("wendrel-size");
    platform::process::SetProgramFolder(dir.path());
    {
        CWendrelDlg main(wendrel::CommandLine{});
        CSettingDlg settings("http://old.example/", &main);
        for (QDialog* dialog : {static_cast<QDialog*>(&main), static_cast<QDialog*>(&settings)}) {
            SCOPED_TRACE(dialog->objectName().toStdString());
            EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
            EXPECT_GE(dialog->width(), dialog->sizeHint().width());
            EXPECT_GE(dialog->height(), dialog->sizeHint().height());
            EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        }
        EXPECT_TRUE(main.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    }
    platform::process::SetProgramFolder({});
}

TEST(WendrelDialog, SettingsTakeOnlyAnHttpUrl) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"http://127.0.0.1/TestUpdate/", true},
        {"http://a.b", true},
        {"http://a", false},  // under 10 characters
        {"https://update.example/", false},
        {"ftp://update.example/", false},
        {"update.example/http://", false},
    };
    for (const Case& c : cases) {
        platform::ui::ScopedRecordingBoxes boxes;
        CSettingDlg dialog("http://old.example/");
        dialog.show();
        auto* edit = dialog.findChild<QLineEdit*>("1016");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QStringLiteral("http://old.example/"));
        edit->setText(QString::fromUtf8(c.text));
        dialog.OnOK();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.text;
        EXPECT_EQ(boxes.Count(), c.accepted ? 0u : 1u) << c.text;
        if (!c.accepted) {
            EXPECT_EQ(boxes.Requests()[0].text, "错误的URL格式!");
        }
        if (c.accepted) {
            EXPECT_EQ(dialog.Url().toStdString(), c.text);
        }
    }
}

}  // namespace

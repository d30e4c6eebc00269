// Ferrix, the self-updater: started by the updater with the download folder
// and the updater's file name.
#include <QApplication>
#include <QString>

#include "platform/log/log.h"
#include "platform/ui/qt_modal.h"
#include "platform/ui/qt_notices.h"
#include "platform/ui/qt_program.h"
#include "platform/ui/qt_translations.h"
#include "tools/selfupdate/FerrixDlg.h"

int main(int argc, char* argv[]) {
    platform::ui::QuietQtNotices();
    platform::ui::UseChineseDates();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrix"));
    platform::log::OpenProgramLog("Ferrix");
    platform::ui::InstallQtChineseTexts();
    // A minimised modal window comes back when a window it blocks is activated.
    platform::ui::KeepModalWindowsReachable();

    platform::ui::ProgramBoxes boxes;

    CFerrixApp::InitInstance(argc, argv);
    return 0;
}

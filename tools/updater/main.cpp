// Wendrel, the updater: updates the files of the program folder it sits in
// from an HTTP update folder.
#include <QApplication>
#include <QString>

#include "platform/log/log.h"
#include "platform/ui/qt_modal.h"
#include "platform/ui/qt_notices.h"
#include "platform/ui/qt_program.h"
#include "platform/ui/qt_translations.h"
#include "tools/updater/WendrelDlg.h"

int main(int argc, char* argv[]) {
    platform::ui::QuietQtNotices();
    platform::ui::UseChineseDates();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wendrel"));
    app.setQuitOnLastWindowClosed(false);
    platform::log::OpenProgramLog("Wendrel");
    platform::ui::InstallQtChineseTexts();
    // A minimised modal window comes back when a window it blocks is activated.
    platform::ui::KeepModalWindowsReachable();

    platform::ui::ProgramBoxes boxes;

    CWendrelApp::InitInstance(argc, argv);
    return 0;
}

// Ferrix, the self-updater: started by the updater with the download folder
// and the updater's file name.
#include <QApplication>
#include <cstdlib>
#include <string>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/qt_messagebox.h"
#include "platform/ui/qt_translations.h"
#include "tools/selfupdate/FerrixDlg.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrix"));
    platform::log::OpenProgramLog("Ferrix");
    platform::ui::InstallQtChineseTexts();

    // FENNIMAR_AUTOANSWER_BOXES=1 (tests, the demo): boxes go to standard error
    // and are answered with their default button.
    platform::ui::QtMessageBoxes qtBoxes;
    platform::ui::SetDefaultBoxes(&qtBoxes);
    platform::ui::ConsoleBoxes consoleBoxes;
    const char* autoAnswer = std::getenv("FENNIMAR_AUTOANSWER_BOXES");
    if (autoAnswer && std::string(autoAnswer) == "1") platform::ui::SetBoxes(&consoleBoxes);

    CFerrixApp::InitInstance(argc, argv);
    return 0;
}

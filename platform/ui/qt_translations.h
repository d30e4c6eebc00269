// Qt's own texts (standard buttons, the file dialog) in Chinese, as the
// suite's own texts are, whatever the machine's locale.
#pragma once

namespace platform::ui {

// Makes Chinese (China) the application's default locale and loads Qt's
// Simplified Chinese catalogue (qtbase_zh_CN.qm from Qt's translations folder),
// with the few texts it lacks, into the running application; call once after
// the QApplication is made. False, with a log line, when the catalogue cannot
// be loaded: Qt's texts then stay English.
bool InstallQtChineseTexts();

}  // namespace platform::ui

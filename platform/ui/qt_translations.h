// Qt's own texts (standard buttons, the file dialog) in Chinese, as the
// suite's own texts are, whatever the machine's locale.
#pragma once

namespace platform::ui {

// Loads Qt's Simplified Chinese catalogue (qtbase_zh_CN.qm from Qt's
// translations folder) into the running application; call once after the
// QApplication is made. False, with a log line, when the catalogue cannot be
// loaded: Qt's texts then stay English.
bool InstallQtChineseTexts();

}  // namespace platform::ui

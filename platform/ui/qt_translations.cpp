#include "platform/ui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/log/log.h"

namespace platform::ui {

bool InstallQtChineseTexts() {
    static QTranslator* translator = nullptr;
    if (translator != nullptr) return true;
    auto* loaded = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!loaded->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                      QStringLiteral("_"), folder) ||
        !QCoreApplication::installTranslator(loaded)) {
        platform::log::Warning("ui", "Qt's Chinese texts not found in " + folder.toStdString() +
                                         ": qtbase_zh_CN.qm (package qt6-translations-l10n)");
        delete loaded;
        return false;
    }
    translator = loaded;
    return true;
}

}  // namespace platform::ui

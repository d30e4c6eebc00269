#include "platform/ui/qt_translations.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include "platform/log/log.h"

namespace platform::ui {

namespace {

// Texts of Qt's that its Chinese catalogue lacks: the file dialog names a
// folder's type under a context that the catalogue does not know yet.
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        if (QByteArrayView(context) == "QAbstractFileIconProvider" &&
            QByteArrayView(source) == "Folder")
            return QString::fromUtf8("文件夹");
        return {};
    }
    bool isEmpty() const override { return false; }
};

}  // namespace

bool InstallQtChineseTexts() {
    static QTranslator* translator = nullptr;
    if (translator != nullptr) return true;
    // Numbers, dates and the names that Qt's widgets take from the default
    // locale, as the texts are.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    static bool gapsFilled = false;
    if (!gapsFilled)
        gapsFilled =
            QCoreApplication::installTranslator(new MissingQtTexts(QCoreApplication::instance()));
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

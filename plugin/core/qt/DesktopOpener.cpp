#include "plugin/core/qt/DesktopOpener.h"

#include <QDesktopServices>
#include <QMimeDatabase>
#include <QString>
#include <QUrl>

#include "platform/log/log.h"

namespace vostry {

bool DesktopOpener::Open(const std::string& path) {
    const QString file = QString::fromStdString(path);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    for (const char* refused :
         {"application/x-executable", "application/x-sharedlib", "application/x-shellscript",
          "application/x-desktop", "application/x-ms-dos-executable", "application/x-msdownload",
          "application/x-java-archive", "text/x-python", "text/x-perl", "application/x-perl",
          "application/x-ruby", "text/javascript", "application/javascript"}) {
        if (type.inherits(QString::fromLatin1(refused))) {
            platform::log::Warning(
                "Vostry", "refused to open " + path + " (" + type.name().toStdString() + ")");
            return false;
        }
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

}  // namespace vostry

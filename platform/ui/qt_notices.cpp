/*
 * Replaces Qt's message handler with a filter that sends two start-up notices to the debug log and
 * hands every other message to the handler it replaced, or to standard error in Qt's own format
 * when there was none.
 */
#include "platform/ui/qt_notices.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>

#include "platform/log/log.h"

namespace platform::ui {

namespace {

QtMessageHandler g_previous = nullptr;
bool g_installed = false;

bool IsStartNotice(QtMsgType type, const QString& text) {
    if (type == QtInfoMsg) return text == QLatin1String("Sandboxing disabled by user.");
    if (type == QtWarningMsg) {
        return text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"));
    }
    return false;
}

void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (IsStartNotice(type, text)) {
        platform::log::Debug("Qt", text.toStdString());
        return;
    }
    if (g_previous) {
        g_previous(type, context, text);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
}

}  // namespace

void QuietQtNotices() {
    // A second install would make FilterMessages its own previous handler, so it would call itself
    // without end.
    if (g_installed) return;
    g_installed = true;
    g_previous = qInstallMessageHandler(FilterMessages);
}

}  // namespace platform::ui

// The in-process window tests run inside one QApplication, offscreen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>

#include "platform/browser/webview.h"
#include "platform/http/http_qt.h"

int main(int argc, char** argv) {
    // The last argument 0 keeps a value the caller already set, so a run may choose another
    // platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    platform::browser::RegisterSchemes();
    // Qt WebEngine needs this set before the application object is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // A test closing its window must not end the application the later tests run in.
    app.setQuitOnLastWindowClosed(false);
    platform::http::InstallAntiFreeze();
    return RUN_ALL_TESTS();
}

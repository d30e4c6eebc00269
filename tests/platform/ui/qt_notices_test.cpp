// Qt's start notices that restate the user's own settings stay off the
// terminal; every other message of Qt passes.
#include "platform/ui/qt_notices.h"

#include <gtest/gtest.h>

#include <QtGlobal>
#include <string>

#include "platform/log/log.h"

namespace {

TEST(QtNotices, OnlyTheStartNoticesAreKeptOffTheTerminal) {
    platform::ui::QuietQtNotices();
    testing::internal::CaptureStderr();
    qInfo("Sandboxing disabled by user.");
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'");
    qWarning("QStandardPaths: wrong permissions on runtime directory /run/x, 0755 instead of 0700");
    qInfo("another notice");
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(terminal.find("Sandboxing"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find("XDG_RUNTIME_DIR not set"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("wrong permissions on runtime directory"), std::string::npos)
        << terminal;
    EXPECT_NE(terminal.find("another notice"), std::string::npos) << terminal;
}

}  // namespace

/*
 * Opens a file with xdg-open after refusing program, script and launcher types, and reports the
 * outcome as a bool with a user-facing reason in failure_. The file's detected MIME type is
 * checked first; a refused type never starts a process. Otherwise xdg-open runs in a
 * heap-allocated QProcess while a local event loop waits for it to finish or fail, or for the
 * wait_ deadline. A process still running at the deadline counts as opened and deletes itself when
 * it later finishes.
 */
#include "plugin/core/qt/DesktopOpener.h"

#include <QEventLoop>
#include <QMimeDatabase>
#include <QProcess>
#include <QString>
#include <QTimer>

#include "platform/log/log.h"

namespace vostry {

namespace {

constexpr char kWhere[] = "Vostry";

// What xdg-open's exit status says, for the person who asked to open the file.
std::string ExitReason(int status) {
    // Maps xdg-open's standard exit statuses: 2 for a missing file, 3 for no handler tool, 4 for a
    // failed action. Any other status, such as 1, gets the generic message with its number
    // appended.
    switch (status) {
        case 2:
            return "文件不存在";
        case 3:
            return "没有可以打开此类文件的程序";
        case 4:
            return "打开文件的程序运行失败";
        default:
            return "打开文件的程序返回错误 " + std::to_string(status);
    }
}

}  // namespace

bool DesktopOpener::Open(const std::string& path) {
    // Cleared first so a successful call leaves Failure() empty, and a reason from an earlier call
    // cannot linger.
    failure_.clear();
    const QString file = QString::fromStdString(path);
    // The type comes from QMimeDatabase, which looks at the file's name and content, so a renamed
    // executable can still be caught.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    for (const char* refused :
         {"application/x-executable", "application/x-sharedlib", "application/x-shellscript",
          "application/x-desktop", "application/x-ms-dos-executable", "application/x-msdownload",
          "application/x-java-archive", "text/x-python", "text/x-perl", "application/x-perl",
          "application/x-ruby", "text/javascript", "application/javascript"}) {
        // inherits() also matches subtypes, so a type declared as a subclass of one of these is
        // refused too.
        if (type.inherits(QString::fromLatin1(refused))) {
            platform::log::Warning(
                kWhere, "refused to open " + path + " (" + type.name().toStdString() + ")");
            failure_ = "不能打开程序或脚本文件";
            return false;
        }
    }

    // The opener outlives this call when the handler keeps it waiting; it
    // then deletes itself when it ends (and is left running at the exit).
    auto* opener = new QProcess;
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({file});
    // Both output streams go to the null device, so the handler's output never reaches the
    // plug-in's own streams.
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    // A local event loop keeps the window's events running during the wait instead of blocking the
    // thread.
    QEventLoop wait;
    QObject::connect(opener, &QProcess::finished, &wait, &QEventLoop::quit);
    QObject::connect(opener, &QProcess::errorOccurred, &wait, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &wait, &QEventLoop::quit);
    opener->start();
    deadline.start(wait_);
    // A start failure emits errorOccurred inside start(), before exec() runs, so that quit is
    // lost. Without this state check the loop would then sit until the deadline.
    if (opener->state() != QProcess::NotRunning) wait.exec();

    // Still running here means the deadline fired first, usually because the handler keeps
    // xdg-open waiting.
    if (opener->state() != QProcess::NotRunning) {
        // Still waiting for the program it started: the file is open.
        QObject::connect(opener, &QProcess::finished, opener, &QObject::deleteLater);
        return true;
    }
    // These are read before deleteLater. That call only schedules deletion for the next event-loop
    // pass, so errorString() below can still be read.
    const QProcess::ProcessError error = opener->error();
    const QProcess::ExitStatus status = opener->exitStatus();
    const int code = opener->exitCode();
    opener->deleteLater();
    if (error == QProcess::FailedToStart) {
        failure_ = "找不到打开文件的程序";
        platform::log::Warning(kWhere, "xdg-open could not be started for " + path + ": " +
                                           opener->errorString().toStdString());
        return false;
    }
    // A crash or kill is checked before the exit code, because the code is meaningless after an
    // abnormal exit.
    if (status != QProcess::NormalExit) {
        failure_ = "打开文件的程序异常结束";
        platform::log::Warning(kWhere, "xdg-open ended abnormally for " + path);
        return false;
    }
    if (code != 0) {
        failure_ = ExitReason(code);
        platform::log::Warning(
            kWhere, "xdg-open exited with status " + std::to_string(code) + " for " + path);
        return false;
    }
    return true;
}

}  // namespace vostry

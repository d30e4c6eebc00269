/*
 * Ferrix's program flow. InitInstance joins and checks the arguments, then runs CFerrixDlg
 * modally. On its first show the dialog arms a one-second timer, whose OnTimer runs the
 * replacement and ends the dialog as accepted or rejected. Only on acceptance does InitInstance
 * start the updater detached in continue mode. InitInstance returns false in every case, and the
 * program ends.
 */
#include "tools/selfupdate/FerrixDlg.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/process/processes.h"
#include "platform/ui/messagebox.h"

namespace {

constexpr char kWhere[] = "Ferrix";
// Gives the updater time to end before its file is replaced.
constexpr int kReplaceDelayMs = 1000;

std::string JoinArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        // A null entry counts as empty text.
        line += argv[i] ? argv[i] : "";
    }
    return line;
}

}  // namespace

CFerrixDlg::CFerrixDlg(ferrix::Arguments arguments, std::filesystem::path programFolder,
                       QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog),
      arguments_(std::move(arguments)),
      programFolder_(std::move(programFolder)) {
    setObjectName("CFerrixDlg");
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("正在进行更新程序自升级..."), this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    resize(300, 40);
}

void CFerrixDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent comes again after a hide or a minimise; the flag arms the timer only once, so the
    // file is replaced only once.
    if (timerStarted_) return;
    timerStarted_ = true;
    QTimer::singleShot(kReplaceDelayMs, this, &CFerrixDlg::OnTimer);
}

void CFerrixDlg::OnTimer() {
    // accept or reject ends exec in InitInstance with the matching result.
    if (ferrix::ReplaceUpdater(programFolder_, arguments_))
        accept();
    else
        reject();
}

bool CFerrixApp::InitInstance(int argc, const char* const* argv) {
    const std::string line = JoinArguments(argc, argv);
    const auto arguments = ferrix::ParseArguments(line);
    if (!arguments) {
        platform::log::Error(kWhere, "wrong arguments: \"" + line + "\"");
        platform::ui::Boxes().Show({.text = "错误的程序参数!",
                                    .caption = ferrix::kCaption,
                                    .icon = platform::ui::Icon::Warning});
        return false;
    }
    const auto folder = platform::process::ProgramFolder();
    CFerrixDlg dialog(*arguments, folder);
    // When rejected, the failure has already been logged and shown in a box, so nothing is
    // started.
    if (dialog.exec() != QDialog::Accepted) return false;

    std::string why;
    const auto command = ferrix::ContinueCommand(folder, *arguments);
    // A failed start is only logged; no box is shown.
    if (!platform::process::StartDetached(command, folder, &why))
        platform::log::Error(kWhere,
                             "the updater " + command.front() + " cannot be started: " + why);
    return false;
}

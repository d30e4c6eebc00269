// Vostry, the messenger host: loads the plug-in Plugins/Vostry.so of its
// folder and shows the contact list.
//
//   Vostry [--profile <folder>] [--plugin <file>] [--log <file>]
//          [--geometry <w>x<h>+<x>+<y>] [--demo]
//          [--test --control <socket path> [--folder <folder>]]
//
// --profile   the profile folder (default: Profile in the program folder)
// --plugin    the plug-in library (default: Plugins/Vostry.so)
// --log       writes every service call with its arguments to the file
// --geometry  the window's size (without its frame) and the place of its
//             frame on the screen
// --demo      the menu "演示" with the demo's aids: add a contact, poll now
// --test      test mode: the control socket at the given path drives the host
//             (see ControlChannel.h); message boxes are logged and answered
//             from the socket; the work panel is signalled from there.
// --folder    test mode: the program folder to use in place of its own
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "messenger-host/ControlChannel.h"
#include "messenger-host/HostApp.h"
#include "platform/browser/engine_start.h"
#include "platform/browser/webview.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/ui/qt_messagebox.h"
#include "platform/ui/qt_modal.h"
#include "platform/ui/qt_notices.h"
#include "platform/ui/qt_program.h"
#include "platform/ui/qt_translations.h"

namespace {

// SIGINT and SIGTERM end the host as its window's close does: the handler
// only writes a byte, the event loop runs the exit.
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    messenger_host::HostAppOptions options;
    options.folder = platform::process::ProgramFolder();
    options.plugin = options.folder / "Plugins" / "Vostry.so";
    options.profileDir = options.folder / "Profile";
    std::string control;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--test") {
            options.testMode = true;
        } else if (arg == "--profile" && hasValue) {
            options.profileDir = argv[++i];
        } else if (arg == "--plugin" && hasValue) {
            options.plugin = argv[++i];
        } else if (arg == "--log" && hasValue) {
            options.callLog = argv[++i];
        } else if (arg == "--folder" && hasValue) {
            folder = argv[++i];
        } else if (arg == "--control" && hasValue) {
            control = argv[++i];
        } else if (arg == "--geometry" && hasValue) {
            int w = 0, h = 0, x = 0, y = 0;
            char end = 0;
            if (std::sscanf(argv[++i], "%dx%d+%d+%d%c", &w, &h, &x, &y, &end) != 4 || w <= 0 ||
                h <= 0 || w > 100000 || h > 100000 || x < 0 || y < 0 || x > 100000 || y > 100000) {
                std::cerr << "Vostry: --geometry takes <width>x<height>+<x>+<y>\n";
                return 2;
            }
            options.placement = QRect(x, y, w, h);
        } else if (arg == "--demo") {
            options.demoMenu = true;
        } else {
            std::cerr << "usage: Vostry [--profile <folder>] [--plugin <file>] [--log <file>] "
                         "[--geometry <w>x<h>+<x>+<y>] [--demo] [--test --control <socket>]\n";
            return 2;
        }
    }
    if (options.testMode != !control.empty() || (!folder.empty() && !options.testMode)) {
        std::cerr << "Vostry: --test and --control go together; --folder needs them\n";
        return 2;
    }
    if (!folder.empty()) {
        // Tests run the program on a folder of their own.
        const bool defaultPlugin = options.plugin == options.folder / "Plugins" / "Vostry.so";
        const bool defaultProfile = options.profileDir == options.folder / "Profile";
        platform::process::SetProgramFolder(folder);
        options.folder = platform::process::ProgramFolder();
        if (defaultPlugin) options.plugin = options.folder / "Plugins" / "Vostry.so";
        if (defaultProfile) options.profileDir = options.folder / "Profile";
    }

    platform::log::OpenProgramLog("Vostry");
    platform::ui::QuietQtNotices();
    platform::browser::RegisterSchemes();
    // Qt reads no options of ours (it would take "--plugin" for its own).
    int qtArgc = 1;
    platform::ui::UseChineseDates();
    QApplication application(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);  // the exit runs its own order
    platform::ui::InstallQtChineseTexts();
    // A minimised modal window comes back when a window it blocks is activated.
    platform::ui::KeepModalWindowsReachable();
    platform::ui::QtMessageBoxes boxes;
    platform::ui::SetDefaultBoxes(&boxes);
    // As root the browser engine of the plug-in's pages would end the program
    // with no window: the user is told why instead.
    if (platform::browser::RefusesToStart()) {
        platform::log::Error("Vostry", "run as root with the browser engine's sandbox on");
        boxes.Show({.text = platform::browser::RefusalText("Vostry"),
                    .caption = "Vostry",
                    .icon = platform::ui::Icon::Error});
        platform::ui::SetDefaultBoxes(nullptr);
        return 1;
    }

    int result = 0;
    {
        messenger_host::HostApp app(options);
        std::unique_ptr<messenger_host::ControlChannel> channel;
        if (options.testMode) {
            channel = std::make_unique<messenger_host::ControlChannel>(app, control);
            if (!channel->Listening()) return 1;
        }
        std::unique_ptr<QSocketNotifier> stopNotifier;
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
            stopNotifier =
                std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &app, [&app] {
                char byte;
                while (::read(g_signalPipe[0], &byte, 1) == 1) {
                }
                app.Exit();
            });
            struct sigaction action {};
            action.sa_handler = OnStopSignal;
            ::sigemptyset(&action.sa_mask);
            ::sigaction(SIGINT, &action, nullptr);
            ::sigaction(SIGTERM, &action, nullptr);
        }
        try {
            app.Start();
        } catch (const std::exception& e) {
            platform::log::Error("Vostry", std::string("cannot start: ") + e.what());
            std::cerr << "Vostry: cannot start: " << e.what() << "\n";
            return 1;
        }
        result = QApplication::exec();
        channel.reset();
    }
    platform::ui::SetDefaultBoxes(nullptr);
    return result;
}

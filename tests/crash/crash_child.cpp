// The child of the crash test: runs one write path over and over until the
// parent kills it.
//
//   crash_child <path name> <database file>
//
// The registry (FENNIMAR_REGISTRY_DIR) names the stand-in server. Once set up
// it writes one byte to standard output, so that the parent's kills fall
// inside the write path rather than in the program's start.
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "kill_child.h"
#include "client/session/Printparams.h"
#include "crash_paths.h"
#include "platform/log/log.h"
#include "platform/ui/messagebox.h"

namespace {

// Every box answers at once with its default button.
class SilentBoxes : public platform::ui::MessageBoxes {
public:
    platform::ui::Answer Show(const platform::ui::MessageBoxRequest& request) override {
        return platform::ui::DefaultAnswer(request.buttons);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Each round of the crash test starts here, in a process of its own.
    crash_test::ServeForks();
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_child <path name> <database file>\n");
        return 2;
    }
    const crash_test::Path* path = crash_test::FindPath(argv[1]);
    if (!path) {
        std::fprintf(stderr, "crash_child: no path %s\n", argv[1]);
        return 2;
    }
    SilentBoxes boxes;
    platform::ui::SetBoxes(&boxes);
    platform::log::SetStandardError(false);
    const crash_test::Context context{argv[2]};
    Printparams::LocalDatabasePath = context.databasePath;
    if (write(STDOUT_FILENO, "R", 1) != 1) return 3;
    try {
        for (;;) path->run(context);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crash_child: %s\n", e.what());
        return 1;
    }
}

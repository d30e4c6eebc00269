// The child of the crash test: runs one write path of the table in
// crash_paths.cpp over and over until the parent kills it.
//
//   crash_child <path name> <database file> [<host folder>]
//
// The registry (FENNIMAR_REGISTRY_DIR) names the stand-in server. Once set up
// (or after its first whole round, where the path asks for it) it writes one
// byte to standard output, so that the parent's kills fall inside the write
// path rather than in the program's start.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "crash_paths.h"
#include "kill_child.h"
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

// Tells the parent that the path is under way.
void SayUnderWay() {
    if (write(STDOUT_FILENO, "R", 1) != 1) throw std::runtime_error("standard output is closed");
}

}  // namespace

int main(int argc, char** argv) {
    // Each round of the crash test starts here, in a process of its own.
    crash_test::ServeForks();
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: crash_child <path name> <database file> [<host folder>]\n");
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
    try {
        const crash_test::Round round = path->start({argv[2], argc == 4 ? argv[3] : ""});
        if (path->ready == crash_test::Ready::BeforeFirstRound) SayUnderWay();
        round();
        if (path->ready == crash_test::Ready::AfterFirstRound) SayUnderWay();
        for (;;) round();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crash_child: %s: %s\n", argv[1], e.what());
        return 1;
    }
}

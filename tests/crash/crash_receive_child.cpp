// The child of the receive crash test: polls an endless inbox of the scripted
// mail library into a message database until the parent kills it.
//
//   crash_receive_child <host folder> <database file> [skipping]
//
// With "skipping" the inbox has mails that the library skips as too large
// (some receives then return none and only move the last id).
//
// Once set up it writes one byte to standard output, so that the parent's
// kills fall inside the polls rather than in the program's start.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kill_child.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "plugin/core/TaxDataManager.h"

int main(int argc, char** argv) {
    // Each round of the crash test starts here, in a process of its own.
    crash_test::ServeForks();
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "skipping")) {
        std::fprintf(stderr,
                     "usage: crash_receive_child <host folder> <database file> [skipping]\n");
        return 2;
    }
    platform::log::SetStandardError(false);
    platform::process::SetProgramFolder(argv[1]);
    const std::string library = std::string(argv[1]) + "/Ostrel.so";
    void* fake = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* mode = argc == 4 ? "FakeOstrel_GenerateSkipping" : "FakeOstrel_Generate";
    auto generate = fake ? reinterpret_cast<void (*)(const char*)>(dlsym(fake, mode)) : nullptr;
    if (!generate) return 3;
    generate("other@tax.example");
    vostry::CTaxDataManager manager;
    if (!manager.Open(argv[2], "corp")) return 4;
    if (write(STDOUT_FILENO, "R", 1) != 1) return 5;
    for (;;) manager.ReceiveNew("corp@tax.example");
}

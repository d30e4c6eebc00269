// Helper process for the process tests: "lock NAME" tries the lock, prints
// "acquired" or "busy", then holds it until its standard input closes;
// "record FILE ARGS..." writes what it was started with.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/process/process.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "lock") == 0) {
        auto lock = platform::process::SingleInstanceLock::TryAcquire(argv[2]);
        std::cout << (lock ? "acquired" : "busy") << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "folder") == 0) {
        std::cout << platform::process::ProgramFolder().string() << std::endl;
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "record") == 0) {
        // "record FILE ARGS...": writes its folder, whether it leads a
        // session of its own, and its arguments, one a line.
        std::FILE* out = std::fopen(argv[2], "w");
        if (!out) return 3;
        char cwd[4096] = {};
        if (!::getcwd(cwd, sizeof cwd)) return 3;
        std::fprintf(out, "%s\n%s\n", cwd, ::getsid(0) == ::getpid() ? "session" : "no session");
        for (int i = 3; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
        std::fclose(out);
        return 0;
    }
    return 2;
}

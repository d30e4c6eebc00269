// Helper process for the process tests: "lock NAME" tries the lock, prints
// "acquired" or "busy", then holds it until its standard input closes.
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
    return 2;
}

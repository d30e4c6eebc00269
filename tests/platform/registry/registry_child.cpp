// Helper process for the registry tests (the hive folder comes from
// FENNIMAR_REGISTRY_DIR):
//   set PATH NAME VALUE     sets a string value
//   burst PATH PREFIX N     sets PREFIX0..PREFIX(N-1) to their index, one write each
//   watch PATH NAME         for each line read, prints the value or "<absent>"
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/registry/registry.h"

using platform::registry::Hive;
using platform::registry::Key;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string cmd = argv[1];
    if (cmd == "set" && argc == 5) {
        auto key = Key::Create(Hive::CurrentUser, argv[2]);
        return key && key->SetString(argv[3], argv[4]) ? 0 : 1;
    }
    if (cmd == "burst" && argc == 5) {
        auto key = Key::Create(Hive::CurrentUser, argv[2]);
        if (!key) return 1;
        int n = std::atoi(argv[4]);
        for (int i = 0; i < n; ++i) {
            if (!key->SetDword(std::string(argv[3]) + std::to_string(i), i)) return 1;
        }
        return 0;
    }
    if (cmd == "watch" && argc == 4) {
        std::string line;
        while (std::getline(std::cin, line)) {
            auto key = Key::Open(Hive::CurrentUser, argv[2]);
            auto value = key ? key->GetString(argv[3]) : std::nullopt;
            std::cout << (value ? *value : "<absent>") << std::endl;
        }
        return 0;
    }
    return 2;
}

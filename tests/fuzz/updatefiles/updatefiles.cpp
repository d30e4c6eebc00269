// The updater's XML files as they come from the server or the disk: the first
// byte picks Version.xml, FileList.xml or Update.xml, the rest is the file.
// Whatever the bytes, the readers end, and every entry they accept stays
// below the program folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/memory_budget.h"
#include "platform/process/process.h"
#include "support/fixtures/quiet_log.h"
#include "tools/updater/engine/UpdateEngine.h"

namespace {

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = "/tmp/fuzz-updatefiles-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        std::filesystem::create_directories(std::filesystem::path(pattern) / "DownLoads");
        // The updater's own programs and one that may run.
        for (const char* name : {"Wendrel", "Ferrix", "Fennimar"}) {
            const auto path = std::filesystem::path(pattern) / name;
            std::ofstream(path) << "#!/bin/sh\n";
            std::filesystem::permissions(path, std::filesystem::perms(0755));
        }
        platform::process::SetProgramFolder(pattern);
        return std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace

// What a run may hold: the XML tree of the file (up to 100 bytes a byte) and its entries.
constexpr fuzz::MemoryBudget kBudget{256, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    if (size < 1) return 0;
    const auto& folder = Folder();
    const int which = data[0] % 3;
    const char* names[] = {"DownLoads/Version.xml", "DownLoads/FileList.xml", "Update.xml"};
    std::ofstream(folder / names[which], std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    CUpdateEngine engine;
    if (which == 0) {
        engine.ReadServerVersion();
        // Whatever Version.xml names, the updater's own programs never run.
        for (const std::string& text : {engine.RunAfter(), engine.PreInstall()}) {
            const auto program = engine.ResolveProgram(text);
            if (!program) continue;
            const std::string name = std::filesystem::path(program->front()).filename().string();
            if (name == "Wendrel" || name == "Ferrix") std::abort();
        }
    } else if (which == 1) {
        if (engine.ReadFileList()) {
            for (const TFileInfo& entry : engine.FileList()) {
                // Every step of the path is a plain name: no "", "." or "..".
                const std::string relative = entry.path + entry.name;
                if (relative.find(':') != std::string::npos) std::abort();
                size_t start = 0;
                for (;;) {
                    const size_t slash = relative.find('/', start);
                    const std::string step = relative.substr(start, slash - start);
                    if (step.empty() || step == "." || step == "..") std::abort();
                    if (slash == std::string::npos) break;
                    start = slash + 1;
                }
            }
        }
    } else {
        engine.ReadLocalConfig();
        CompareVersions(engine.LocalVersion(), "1.2.10");
    }
    return 0;
}

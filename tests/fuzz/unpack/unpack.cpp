// Packed update files as they come from the server: whatever the bytes, the
// unpacker ends, writes no more than the declared size, and a whole file is
// exactly what zlib makes of the stream.
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/memory_budget.h"
#include "tools/updater/engine/UpdateFiles.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        std::string pattern = "/tmp/fuzz-unpack-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

}  // namespace

// What the unpacker may hold: it streams to the file, so its buffers and
// the inflater's state.
constexpr fuzz::MemoryBudget kBudget{8, 2 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string packed = Folder() + "/p.zip";
    const std::string target = Folder() + "/t";
    std::ofstream(packed, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::filesystem::remove(target);
    UnpackStatus status = UnpackStatus::Ok;
    bool ok = false;
    {
        // The unpacker alone: the check below reads the whole file back.
        const fuzz::CountedRun run(kBudget, size);
        ok = UnpackUpdateFile(packed, target, &status);
    }
    if (size < 4) {
        if (ok || status != UnpackStatus::Unreadable) std::abort();
        return 0;
    }
    const uint32_t declared =
        data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    std::error_code ec;
    const auto written = std::filesystem::file_size(target, ec);
    if (!ec && written > declared) std::abort();
    if (ok) {
        std::ifstream in(target, std::ios::binary);
        const std::string out((std::istreambuf_iterator<char>(in)), {});
        std::string expected(declared, '\0');
        uLongf length = declared;
        if (uncompress(reinterpret_cast<Bytef*>(expected.data()), &length, data + 4, size - 4) !=
                Z_OK ||
            length != declared || out != expected) {
            std::abort();
        }
    }
    return 0;
}

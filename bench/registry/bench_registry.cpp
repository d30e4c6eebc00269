// Loading a hive file: 40,000 sibling keys against a baseline of the same byte
// size, one key holding 40,000 values. Each iteration makes the registry read
// and parse the file again (a new modification time), as after another
// process's write. The keys' ratio to the baseline should stay near 1: a
// lookup per key that grows with the number of siblings shows as a ratio in
// the tens.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/registry.h"

namespace fs = std::filesystem;
using platform::registry::Hive;
using platform::registry::Key;

namespace {

constexpr int kCount = 40000;

// Sibling keys "[HKEY_CURRENT_USER\Software\S\k<i>]" with one value each, or
// one key with values padded to the same size.
std::string SiblingKeys() {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < kCount; ++i) {
        text += "[HKEY_CURRENT_USER\\Software\\S\\k" + std::to_string(i) + "]\n\"v\"=\"1\"\n\n";
    }
    return text;
}

std::string ValuesOfOneKey(size_t size) {
    std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\S]\n";
    const size_t pad = (size - text.size()) / kCount;
    for (int i = 0; i < kCount; ++i) {
        std::string line = "\"v" + std::to_string(i) + "\"=\"";
        line += std::string(pad > line.size() + 2 ? pad - line.size() - 2 : 1, 'x') + "\"\n";
        text += line;
    }
    return text;
}

class Hives {
public:
    Hives() {
        char tmpl[] = "/tmp/bench-registry-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("FENNIMAR_REGISTRY_DIR", dir_.c_str(), 1);
        keys_ = SiblingKeys();
        values_ = ValuesOfOneKey(keys_.size());
    }
    ~Hives() { fs::remove_all(dir_); }
    void Write(const std::string& text) {
        std::ofstream(dir_ / "HKEY_CURRENT_USER.reg", std::ios::binary | std::ios::trunc) << text;
    }
    // A new modification time: the next read parses the file again.
    void Touch() {
        timespec times[2] = {{0, UTIME_OMIT}, {++stamp_, 0}};
        ::utimensat(AT_FDCWD, (dir_ / "HKEY_CURRENT_USER.reg").c_str(), times, 0);
    }
    const std::string& keys() const { return keys_; }
    const std::string& values() const { return values_; }

private:
    fs::path dir_;
    std::string keys_, values_;
    time_t stamp_ = 1000000000;
};

Hives& TheHives() {
    static Hives hives;
    return hives;
}

void Load(benchmark::State& state, const std::string& text) {
    Hives& hives = TheHives();
    hives.Write(text);
    for (auto _ : state) {
        hives.Touch();
        auto key = Key::Open(Hive::CurrentUser, "Software\\S");
        benchmark::DoNotOptimize(key);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Baseline_OneKeyWith40000Values(benchmark::State& state) {
    Load(state, TheHives().values());
}
void BM_40000SiblingKeys(benchmark::State& state) { Load(state, TheHives().keys()); }

BENCHMARK(BM_Baseline_OneKeyWith40000Values)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_40000SiblingKeys)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

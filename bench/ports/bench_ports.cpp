// The USB serial lookup from sysfs: 200 fake devices, each with one interface
// holding one tty, laid out as the kernel lays them out. The baseline walks
// the same listing and reads every device's idVendor and idProduct, the
// least a lookup by id must do; the lookup's ratio to it shows what the
// interface and tty checks cost on top.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ports/ports.h"
#include "support/fixtures/fake_ports.h"

namespace fs = std::filesystem;
namespace ports = platform::ports;

namespace {

constexpr int kDevices = 200;

test_support::FakePorts& Tree() {
    static test_support::FakePorts fake;
    static const bool filled = [] {
        test_support::FakePorts* f = &fake;
        for (int i = 0; i < kDevices; ++i) {
            const std::string name = "1-" + std::to_string(i + 1);
            char product[8];
            std::snprintf(product, sizeof product, "%04x", 0x5000 + i);
            f->AddUsbDevice(name, "0483", product);
            f->AddInterface(name, 0, "ttyACM" + std::to_string(i));
        }
        return true;
    }();
    (void)filled;
    return fake;
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_Baseline_ReadAllDeviceIds(benchmark::State& state) {
    const fs::path devices = Tree().Devices();
    for (auto _ : state) {
        int matches = 0;
        for (const auto& entry : fs::directory_iterator(devices)) {
            const std::string name = entry.path().filename().string();
            if (name.find(':') == std::string::npos) continue;
            const fs::path dev = devices / name.substr(0, name.find(':'));
            if (Slurp(dev / "idVendor") == "0483\n" && Slurp(dev / "idProduct") == "50c7\n")
                ++matches;
        }
        benchmark::DoNotOptimize(matches);
    }
}

void BM_FindUsbPortNames_OneOf200(benchmark::State& state) {
    Tree();
    for (auto _ : state) {
        auto search = ports::FindUsbPortNames("VID_0483&PID_50C7");
        if (search.hits != 1) state.SkipWithError("wrong hits");
        benchmark::DoNotOptimize(search);
    }
}

void BM_FindUsbPortNames_AllOf200(benchmark::State& state) {
    Tree();
    for (auto _ : state) {
        auto search = ports::FindUsbPortNames("");
        if (search.hits != kDevices) state.SkipWithError("wrong hits");
        benchmark::DoNotOptimize(search);
    }
}

BENCHMARK(BM_Baseline_ReadAllDeviceIds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindUsbPortNames_OneOf200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindUsbPortNames_AllOf200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

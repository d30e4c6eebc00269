// Side-by-side timing of our code against a baseline in the same process:
// alternating batches, so that both see the same machine state.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

struct Figures {
    double baseNs, otherNs, ratio;
};

// The figures of every comparison run so far, by name (for a summary at the end).
inline std::map<std::string, Figures>& Results() {
    static std::map<std::string, Figures> results;
    return results;
}

// Runs `base` and `other` in alternating batches of `batch` operations and
// reports both times per operation (counters "<baseName>_us" and
// "<otherName>_us") and the median of the ratios other / base ("ratio").
// An exception of either ends the benchmark with its text.
inline void Compare(benchmark::State& state, const std::string& name,
                    const std::function<void()>& base, const std::function<void()>& other,
                    int batch, const std::string& baseName = "base",
                    const std::string& otherName = "other") {
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    double baseNs = 0, otherNs = 0;
    bool baseFirst = true;
    try {
        for (auto _ : state) {
            double t[2];
            for (int pass = 0; pass < 2; ++pass) {
                const bool runBase = (pass == 0) == baseFirst;
                const auto start = Clock::now();
                for (int i = 0; i < batch; ++i) runBase ? base() : other();
                t[runBase ? 0 : 1] =
                    std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            }
            baseFirst = !baseFirst;
            baseNs += t[0];
            otherNs += t[1];
            ratios.push_back(t[1] / t[0]);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (ratios.empty()) return;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    const double ops = static_cast<double>(state.iterations()) * batch;
    const Figures f{baseNs / ops, otherNs / ops, ratios[ratios.size() / 2]};
    state.counters[baseName + "_us"] = f.baseNs / 1000;
    state.counters[otherName + "_us"] = f.otherNs / 1000;
    state.counters["ratio"] = f.ratio;
    Results()[name] = f;
}

}  // namespace bench_support

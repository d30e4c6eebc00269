#include "fuzz/memory_budget.h"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

// The sanitizer runtime's allocator interface (sanitizer/allocator_interface.h,
// which a compiler without sanitizers may not ship), weak: a build without a
// sanitizer runtime links, and counts nothing.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
int __sanitizer_get_ownership(const volatile void* p);
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#pragma weak __sanitizer_install_malloc_and_free_hooks
#pragma weak __sanitizer_get_ownership
#pragma weak __sanitizer_get_allocated_size

namespace fuzz {
namespace {

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();

// Bytes live since the hooks were installed (below zero when memory from
// before is freed), the highest value since the run began, and the value at
// which the run fails (kUnlimited outside a run). The hooks run on every
// thread and must not allocate.
std::atomic<int64_t> live{0};
std::atomic<int64_t> highest{0};
std::atomic<int64_t> limit{kUnlimited};

// What is being counted (the run, or a step of its check), for the message:
// the step's name, what was live when it began, its input and its budget.
const char* scopeWhat = "a run";
int64_t start = 0;
std::size_t runInput = 0;
MemoryBudget runBudget{};
bool inRun = false;
// The start of the run itself, for Peak.
int64_t runStart = 0;

// The limit for `budget` on `inputSize` bytes counted from `from`.
int64_t LimitFrom(int64_t from, MemoryBudget budget, std::size_t inputSize) {
    const std::size_t allowed = budget.For(inputSize);
    const int64_t room = kUnlimited - (from > 0 ? from : 0);
    return allowed >= static_cast<std::size_t>(room) ? kUnlimited
                                                     : from + static_cast<int64_t>(allowed);
}

[[noreturn]] void Overrun(int64_t now) {
    // One report: the allocations of the abort path are not counted.
    limit.store(kUnlimited, std::memory_order_relaxed);
    char text[320];
    const int n = std::snprintf(
        text, sizeof text,
        "memory budget: %s on %zu input bytes held %lld bytes live, past its budget of %zu "
        "bytes (%zu per input byte + %zu)\n",
        scopeWhat, runInput, static_cast<long long>(now - start), runBudget.For(runInput),
        runBudget.perByte, runBudget.base);
    if (n > 0) (void)!::write(2, text, static_cast<std::size_t>(n) < sizeof text ? n : sizeof text);
    std::abort();
}

void OnMalloc(const volatile void*, std::size_t size) {
    const int64_t now = live.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                        static_cast<int64_t>(size);
    int64_t seen = highest.load(std::memory_order_relaxed);
    while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    if (now > limit.load(std::memory_order_acquire)) Overrun(now);
}

void OnFree(const volatile void* pointer) {
    // A pointer the allocator does not hold (a double free) is left to the
    // sanitizer to report.
    if (!pointer || !__sanitizer_get_ownership(pointer)) return;
    live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(pointer)),
                   std::memory_order_relaxed);
}

// Installed before main, while the program has one thread.
const bool installed = [] {
    if (!__sanitizer_install_malloc_and_free_hooks || !__sanitizer_get_ownership ||
        !__sanitizer_get_allocated_size)
        return false;
    return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}();

}  // namespace

std::size_t MemoryBudget::For(std::size_t inputSize) const {
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    if (perByte != 0 && inputSize > (most - base) / perByte) return most;
    return perByte * inputSize + base;
}

bool CountedRun::Counting() { return installed; }

CountedRun::CountedRun(MemoryBudget budget, std::size_t inputSize) {
    if (inRun) {
        std::fprintf(stderr, "memory budget: counted runs do not nest\n");
        std::abort();
    }
    inRun = true;
    if (!installed) {
        static bool said = false;
        if (!said)
            std::fprintf(stderr,
                         "memory budget: not checked, this build has no sanitizer allocator to "
                         "count allocations with\n");
        said = true;
        return;
    }
    scopeWhat = "a run";
    runInput = inputSize;
    runBudget = budget;
    start = live.load(std::memory_order_relaxed);
    runStart = start;
    highest.store(start, std::memory_order_relaxed);
    limit.store(LimitFrom(start, budget, inputSize), std::memory_order_release);
}

CountedRun::~CountedRun() {
    limit.store(kUnlimited, std::memory_order_relaxed);
    inRun = false;
}

std::size_t CountedRun::Peak() const {
    if (!installed) return 0;
    const int64_t peak = highest.load(std::memory_order_relaxed) - runStart;
    return peak > 0 ? static_cast<std::size_t>(peak) : 0;
}

CountedStep::CountedStep(const char* what, MemoryBudget budget, std::size_t inputSize) {
    if (!inRun) {
        std::fprintf(stderr, "memory budget: a step is counted only inside a run\n");
        std::abort();
    }
    if (!installed) return;
    outer_ = {scopeWhat, start, limit.load(std::memory_order_relaxed), runInput, runBudget};
    scopeWhat = what;
    runInput = inputSize;
    runBudget = budget;
    start = live.load(std::memory_order_relaxed);
    limit.store(LimitFrom(start, budget, inputSize), std::memory_order_release);
}

CountedStep::~CountedStep() {
    if (!installed) return;
    scopeWhat = outer_.what;
    start = outer_.start;
    runInput = outer_.input;
    runBudget = outer_.budget;
    limit.store(outer_.limit, std::memory_order_release);
}

}  // namespace fuzz

// The memory a fuzz program's run may hold: every target of outside input
// states a budget of so many bytes per input byte plus a constant, and counts
// the run's allocations against it. What is counted is every allocation of
// the process (C++ and C alike: the suite's code, libxml2, sqlite, gumbo,
// Qt...), through the sanitizer allocator's hooks; the peak is the most bytes
// held live at once during the run above those held when it started, so
// libFuzzer's own memory and what earlier runs set up once are not counted.
//
//   constexpr fuzz::MemoryBudget kBudget{64, 16 * fuzz::kMiB};
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//       const fuzz::CountedRun run(kBudget, size);
//       ...
//
// A run whose peak passes the budget ends at the allocation that passes it:
// the program prints the peak, the input's size and the budget, and aborts
// (libFuzzer then keeps the input and shows the allocation's stack).
//
// A step of a target's own check that legitimately holds more than the code
// under test may for its input (writing the result out again and reading
// that back, say) is measured against a budget of its own, not the run's:
//
//   {
//       const fuzz::CountedStep step("composing it again", kComposeBudget, size);
//       ...  // everything the step allocates is freed before `step` ends
//   }
//
// While a step lives, its budget is counted from what was live when it began;
// when it ends, the budget around it applies again. Steps nest.
//
// A build whose runtime has no sanitizer allocator cannot count C
// allocations: there the runs are not checked, and the first one says so.
#pragma once

#include <cstddef>

namespace fuzz {

inline constexpr std::size_t kMiB = 1024 * 1024;

// The most a run may hold live: `perByte` bytes for each byte of its input,
// plus `base`.
struct MemoryBudget {
    std::size_t perByte;
    std::size_t base;

    std::size_t For(std::size_t inputSize) const;
};

// Counts the allocations of one run, from its construction to its end.
// Runs do not nest.
class CountedRun {
public:
    CountedRun(MemoryBudget budget, std::size_t inputSize);
    ~CountedRun();
    CountedRun(const CountedRun&) = delete;
    CountedRun& operator=(const CountedRun&) = delete;

    // The most bytes held live so far above those held at the start.
    std::size_t Peak() const;

    // Whether allocations are counted in this build.
    static bool Counting();
};

// A step of a run's check with a budget of its own (above). Only inside a
// CountedRun; the step frees what it allocates before it ends.
class CountedStep {
public:
    // `what` names the step in the report of an overrun; a literal.
    CountedStep(const char* what, MemoryBudget budget, std::size_t inputSize);
    ~CountedStep();
    CountedStep(const CountedStep&) = delete;
    CountedStep& operator=(const CountedStep&) = delete;

private:
    struct Scope {
        const char* what;
        long long start;
        long long limit;
        std::size_t input;
        MemoryBudget budget;
    };
    Scope outer_{};
};

}  // namespace fuzz

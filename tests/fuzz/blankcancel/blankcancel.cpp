// The argument checks of invoiceBlankCancel: the page's start and end
// numbers, taxpayer and terminal against the session's taxpayer. The input is
// five lines: start, end, page taxpayer, terminal, session taxpayer. An
// accepted run has two 8-digit numbers in order, a count from 1 to 10^8 that
// fits both, a decimal terminal id and the session's taxpayer; a refusal
// always names its box and its reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/invoicing/InvoiceVoiding.h"
#include "fuzz/memory_budget.h"
#include "support/fixtures/quiet_log.h"

namespace {

bool Digits(const std::string& s, size_t min, size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// What a run may hold: five short texts and their copies.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> f(1);
    for (char c : input) {
        if (c == '\n' && f.size() < 5)
            f.emplace_back();
        else
            f.back().push_back(c);
    }
    f.resize(5);
    const std::string &start = f[0], &end = f[1], &taxpayer = f[2], &terminal = f[3],
                      &session = f[4];

    const invoicing::BlankRunCheck r =
        invoicing::CheckBlankRun(start, end, taxpayer, terminal, session);
    const bool expected = !session.empty() && (taxpayer.empty() || taxpayer == session) &&
                          Digits(start, 8, 8) && Digits(end, 8, 8) && start <= end &&
                          Digits(terminal, 1, 18);
    if (r.ok != expected) std::abort();
    if (!r.ok) {
        if (!r.box || !*r.box || r.reason.empty()) std::abort();
        return 0;
    }
    if (r.box) std::abort();
    if (r.start != std::strtoll(start.c_str(), nullptr, 10) ||
        r.end != std::strtoll(end.c_str(), nullptr, 10) ||
        r.terminal != std::strtoll(terminal.c_str(), nullptr, 10))
        std::abort();
    if (r.count < 1 || r.count > 100000000 || r.count != r.end - r.start + 1) std::abort();
    return 0;
}

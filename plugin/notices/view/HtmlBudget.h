// Received HTML under a hard budget. The pre-scan keeps the parser's work
// near linear for every shape it knows, but a count kept beside a parser
// always misses some shape; so the sanitiser runs in a short-lived filter
// program of the plug-in (NoticeHtmlFilter, in the plug-in's folder) with a
// bound on its memory and on its time. The program reads the body on its
// standard input and writes the sanitised HTML on its standard output; the
// caller only takes those bytes (up to a length fixed by the body's size)
// and the exit status, and parses nothing of them. A body that the pre-scan
// refuses never reaches the program; a body the program cannot sanitise
// within the budget (over its memory, past its deadline, too much output,
// killed, missing or failed) is shown as text with the usual note.
//
// The call blocks its thread until the program answers or its deadline
// passes: the views run it on a worker thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

namespace vostry {

// The filter program's file name in the plug-in's folder.
inline constexpr char kReceivedHtmlFilterName[] = "NoticeHtmlFilter";
// The filter's exit status when the parser went over its memory budget.
inline constexpr int kFilterExitOverMemory = 3;

struct ReceivedHtmlBudget {
    // The filter program's path.
    std::string program;
    // From the start of the program to its last byte of output, on the
    // suite's clock.
    std::chrono::milliseconds time{2000};
    // The parser's allocations; the program's address space is bound a
    // little above this (outside AddressSanitizer builds).
    std::size_t memoryBytes = 256u << 20;
};

struct BudgetedHtml {
    // The page content: sanitised HTML, or the body as text.
    std::string html;
    // Why the body is shown as text, in English for the log; empty when it
    // was sanitised.
    std::string refused;
};

// Sanitises `html` in the filter program within `budget`. A stop request
// ends the program at once (the result is then of no use).
BudgetedHtml SanitizeWithinBudget(std::string_view html, const ReceivedHtmlBudget& budget,
                                  std::stop_token stop = {});

}  // namespace vostry

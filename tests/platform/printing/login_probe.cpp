// Makes every kind of printing call to one print server, one after another,
// and writes a line for each to standard error: "call", its name, "in time"
// when it ended before half of its time-out (else "late"), and its error.
// printing_test runs it with a pseudo-terminal as its controlling terminal
// (and as its standard input and output), to see that nothing prompts there.
//
//   printing_login_probe <server> <time-out in ms>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "calls.h"
#include "platform/printing/printing.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: printing_login_probe <server> <time-out in ms>\n");
        return 2;
    }
    // The default is asked of the server, not taken from the environment.
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    const platform::printing::Options options{
        .timeout = std::chrono::milliseconds(std::atol(argv[2])), .server = argv[1]};
    for (const auto& [name, call] : printing_test::kCalls) {
        const auto start = std::chrono::steady_clock::now();
        const std::string error = call(options);
        const bool inTime = std::chrono::steady_clock::now() - start < options.timeout / 2;
        std::fprintf(stderr, "call\t%s\t%s\t%s\n", name, inTime ? "in time" : "late",
                     error.c_str());
    }
    return 0;
}

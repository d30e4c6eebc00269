// NoticeHtmlFilter: the sanitiser of received HTML as a program of its own,
// started by the notice and law views for every body they show. It reads the
// body on standard input (at most one byte over the sanitiser's size limit),
// writes the sanitised HTML on standard output and exits 0. Its budget comes
// on the command line ("--memory=<bytes>", "--time-ms=<ms>"): the parser's
// allocations are counted, and past the memory budget the program exits
// with kFilterExitOverMemory; its address space is bound a little above the
// budget and its processor time a little above the time budget, so it ends
// even when the caller is gone. The caller kills it at its deadline.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "plugin/notices/view/HtmlBudget.h"
#include "plugin/notices/view/HtmlPreScan.h"
#include "plugin/notices/view/HtmlSanitizer.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FILTER_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FILTER_UNDER_ASAN 1
#endif

namespace {

// Room for the program itself (code, libraries, stacks, the body and the
// answer) above the parser's budget.
constexpr rlim_t kProgramBytes = 192u << 20;

struct Budget {
    std::size_t limit = 0;
    std::size_t used = 0;
};

// Each block carries its size in front, so a release can count it back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(void* userdata, std::size_t size) {
    auto* budget = static_cast<Budget*>(userdata);
    if (size > budget->limit - budget->used) _exit(vostry::kFilterExitOverMemory);
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) _exit(vostry::kFilterExitOverMemory);
    budget->used += size;
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
}

void Release(void* userdata, void* pointer) {
    if (!pointer) return;
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<Budget*>(userdata)->used -= size;
    std::free(block);
}

bool Option(std::string_view arg, std::string_view name, unsigned long long& value) {
    if (arg.substr(0, name.size()) != name) return false;
    const std::string text(arg.substr(name.size()));
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0;
}

void Limit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    setrlimit(resource, &limit);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long long memory = 0, timeMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (!Option(argv[i], "--memory=", memory) && !Option(argv[i], "--time-ms=", timeMs))
            return 2;
    }
    if (memory == 0 || timeMs == 0) return 2;
    Limit(RLIMIT_CPU, static_cast<rlim_t>(timeMs / 1000 + 2));
#ifndef FILTER_UNDER_ASAN
    // AddressSanitizer reserves its shadow memory as address space: there
    // the counted allocations and the caller's deadline bound the program.
    Limit(RLIMIT_AS, static_cast<rlim_t>(memory) + kProgramBytes);
#endif
    try {
        std::string body;
        char buffer[64 * 1024];
        while (body.size() <= vostry::kMaxReceivedHtmlBytes) {
            const ssize_t n = read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return 2;
            if (n == 0) break;
            body.append(buffer, static_cast<std::size_t>(n));
        }
        Budget budget{static_cast<std::size_t>(memory)};
        const vostry::ParserAllocator allocator{Allocate, Release, &budget};
        const std::string html = vostry::SanitizeReceivedHtml(body, nullptr, &allocator);
        return WriteAll(1, html) ? 0 : 2;
    } catch (const std::bad_alloc&) {
        return vostry::kFilterExitOverMemory;
    }
}

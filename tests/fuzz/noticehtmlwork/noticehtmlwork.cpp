// The parser's work on received bodies that the pre-scan lets through. Each
// such body is parsed as the sanitiser parses it, with an allocator that
// counts what the parser allocates (bytes and calls); the run fails when
// that grows past a fixed multiple of the body's size (plus a base for short
// bodies), or when the parser's tree is deeper than the pre-scan's count: a
// shape of work the pre-scan does not see.
#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/gumbo_depth.h"
#include "fuzz/memory_budget.h"
#include "plugin/notices/view/HtmlPreScan.h"

namespace {

// What the parser may allocate for a body the pre-scan accepts: well above
// what ordinary markup costs (an isindex, the densest, makes about 125 bytes
// in 2.6 calls a byte), and above the re-creations the pre-scan allows.
constexpr std::size_t kBytesPerByte = 256;
constexpr std::size_t kBytesBase = 8 * 1024 * 1024;
constexpr std::size_t kCallsPerByte = 8;
constexpr std::size_t kCallsBase = 256 * 1024;

struct Work {
    std::size_t bytes = 0;
    std::size_t calls = 0;
};

void* Allocate(void* userdata, std::size_t size) {
    auto* work = static_cast<Work*>(userdata);
    work->bytes += size;
    ++work->calls;
    return std::malloc(size);
}

void Free(void*, void* pointer) { std::free(pointer); }

}  // namespace

// What a run may hold: the parser's tree of a body the pre-scan lets through; the base holds
// the formatting elements that nesting up to its depth re-creates.
constexpr fuzz::MemoryBudget kBudget{256, 8 * fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::CountedRun run(kBudget, size);
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const vostry::ReceivedHtmlScan scan = vostry::ScanReceivedHtml(in);
    if (scan.refused) return 0;
    Work work;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = Allocate;
    options.deallocator = Free;
    options.userdata = &work;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, in.data(), in.size());
    const int depth = GumboDepth(output->root);
    gumbo_destroy_output(&options, output);
    if (depth > scan.depth) {
        std::fprintf(stderr, "parsed %d deep, counted %d\n", depth, scan.depth);
        std::abort();
    }
    if (work.bytes > kBytesPerByte * size + kBytesBase ||
        work.calls > kCallsPerByte * size + kCallsBase) {
        std::fprintf(stderr, "%zu bytes: parsing allocated %zu bytes in %zu calls\n", size,
                     work.bytes, work.calls);
        std::abort();
    }
    return 0;
}

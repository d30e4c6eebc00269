// The upload's reply classifier: whatever the server answers, the verdict
// gives a reason exactly when it refuses, a refusal ("0") or a failed status
// never takes the upload, and a plain reply of the upload page always does.
//
// Input: one byte picks the status, one the redirects and the transfer
// error; the rest is the reply body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/sync/SubmitLocalData.h"
#include "fuzz/memory_budget.h"
#include "support/fixtures/quiet_log.h"

// What a run may hold: the reply body and its copy.
constexpr fuzz::MemoryBudget kBudget{16, fuzz::kMiB};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietLog();
    const fuzz::CountedRun run(kBudget, size);
    if (size < 2) return 0;
    static const long kStatuses[] = {200, 201, 204, 206, 299, 300, 302, 404, 500, 0, 199, 100};
    platform::http::Response r;
    r.status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    r.redirectCount = data[1] & 0x3;
    if (data[1] & 0x4) r.error = "transfer failed";
    r.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);

    const datasync::UploadVerdict v = datasync::ClassifyUploadReply(r);
    if (v.accepted != v.reason.empty()) std::abort();
    const bool plain = r.error.empty() && r.status >= 200 && r.status < 300 && r.redirectCount == 0;
    if (v.accepted && !plain) std::abort();
    // "0" with line breaks or blanks around it is a refusal.
    std::string_view body = r.body;
    while (!body.empty() && (body.front() == '\r' || body.front() == '\n' || body.front() == ' '))
        body.remove_prefix(1);
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n' || body.back() == ' '))
        body.remove_suffix(1);
    if (v.accepted && body == "0") std::abort();
    // Text without markup that is not "0" is acceptance.
    if (plain && body != "0" && r.body.find('<') == std::string::npos &&
        r.body.find('0') == std::string::npos && !v.accepted)
        std::abort();
    return 0;
}

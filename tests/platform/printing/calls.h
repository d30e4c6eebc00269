// Each kind of call the printing layer makes to a print server, for the
// tables that try them all against one misbehaving server.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/printing/printing.h"

namespace printing_test {

// A call to the server of its options; the error it gives, or "answered".
using Call = std::function<std::string(const platform::printing::Options&)>;

inline const std::pair<const char*, Call> kCalls[] = {
    {"status",
     [](const platform::printing::Options& o) {
         const auto status = platform::printing::GetQueueStatus("Fennimar-Invoice", o);
         return status.state == platform::printing::QueueState::CannotOpen ? status.reason
                                                                           : "answered";
     }},
    {"list",
     [](const platform::printing::Options& o) {
         const auto list = platform::printing::ListDestinations(o);
         return list.ok ? "answered" : list.error;
     }},
    {"default",
     [](const platform::printing::Options& o) {
         const auto def = platform::printing::GetDefaultDestination(o);
         return def.ok ? "answered" : def.error;
     }},
    {"paper",
     [](const platform::printing::Options& o) {
         const auto caps = platform::printing::GetQueueCapabilities("Fennimar-Invoice", o);
         return caps.ok ? "answered" : caps.error;
     }},
    {"job",
     [](const platform::printing::Options& o) {
         const auto job = platform::printing::PrintDocument("Fennimar-Invoice", "t", "%PDF-1.4\n",
                                                            "application/pdf", {}, o);
         return job.ok ? "answered" : job.error;
     }},
};

}  // namespace printing_test

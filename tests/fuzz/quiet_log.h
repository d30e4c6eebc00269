// A fuzz program logs nothing to standard error: the entries that each input's
// refusal writes would drown libFuzzer's own report.
#pragma once

#include "platform/log/log.h"

inline void QuietLog() {
    static const bool quiet = [] {
        platform::log::SetStandardError(false);
        return true;
    }();
    (void)quiet;
}

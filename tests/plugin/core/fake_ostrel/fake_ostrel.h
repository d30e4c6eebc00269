// The scripted mail library's mails: the library's ten texts and, after them,
// the sender that the mail system vouches for, which its receive hands over
// beside the records (RecvMailVouched).
#pragma once

#include "platform/mail/Ostrel.h"

inline constexpr int kFakeSlotVouchedFrom = kMailSlotCount;
inline constexpr int kFakeSlotCount = kMailSlotCount + 1;

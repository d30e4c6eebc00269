// Reading a queue's status out of the server's IPP answer (inside the printing
// layer, and for its fuzz target).
#pragma once

#include <string>
#include <string_view>

#include "platform/printing/printing.h"

typedef struct _ipp_s ipp_t;

namespace platform::printing::detail {

// An IPP message held as bytes, read by libcups once it is known to nest no
// deeper than a real answer does: the message (the caller deletes it), or
// null with `error` set. Every answer of a print server is read through here.
ipp_t* ReadMessage(std::string_view bytes, std::string& error);

// The ready rule applied to the attributes of a Get-Printer-Attributes answer.
// Missing or mistyped attributes count as not given (state 0, not accepting).
QueueStatus StatusFromAnswer(ipp_t* answer);

// The same on an IPP message as bytes; CannotOpen when they do not read as one.
QueueStatus StatusFromMessage(std::string_view bytes);

// A queue's paper and resolution from a Get-Printer-Attributes answer.
QueueCapabilities CapabilitiesFromAnswer(ipp_t* answer);
QueueCapabilities CapabilitiesFromMessage(std::string_view bytes);

}  // namespace platform::printing::detail

/*
 * Reads the parallel status byte through platform ports, for LPT1's base only, and maps it to a
 * printer state.
 */
#include "client/printer/LptPort.h"

#include "platform/ports/ports.h"

TLptPort LptPort;

uint8_t TLptPort::ReadStatus() const {
    if (base_ != kLpt1Base) return platform::ports::kNoParallelStatus;
    return platform::ports::ReadParallelStatus(1);
}

int TLptPort::CheckStatus() const { return platform::ports::CheckStatus(ReadStatus()); }

/*
 * Holds the one TWinIo; IsReady asks the platform layer's parallel-port check.
 */
#include "client/printer/WinIoDriver.h"

#include "platform/ports/ports.h"

TWinIo WinIo;

bool TWinIo::IsReady() const { return platform::ports::ParallelDriverReady(1); }

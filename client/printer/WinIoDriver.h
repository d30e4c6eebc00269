// Unit WinIoDriver: the parallel-port driver of the printer checks.
//
// Here the driver is the kernel's ppdev: it is "loaded" unless a parallel
// port exists that this user may not open (not in group "lp"). There are no
// raw port instructions (they need root), so there is no port-I/O table.
#pragma once

class TWinIo {
public:
    // True unless LPT1 exists but cannot be opened by this user.
    bool IsReady() const;
};

// The one instance.
extern TWinIo WinIo;

// Unit LptPort: the status of the first parallel port.
//
// The base port keeps its meaning (0x378 is LPT1, its status register 0x379);
// the status byte is read through ppdev, not by port instructions.
#pragma once

#include <cstdint>

class TLptPort {
public:
    static constexpr uint16_t kLpt1Base = 0x378;

    // Sets the base port (the data port; status at base + 1, control at
    // base + 2). Only LPT1's base names a port that can be read.
    void SetBase(uint16_t base) { base_ = base; }
    // The status byte; 0xFF when there is no such port or it cannot be read.
    uint8_t ReadStatus() const;
    // 1 ready; 0 busy; -1 off line; -2 out of paper; -3 error.
    int CheckStatus() const;

private:
    uint16_t base_ = kLpt1Base;
};

// The one instance.
extern TLptPort LptPort;

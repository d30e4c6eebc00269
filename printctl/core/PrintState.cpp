/*
 * Holds the single process-wide print state, created on first use, and rounds inch values to
 * device pixels.
 */
#include "printctl/core/PrintState.h"

#include <cmath>

namespace printctl {

PrintState& State() {
    static PrintState state;
    return state;
}

int InchesToPixels(double inches, double pixelsPerInch) {
    return static_cast<int>(std::floor(inches * pixelsPerInch + 0.5));
}

}  // namespace printctl

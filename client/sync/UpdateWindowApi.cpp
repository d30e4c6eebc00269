/*
 * Keeps the one installed update-window implementation in a file-local pointer that
 * SetUpdateWindow swaps and UpdateWindow reads.
 */
#include "client/sync/UpdateWindowApi.h"

#include <utility>

namespace datasync {

namespace {
UpdateWindowApi* g_updateWindow = nullptr;
}

UpdateWindowApi* UpdateWindow() { return g_updateWindow; }

UpdateWindowApi* SetUpdateWindow(UpdateWindowApi* window) {
    return std::exchange(g_updateWindow, window);
}

}  // namespace datasync

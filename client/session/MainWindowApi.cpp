/*
 * Keeps the single main-window pointer that frmMain reads and SetMainWindow swaps.
 */
#include "client/session/MainWindowApi.h"

#include <utility>

namespace {
MainWindowApi* g_mainWindow = nullptr;
}

MainWindowApi* frmMain() { return g_mainWindow; }

MainWindowApi* SetMainWindow(MainWindowApi* window) { return std::exchange(g_mainWindow, window); }

// The command implementations of the page command object (members of
// MyCommandHandler, declared in MyCommandHandler.h) live in this unit.
#pragma once

#include "client/commands/MyCommandHandler.h"
#include "client/session/MainWindowApi.h"

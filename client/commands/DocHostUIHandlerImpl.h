// The command implementations of the page command object (members of
// MyCommandHandler, declared in MyCommandHandler.h) live in this unit.
// A command that is not built yet throws CommandNotImplemented, which the
// dispatcher turns into a visible failure for the page.
#pragma once

#include "client/commands/MyCommandHandler.h"
#include "client/session/MainWindowApi.h"

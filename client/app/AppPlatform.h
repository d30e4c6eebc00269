// What the program's windows use of the platform layers and of the units,
// in one place.
#pragma once

#include <filesystem>
#include <string>

#include "platform/process/process.h"
#include "platform/ui/messagebox.h"

inline std::filesystem::path AppProgramFolder() { return platform::process::ProgramFolder(); }

inline platform::ui::Answer AppShowBox(const platform::ui::MessageBoxRequest& request) {
    return platform::ui::Boxes().Show(request);
}

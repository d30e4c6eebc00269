// The print control's module folder: the folder of the loaded Pellarin.so
// with a trailing "/", on which every file path of the control is built
// (the templates in "Template/", the pictures in "img/").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace printctl {

// The folder of the loaded module with a trailing "/": set by Pellarin.so
// when it is loaded (SetModuleFolder), otherwise the folder of the program
// or library that holds this code.
std::string ModuleFolder();
// Tests: points the module folder elsewhere ("" goes back to the default).
void SetModuleFolder(const std::string& folder);
// A template's path (ModuleFolder() + "Template/" + name) when the name is a
// plain file name; nullopt for an empty name or one with "/", "\", "..",
// a control character or a leading ".", which could reach outside the folder.
std::optional<std::string> TemplatePath(std::string_view name);

}  // namespace printctl

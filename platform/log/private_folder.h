// A folder that only this user can enter: for the log folder and the runtime
// folder, which must not be a place another user prepared.
#pragma once

#include <filesystem>
#include <string>

namespace platform::log {

// Makes `folder` a folder of this user only: created with mode 0700 when it
// is missing (its parent must exist), and accepted when it is a folder, not a
// link, owned by the effective user, with mode 0700 (a wider mode is narrowed
// to it). False with the reason in `why` (when given) for another user's
// folder, a link, anything else in its place, or a mode that cannot be narrowed.
bool MakePrivateFolder(const std::filesystem::path& folder, std::string* why = nullptr);

}  // namespace platform::log

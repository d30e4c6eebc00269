// The hive files' text format, as regedit exports it ("Windows Registry
// Editor Version 5.00"): a file's content read into a tree, and a tree
// written back. Internal to the registry library.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/hive_tree.h"

namespace platform::registry::detail {

// Parses a hive file's content (UTF-8, or UTF-16 LE with a byte order mark);
// `what` names it in the log. Lenient: a line that cannot be understood is
// skipped. Sections deeper than the limit or with a name beyond it are left
// out with their values.
std::unique_ptr<Node> Parse(std::string_view raw, std::string_view hiveName, std::string_view what);

// The file's content; nullopt when it would be larger than a hive file may be.
std::optional<std::string> Serialize(const Node& root);

}  // namespace platform::registry::detail

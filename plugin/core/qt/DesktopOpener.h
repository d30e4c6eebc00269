// Opens files with the desktop's handler for their type (Qt).
#pragma once

#include "plugin/core/VostryUtils.h"

namespace vostry {

class DesktopOpener : public IFileOpener {
public:
    // Refuses programs, scripts and launchers by their detected type as well,
    // then hands the file to the desktop.
    bool Open(const std::string& path) override;
};

}  // namespace vostry

// Opens files with the desktop's handler for their type (Qt).
#pragma once

#include <chrono>
#include <string>

#include "plugin/core/VostryUtils.h"

namespace vostry {

class DesktopOpener : public IFileOpener {
public:
    // `wait`: how long the opener's own answer is waited for. A handler that
    // keeps the opener running past it (the program it started stays open)
    // counts as started.
    explicit DesktopOpener(std::chrono::milliseconds wait = std::chrono::seconds(5))
        : wait_(wait) {}

    // Refuses programs, scripts and launchers by their detected type as well,
    // then hands the file to the desktop's opener (xdg-open) and waits for its
    // exit status while the window's events go on; false, with the reason in
    // Failure(), when it could not start or said that it failed.
    bool Open(const std::string& path) override;
    std::string Failure() const override { return failure_; }

private:
    std::chrono::milliseconds wait_;
    std::string failure_;
};

}  // namespace vostry

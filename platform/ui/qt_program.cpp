/*
 * Sets the time locale for Qt and installs the program's message boxes: Qt's as the default, and
 * the console's in their place when the environment asks for auto-answers.
 */
#include "platform/ui/qt_program.h"

#include <stdlib.h>

#include <cstdlib>
#include <string_view>

namespace platform::ui {

void UseChineseDates() { ::setenv("LC_TIME", "zh_CN.UTF-8", 1); }

bool AutoAnswerBoxes() {
    const char* value = std::getenv("FENNIMAR_AUTOANSWER_BOXES");
    return value != nullptr && std::string_view(value) == "1";
}

ProgramBoxes::ProgramBoxes() {
    SetDefaultBoxes(&qt_);
    if (AutoAnswerBoxes()) {
        SetBoxes(&console_);
        installed_ = true;
    }
}

ProgramBoxes::~ProgramBoxes() {
    // Removes the console boxes only while they are still the installed ones, so boxes set later
    // by other code stay.
    if (installed_ && InstalledBoxes() == &console_) SetBoxes(nullptr);
    SetDefaultBoxes(nullptr);
}

}  // namespace platform::ui

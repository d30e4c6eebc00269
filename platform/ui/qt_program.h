// What each Qt program of the suite sets up around its QApplication: Chinese
// dates and times, and its message boxes.
#pragma once

#include "platform/ui/messagebox.h"
#include "platform/ui/qt_messagebox.h"

namespace platform::ui {

// Call before the QApplication is made: the dates and times that Qt writes in
// the system locale's format (the file dialog's) are written as in China,
// whatever the machine's locale (unless LC_ALL names one for everything).
void UseChineseDates();

// FENNIMAR_AUTOANSWER_BOXES=1 (tests, the demo without a display).
bool AutoAnswerBoxes();

// The program's message boxes for the life of the object: Qt's boxes; with
// AutoAnswerBoxes() each box goes to standard error instead and is answered
// with its default button, as nobody is there to click it.
class ProgramBoxes {
public:
    ProgramBoxes();
    ~ProgramBoxes();
    ProgramBoxes(const ProgramBoxes&) = delete;
    ProgramBoxes& operator=(const ProgramBoxes&) = delete;

private:
    QtMessageBoxes qt_;
    ConsoleBoxes console_;
    bool installed_ = false;
};

}  // namespace platform::ui

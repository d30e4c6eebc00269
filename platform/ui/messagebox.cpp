/*
 * Sends each message box to a replaceable MessageBoxes. Boxes() picks the one installed with
 * SetBoxes, else the program's default, else a ConsoleBoxes that prints to standard error and
 * returns the default button's answer. Two atomic pointers hold the installed and default boxes
 * without owning them. RecordingBoxes stores requests and queued answers under one mutex.
 * ScopedRecordingBoxes installs itself when built and puts back what was installed before when
 * destroyed, so nested scopes must end in reverse order.
 */
#include "platform/ui/messagebox.h"

#include <atomic>
#include <cstdio>

namespace platform::ui {
namespace {

// Atomic so threads may read and set them without a data race. The objects they point to must
// outlive their use.
std::atomic<MessageBoxes*> g_installed{nullptr};
std::atomic<MessageBoxes*> g_default{nullptr};

const char* ButtonsText(Buttons b) {
    switch (b) {
        case Buttons::Ok:
            return "[OK]";
        case Buttons::OkCancel:
            return "[OK] [Cancel]";
        case Buttons::YesNo:
            return "[Yes] [No]";
        case Buttons::YesNoCancel:
            return "[Yes] [No] [Cancel]";
        case Buttons::RetryCancel:
            return "[Retry] [Cancel]";
        case Buttons::AbortRetryIgnore:
            return "[Abort] [Retry] [Ignore]";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

}  // namespace

MessageBoxes::~MessageBoxes() = default;

Answer ConsoleBoxes::Show(const MessageBoxRequest& r) {
    // Caption "Save", text "Quit?" and YesNo print "[Save] Quit? [Yes] [No]".
    std::fprintf(stderr, "[%s] %s %s\n", r.caption.c_str(), r.text.c_str(), ButtonsText(r.buttons));
    return DefaultAnswer(r.buttons);
}

Answer DefaultAnswer(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok:
        case Buttons::OkCancel:
            return Answer::Ok;
        case Buttons::YesNo:
        case Buttons::YesNoCancel:
            return Answer::Yes;
        case Buttons::RetryCancel:
            return Answer::Retry;
        case Buttons::AbortRetryIgnore:
            return Answer::Abort;
    }
    return Answer::Ok;
}

MessageBoxes& Boxes() {
    // The installed boxes win over the program default.
    if (MessageBoxes* b = g_installed.load()) return *b;
    if (MessageBoxes* b = g_default.load()) return *b;
    // Built on first use and never replaced.
    static ConsoleBoxes console;
    return console;
}

void SetBoxes(MessageBoxes* boxes) { g_installed.store(boxes); }

void SetDefaultBoxes(MessageBoxes* boxes) { g_default.store(boxes); }

MessageBoxes* InstalledBoxes() { return g_installed.load(); }

Answer RecordingBoxes::Show(const MessageBoxRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // With an empty queue every box answers Ok, whatever its buttons.
    if (answers_.empty()) return Answer::Ok;
    Answer a = answers_.front();
    answers_.pop_front();
    return a;
}

void RecordingBoxes::QueueAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::vector<MessageBoxRequest> RecordingBoxes::Requests() const {
    std::lock_guard lock(mutex_);
    // A copy taken under the lock, so the caller may read it while other threads keep showing
    // boxes.
    return requests_;
}

size_t RecordingBoxes::Count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Drops queued answers as well as the recorded requests.
void RecordingBoxes::Clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    answers_.clear();
}

// previous_ holds only what SetBoxes installed (possibly null), not the program default.
ScopedRecordingBoxes::ScopedRecordingBoxes() : previous_(InstalledBoxes()) { SetBoxes(this); }

// Restores the saved pointer even if other boxes were installed in the meantime.
ScopedRecordingBoxes::~ScopedRecordingBoxes() { SetBoxes(previous_); }

}  // namespace platform::ui

// Message boxes. Logic code asks Boxes() to show one; the program's Qt layer
// (library platform_ui_qt) answers with a QMessageBox, tests install a
// RecordingBoxes.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Icon { None, Information, Warning, Error, Question };
enum class Answer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

struct MessageBoxRequest {
    void* owner = nullptr;  // the owner window (a QWidget* in the Qt layer), or none
    std::string text;
    std::string caption;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
    bool topmost = false;
    bool systemModal = false;
};

class MessageBoxes {
public:
    virtual ~MessageBoxes();
    virtual Answer Show(const MessageBoxRequest& request) = 0;
};

// Boxes without a window system: each box goes to standard error and its
// default button answers.
class ConsoleBoxes : public MessageBoxes {
public:
    Answer Show(const MessageBoxRequest& request) override;
};

// The answer of a box's first (default) button: Ok, Yes, Retry or Abort.
Answer DefaultAnswer(Buttons buttons);

// The current message boxes: the one installed with SetBoxes(); else the
// program's default (SetDefaultBoxes: a windowed program sets its Qt boxes
// there in main()); else boxes that print to standard error and answer with
// the default button.
MessageBoxes& Boxes();
// Installs `boxes` (not owned); null restores the default.
void SetBoxes(MessageBoxes* boxes);
// The program's own boxes (not owned), used while none is installed.
void SetDefaultBoxes(MessageBoxes* boxes);
// The boxes installed with SetBoxes(), or null.
MessageBoxes* InstalledBoxes();

// Records every request and answers from a scripted queue; once the queue is
// empty it answers Ok.
class RecordingBoxes : public MessageBoxes {
public:
    Answer Show(const MessageBoxRequest& request) override;

    void QueueAnswer(Answer answer);
    std::vector<MessageBoxRequest> Requests() const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<MessageBoxRequest> requests_;
    std::deque<Answer> answers_;
};

// Installs a RecordingBoxes for the life of the object and restores the
// previous boxes afterwards.
class ScopedRecordingBoxes : public RecordingBoxes {
public:
    ScopedRecordingBoxes();
    ~ScopedRecordingBoxes() override;

private:
    MessageBoxes* previous_;
};

}  // namespace platform::ui

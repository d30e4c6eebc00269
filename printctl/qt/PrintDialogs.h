// The two printer dialogs of the preview: the print dialog (before the
// preview prints its page) and the printer set-up dialog (the page set-up
// form's printer button). Both work on the control's current printer
// (Printoutput): confirming one makes the printer chosen in it current, and
// the set-up dialog also selects the paper and orientation chosen in it.
//
// The program shows them as QPrintDialog and QPageSetupDialog; tests install
// a RecordingPrintDialogs, which records the calls and answers from a queue.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace printctl {

class PrintDialogs {
public:
    virtual ~PrintDialogs();
    // The print dialog for the current printer; true when confirmed.
    virtual bool ExecPrintDialog(QWidget* owner) = 0;
    // The printer set-up dialog for the current printer; true when
    // confirmed (the chosen printer and paper are then in force).
    virtual bool ExecPrinterSetupDialog(QWidget* owner) = 0;
};

// The Qt dialogs over CUPS (QPrintDialog, QPageSetupDialog).
class QtPrintDialogs : public PrintDialogs {
public:
    bool ExecPrintDialog(QWidget* owner) override;
    bool ExecPrinterSetupDialog(QWidget* owner) override;
};

// The dialogs in force: the installed ones, else the Qt dialogs.
PrintDialogs& Dialogs();
// Installs `dialogs` (not owned); null restores the Qt dialogs.
void SetDialogs(PrintDialogs* dialogs);

// Records every call ("print" or "setup") and answers from a queue (false,
// cancelled, once the queue is empty). `OnConfirm` runs for every confirmed
// call before it returns: a test puts its chosen printer or paper in force
// there.
class RecordingPrintDialogs : public PrintDialogs {
public:
    bool ExecPrintDialog(QWidget* owner) override;
    bool ExecPrinterSetupDialog(QWidget* owner) override;

    void QueueAnswer(bool confirmed) { answers_.push_back(confirmed); }
    const std::vector<std::string>& Calls() const { return calls_; }
    std::function<void(const std::string& dialog)> OnConfirm;

private:
    bool Answer(const std::string& dialog);

    std::vector<std::string> calls_;
    std::deque<bool> answers_;
};

// Installs a RecordingPrintDialogs for the life of the object.
class ScopedRecordingPrintDialogs : public RecordingPrintDialogs {
public:
    ScopedRecordingPrintDialogs();
    ~ScopedRecordingPrintDialogs() override;

private:
    PrintDialogs* previous_;
};

}  // namespace printctl

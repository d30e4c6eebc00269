// Ferrix's window: one line of text while the updater is replaced.
#pragma once

#include <QDialog>
#include <filesystem>

#include "tools/selfupdate/Ferrix.h"

class CFerrixDlg : public QDialog {
    Q_OBJECT
public:
    CFerrixDlg(ferrix::Arguments arguments, std::filesystem::path programFolder,
               QWidget* parent = nullptr);

    // The replacement: ends the dialog with Accepted when it succeeded.
    void OnTimer();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ferrix::Arguments arguments_;
    std::filesystem::path programFolder_;
    bool timerStarted_ = false;
};

class CFerrixApp {
public:
    // Reads the arguments, runs the dialog and, after a replacement, starts
    // the updater with "-c". Always false: the program ends afterwards.
    static bool InitInstance(int argc, const char* const* argv);
};

// The suite's file dialogs: Qt's own dialog, with its date column in the
// program's (Chinese) locale and wide enough to show a date whole.
#pragma once

#include <QDateTime>
#include <QFileDialog>
#include <QString>

class QWidget;

namespace platform::ui {

// A modification time as the file dialogs' date column shows it: the default
// locale's short date and time.
QString FileDialogDateText(const QDateTime& time);

// Gives `dialog` the suite's date column. Call before it is shown.
void UseSuiteDateColumn(QFileDialog& dialog);

// An existing file the person picks ("" when cancelled), as
// QFileDialog::getOpenFileName with the suite's date column.
QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter = QString(),
                     QFileDialog::Options options = QFileDialog::Options());

}  // namespace platform::ui

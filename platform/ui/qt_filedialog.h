// The suite's file dialogs: Qt's own dialog, with its size and date columns in
// the program's (Chinese) locale, and its date and type columns wide enough to
// show a date or a type whole.
#pragma once

#include <QDateTime>
#include <QFileDialog>
#include <QString>
#include <QtGlobal>

class QWidget;

namespace platform::ui {

// A modification time as the file dialogs' date column shows it: the default
// locale's short date and time.
QString FileDialogDateText(const QDateTime& time);
// A file's size as the size column shows it: the default locale's units
// ("36 字节", "2.93 kB").
QString FileDialogSizeText(qint64 bytes);

// Gives `dialog` the suite's columns. Call before it is shown.
void UseSuiteColumns(QFileDialog& dialog);

// An existing file the person picks ("" when cancelled), as
// QFileDialog::getOpenFileName with the suite's columns.
QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter = QString(),
                     QFileDialog::Options options = QFileDialog::Options());

}  // namespace platform::ui

// The report window: every page that asks for a new window is shown here,
// with a print preview of the page.
#pragma once

#include <QMainWindow>

#include "client/app/AppWebView.h"

class QPrinter;
class QPushButton;
class QWidget;

class TfrmReport : public QWidget {
    Q_OBJECT
public:
    // `owner` is the main window. The report window is freed when it is
    // closed, or with the main window.
    explicit TfrmReport(QWidget* owner);

    // Empties the page header and footer that printing puts on each page.
    static void ClearPageHeaderFooter();
    // Clears the page header and footer, then opens the print preview of the
    // page shown here. Returns when the preview is closed.
    void ShowPrintPreview();

    QWidget* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;  // "打印预览"
    QPushButton* Button2 = nullptr;  // "返回": closes the window
    AppWebView* CppWebBrowser1 = nullptr;

public slots:
    void Button1Click();
    void Button2Click();

private:
    void PrintPage(QPrinter* printer);
};

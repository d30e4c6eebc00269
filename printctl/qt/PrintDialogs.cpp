#include "printctl/qt/PrintDialogs.h"

#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <cmath>

#include "platform/log/log.h"
#include "printctl/qt/Printoutput.h"

namespace printctl {
namespace {

constexpr const char* kWhere = "printctl.dialogs";

PrintDialogs*& Installed() {
    static PrintDialogs* dialogs = nullptr;
    return dialogs;
}

// A printer object on the control's current printer.
void Prepare(QPrinter& printer) {
    const std::string current = Printoutput::CurrentPrinterName();
    if (!current.empty()) printer.setPrinterName(QString::fromStdString(current));
}

// The printer chosen in a dialog becomes the control's current printer.
std::string TakePrinter(const QPrinter& printer) {
    const std::string name = printer.printerName().toStdString();
    int index = -1;
    Printoutput::FindPrinterIndex(name, index);
    if (index >= 0) {
        Printoutput::SetPrinterIndex(index);
        return name;
    }
    platform::log::Warning(kWhere, "the chosen printer \"" + name + "\" is not installed");
    return Printoutput::CurrentPrinterName();
}

}  // namespace

PrintDialogs::~PrintDialogs() = default;

bool QtPrintDialogs::ExecPrintDialog(QWidget* owner) {
    QPrinter printer(QPrinter::HighResolution);
    Prepare(printer);
    QPrintDialog dialog(&printer, owner);
    dialog.setWindowTitle(QStringLiteral("打印"));
    if (dialog.exec() != QDialog::Accepted) return false;
    TakePrinter(printer);
    return true;
}

bool QtPrintDialogs::ExecPrinterSetupDialog(QWidget* owner) {
    QPrinter printer(QPrinter::HighResolution);
    Prepare(printer);
    QPageSetupDialog dialog(&printer, owner);
    dialog.setWindowTitle(QStringLiteral("打印设置"));
    if (dialog.exec() != QDialog::Accepted) return false;
    const std::string name = TakePrinter(printer);
    const QPageLayout layout = printer.pageLayout();
    const short orientation = layout.orientation() == QPageLayout::Landscape ? 2 : 1;
    const QPageSize size = layout.pageSize();
    // A paper the printer knows by name, else the chosen size as the custom
    // form (tenths of a millimetre).
    if (!Printoutput::SelectPaperByName(name, size.key().toStdString(), orientation)) {
        const QSizeF mm = size.size(QPageSize::Millimeter);
        Printoutput::UseCustomPaper(name, std::floor(mm.width() * 10 + 0.5),
                                    std::floor(mm.height() * 10 + 0.5));
    }
    return true;
}

PrintDialogs& Dialogs() {
    static QtPrintDialogs qt;
    return Installed() ? *Installed() : qt;
}

void SetDialogs(PrintDialogs* dialogs) { Installed() = dialogs; }

bool RecordingPrintDialogs::Answer(const std::string& dialog) {
    calls_.push_back(dialog);
    bool confirmed = false;
    if (!answers_.empty()) {
        confirmed = answers_.front();
        answers_.pop_front();
    }
    if (confirmed && OnConfirm) OnConfirm(dialog);
    return confirmed;
}

bool RecordingPrintDialogs::ExecPrintDialog(QWidget*) { return Answer("print"); }

bool RecordingPrintDialogs::ExecPrinterSetupDialog(QWidget*) { return Answer("setup"); }

ScopedRecordingPrintDialogs::ScopedRecordingPrintDialogs() : previous_(Installed()) {
    SetDialogs(this);
}

ScopedRecordingPrintDialogs::~ScopedRecordingPrintDialogs() { SetDialogs(previous_); }

}  // namespace printctl

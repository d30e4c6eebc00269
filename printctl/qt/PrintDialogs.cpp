#include "printctl/qt/PrintDialogs.h"

#include <QComboBox>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <cmath>

#include "platform/log/log.h"
#include "platform/printing/printing.h"
#include "printctl/qt/Printoutput.h"

namespace printctl {
namespace {

constexpr const char* kWhere = "printctl.dialogs";

PrintDialogs*& Installed() {
    static PrintDialogs* dialogs = nullptr;
    return dialogs;
}

// A printer object on the control's current printer. Qt's print support,
// loaded by the first printer object, has set a login dialog of its own for
// print servers that ask; the control gives them no login.
void Prepare(QPrinter& printer) {
    platform::printing::RefuseLogins();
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
    // The paper is taken from the dialog's own paper list: the dialog hands
    // it to the printer object with the margins of the paper that was in
    // force, and the printer object silently keeps its old paper when those
    // margins are narrower than the new paper's unprintable ones (A4's 3.4 mm
    // against A5's 4 mm), so its layout may still show the old paper.
    QPageSize size = layout.pageSize();
    if (const auto* list = dialog.findChild<QComboBox*>(QStringLiteral("pageSizeCombo"))) {
        const QVariant chosen = list->currentData();
        if (chosen.canConvert<QPageSize>() && chosen.value<QPageSize>().isValid()) {
            size = chosen.value<QPageSize>();
        }
    }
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

// The print methods of PrintX: the paper set-up (Setting), the preview,
// printing on the current printer, raw text to a port, and the receipt
// printer (SetCurrentPrinterPort, printPOS) with the printer list
// (CurrentPrinter).
#include <QApplication>
#include <QCoreApplication>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/Handlexmldoc.h"
#include "printctl/core/PrintState.h"
#include "printctl/core/StrictNumbers.h"
#include "printctl/core/Updatedownload.h"
#include "printctl/qt/PrintXImpl2.h"
#include "printctl/qt/PrintXParts.h"
#include "printctl/qt/Printoutput.h"
#include "printctl/qt/PrintoutputPort.h"
#include "printctl/qt/printPrivew.h"

namespace printctl {

using namespace printx;

namespace {

// Shown by Setting, printPreview and print when Printoutput reports no printers; each of them then
// returns S_OK at once and does nothing else.
constexpr const char* kNoPrinter = "对不起，请先安装打印机。";
// Shown by ApplyTemplate when the page settings or the layout merge fail.
constexpr const char* kLoadFailed = "载入配置文件失败！";

// Makes the printer of that name current (the default printer when no
// printer has the name).
void MakePrinterCurrent(const std::string& name) {
    // The index stays -1 when FindPrinterIndex finds no printer of that name, so SetPrinterIndex
    // then receives -1.
    int index = -1;
    Printoutput::FindPrinterIndex(name, index);
    Printoutput::SetPrinterIndex(index);
}

}  // namespace

// --- Printing methods ---------------------------------------------------------------

pa::HRESULT PrintX::Setting(const std::string& strTemplate, int32_t pageWidth, int32_t pageHeight,
                            int32_t orientation, int32_t userPage) {
    if (!Printoutput::HasPrinters()) {
        ShowBox(kNoPrinter, ui::Icon::Information);
        return pa::S_OK;
    }
    // An orientation of 0 or below leaves the printer's orientation as it is; a positive value is
    // narrowed to short before it is passed on.
    if (orientation > 0) Printoutput::SetOrientation(static_cast<short>(orientation));
    std::string printer;
    // With an empty template name the printer name stays empty, and the look-up below decides
    // which printer's forms are used.
    if (!strTemplate.empty()) {
        // An unreadable template or a missing CurrentPrint key gives an empty name here.
        printer = Detail(ReadTemplateNamed(strTemplate).pageDetails, "CurrentPrint");
        MakePrinterCurrent(printer);
    }
    // The forms belong to the printer the paper is chosen for: the current
    // one when the template names none (or one that is not installed).
    int index = -1;
    Printoutput::FindPrinterIndex(printer, index);
    if (index < 0) printer = Printoutput::CurrentPrinterName();

    // Both sizes are scaled by 10 for the printer calls and the maximum-width check; for example,
    // a pageWidth of 210 gives 2100. The stored paperWidth and paperHeight come from
    // kMillimetreFactor instead.
    const double width = pageWidth * 10.0, height = pageHeight * 10.0;
    // With userPage 1 the paper is the exact custom size. The call returns before the
    // maximum-extent check and before reading the current paper back, and paperIsA4 is always 0 on
    // this path.
    if (userPage == 1) {
        Printoutput::UseCustomPaper(printer, width, height);
        paperIsA4 = 0;
        paperWidth = pageWidth * kMillimetreFactor;
        paperHeight = pageHeight * kMillimetreFactor;
        return pa::S_OK;
    }
    // Every other userPage first removes the custom form from the printer, so a size from an
    // earlier custom call does not stay selected.
    Printoutput::DeleteCustomForm(printer, Printoutput::kCustomFormName);
    double maxLength = 0, maxWidth = 0;
    // When the maximum extent cannot be read, no paper is chosen and only the current paper is
    // read back below.
    if (Printoutput::GetMaxPaperExtent(maxLength, maxWidth)) {
        // A width equal to the maximum is refused as well. The early return leaves paperWidth,
        // paperHeight and paperIsA4 as the previous call set them.
        if (width >= maxWidth) {
            ShowBox("对不起，宽度方向已经超过打印机的最大宽度", ui::Icon::Information);
            return pa::S_OK;
        }
        // Widths up to 214 select A4; for example, 210 gives A4. A width of 297 gives A3 when the
        // printer supports it, otherwise a custom paper of 2970 by pageHeight×10.
        if (pageWidth <= 214) {
            Printoutput::SelectA4();
        } else if (Printoutput::SupportsA3()) {
            Printoutput::SelectA3();
        } else {
            Printoutput::UseCustomPaper(printer, width, height);
        }
    }
    double w = 0, h = 0;
    // paperIsA4 follows whether GetCurrentPaper succeeds, not the paper's size. On failure w and h
    // stay 0, so the stored paper size becomes 0 by 0.
    paperIsA4 = Printoutput::GetCurrentPaper(w, h) ? 1 : 0;
    paperWidth = w;
    paperHeight = h;
    return pa::S_OK;
}

namespace {

// The template step of print and printPreview: page settings, then the
// merge. False when either failed (its message already shown).
bool ApplyTemplate(const std::string& strTemplate) {
    // A result of -1 is a failure, and 0 means the layout must be merged next; any other value
    // skips the merge and counts as success. ConversionError is not caught here, so callers must
    // catch it.
    const int loaded = Handlexmldoc::LoadPageSettings(strTemplate);
    if (loaded == -1 || (loaded == 0 && !Handlexmldoc::MergeTemplateLayout(strTemplate))) {
        platform::log::Warning(kWhere, "the template's page settings or layout did not load");
        ShowBox(kLoadFailed);
        return false;
    }
    return true;
}

}  // namespace

pa::HRESULT PrintX::printPreview(const std::string& strTemplate, const std::string& imagePath2,
                                 const std::string& imageBg) {
    if (!Printoutput::HasPrinters()) {
        ShowBox(kNoPrinter, ui::Icon::Information);
        return pa::S_OK;
    }
    try {
        // The result of ApplyTemplate is not checked, so after a failed load the message has been
        // shown and the preview still opens with the records as they stand. A conversion error
        // ends the call through Fail.
        if (!strTemplate.empty()) ApplyTemplate(strTemplate);
    } catch (const ConversionError& e) {
        return Fail(e.what());
    }
    // qobject_cast gives null when the application object is only a QCoreApplication or does not
    // exist.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // A process without widgets (a console host) cannot show the window.
        platform::log::Error(kWhere, "printPreview: no window system for the preview");
        ShowBox("对不起，打印预览暂不可用。", ui::Icon::Information);
        return pa::S_OK;
    }
    // The preview, modal; the page's call returns when it has closed. A
    // paper that Setting never set is the current printer's (the form
    // takes it).
    PrintState& state = State();
    // The paper comes from the last Setting call and the invoice size from setInvoiceSize; both
    // are zero when those were never called.
    auto* form = new TprivewForm(paperWidth, paperHeight, imageBg, imagePath2, paperIsA4,
                                 invoiceWidth, invoiceHeight);
    form->SetTemplateName(strTemplate);
    // The form reads the module's print records through pointers, so they must outlive exec.
    form->SetRecords(&state.pageFields, &state.itemRows, &state.pageLines, &state.itemLines);
    // privewForm holds the form only while the modal run lasts, and it is cleared before the
    // delete so it never refers to a freed form.
    privewForm = form;
    form->exec();
    privewForm = nullptr;
    delete form;
    return pa::S_OK;
}

pa::HRESULT PrintX::print(int32_t isSetupDialog, const std::string& strTemplate,
                          const std::string& strImageTwoPath, pa::Variant* ret) {
    if (!Printoutput::HasPrinters()) {
        ShowBox(kNoPrinter, ui::Icon::Information);
        return pa::S_OK;
    }
    // Every print starts without a picture: only this call's complete
    // download may put one on the page.
    Printoutput::SetPagePicture(std::string());
    // The downloader's remembered picture is dropped as well, so an earlier download cannot reach
    // this page.
    Updatedownload::ForgetPicture();
    // Ret is written before the template step, so it already holds 1 if that step fails.
    int32_t result = 1;
    if (ret) *ret = result;

    // The saved CurrentPrint setting takes precedence; the template's value is read only when that
    // setting is empty. When both are empty, MakePrinterCurrent receives an empty name.
    std::string printer = Handlexmldoc::SettingText("CurrentPrint");
    if (printer.empty()) {
        printer = Detail(ReadTemplateNamed(strTemplate).pageDetails, "CurrentPrint");
    }
    MakePrinterCurrent(printer);

    try {
        // -2 marks a template that did not load; its message has already been shown.
        if (!ApplyTemplate(strTemplate)) result = -2;
    } catch (const ConversionError& e) {
        return Fail(e.what());
    }
    if (ret) *ret = result;

    // The second image is fetched only when a path is given. An empty fetch result keeps the page
    // without a picture, as it was cleared above.
    if (!strImageTwoPath.empty()) {
        const std::string picture = Updatedownload::FetchPicture(strImageTwoPath);
        if (!picture.empty()) Printoutput::SetPagePicture(picture);
    }

    // The page prints in every case; its result is the call's.
    PrintState& state = State();
    result =
        Printoutput::PrintPage(state.pageFields, state.itemRows, state.pageLines, state.itemLines);
    if (ret) *ret = result;
    return pa::S_OK;
}

pa::HRESULT PrintX::PrintTxtToLPT(const std::string& strTxt, pa::Variant* ret) {
    // Ret is 1 on success, -1 when no port is saved under strCom, and 0 when the raw write fails.
    // The texts "Begin" and "End" write nothing and still give 1 once a port is set.
    int32_t result = 1;
    const std::string port = Handlexmldoc::SettingText("strCom");
    if (port.empty()) {
        result = -1;
    } else if (strTxt != "Begin" && strTxt != "End") {
        if (!Printoutput::PrintRawText(Printoutput::PortPath(port), strTxt, 1)) {
            platform::log::Warning(kWhere, "PrintTxtToLPT: the text did not reach port " + port);
            result = 0;
        }
    }
    if (ret) *ret = result;
    return pa::S_OK;
}

// The call answers S_OK and touches no port.
pa::HRESULT PrintX::resetLPTPort() { return pa::S_OK; }

pa::HRESULT PrintX::SetCurrentPrinterPort(
    const std::string& currentPrinter, const std::string& currentPrinterPort,
    const std::string& siZhi, const std::string& qieZhi, const std::string& blackMark,
    const std::string& unidirection, const std::string& invoiceWidthText,
    const std::string& cutLineToBlack, const std::string& printToBlack,
    const std::string& blackToBlack) {
    // The four calibration members are copied in, changed by CalibrateReceipt, and copied back
    // only when it does not throw, so a conversion error leaves the object's values as they were.
    ReceiptCalibration calibration{cutBase, startBase, cutPosition, printStartPosition};
    try {
        Handlexmldoc::CalibrateReceipt(calibration, currentPrinter, siZhi, qieZhi, cutLineToBlack,
                                       printToBlack, blackToBlack);
    } catch (const ConversionError& e) {
        return Fail(e.what());
    }
    cutBase = calibration.cutBase;
    startBase = calibration.startBase;
    cutPosition = calibration.cutPosition;
    printStartPosition = calibration.printStartPosition;

    // The port and the profile are both written even when one of them fails, because the profile
    // call is evaluated first in the expression. saved is true only when both succeed, so either
    // failure shows kSaveFailed.
    bool saved = Handlexmldoc::WriteSetting("strCom", currentPrinterPort);
    std::string why;
    saved = Handlexmldoc::UpdateReceiptProfile(
                {currentPrinter, currentPrinterPort, siZhi, qieZhi, blackMark, unidirection,
                 invoiceWidthText, cutLineToBlack, printToBlack, blackToBlack},
                &why) &&
            saved;
    if (!saved) {
        platform::log::Error(kWhere,
                             "SetCurrentPrinterPort: the receipt printer settings were "
                             "not saved" +
                                 (why.empty() ? std::string() : ": " + why));
        ShowBox(kSaveFailed);
    }

    // These three texts are checked only after saving. A non-number in any of them is therefore
    // already stored when the call ends with DISP_E_EXCEPTION, and the printer is not initialised.
    const auto uni = StrictInteger(unidirection);
    if (!uni) return Fail(IntegerErrorText(unidirection));
    const auto mark = StrictInteger(blackMark);
    if (!mark) return Fail(IntegerErrorText(blackMark));
    const auto width = StrictInteger(invoiceWidthText);
    if (!width) return Fail(IntegerErrorText(invoiceWidthText));

    // The printer receives the cutPosition and printStartPosition that the calibration above has
    // just stored.
    const bool ok =
        Printoutput::InitReceiptPrinter(Printoutput::PortPath(currentPrinterPort), *uni, *mark,
                                        *width, cutPosition, printStartPosition, currentPrinter);
    if (!ok) {
        platform::log::Warning(kWhere, "SetCurrentPrinterPort: the receipt printer on port \"" +
                                           currentPrinterPort + "\" did not take the set-up");
    }
    // The outcome appears only in this box; in this case the call returns S_OK whether the printer
    // took the set-up or not.
    ShowBox(ok ? "打印机初始化成功！" : "打印机初始化失败！");
    return pa::S_OK;
}

pa::HRESULT PrintX::CurrentPrinter(pa::Variant* value) {
    // A null output skips both the event and the printer list.
    if (!value) return pa::S_OK;
    POSSettings settings;
    Handlexmldoc::ReadPOSSettings(settings, Handlexmldoc::POSSettingsPath());
    // Only the first profile whose "delfault" detail is "1" fires IniParamEvent, with its ten
    // details in the order of the event's parameters; a missing key sends an empty string. When no
    // profile matches, no event fires.
    for (const SettingsMap& profile : settings.profiles) {
        if (Detail(profile, "delfault") != "1") continue;
        std::vector<pa::Variant> args;
        for (const char* key :
             {"PrinterType", "PrinterPort", "tearPaper", "cutPaper", "BlackMark", "Unidirection",
              "InvoiceWidth", "CutLineToBlack", "PrintToBlack", "BlackToBlack"}) {
            args.emplace_back(Detail(profile, key));
        }
        events_->Fire(dispid::IniParamEvent, args);
        break;
    }
    std::vector<pa::Variant> names;
    for (auto& name : Printoutput::PrinterNames()) names.emplace_back(std::move(name));
    *value = pa::Variant(std::move(names));
    return pa::S_OK;
}

pa::HRESULT PrintX::printPOS(pa::Variant* ret) {
    int32_t result = 1;
    PrintState& state = State();
    // Only a return value of 1 counts as printed, and any other value gives Ret 0. The receipt
    // uses the page fields and item rows but not the drawn lines.
    if (Printoutput::PrintReceipt(state.pageFields, state.itemRows) != 1) {
        platform::log::Warning(kWhere, "printPOS: the receipt was not printed");
        result = 0;
    }
    if (ret) *ret = result;
    return pa::S_OK;
}

}  // namespace printctl

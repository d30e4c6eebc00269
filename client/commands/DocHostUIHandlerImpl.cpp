/*
 * Forwards each virtual command member of MyCommandHandler to a free function in the offline,
 * invoicing, printer or datasync namespace and returns that function's answer unchanged. The
 * dispatcher counts and type-checks the arguments before any of these run, so each body only
 * passes its texts on and drops its unnamed parameters. SubmitInvoicePages is the only two-step
 * body: its two calls share invoicing::ItemPageList and must run in that order. A subclass
 * overriding one of these members changes only that command's action, while the dispatcher's
 * result and failure handling stay the same.
 */
#include "client/commands/DocHostUIHandlerImpl.h"

#include "client/invoicing/ClientTerminals.h"
#include "client/invoicing/InvoiceLimits.h"
#include "client/invoicing/InvoiceQueries.h"
#include "client/invoicing/InvoiceVoiding.h"
#include "client/invoicing/IssueInvoice.h"
#include "client/invoicing/ItemPages.h"
#include "client/login/LoginFile.h"
#include "client/login/OfflineLogin.h"
#include "client/login/TaxpayerDownload.h"
#include "client/printer/PrinterCommands.h"
#include "client/sync/SyncCommands.h"

// GetUserInfo, GetUserInfo3 and LoginFennimar live in the login units;
// selectClient and doEntertainmentInvoice in the invoicing unit;
// getJSESSIONID, showUpdateClientWindow and the key-data commands in the sync
// unit.

bool MyCommandHandler::DownloadTaxpayerData(const std::string& registrationNo,
                                            const std::string& loginName) {
    // A false answer makes the GetUserInfo command answer 0.
    return offline::DownloadTaxpayerData(registrationNo, loginName);
}

bool MyCommandHandler::SaveLoginToUserInfoFile(const std::string& registrationNo,
                                               const std::string& loginName,
                                               const std::string& password) {
    // A false answer makes GetUserInfo3 answer 0, as it does for DownloadTaxpayerData.
    return LoginFile::RememberInProgramFolder(registrationNo, loginName, password);
}

bool MyCommandHandler::LoginOffline(const std::string& registrationNo, const std::string& loginName,
                                    const std::string& password) {
    // The bool becomes LoginFennimar's result, 1 or 0, through the shared login rule.
    return offline::LoginFennimar(registrationNo, loginName, password);
}

// Takes no arguments, and selectClient runs only when called without a result.
void MyCommandHandler::ListClientTerminals() { invoicing::ListClientTerminals(); }

void MyCommandHandler::PrepareInvoiceNumber(const std::string& clientTerminalId) {
    // The id is the single text that doEntertainmentInvoice checked.
    invoicing::PrepareInvoiceNumber(clientTerminalId);
}

// The printer commands live in the printer unit.

int32_t MyCommandHandler::CheckPrinterState(const std::string& portName, int32_t result) {
    // `result` comes in as 1, or as 0 after a type error, and the value returned here replaces the
    // command's result.
    return printer::PrinterState(portName, result);
}

// PortList turns this list into an array result, and an empty list gives an empty array.
std::vector<std::string> MyCommandHandler::ProbePrinterPorts() {
    return printer::ProbePrinterPorts();
}

bool MyCommandHandler::LoadPosPrinterSettings(const std::string& printerType,
                                              std::string& deviceId) {
    // deviceId is filled here, and SelPrinter probes ports only when this returns true. Otherwise
    // its result stays the empty Variant.
    return printer::LoadPosPrinterSettings(printerType, deviceId);
}

// deviceId is the value that LoadPosPrinterSettings just filled.
std::vector<std::string> MyCommandHandler::ProbePosPrinterPorts(const std::string& deviceId) {
    return printer::ProbePosPrinterPorts(deviceId);
}

// yvReport answers 1 for true and 0 for false.
bool MyCommandHandler::PreviewReport() { return printer::PreviewReport(); }

int32_t MyCommandHandler::CheckPrinterType(const std::string& printerType) {
    // TestPrinterType answers 1 only when this returns 1, and 0 for any other number.
    return printer::CheckPrinterType(printerType);
}

void MyCommandHandler::ShowIEVersion(const std::string& fallbackText) {
    // fallbackText is the empty text when the page passed a non-string, because SetIEVersion
    // ignores the type error.
    printer::ShowIEVersion(fallbackText);
}

void MyCommandHandler::SubmitInvoicePages(const std::string& kind, const std::string& formText,
                                          const platform::automation::Ref<Dispatch>& itemPages) {
    // ReadItemPages fills the shared invoicing::ItemPageList from the page's object, so it must
    // run before IssueOfflineInvoice, which reads that list. The reversed order of kind, form text
    // and pages is already applied by submitInvoice.
    invoicing::ReadItemPages(itemPages.get());
    invoicing::IssueOfflineInvoice(invoicing::ItemPageList, formText, kind);
}

int32_t MyCommandHandler::ShowInvoiceDetail(const std::string& invoiceCode,
                                            const std::string& invoiceNo) {
    // The number is doQueryInvoice's result, and an exception makes it -1 instead.
    return invoicing::ShowInvoiceDetail(invoiceCode, invoiceNo);
}

void MyCommandHandler::ShowSubmitOfflineDataWindow(const std::string& registrationNo,
                                                   const std::string& secondText) {
    datasync::ShowSubmitOfflineDataWindow(registrationNo, secondText);
}

void MyCommandHandler::RecordOnlineInvoiceNumber(const std::string& clientTerminalId,
                                                 const std::string& invoiceNo,
                                                 const std::string& invoiceCode,
                                                 const std::string& invoiceType,
                                                 const std::string& trade, const std::string&,
                                                 const std::string& amount) {
    // The unnamed sixth text is dropped, and the other six reach invoicing in script order.
    invoicing::RecordOnlineInvoiceNumber(clientTerminalId, invoiceNo, invoiceCode, invoiceType,
                                         trade, amount);
}

std::string MyCommandHandler::GetInvoiceState(const std::string& invoiceCode,
                                              const std::string& invoiceNo) {
    // An exception makes DetectQueryInvoice answer "-1" instead.
    return invoicing::GetInvoiceState(invoiceCode, invoiceNo);
}

void MyCommandHandler::SetTaxpayerFreezeState(const std::string& registrationNo, const std::string&,
                                              const std::string& freezeState) {
    // The unnamed middle text is dropped.
    invoicing::SetTaxpayerFreezeState(registrationNo, freezeState);
}

int32_t MyCommandHandler::CheckAndAddInvoiceAmount(const std::string& mode,
                                                   const std::string& invoiceType,
                                                   const std::string& trade, const std::string&,
                                                   const std::string& amount) {
    // The unnamed fourth text is dropped, and checkComputationAmount passes the empty text there.
    return invoicing::CheckAndAddInvoiceAmount(mode, invoiceType, trade, amount);
}

void MyCommandHandler::WriteInvoiceListJson(const std::string& pageSize, const std::string& offset,
                                            const std::string& taxItem,
                                            const std::string& numberFrom,
                                            const std::string& numberTo, const std::string& payer,
                                            const std::string& dateFrom,
                                            const std::string& dateTo) {
    // QueryInvoice2 has already swapped the first two script arguments, so the order is passed on
    // as received.
    invoicing::WriteInvoiceListJson(pageSize, offset, taxItem, numberFrom, numberTo, payer,
                                    dateFrom, dateTo);
}

int32_t MyCommandHandler::VoidInvoice(const std::string& invoiceCode,
                                      const std::string& invoiceNo) {
    // An exception makes invoiceCancel answer 0.
    return invoicing::VoidInvoice(invoiceCode, invoiceNo);
}

// CKeyNative_readData asks only for fields 4 and 6, and a field-4 answer containing "ERROR" skips
// field 6.
std::string MyCommandHandler::ReadKeyField(int32_t field) { return datasync::ReadKeyField(field); }

std::string MyCommandHandler::WriteKeyData(int32_t field, const std::string& data) {
    // field is any int32 that FieldNumber parsed, negative ones included.
    return datasync::WriteKeyData(field, data);
}

void MyCommandHandler::CancelBlankInvoices(const std::string& startNo, const std::string& endNo,
                                           const std::string& invoiceCode,
                                           const std::string& taxpayerId,
                                           const std::string& clientTerminalId,
                                           const std::string& cancelDate) {
    // All six texts arrive in script order.
    invoicing::CancelBlankInvoices(startNo, endNo, invoiceCode, taxpayerId, clientTerminalId,
                                   cancelDate);
}

// Takes no arguments and sets no result.
void MyCommandHandler::RefreshSessionCookie() { datasync::RefreshSessionCookie(); }

// The page command object: what a page reaches as window.external.
//
// It maps the 24 command names to the numbers 1 to 24, checks and converts
// each call's arguments in Invoke, calls the command's implementation (a
// virtual member, defined in DocHostUIHandlerImpl.cpp) and fills the result.
// Each command is one row of the command table in MyCommandHandler.cpp: its
// number, its name, the calling form it runs in, the value it answers when
// its implementation throws, and its handler. Texts are UTF-8 here; an
// implementation converts to GBK where its bytes leave the process.
//
// No exception crosses Invoke: an implementation that throws (a database
// error, say) ends the call with DISP_E_EXCEPTION, the command's failure
// value in the result, and a text in LastErrorText() for the page.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/automation.h"

class MyCommandHandler : public platform::automation::Dispatch {
public:
    using HRESULT = platform::automation::HRESULT;
    using Variant = platform::automation::Variant;
    using DispParams = platform::automation::DispParams;

    // The number of a command name, written exactly as the table writes it;
    // 0 when no command has the name.
    static int32_t CommandId(std::string_view name);
    // The command name of a number, or null when no command has it.
    static const char* CommandName(int32_t dispId);

    MyCommandHandler() = default;

    // Compares the first name only, exactly and case-sensitively; E_NOTIMPL
    // when it is none of the 24.
    HRESULT GetIDsOfNames(const std::vector<std::string>& names,
                          std::vector<int32_t>& ids) override;
    HRESULT Invoke(int32_t dispId, uint16_t flags, const DispParams* params,
                   Variant* result) override;
    // "always" commands count as made for a result.
    CallForm FormOf(int32_t dispId) const override;
    std::string LastErrorText() const override { return lastError_; }

    // ---- Command implementations (DocHostUIHandlerImpl.cpp) ----
    // GetUserInfo: download the taxpayer's records from the server.
    virtual bool DownloadTaxpayerData(const std::string& registrationNo,
                                      const std::string& loginName);
    // GetUserInfo3: remember the login in UserInfo.xml.
    virtual bool SaveLoginToUserInfoFile(const std::string& registrationNo,
                                         const std::string& loginName, const std::string& password);
    // LoginFennimar: log in against the local database.
    virtual bool LoginOffline(const std::string& registrationNo, const std::string& loginName,
                              const std::string& password);
    // PrinterState: the state check, starting from `result` as the dispatcher
    // set it (1, or 0 after a type error); returns the new result.
    virtual int32_t CheckPrinterState(const std::string& portName, int32_t result);
    // GetPrinterPort: the usable ports of the two fixed USB printer models,
    // LPT1, COM1 and COM2, in list order.
    virtual std::vector<std::string> ProbePrinterPorts();
    // SelPrinter: hands the page the stored settings of a receipt-printer type;
    // false when the settings file is missing or does not load.
    virtual bool LoadPosPrinterSettings(const std::string& printerType, std::string& deviceId);
    // SelPrinter: the usable ports for the USB device `deviceId`, LPT1, COM1
    // and COM2, in list order.
    virtual std::vector<std::string> ProbePosPrinterPorts(const std::string& deviceId);
    // yvReport.
    virtual bool PreviewReport();
    // TestPrinterType: the main window's printer test.
    virtual int32_t CheckPrinterType(const std::string& printerType);
    // SetIEVersion.
    virtual void ShowIEVersion(const std::string& fallbackText);
    // selectClient.
    virtual void ListClientTerminals();
    // doEntertainmentInvoice.
    virtual void PrepareInvoiceNumber(const std::string& clientTerminalId);
    // submitInvoice, arguments reversed: (kind, form text, item pages).
    virtual void SubmitInvoicePages(const std::string& kind, const std::string& formText,
                                    const platform::automation::Ref<Dispatch>& itemPages);
    // doQueryInvoice: 1 shown, 0 not found, -1 database error.
    virtual int32_t ShowInvoiceDetail(const std::string& invoiceCode, const std::string& invoiceNo);
    // showUpdateClientWindow.
    virtual void ShowSubmitOfflineDataWindow(const std::string& registrationNo,
                                             const std::string& secondText);
    // UpdateTaxpayerClientInvoiceNo.
    virtual void RecordOnlineInvoiceNumber(const std::string& clientTerminalId,
                                           const std::string& invoiceNo,
                                           const std::string& invoiceCode,
                                           const std::string& invoiceType, const std::string& trade,
                                           const std::string& unused, const std::string& amount);
    // DetectQueryInvoice: "0", "-1", "-2" or the invoice name code.
    virtual std::string GetInvoiceState(const std::string& invoiceCode,
                                        const std::string& invoiceNo);
    // UpdateFreezeTaxpayer.
    virtual void SetTaxpayerFreezeState(const std::string& registrationNo,
                                        const std::string& unused, const std::string& freezeState);
    // checkComputationAmount (mode "1") and UpdateTaxpayerClientInvoiceNo
    // (mode "0"): 0, 1, 2, 3 or -1.
    virtual int32_t CheckAndAddInvoiceAmount(const std::string& mode,
                                             const std::string& invoiceType,
                                             const std::string& trade, const std::string& unused,
                                             const std::string& amount);
    // QueryInvoice2, first two arguments swapped: (page size, offset, ...).
    virtual void WriteInvoiceListJson(const std::string& pageSize, const std::string& offset,
                                      const std::string& taxItem, const std::string& numberFrom,
                                      const std::string& numberTo, const std::string& payer,
                                      const std::string& dateFrom, const std::string& dateTo);
    // invoiceCancel.
    virtual int32_t VoidInvoice(const std::string& invoiceCode, const std::string& invoiceNo);
    // CKeyNative_readData: one data field.
    virtual std::string ReadKeyField(int32_t field);
    // CKeyNative_writeData.
    virtual std::string WriteKeyData(int32_t field, const std::string& data);
    // invoiceBlankCancel.
    virtual void CancelBlankInvoices(const std::string& startNo, const std::string& endNo,
                                     const std::string& invoiceCode, const std::string& taxpayerId,
                                     const std::string& clientTerminalId,
                                     const std::string& cancelDate);
    // getJSESSIONID.
    virtual void RefreshSessionCookie();

private:
    std::string lastError_;
};

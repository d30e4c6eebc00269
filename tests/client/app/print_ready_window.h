// A main window ready to print, for the tests that print issued invoices: a
// program folder with the real print control (Pellarin.so) and the sample data
// set, fake printer ports, a private cupsd whose PDF queue ("PellarinPDF") is
// the default printer, the stand-in invoicing server as the home page (it
// draws the 2-D code pictures), and the main window logged in on the local
// pages with the remembered sample login, its page's print control loaded:
// offline, or online on the local login page as a refused upload leaves it
// (a fixture that sets `online` in its constructor). Message boxes are
// recorded.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QWebEngineView>
#include <memory>
#include <optional>
#include <string>

#include "app_test_support.h"
#include "client/app/webBrowerMain.h"
#include "client/session/Globle.h"
#include "platform/ui/messagebox.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/fake_ports.h"
#include "support/fixtures/sample_database.h"
#include "support/fixtures/temp_dir.h"

namespace app_test {

class PrintReadyWindow : public ::testing::Test {
protected:
    void SetUp() override {
        InstallPrintControl(folder, FENNIMAR_DIR);
        test_support::WriteSampleDataSet(folder.Database().string());
        WriteSampleLogin(folder.program());

        ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
        ASSERT_TRUE(cupsd.AddPdfQueue()) << cupsd.Error();
        ASSERT_TRUE(cupsd.SetDefault(test_support::PrivateCupsd::kPdfQueueName)) << cupsd.Error();
        cupsServer_.emplace("CUPS_SERVER", cupsd.Server());

        // Its origin is the one Fennimar hands its local pages.
        server.Start(0);
        ASSERT_TRUE(Globle::WriteHomePage(server.BaseUrl()));

        window = std::make_unique<TfrmMain>();
        window->OfflineMode = !online;
        window->showMaximized();
        view = window->CppWebBrowser1;
        if (online) {
            window->Navigate(QUrl::fromLocalFile(QString::fromStdString(
                (folder.program() / "html" / "企业端系统登录.htm").string())));
            window->LoadLoginDefaults();
        }
        LogInOffline(view);
        if (HasFatalFailure()) return;
        // The page's <object> is the control.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return Js("document.getElementById('PrintX1') ? "
                          "typeof document.getElementById('PrintX1').print : ''") == "function";
            },
            kLoadWaitMs));
    }

    // The value of a script expression in the page, as text.
    std::string Js(const QString& expression, int ms = 10000) {
        return Evaluate(view, expression, ms).toStdString();
    }

    // Issues one invoice on the local invoicing page (the print runs inside)
    // and answers its query code.
    std::string Issue(const QString& payer, const QStringList& rows) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return Js("document.querySelector('#terminalRows button') !== null") == "true"; },
            kLoadWaitMs));
        Js("document.querySelector('#terminalRows button').click(); 1");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return Js("document.getElementById('invoiceStep').hidden") == "false"; },
            kLoadWaitMs));
        Js(FillInvoiceScript(payer, rows));
        Js("document.getElementById('issue').click(); 1", kLoadWaitMs);
        EXPECT_EQ(Js("document.getElementById('issuedStep').hidden"), "false") << Message();
        return Js("document.getElementById('iQueryCode').textContent");
    }

    // The page's message line.
    std::string Message() { return Js("document.getElementById('message').textContent"); }

    bool online = false;
    TempProgramFolder folder{FENNIMAR_DIR};
    platform::ui::ScopedRecordingBoxes boxes;
    test_support::FakePorts ports;
    test_support::PrivateCupsd cupsd;

private:
    std::optional<test_support::ScopedEnv> cupsServer_;

protected:
    sim::invoicing::Server server{sim::invoicing::DataSet{}};
    std::unique_ptr<TfrmMain> window;
    QWebEngineView* view = nullptr;
};

}  // namespace app_test

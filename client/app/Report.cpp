#include "client/app/Report.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/app/webBrowerMain.h"
#include "platform/printing/printing.h"
#include "platform/registry/registry.h"

namespace {
const char kPageSetupKey[] = "Software\\Microsoft\\Internet Explorer\\PageSetup";
}

TfrmReport::TfrmReport(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("frmReport");
    // Closed means gone, with its browser; frmReport forgets it then.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Fennimar"));
    setFont(QFont(QStringLiteral("Tahoma")));
    resize(684, 520);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(41);
    Button1 = new QPushButton(QStringLiteral("打印预览"), Panel1);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton(QStringLiteral("返回"), Panel1);
    Button2->setObjectName("Button2");
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch();
    connect(Button1, &QPushButton::clicked, this, &TfrmReport::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfrmReport::Button2Click);

    CppWebBrowser1 = new AppWebView(this);
    CppWebBrowser1->setObjectName("CppWebBrowser1");
    if (auto* main = TfrmMain::Instance()) main->ConfigureBrowser(CppWebBrowser1);
    // Pages opened from here open report windows of their own as well.
    CppWebBrowser1->SetNewWindowHandler([]() -> AppWebView* {
        auto* main = TfrmMain::Instance();
        return main ? main->OpenReportWindow() : nullptr;
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(CppWebBrowser1, 1);
}

void TfrmReport::ClearPageHeaderFooter() {
    using platform::registry::Hive;
    using platform::registry::Key;
    auto key = Key::Open(Hive::CurrentUser, kPageSetupKey);
    if (!key) return;
    if (key->SetString("header", "")) key->SetString("footer", "");
}

void TfrmReport::ShowPrintPreview() {
    ClearPageHeaderFooter();
    QPrinter printer(QPrinter::HighResolution);
    // A print server that asks for a login gets none from here either.
    platform::printing::RefuseLogins();
    QPrintPreviewDialog preview(&printer, this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, &TfrmReport::PrintPage);
    preview.exec();
}

void TfrmReport::PrintPage(QPrinter* printer) {
    // The page is laid out by the browser; wait for it so the preview has
    // its pages when this returns.
    QEventLoop loop;
    bool finished = false;
    auto c = connect(CppWebBrowser1, &QWebEngineView::printFinished, &loop, [&](bool) {
        finished = true;
        loop.quit();
    });
    CppWebBrowser1->print(printer);
    if (!finished) loop.exec();
    disconnect(c);
}

void TfrmReport::Button1Click() { ShowPrintPreview(); }

void TfrmReport::Button2Click() { close(); }

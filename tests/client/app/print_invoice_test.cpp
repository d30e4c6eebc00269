// Printing an issued invoice end to end: Fennimar with the real print control
// (Pellarin.so) in its program folder, on the sample data, issues invoices on
// its local page, which prints them through the control to the "PellarinPDF"
// queue of a private cupsd. Online, the 2-D code picture comes from the
// stand-in invoicing server (offline, see preview_road_test).
// The kept PDF jobs are read back with poppler's tools and zbarimg.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <filesystem>
#include <string>

#include "client/commands/ComServer.h"
#include "platform/ui/messagebox.h"
#include "print_ready_window.h"
#include "sim/invoicing-server/invoicing_server.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/barcode_decode.h"
#include "support/fixtures/fake_ports.h"
#include "support/fixtures/temp_dir.h"
#include "support/office-printer/office_printer.h"

namespace {

namespace fs = std::filesystem;
using app_test::kLoadWaitMs;

// A program's output (stdout), or "<failed>" when it did not run to a zero exit
// (zbarimg exits with 4 when it finds no symbol: then "").
std::string RunTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000)) return "<failed>";
    if (program == "zbarimg" && p.exitCode() == 4) return "";
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return "<failed>";
    return p.readAllStandardOutput().toStdString();
}

// The text of a PDF, compatibility characters folded (NFKC).
std::string PdfText(const fs::path& pdf) {
    const std::string raw =
        RunTool("pdftotext", {"-layout", QString::fromStdString(pdf.string()), "-"});
    return QString::fromStdString(raw).normalized(QString::NormalizationForm_KC).toStdString();
}

// What zbarimg decodes in the PDF's first page at 300 dpi ("QR-Code:..." lines).
std::string DecodedCodes(const fs::path& pdf, const fs::path& work) {
    const std::string prefix = (work / pdf.stem()).string();
    if (RunTool("pdftoppm", {"-r", "300", "-png", "-f", "1", "-l", "1", "-singlefile",
                             QString::fromStdString(pdf.string()),
                             QString::fromStdString(prefix)}) == "<failed>")
        return "<failed>";
    return RunTool("zbarimg", {"--quiet", QString::fromStdString(prefix + ".png")});
}

// What a receipt printer on the pseudo-terminal `master` received so far.
std::string ReadAll(int master) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// The raster a receipt's bytes print: every ESC * 0 1 0 d is one column of 8
// dots of the current band, a line feed starts the next band.
QImage RasterOf(const std::string& bytes) {
    const std::string column("\x1b\x2a\x00\x01\x00", 5);
    std::vector<std::vector<uint8_t>> bands(1);
    for (size_t i = 0; i < bytes.size();) {
        if (bytes.compare(i, 5, column) == 0 && i + 5 < bytes.size()) {
            bands.back().push_back(static_cast<uint8_t>(bytes[i + 5]));
            i += 6;
        } else {
            if (bytes[i] == '\n' && !bands.back().empty()) bands.emplace_back();
            ++i;
        }
    }
    size_t width = 0;
    for (const auto& band : bands) width = std::max(width, band.size());
    QImage image(static_cast<int>(width), static_cast<int>(bands.size() * 8),
                 QImage::Format_Grayscale8);
    image.fill(255);
    for (size_t b = 0; b < bands.size(); ++b)
        for (size_t x = 0; x < bands[b].size(); ++x)
            for (int bit = 0; bit < 8; ++bit)
                if (bands[b][x] & (0x80 >> bit))
                    image.setPixel(static_cast<int>(x), static_cast<int>(b * 8 + bit), 0);
    return image;
}

// Online, on the local pages as a refused upload leaves the program.
class PrintInvoice : public app_test::PrintReadyWindow {
protected:
    PrintInvoice() { online = true; }
};

TEST_F(PrintInvoice, IssuedInvoicesPrintOnThePdfQueueWithTheirCode) {
    const int com1 = ports.AddPty("COM1");
    test_support::TempDir work("print-invoice");
    // The control was registered from the program folder at start.
    for (const auto& box : boxes.Requests()) EXPECT_NE(box.text, kPrintControlLoadError);

    const std::string queryCode = Issue("张三商贸", {"餐费|100.5|2", "住宿|300|1"});
    ASSERT_FALSE(queryCode.empty());
    EXPECT_NE(Message().find("发票已打印。"), std::string::npos) << Message();
    const auto first = cupsd.Jobs()->WaitForJob(1);
    ASSERT_TRUE(first) << "no job reached the PDF queue";

    // The fields, the rows and the codes are in the page's text, the
    // anti-forgery code (hexadecimal: letters and digits) with all its digits.
    const std::string taxNo = Js("document.getElementById('iTaxNo').textContent");
    ASSERT_FALSE(taxNo.empty());
    const std::string text = PdfText(*first);
    for (const std::string& expected :
         {std::string("张三商贸"), std::string("144031300110"), std::string("00000001"),
          std::string("餐费"), std::string("100.5"), std::string("201.00"), std::string("住宿"),
          std::string("501.00"), queryCode, taxNo}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in:\n" << text;
    }
    // The shipped template's invoice (190 mm wide, no custom paper) goes on A4.
    const std::string info = RunTool("pdfinfo", {QString::fromStdString(first->string())});
    EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
    // The 2-D code picture holds the query code.
    EXPECT_EQ(DecodedCodes(*first, work.path()), "QR-Code:" + queryCode + "\n");

    // The next invoice's picture download is cut short: it prints without one
    // (not with the last invoice's picture).
    server.SetFault(sim::invoicing::kQrPicturePath, sim::invoicing::Fault::DropConnection);
    Js("document.getElementById('nextInvoice').click(); 1");
    const std::string secondCode = Issue("李四", {"茶水|12|1"});
    ASSERT_FALSE(secondCode.empty());
    const auto second = cupsd.Jobs()->WaitForJob(2);
    ASSERT_TRUE(second) << Message();
    EXPECT_NE(PdfText(*second).find("李四"), std::string::npos);
    EXPECT_EQ(DecodedCodes(*second, work.path()), "");

    // A receipt printer set up on the printer tab: the next invoice prints
    // there (not on the queue), its query code as a Code 128 symbol.
    Js("document.querySelector('#tabs button[data-tab=printerTab]').click(); 1");
    // The panel shows what the control reports: the printers (CurrentPrinter
    // read as a property) and the template's settings (LoadingPTEvent).
    EXPECT_EQ(Js("Array.prototype.map.call(document.getElementById('pxPrinter').options, "
                 "function (o) { return o.value; }).join(',') + '|' + "
                 "document.getElementById('pxTemplate').value + '|' + "
                 "document.getElementById('pxWidth').value + 'x' + "
                 "document.getElementById('pxHeight').value + '|' + "
                 "document.getElementById('pxSort').value"),
              "PellarinPDF|entertainment.xml|190x110|2");
    Js("var v = {rpType: 'POS2000', rpPort: 'COM1', rpSiZhi: '1', rpQieZhi: '0', "
       "rpBlackMark: '0', rpUnidirection: '0', rpWidth: '80', rpCutLine: '10', "
       "rpPrintTo: '30', rpBlackTo: '100'}; "
       "for (var id in v) document.getElementById(id).value = v[id]; "
       "document.getElementById('rpInit').click(); 1",
       kLoadWaitMs);
    EXPECT_EQ(boxes.Requests().back().text, "打印机初始化成功！");
    EXPECT_EQ(ReadAll(com1).substr(0, 2), "\x1b@");  // the initialisation reached the port
    Js("document.querySelector('#tabs button[data-tab=issueTab]').click(); 1");
    Js("document.getElementById('nextInvoice').click(); 1");
    const std::string thirdCode = Issue("王五", {"快递|8|1"});
    EXPECT_NE(Message().find("发票已打印。"), std::string::npos) << Message();
    const std::string receipt = ReadAll(com1);
    EXPECT_NE(receipt.find("\xcd\xf5\xce\xe5"), std::string::npos);  // 王五 in GBK
    const size_t raster = receipt.find(std::string("\x1b\x33\x10", 3));
    ASSERT_NE(raster, std::string::npos);
    EXPECT_EQ(barcode_test::Decode(barcode_test::Enlarge(RasterOf(receipt.substr(raster)), 3, 40)),
              std::vector<std::string>{thirdCode});
    EXPECT_EQ(cupsd.Jobs()->Jobs().size(), 2u);
}

// Offline, with an office printer (margins that differ per paper, Letter
// its default paper) as the default printer, which the shipped template's
// printer is.
class PrintInvoiceOnAnOfficePrinter : public app_test::PrintReadyWindow {};

TEST_F(PrintInvoiceOnAnOfficePrinter, TheFieldsLandAtTheTemplatesMillimetresFromThePapersEdge) {
    test_support::OfficePrinter office(cupsd);
    ASSERT_TRUE(office.Ok()) << office.Error();
    ASSERT_TRUE(cupsd.SetDefault(office.Name())) << cupsd.Error();

    ASSERT_FALSE(Issue("张三商贸", {"餐费|100.5|2"}).empty());
    EXPECT_NE(Message().find("发票已打印。"), std::string::npos) << Message();
    const auto job = office.Jobs().WaitForJob(1);
    ASSERT_TRUE(job) << "no job reached the office printer";
    EXPECT_TRUE(cupsd.Jobs()->Jobs().empty());

    // Where pdftotext finds each word, in millimetres from the paper's
    // top-left corner, against the shipped template's places.
    const QString html = QString::fromStdString(
        RunTool("pdftotext", {"-bbox", QString::fromStdString(job->string()), "-"}));
    const double mm = 72 / 25.4;
    const struct {
        const char* field;
        const char* word;
        double x, y;
    } placed[] = {
        {"INVOICE_CODE", "144031300110", 137, 6},
        {"INVOICE_NO", "00000001", 137, 13},
        {"PAYER", "张三商贸", 20, 27},
    };
    for (const auto& p : placed) {
        const QRegularExpression word(
            QString(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>%1</word>)re").arg(p.word));
        const auto m = word.match(html);
        ASSERT_TRUE(m.hasMatch()) << p.field << " not on the page:\n" << html.toStdString();
        EXPECT_NEAR(m.captured(1).toDouble() / mm, p.x, 1.0) << p.field;
        EXPECT_NEAR(m.captured(2).toDouble() / mm, p.y, 1.0) << p.field;
    }
    const std::string info = RunTool("pdfinfo", {QString::fromStdString(job->string())});
    EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
}

}  // namespace

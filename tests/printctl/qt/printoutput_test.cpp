// Page printing on CUPS: paper, forms and orientation kept as the user's CUPS
// options, and whole pages printed on the private cupsd's PDF printer, read
// back with pdftotext, pdfinfo, pdftoppm and zbarimg.
#include "printctl/qt/Printoutput.h"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "pdf_tools.h"
#include "platform/log/log.h"
#include "platform/printing/printing.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/barcode_decode.h"
#include "support/fixtures/temp_dir.h"

namespace {

using test_support::PrivateCupsd;
namespace printing = platform::printing;

constexpr const char* kPdf = PrivateCupsd::kPdfQueueName;
constexpr const char* kSpare = "Spare";

// One private cupsd for the program (HOME in its folder while it runs): the
// PDF printer (the default) and a raw queue; the registry of its own.
class CupsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        registry_ = std::make_unique<test_support::TempRegistry>();
        cupsd_ = std::make_unique<PrivateCupsd>();
        ASSERT_TRUE(cupsd_->Running()) << cupsd_->Error();
        ASSERT_TRUE(cupsd_->AddPdfQueue()) << cupsd_->Error();
        ASSERT_TRUE(cupsd_->AddQueue(kSpare)) << cupsd_->Error();
        ASSERT_TRUE(cupsd_->SetDefault(kPdf)) << cupsd_->Error();
        server_ = std::make_unique<test_support::ScopedEnv>("CUPS_SERVER", cupsd_->Server());
    }
    void TearDown() override {
        server_.reset();
        cupsd_.reset();
        registry_.reset();
    }
    static PrivateCupsd& Cupsd() { return *cupsd_; }

private:
    std::unique_ptr<test_support::TempRegistry> registry_;
    static inline std::unique_ptr<PrivateCupsd> cupsd_;
    std::unique_ptr<test_support::ScopedEnv> server_;
};

using pdf_tools::RunTool;

// The page's text as a reader sees it (compatibility forms folded).
std::string PdfText(const std::filesystem::path& pdf) {
    const std::string raw =
        RunTool("pdftotext", {"-layout", QString::fromStdString(pdf.string()), "-"});
    return QString::fromStdString(raw).normalized(QString::NormalizationForm_KC).toStdString();
}

// The page size in whole points.
std::pair<long, long> PdfPageSize(const std::filesystem::path& pdf) {
    const auto [w, h] = pdf_tools::PageSizePoints(pdf);
    return {std::lround(w), std::lround(h)};
}

// A QR code of `text` as PNG bytes, `scale` pixels per module, with its
// quiet zone.
std::string QrPng(const std::string& text, int scale) {
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return {};
    const int quiet = 4, size = (code->width + 2 * quiet) * scale;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1)) continue;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    image.setPixel((x + quiet) * scale + dx, (y + quiet) * scale + dy, 0);
        }
    }
    QRcode_free(code);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class PrintoutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove(printing::UserOptionsFile(), ec);
        printctl::State() = printctl::PrintState{};
        // Portrait on the default printer, which this makes current.
        Printoutput::SetOrientation(1);
    }
    // Prints the state's records and returns the job's file (or empty).
    std::filesystem::path PrintAndFetch(int* result = nullptr) {
        auto& s = printctl::State();
        const std::size_t before = Jobs().Jobs().size();
        const int r = Printoutput::PrintPage(s.pageFields, s.itemRows, s.pageLines, s.itemLines);
        if (result) *result = r;
        if (r != 1) return {};
        return Jobs().WaitForJob(before + 1).value_or(std::filesystem::path());
    }
    static const test_support::JobListener& Jobs() { return *CupsEnvironment::Cupsd().Jobs(kPdf); }
    static void InvoicePage() {
        auto& s = printctl::State();
        auto field = [](const std::string& text, double x, double y) {
            printctl::PageParam p;
            p.text = text;
            p.x = x;
            p.y = y;
            p.w = 4;
            p.fontSize = 12;
            return p;
        };
        // Fields that mix letters and digits as well: an anti-forgery code
        // and a remark.
        s.pageFields = {field("购买方：深圳市示例科技有限公司", 0.6, 0.6),
                        field("发票号码 00012345", 4.5, 0.6), field("隐藏字段", 0.6, 1.0),
                        field("7587073BC98DCC772E2910BE", 0.6, 2.2),
                        field("备注REMARK-7Q", 4.5, 2.2)};
        s.pageFields[2].isPrinted = 0;
        printctl::ItemPageParam cell;
        cell.text = "餐饮服务";
        cell.x = 0.6;
        cell.y = 1.4;
        cell.w = 2;
        printctl::ItemPageParam amount = cell;
        amount.text = "1234.50";
        amount.x = 3;
        s.itemRows = {{cell, amount}};
        s.pageLines = {{0.5, 1.3, 7, 1.3}};
        s.itemLines = {{0.5, 1.5, 7, 1.5}};
        s.lastLine = s.itemLines.back();
        s.pageRectangle = {0.5, 0.5, 7, 2};
    }
};

TEST_F(PrintoutputTest, PrintersAreTheQueuesAndTheDefaultIsCurrentUntilAnotherIsChosen) {
    EXPECT_TRUE(Printoutput::HasPrinters());
    const auto names = Printoutput::PrinterNames();
    ASSERT_EQ(names.size(), 2u);
    int index = -2;
    Printoutput::FindPrinterIndex(kSpare, index);
    ASSERT_GE(index, 0);
    EXPECT_EQ(names[static_cast<std::size_t>(index)], kSpare);
    Printoutput::FindPrinterIndex("spare", index);
    EXPECT_EQ(index, -1);  // exact names only

    EXPECT_EQ(Printoutput::CurrentPrinterName(), kPdf);
    Printoutput::FindPrinterIndex(kSpare, index);
    ASSERT_TRUE(Printoutput::SetPrinterIndex(index));
    EXPECT_EQ(Printoutput::CurrentPrinterName(), kSpare);
    // Turning the page makes the default printer current first.
    Printoutput::SetOrientation(2);
    EXPECT_EQ(Printoutput::CurrentPrinterName(), kPdf);
}

// A turned page holds for this program's jobs only: the user's options file,
// which every program prints with, stays as it was, and the next job another
// program sends to the default printer is not turned.
TEST_F(PrintoutputTest, TheOrientationHoldsForThisProgramsJobsOnly) {
    ASSERT_TRUE(printing::SetUserOptions(kPdf, {{"sides", "one-sided"}}));
    const std::string options = test_support::ReadFile(printing::UserOptionsFile());
    Printoutput::SetOrientation(2);
    EXPECT_EQ(test_support::ReadFile(printing::UserOptionsFile()), options);

    // This program's pages are turned.
    double w = 0, h = 0;
    EXPECT_FALSE(Printoutput::GetCurrentPaper(w, h));
    EXPECT_NEAR(w, 297 / 25.4, 0.01);

    // lp prints to the default printer with the user's options.
    const std::size_t before = Jobs().Jobs().size();
    test_support::TempDir dir("fennimar-lp");
    const auto portrait = dir.path() / "portrait.pdf";
    test_support::WriteFile(portrait,
                            "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                            "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                            "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>endobj\n"
                            "trailer<</Root 1 0 R>>\n%%EOF\n");
    ASSERT_EQ(RunTool("lp", {QString::fromStdString(portrait.string())}).rfind("request id", 0),
              0u);
    const auto next = Jobs().WaitForJob(before + 1);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(PdfPageSize(*next), (std::pair<long, long>{595, 842}));
    EXPECT_EQ(pdf_tools::PageRotation(*next), 0);
}

TEST_F(PrintoutputTest, PaperChoicesPersistAsTheUsersCupsOptions) {
    double w = 0, h = 0;
    EXPECT_TRUE(Printoutput::GetCurrentPaper(w, h));  // A4 portrait by default
    EXPECT_NEAR(w, 210 / 25.4, 0.01);
    EXPECT_NEAR(h, 297 / 25.4, 0.01);
    EXPECT_TRUE(Printoutput::SupportsA3());
    double length = 0, width = 0;
    ASSERT_TRUE(Printoutput::GetMaxPaperExtent(length, width));
    EXPECT_NEAR(width, 2970, 1);  // tenths of a millimetre: A3 at most
    EXPECT_NEAR(length, 4201, 1);

    Printoutput::SelectA3();
    EXPECT_NE(test_support::ReadFile(printing::UserOptionsFile())
                  .find("Dest PellarinPDF media=iso_a3_297x420mm"),
              std::string::npos);
    EXPECT_FALSE(Printoutput::GetCurrentPaper(w, h));
    EXPECT_NEAR(w, 297 / 25.4, 0.01);
    Printoutput::SetOrientation(2);
    EXPECT_FALSE(Printoutput::GetCurrentPaper(w, h));
    EXPECT_NEAR(w, 420 / 25.4, 0.01);  // turned
    Printoutput::SetOrientation(1);
    Printoutput::SelectA4();
    EXPECT_TRUE(Printoutput::GetCurrentPaper(w, h));

    EXPECT_EQ(Printoutput::PaperNumberByName(kPdf, "iso_a3_297x420mm"), Printoutput::kPaperA3);
    EXPECT_EQ(Printoutput::PaperNumberByName(kPdf, "A4"), Printoutput::kPaperA4);
    EXPECT_EQ(Printoutput::PaperNumberByName(kPdf, "B0"), -1);
    EXPECT_FALSE(Printoutput::SelectPaperByName(kPdf, "no such paper", 1));
    EXPECT_FALSE(Printoutput::SelectPaperByName("NoSuchPrinter", "A4", 1));
}

TEST_F(PrintoutputTest, CustomFormsAreCreatedSelectedAndDeleted) {
    const std::string form = Printoutput::kCustomFormName;
    EXPECT_EQ(Printoutput::FindForm(kPdf, form), -1);
    EXPECT_TRUE(Printoutput::DeleteCustomForm(kPdf, form));  // absent: fine
    EXPECT_FALSE(Printoutput::SetCustomForm("NoSuchPrinter", form, 80000, 100000, 0, 0, 0, 0));
    EXPECT_FALSE(Printoutput::SetCustomForm(kPdf, form, 0, 100000, 0, 0, 0, 0));

    Printoutput::UseCustomPaper(kPdf, 800, 1000);  // tenths of a millimetre
    EXPECT_EQ(Printoutput::FindForm(kPdf, form), 0);
    EXPECT_EQ(Printoutput::PaperNumberByName(kPdf, form), Printoutput::kPaperUser);
    double w = 0, h = 0;
    EXPECT_FALSE(Printoutput::GetCurrentPaper(w, h));
    EXPECT_NEAR(w, 80 / 25.4, 1e-6);
    EXPECT_NEAR(h, 100 / 25.4, 1e-6);
    // Updating keeps one form of that name.
    EXPECT_TRUE(Printoutput::SetCustomForm(kPdf, form, 90000, 100000, 0, 0, 0, 0));
    EXPECT_TRUE(Printoutput::SetCustomForm(kPdf, "other", 50000, 50000, 0, 0, 0, 0));
    EXPECT_EQ(Printoutput::FindForm(kPdf, form), 0);
    EXPECT_EQ(Printoutput::FindForm(kPdf, "other"), 1);
    EXPECT_TRUE(Printoutput::DeleteCustomForm(kPdf, form));
    EXPECT_EQ(Printoutput::FindForm(kPdf, form), -1);
    EXPECT_EQ(Printoutput::FindForm(kPdf, "other"), 0);
}

TEST_F(PrintoutputTest, APagePrintsFieldsRowsAndRulingOnTheChosenPaper) {
    InvoicePage();
    struct Case {
        const char* what;
        void (*choose)();
        std::pair<long, long> points;
    } const cases[] = {
        {"A4", [] { Printoutput::SelectA4(); }, {595, 842}},
        {"A3", [] { Printoutput::SelectA3(); }, {842, 1191}},
        {"custom 80 x 100 mm", [] { Printoutput::UseCustomPaper(kPdf, 800, 1000); }, {227, 283}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.choose();
        int result = 0;
        const auto job = PrintAndFetch(&result);
        ASSERT_EQ(result, 1);
        ASSERT_FALSE(job.empty()) << "no job reached the printer";
        const auto size = PdfPageSize(job);
        EXPECT_NEAR(size.first, c.points.first, 1);
        EXPECT_NEAR(size.second, c.points.second, 1);
        if (c.points.first != 595) continue;
        const std::string text = PdfText(job);
        for (const char* shown : {"购买方：深圳市示例科技有限公司", "发票号码 00012345", "餐饮服务",
                                  "1234.50", "7587073BC98DCC772E2910BE", "备注REMARK-7Q"}) {
            const std::string folded =
                QString::fromUtf8(shown).normalized(QString::NormalizationForm_KC).toStdString();
            EXPECT_NE(text.find(folded), std::string::npos) << shown << " in\n" << text;
        }
        EXPECT_EQ(text.find("隐藏字段"), std::string::npos);
    }
}

TEST_F(PrintoutputTest, ThePagePictureFillsThePictureBoxAndScans) {
    InvoicePage();
    auto& s = printctl::State();
    s.pictureBox = {120, 150, 40, 40};
    Printoutput::SetPagePicture(QrPng("0123456789", 4));
    const auto job = PrintAndFetch();
    ASSERT_FALSE(job.empty());
    test_support::TempDir dir("fennimar-page");
    RunTool("pdftoppm",
            {"-r", "150", "-gray", "-png", "-singlefile", QString::fromStdString(job.string()),
             QString::fromStdString((dir.path() / "page").string())});
    QImage page(QString::fromStdString((dir.path() / "page.png").string()));
    ASSERT_FALSE(page.isNull());
    // Only the picture box: the code is there and nowhere else.
    const QRect box(static_cast<int>(120 / 25.4 * 150), static_cast<int>(150 / 25.4 * 150),
                    static_cast<int>(40 / 25.4 * 150), static_cast<int>(40 / 25.4 * 150));
    EXPECT_EQ(barcode_test::Decode(page.copy(box)), std::vector<std::string>{"0123456789"});
    QImage rest = page;
    QPainter(&rest).fillRect(box, Qt::white);
    EXPECT_TRUE(barcode_test::Decode(rest).empty());

    // A box with x near 0 takes the default box, which the state keeps.
    s.pictureBox = {0.05, 10, 10, 10};
    ASSERT_FALSE(PrintAndFetch().empty());
    EXPECT_DOUBLE_EQ(s.pictureBox.x, 100);
    EXPECT_DOUBLE_EQ(s.pictureBox.h, 40);
}

TEST_F(PrintoutputTest, AFailureSpoolsNothingAndReportsItsKind) {
    InvoicePage();
    const std::size_t jobsBefore = Jobs().Jobs().size();
    auto& s = printctl::State();
    s.offsetX = std::nan("");
    platform::log::ScopedCapture log;
    int result = 0;
    EXPECT_TRUE(PrintAndFetch(&result).empty());
    EXPECT_EQ(result, -1);
    EXPECT_NE(log.Text().find("offsets"), std::string::npos);

    // A printer that went away is a printer error.
    ASSERT_TRUE(CupsEnvironment::Cupsd().AddQueue("Gone"));
    int index = -1;
    Printoutput::FindPrinterIndex("Gone", index);
    ASSERT_TRUE(Printoutput::SetPrinterIndex(index));
    ASSERT_TRUE(CupsEnvironment::Cupsd().RemoveQueue("Gone"));
    s.offsetX = 0;
    EXPECT_EQ(Printoutput::PrintPage(s.pageFields, s.itemRows, s.pageLines, s.itemLines), 0);

    // Jobs print in order: once the next good page is in, nothing of the
    // failed ones came before it.
    Printoutput::SetPrinterIndex(-1);
    ASSERT_FALSE(PrintAndFetch().empty());
    EXPECT_EQ(Jobs().Jobs().size(), jobsBefore + 1);
}

TEST_F(PrintoutputTest, APrinterStartedAgainOnItsFolderKeepsEveryEarlierPrintout) {
    // The demo's printer keeps its folder from one run to the next: the
    // listener of the next run numbers on from the printouts already there.
    PrivateCupsd& cupsd = CupsEnvironment::Cupsd();
    constexpr const char* kKept = "Kept";
    auto printOn = [&](const std::string& number) {
        int index = -1;
        Printoutput::FindPrinterIndex(kKept, index);
        EXPECT_TRUE(Printoutput::SetPrinterIndex(index));
        InvoicePage();
        auto& s = printctl::State();
        s.pageFields[1].text = "发票号码 " + number;
        EXPECT_EQ(Printoutput::PrintPage(s.pageFields, s.itemRows, s.pageLines, s.itemLines), 1);
        return cupsd.Jobs(kKept)->WaitForJob(1).value_or(std::filesystem::path());
    };
    ASSERT_TRUE(cupsd.AddPdfQueue(kKept)) << cupsd.Error();
    const std::filesystem::path first = printOn("00000001");
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(cupsd.AddPdfQueue(kKept)) << cupsd.Error();  // a new listener, same folder
    const std::filesystem::path second = printOn("00000002");
    ASSERT_FALSE(second.empty());

    EXPECT_EQ(first.parent_path(), second.parent_path());
    EXPECT_EQ(first.filename(), "job-1.pdf");
    EXPECT_EQ(second.filename(), "job-2.pdf");
    EXPECT_NE(PdfText(first).find("00000001"), std::string::npos);
    EXPECT_NE(PdfText(second).find("00000002"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new barcode_test::QtEnvironment);
    ::testing::AddGlobalTestEnvironment(new CupsEnvironment);
    return RUN_ALL_TESTS();
}

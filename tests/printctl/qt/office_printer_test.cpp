// Printing on a printer that behaves like a real office printer (margins
// that differ per paper, no custom sizes; tests/support/office-printer) on
// the private cupsd: the invoice as the invoicing page prints it on the
// shipped template, the preview's print button and the page set-up's paper
// list. Every place is read back from what the printer received.
#include "support/office-printer/office_printer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_tools.h"
#include "platform/log/log.h"
#include "platform/printing/printing.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/Handlexmldoc.h"
#include "printctl/core/PrintState.h"
#include "printctl/qt/PrintDialogs.h"
#include "printctl/qt/PrintXImpl2.h"
#include "printctl/qt/Printoutput.h"
#include "printctl/qt/printPrivew.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/fake_ports.h"
#include "support/fixtures/printx_script_objects.h"
#include "support/fixtures/qt_app.h"
#include "support/fixtures/temp_dir.h"
#include "support/httpserver/http_server.h"
#include "support/stall/stall_proxy.h"

namespace {

namespace pa = platform::automation;
namespace printing = platform::printing;
using test_support::OfficePrinter;
using namespace printx_test;

constexpr const char* kTemplate = "entertainment.xml";
constexpr double kPointsPerMm = 72 / 25.4;

// One private cupsd with the office printer as the default printer and a
// registry of its own, for the whole program (the QApplication comes from
// qt_app.h).
class OfficeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        registry_ = std::make_unique<test_support::TempRegistry>();
        cupsd_ = std::make_unique<test_support::PrivateCupsd>();
        ASSERT_TRUE(cupsd_->Running()) << cupsd_->Error();
        printer_ = std::make_unique<OfficePrinter>(*cupsd_);
        ASSERT_TRUE(printer_->Ok()) << printer_->Error();
        inkjet_ = std::make_unique<OfficePrinter>(*cupsd_, OfficePrinter::kInkjetName,
                                                  OfficePrinter::Kind::Inkjet);
        ASSERT_TRUE(inkjet_->Ok()) << inkjet_->Error();
        ASSERT_TRUE(cupsd_->SetDefault(printer_->Name())) << cupsd_->Error();
        server_ = std::make_unique<test_support::ScopedEnv>("CUPS_SERVER", cupsd_->Server());
    }
    void TearDown() override {
        server_.reset();
        inkjet_.reset();
        printer_.reset();
        cupsd_.reset();
        registry_.reset();
    }
    static OfficePrinter& Printer() { return *printer_; }
    static OfficePrinter& Inkjet() { return *inkjet_; }
    static test_support::PrivateCupsd& Cupsd() { return *cupsd_; }

private:
    std::unique_ptr<test_support::TempRegistry> registry_;
    static inline std::unique_ptr<test_support::PrivateCupsd> cupsd_;
    static inline std::unique_ptr<OfficePrinter> printer_;
    static inline std::unique_ptr<OfficePrinter> inkjet_;
    std::unique_ptr<test_support::ScopedEnv> server_;
};

using pdf_tools::RunTool;

// The page size of a PDF in millimetres.
std::pair<double, double> PageMm(const std::filesystem::path& pdf) {
    const auto [w, h] = pdf_tools::PageSizePoints(pdf);
    return {w / kPointsPerMm, h / kPointsPerMm};
}

// The top-left corner (millimetres from the paper's top-left corner) of
// every word of the page, as pdftotext -bbox reads it.
std::map<std::string, std::pair<double, double>> WordsMm(const std::filesystem::path& pdf) {
    const QString html = QString::fromStdString(
        RunTool("pdftotext", {"-bbox", QString::fromStdString(pdf.string()), "-"}));
    static const QRegularExpression word(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="[0-9.]+">([^<]*)</word>)re");
    std::map<std::string, std::pair<double, double>> words;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        words[m.captured(3).toStdString()] = {m.captured(1).toDouble() / kPointsPerMm,
                                              m.captured(2).toDouble() / kPointsPerMm};
    }
    return words;
}

// The page rendered at 100 dpi, grey.
QImage Render(const std::filesystem::path& pdf, const test_support::TempDir& dir) {
    RunTool("pdftoppm",
            {"-r", "100", "-gray", "-png", "-singlefile", QString::fromStdString(pdf.string()),
             QString::fromStdString((dir.path() / "page").string())});
    return QImage(QString::fromStdString((dir.path() / "page.png").string()));
}

int Px(double mm) { return static_cast<int>(std::lround(mm / 25.4 * 100)); }
double Mm(int px) { return px * 25.4 / 100; }

// Of the rows (or columns) from `from` to `to` mm, the one with the most dark
// pixels across [`across0`, `across1`] mm: where a ruling line lies.
double DarkestLineMm(const QImage& page, bool horizontal, double from, double to, double across0,
                     double across1) {
    int best = -1, bestCount = -1;
    for (int i = Px(from); i <= Px(to); ++i) {
        int count = 0;
        for (int j = Px(across0); j <= Px(across1); ++j) {
            const int x = horizontal ? j : i, y = horizontal ? i : j;
            if (page.valid(x, y) && qGray(page.pixel(x, y)) < 128) ++count;
        }
        if (count > bestCount) {
            best = i;
            bestCount = count;
        }
    }
    return bestCount > (Px(across1) - Px(across0)) / 2 ? Mm(best) : -1;
}

// The 2-D code picture: 8 x 8 pixels, black inside a white border (the
// border's colour is the transparent one), so that the black starts one
// eighth of the picture box in from its corner.
std::string FramedPicture() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 1; y < 7; ++y) {
        for (int x = 1; x < 7; ++x) image.setPixel(x, y, qRgb(0, 0, 0));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The top-left corner (mm) of the dark pixels inside [x0, x1] x [y0, y1] mm.
std::pair<double, double> DarkCornerMm(const QImage& page, double x0, double y0, double x1,
                                       double y1) {
    int left = -1, top = -1;
    for (int y = Px(y0); y <= Px(y1); ++y) {
        for (int x = Px(x0); x <= Px(x1); ++x) {
            if (!page.valid(x, y) || qGray(page.pixel(x, y)) >= 128) continue;
            if (left < 0 || x < left) left = x;
            if (top < 0 || y < top) top = y;
        }
    }
    return {left < 0 ? -1 : Mm(left), top < 0 ? -1 : Mm(top)};
}

// What the invoicing page hands the control (its printInvoice road), with
// one word in each field so that each can be found on the page, and where
// the shipped template puts it (millimetres).
struct Placed {
    const char* name;
    const char* word;
    double x, y;
};
const Placed kFields[] = {
    {"INVOICE_NAME", "InvoiceTitleQ", 55, 4}, {"TAXPAYER_NAME", "PayeeCoLtd", 20, 13},
    {"INVOICE_CODE", "110022334455", 137, 6}, {"INVOICE_NO", "00012345", 137, 13},
    {"SMALL_SUM", "1234.50", 145, 80},        {"DRAWER", "DrawerZhang", 105, 101},
    {"TAX_NO", "TaxCode7587073BC98", 20, 94},
};
const Placed kCells[] = {{"XiangMu", "CateringQ", 10, 47}, {"JinE", "999.01", 145, 47}};
const int kRuling[][4] = {{8, 41, 187, 41}, {8, 78, 187, 78}, {8, 41, 8, 78}, {187, 41, 187, 78}};

class OfficePrinterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        std::filesystem::remove(printing::UserOptionsFile(), ec);
        printctl::State() = printctl::PrintState();
        std::filesystem::create_directories(folder.path() / "Template");
        std::filesystem::copy_file(std::filesystem::path(SHIPPED_TEMPLATES) / kTemplate,
                                   folder.path() / "Template" / kTemplate);
        printctl::SetModuleFolder(folder.path().string() + "/");
        Printoutput::SetPrinterIndex(-1);
    }
    void TearDown() override {
        object = pa::Ref<printctl::PrintX>();
        printctl::SetModuleFolder("");
        printctl::State() = printctl::PrintState();
    }
    static const test_support::JobListener& Jobs() { return OfficeEnvironment::Printer().Jobs(); }
    static const std::string& Queue() { return OfficeEnvironment::Printer().Name(); }

    // setInvoiceSort, Setting, Put, PutItem and Line as the invoicing page
    // calls them for a template of `width` x `height` mm.
    void PutInvoice(int width = 190, int height = 110, int continued = 0) {
        ASSERT_EQ(CallByName(*object, "setInvoiceSort", {kTemplate}), pa::S_OK);
        ASSERT_EQ(CallByName(
                      *object, "Setting",
                      {kTemplate, int32_t{width}, int32_t{height}, int32_t{0}, int32_t{continued}}),
                  pa::S_OK);
        std::vector<pa::Variant> fields;
        for (const auto& f : kFields) {
            // The page's own positions differ from the template's: the
            // template's are the ones that print.
            fields.push_back(Field(f.name, f.word,
                                   {{"pageX", f.x + 3},
                                    {"pageY", f.y + 2},
                                    {"TextFontSize", int32_t{9}},
                                    {"TextBoxWidth", int32_t{60}}}));
        }
        ASSERT_EQ(CallByName(*object, "Put", {ArrayObject(fields)}), pa::S_OK);
        std::vector<pa::Variant> row;
        for (const auto& c : kCells) {
            row.push_back(Field(c.name, c.word,
                                {{"pageX", c.x},
                                 {"pageY", int32_t{40}},
                                 {"TextFontSize", int32_t{10}},
                                 {"TextBoxWidth", int32_t{40}}}));
        }
        ASSERT_EQ(CallByName(*object, "PutItem", {ArrayObject({ArrayObject(row)})}), pa::S_OK);
        for (const auto& l : kRuling) {
            ASSERT_EQ(CallByName(*object, "Line",
                                 {int32_t{l[0]}, int32_t{l[1]}, int32_t{l[2]}, int32_t{l[3]}}),
                      pa::S_OK);
        }
    }

    // The job `count` as the printer received it.
    std::filesystem::path Job(std::size_t count) {
        return Jobs().WaitForJob(count).value_or(std::filesystem::path());
    }

    // Every field, cell and ruling line of the invoice within 1 mm of the
    // template's place, measured from the paper's edge, on a page of the
    // paper `media` of the printer.
    void ExpectInvoiceAsTheTemplatePlacesIt(const std::filesystem::path& job,
                                            const std::string& media, bool withPicture = false) {
        ASSERT_FALSE(job.empty()) << "no job reached the printer";
        const auto* paper = OfficePrinter::Find(media);
        ASSERT_NE(paper, nullptr) << media;
        const auto size = PageMm(job);
        EXPECT_NEAR(size.first, paper->width, 0.5);
        EXPECT_NEAR(size.second, paper->length, 0.5);
        const auto words = WordsMm(job);
        std::vector<Placed> all(std::begin(kFields), std::end(kFields));
        all.insert(all.end(), std::begin(kCells), std::end(kCells));
        for (const auto& f : all) {
            const auto it = words.find(f.word);
            if (it == words.end()) {
                ADD_FAILURE() << f.name << " is not on the " << media << " page";
                continue;
            }
            EXPECT_NEAR(it->second.first, f.x, 1.0) << f.name << " across, on " << media;
            EXPECT_NEAR(it->second.second, f.y, 1.0) << f.name << " down, on " << media;
        }
        test_support::TempDir dir("office-page");
        const QImage page = Render(job, dir);
        ASSERT_FALSE(page.isNull());
        EXPECT_NEAR(DarkestLineMm(page, true, 33, 49, 30, 170), 41, 1.0) << "top ruling";
        EXPECT_NEAR(DarkestLineMm(page, true, 70, 86, 30, 170), 78, 1.0) << "bottom ruling";
        EXPECT_NEAR(DarkestLineMm(page, false, 1, 16, 50, 70), 8, 1.0) << "left ruling";
        if (!withPicture) return;
        // The template's picture box: 164, 87, 19 x 19 mm.
        const auto corner = DarkCornerMm(page, 162, 85, 195, 112);
        EXPECT_NEAR(corner.first, 164 + 19 / 8.0, 1.0) << "the picture across";
        EXPECT_NEAR(corner.second, 87 + 19 / 8.0, 1.0) << "the picture down";
    }

    test_support::TempDir folder{"office-module"};
    platform::ui::ScopedRecordingBoxes boxes;
    printctl::ScopedRecordingPrintDialogs dialogs;
    pa::Ref<printctl::PrintX> object = printctl::NewPrintX();
};

// The printer's margins differ per paper (A4 3.4 mm left and 4.2 mm top,
// Letter 6.35 mm, the default paper): on either, the invoice's fields,
// ruling and 2-D code land on its preprinted form, exactly where the preview
// shows them.
TEST_F(OfficePrinterTest, TheInvoiceLandsAtTheTemplatesMillimetresWhateverThePapersMargins) {
    struct Case {
        const char* media;
        bool chooseInSetUp;  // the paper is chosen after Setting, as the set-up dialog does
    } const cases[] = {{"iso_a4_210x297mm", false}, {"na_letter_8.5x11in", true}};
    test_support::HttpServer pictures;
    pictures.Serve("/qr.png", FramedPicture(), "image/png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.media);
        printctl::State() = printctl::PrintState();
        PutInvoice();
        if (c.chooseInSetUp) ASSERT_TRUE(Printoutput::SelectPaperByName(Queue(), c.media, 1));
        const std::size_t before = Jobs().Jobs().size();
        pa::Variant ret;
        ASSERT_EQ(
            CallByName(*object, "print", {int32_t{0}, kTemplate, pictures.Url("/qr.png")}, &ret),
            pa::S_OK);
        ASSERT_EQ(ret, pa::Variant(int32_t{1}));
        ExpectInvoiceAsTheTemplatePlacesIt(Job(before + 1), c.media, true);
    }
    EXPECT_TRUE(boxes.Requests().empty());
}

// A printer that cannot print near the paper's top and foot (an inkjet
// driver's 12.7 mm on custom papers): the invoice on the 190 x 110 mm
// continuous form is sent whole, every field where the template puts it, and
// the log names what lies in those bands: the invoice's name and code, the
// drawer and the 2-D code, and nothing well inside. On the laser's A4 (4.2 mm
// top and foot) it names nothing.
TEST_F(OfficePrinterTest, WhatLiesInThePrintersUnprintableMarginsIsNamedInTheLog) {
    test_support::HttpServer pictures;
    pictures.Serve("/qr.png", FramedPicture(), "image/png");
    struct Case {
        const OfficePrinter* printer;
        int continued;  // the continuous form, on a custom paper
        std::vector<const char*> named, notNamed;
    } const cases[] = {
        {&OfficeEnvironment::Printer(), 0, {}, {}},
        {&OfficeEnvironment::Inkjet(),
         1,
         {"INVOICE_NAME", "INVOICE_CODE", "DRAWER", "the 2-D code picture"},
         {"TAXPAYER_NAME", "INVOICE_NO", "SMALL_SUM", "XiangMu", "JinE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printer->Name());
        printctl::State() = printctl::PrintState();
        test_support::ScopedEnv chosen("PRINTER", c.printer->Name());
        PutInvoice(190, 110, c.continued);
        const std::size_t before = c.printer->Jobs().Jobs().size();
        platform::log::ScopedCapture log;
        pa::Variant ret;
        ASSERT_EQ(
            CallByName(*object, "print", {int32_t{0}, kTemplate, pictures.Url("/qr.png")}, &ret),
            pa::S_OK);
        ASSERT_EQ(ret, pa::Variant(int32_t{1}));
        const auto job = c.printer->Jobs().WaitForJob(before + 1);
        ASSERT_TRUE(job.has_value());
        const auto words = WordsMm(*job);
        for (const auto& f : kFields) EXPECT_TRUE(words.count(f.word)) << f.name << " not sent";

        const std::string text = log.Text();
        const auto at = text.find("outside the printable area");
        if (c.named.empty()) {
            EXPECT_EQ(at, std::string::npos) << text;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find("top 12.7"), std::string::npos) << line;
        for (const char* name : c.named) EXPECT_NE(line.find(name), std::string::npos) << name;
        for (const char* name : c.notNamed) {
            EXPECT_EQ(line.find(std::string(" ") + name), std::string::npos) << name;
        }
    }
}

// The office printer behind a print server that asks for TLS first ("426
// Upgrade Required", then the private cupsd's own TLS): its state, its
// papers (no custom range; the default paper's margins) and the invoice at
// the template's millimetres. Each road has a server of its own, so that
// its first call is the one asked to upgrade.
TEST_F(OfficePrinterTest, BehindAServerThatAsksForTlsFirst) {
    test_support::Stall upgrade;
    upgrade.mode = test_support::Stall::Mode::None;
    upgrade.firstAnswer =
        "HTTP/1.1 426 Upgrade Required\r\nConnection: Upgrade\r\nUpgrade: TLS/1.2,TLS/1.1,"
        "TLS/1.0\r\nContent-Length: 0\r\n\r\n";
    const auto through = [&](auto call) {
        test_support::StallProxy proxy(OfficeEnvironment::Cupsd().Server(), upgrade);
        ASSERT_TRUE(proxy.Running());
        call(proxy.Address());
        EXPECT_GE(proxy.Connections(), 2) << "the server was not asked again after its 426";
    };
    through([&](const std::string& server) {
        const auto status = printing::GetQueueStatus(Queue(), {.server = server});
        EXPECT_TRUE(status.Ready()) << status.reason;
    });
    through([&](const std::string& server) {
        const auto caps = printing::GetQueueCapabilities(Queue(), {.server = server});
        ASSERT_TRUE(caps.ok) << caps.error;
        std::vector<std::string> media;
        for (const auto& m : caps.media) media.push_back(m.name);
        std::vector<std::string> papers;
        for (const auto& p : OfficePrinter::Papers()) papers.emplace_back(p.media);
        EXPECT_EQ(media, papers);
        EXPECT_EQ(caps.customMax.width, 0);  // no custom sizes
        const auto* letter = OfficePrinter::Find("na_letter_8.5x11in");
        EXPECT_NEAR(caps.leftMargin, letter->left * 100, 2);
        EXPECT_NEAR(caps.topMargin, letter->top * 100, 2);
    });
    through([&](const std::string& server) {
        test_support::ScopedEnv env("CUPS_SERVER", server);
        PutInvoice();
        const std::size_t before = Jobs().Jobs().size();
        pa::Variant ret;
        ASSERT_EQ(CallByName(*object, "print", {int32_t{0}, kTemplate, ""}, &ret), pa::S_OK);
        ASSERT_EQ(ret, pa::Variant(int32_t{1}));
        ExpectInvoiceAsTheTemplatePlacesIt(Job(before + 1), "iso_a4_210x297mm");
    });
}

// A form the printer has no paper for: a custom size on a printer that
// takes none prints on the smallest paper it lists that holds the form (its
// fields measured from that paper's edge), and a form no paper holds is not
// printed and says so, instead of a job that CUPS cancels reported printed.
TEST_F(OfficePrinterTest, AFormWithoutItsPaperPrintsOnTheSmallestListedPaperThatHoldsItOrFails) {
    struct Case {
        const char* what;
        int width, height, continued;
        const char* media;  // null: not printed
    } const cases[] = {
        {"continuous form 80 x 200 mm", 80, 200, 1, "iso_a5_148x210mm"},
        {"template 240 mm wide on a printer without A3", 240, 110, 0, "jis_b4_257x364mm"},
        {"continuous form larger than any paper", 250, 380, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        printctl::State() = printctl::PrintState();
        PutInvoice(c.width, c.height, c.continued);
        const std::size_t before = Jobs().Jobs().size();
        platform::log::ScopedCapture log;
        pa::Variant ret;
        ASSERT_EQ(CallByName(*object, "print", {int32_t{0}, kTemplate, ""}, &ret), pa::S_OK);
        if (!c.media) {
            EXPECT_EQ(ret, pa::Variant(int32_t{0}));  // a printer error: "打印机出错"
            EXPECT_NE(log.Text().find("takes no paper that holds 250.0 x 380.0 mm"),
                      std::string::npos)
                << log.Text();
            continue;
        }
        ASSERT_EQ(ret, pa::Variant(int32_t{1}));
        const auto job = Job(before + 1);
        ASSERT_FALSE(job.empty());
        const auto* paper = OfficePrinter::Find(c.media);
        const auto size = PageMm(job);
        EXPECT_NEAR(size.first, paper->width, 0.5);
        EXPECT_NEAR(size.second, paper->length, 0.5);
        const auto words = WordsMm(job);
        const auto it = words.find("InvoiceTitleQ");
        ASSERT_NE(it, words.end());
        EXPECT_NEAR(it->second.first, 55, 1.0);
        EXPECT_NEAR(it->second.second, 4, 1.0);
    }
    // The failed one sent nothing: the good job after it is the next one.
    printctl::State() = printctl::PrintState();
    PutInvoice();
    const std::size_t before = Jobs().Jobs().size();
    pa::Variant ret;
    ASSERT_EQ(object->print(0, kTemplate, "", &ret), pa::S_OK);
    ASSERT_EQ(ret, pa::Variant(int32_t{1}));
    ASSERT_FALSE(Job(before + 1).empty());
    EXPECT_EQ(Jobs().Jobs().size(), before + 1);
}

// The preview's 打印 prints the page the preview shows, fields on their
// template places on the printer with margins.
TEST_F(OfficePrinterTest, ThePreviewsPrintButtonPrintsTheInvoiceWhereThePreviewShowsIt) {
    PutInvoice();
    const std::size_t before = Jobs().Jobs().size();
    dialogs.QueueAnswer(true);
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        auto* form = printctl::privewForm;
        ASSERT_NE(form, nullptr);
        clicked = true;
        form->PrintSB->click();  // prints, then closes the preview
    });
    ASSERT_EQ(CallByName(*object, "printPreview", {kTemplate, "", ""}), pa::S_OK);
    ASSERT_TRUE(clicked);
    EXPECT_EQ(dialogs.Calls(), std::vector<std::string>{"print"});
    ExpectInvoiceAsTheTemplatePlacesIt(Job(before + 1), "iso_a4_210x297mm");
}

// The page set-up dialog lists the printer's own papers, no A3 and no custom
// entry (the printer takes no custom sizes); the paper chosen in it is the
// one the invoice is printed on, also where its margins are wider than those
// of the paper in force (A4 after Setting: 3.4 mm left, A5 4 mm, Letter
// 6.35 mm).
TEST_F(OfficePrinterTest, ThePageSetUpListsThePrintersPapers) {
    struct Case {
        const char* text;  // as the dialog lists it
        const char* media;
    } const cases[] = {{"A5", "iso_a5_148x210mm"}, {"Letter", "na_letter_8.5x11in"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        printctl::State() = printctl::PrintState();
        PutInvoice();
        ASSERT_EQ(printing::OptionValue(printing::UserOptions(Queue()), "media"),
                  "iso_a4_210x297mm");
        std::vector<std::string> listed;
        bool accepted = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                auto* sizes = dialog->findChild<QComboBox*>("pageSizeCombo");
                if (sizes) {
                    for (int i = 0; i < sizes->count(); ++i) {
                        listed.push_back(sizes->itemText(i).toStdString());
                    }
                    sizes->setCurrentIndex(sizes->findText(c.text));
                    accepted = sizes->currentText() == c.text;
                    dialog->accept();
                } else {
                    dialog->reject();  // not the dialog this test knows
                }
            }
        });
        printctl::QtPrintDialogs qt;
        EXPECT_TRUE(qt.ExecPrinterSetupDialog(nullptr));
        ASSERT_TRUE(accepted) << "no page set-up dialog opened, or no " << c.text << " in it";
        EXPECT_EQ(listed, (std::vector<std::string>{"A5", "A4", "Letter", "JIS B4"}));
        EXPECT_EQ(printing::OptionValue(printing::UserOptions(Queue()), "media"), c.media);
        EXPECT_EQ(Printoutput::FindForm(Queue(), Printoutput::kCustomFormName), -1);

        const std::size_t before = Jobs().Jobs().size();
        pa::Variant ret;
        ASSERT_EQ(CallByName(*object, "print", {int32_t{0}, kTemplate, ""}, &ret), pa::S_OK);
        ASSERT_EQ(ret, pa::Variant(int32_t{1}));
        const auto job = Job(before + 1);
        ASSERT_FALSE(job.empty()) << "no job reached the printer";
        const auto* paper = OfficePrinter::Find(c.media);
        const auto size = PageMm(job);
        EXPECT_NEAR(size.first, paper->width, 0.5);
        EXPECT_NEAR(size.second, paper->length, 0.5);
    }

    // The set-up hands the paper on by Qt's key: each listed paper is found
    // by it, though the driver's sizes are whole points (A5 148.17 x 209.9
    // mm), and no custom form is made for it.
    const struct {
        const char* key;
        const char* media;
    } keys[] = {{"A5", "iso_a5_148x210mm"},
                {"A4", "iso_a4_210x297mm"},
                {"Letter", "na_letter_8.5x11in"},
                {"B4", "jis_b4_257x364mm"}};
    for (const auto& k : keys) {
        EXPECT_TRUE(Printoutput::SelectPaperByName(Queue(), k.key, 1)) << k.key;
        EXPECT_EQ(printing::OptionValue(printing::UserOptions(Queue()), "media"), k.media);
    }
    EXPECT_EQ(Printoutput::FindForm(Queue(), Printoutput::kCustomFormName), -1);
}

// The receipt road beside the office printer: the printer list names it,
// the default receipt profile's port gets the receipt, and the page printer
// gets nothing.
TEST_F(OfficePrinterTest, TheReceiptGoesToTheReceiptPortNotToThePagePrinter) {
    test_support::FakePorts ports;
    const int com1 = ports.AddPty("COM1");
    printctl::POSSettings pos;
    pos.settingsName = "Fennimar_POS";
    pos.profiles = {{{"PrinterType", "POS80"}, {"delfault", "1"}, {"PrinterPort", "COM1"}}};
    ASSERT_TRUE(
        printctl::Handlexmldoc::WritePOSSettings(pos, printctl::Handlexmldoc::POSSettingsPath()));
    ASSERT_TRUE(printctl::Handlexmldoc::WriteSetting("strCom", "COM1"));
    const std::size_t before = Jobs().Jobs().size();

    pa::Variant names;
    ASSERT_EQ(CallByName(*object, "CurrentPrinter", {}, &names, pa::DISPATCH_PROPERTYGET),
              pa::S_OK);
    ASSERT_EQ(names.type(), pa::Variant::Type::Array);
    const auto& list = names.AsArray();
    EXPECT_NE(std::find(list.begin(), list.end(), pa::Variant(Queue())), list.end());

    ASSERT_EQ(CallByName(*object, "setPrinterType", {int32_t{1}}), pa::S_OK);
    ASSERT_EQ(CallByName(*object, "Put",
                         {ArrayObject({Field("INVOICE_NAME", "ReceiptTitleQ",
                                             {{"pageX", int32_t{0}},
                                              {"pageY", int32_t{1}},
                                              {"TextFontSize", int32_t{1}},
                                              {"TextBoxWidth", int32_t{0}}})})}),
              pa::S_OK);
    ASSERT_EQ(CallByName(*object, "setPrinterType", {int32_t{0}}), pa::S_OK);
    pa::Variant ret;
    ASSERT_EQ(CallByName(*object, "printPOS", {}, &ret), pa::S_OK);
    EXPECT_EQ(ret, pa::Variant(int32_t{1}));
    std::string received;
    char buffer[4096];
    for (;;) {
        pollfd p{com1, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) break;
        const ssize_t n = ::read(com1, buffer, sizeof buffer);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_NE(received.find("ReceiptTitleQ"), std::string::npos);
    EXPECT_EQ(Jobs().Jobs().size(), before);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new OfficeEnvironment);
    return RUN_ALL_TESTS();
}

// Barcodes: the symbologies' values and checks, and symbols drawn by our
// encoders read back by zbarimg.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <numeric>
#include <string>
#include <vector>

#include "platform/ui/messagebox.h"
#include "printctl/qt/TagBarcode.h"
#include "printctl/qt/UBarcode128.h"
#include "printctl/qt/UBarcode39.h"
#include "support/cupsd/cupsd.h"
#include "support/fixtures/barcode_decode.h"
#include "support/fixtures/temp_dir.h"

namespace {

using namespace printctl;

// Registering during static initialisation makes gtest set up the Qt environment before this
// file's first test; the variable exists only so that the call is made.
[[maybe_unused]] auto* const kQt =
    ::testing::AddGlobalTestEnvironment(new barcode_test::QtEnvironment);

// Sums the digits of a pattern, each a bar or space width in modules: the stop pattern "2331112"
// gives 2+3+3+1+1+1+2 = 13.
int WidthOf(const std::string& pattern) {
    int sum = 0;
    for (char c : pattern) sum += c - '0';
    return sum;
}

TEST(BarcodeTables, PatternsHaveTheirStandardShape) {
    // Every Code 128 value below the stop has six elements totalling 11 modules, the stop has
    // seven, and 107 yields an empty pattern.
    for (int v = 0; v < kCode128Stop; ++v) {
        const std::string p = Code128Pattern(v);
        EXPECT_EQ(p.size(), 6u) << v;
        EXPECT_EQ(WidthOf(p), 11) << v;
    }
    EXPECT_EQ(Code128Pattern(kCode128Stop), "2331112");
    EXPECT_EQ(Code128Pattern(107), "");
    // Each Code 39 pattern has nine elements, exactly three of them wide; ASSERT ends the test on
    // a wrong length, so wide elements are never counted in a pattern of the wrong size.
    for (int v = 0; v <= kCode39Star; ++v) {
        const std::string p = TCode39::Pattern(v);
        ASSERT_EQ(p.size(), 9u) << v;
        EXPECT_EQ(std::count(p.begin(), p.end(), '2'), 3) << v;
    }
    EXPECT_EQ(TCode39::Pattern(kCode39Star), "121121211");
}

TEST(BarcodeValues, CodeSetsAndCheckValues) {
    platform::ui::ScopedRecordingBoxes boxes;
    TCode128A a;
    std::vector<int> values;
    ASSERT_EQ(a.VerifyA("AB1"), 1);
    // Set A values here are the byte minus 32: 'A' (65) gives 33, 'B' gives 34 and '1' (49) gives
    // 17.
    ASSERT_TRUE(a.Values("AB1", values));
    EXPECT_EQ(values, (std::vector<int>{33, 34, 17}));
    EXPECT_EQ(a.GetValidBit(), 49);  // (103 + 33 + 68 + 51) mod 103
    EXPECT_EQ(boxes.Count(), 0u);

    // Code set A: control characters, NUL and the function characters.
    const std::pair<unsigned char, int> setA[] = {
        {0, 64},   {31, 95},   {32, 0},   {95, 63},  {96, -1},   {127, -1}, {128, 64},
        {129, -1}, {193, 102}, {194, 97}, {195, 96}, {196, 101}, {197, -1}};
    // Bytes 0 to 31 map to 64 to 95, and 32 to 95 map to 0 to 63. Bytes 96 to 127 are refused with
    // -1, 128 maps like NUL to 64, and bytes 193 to 196 give the values 102, 97, 96 and 101.
    for (auto [byte, value] : setA) EXPECT_EQ(a.LocateCode(byte, true), value) << int(byte);
    // With the second argument false the byte comes back unchanged.
    EXPECT_EQ(a.LocateCode(200, false), 200);

    TCode128B b;
    // Set B also subtracts 32, so 'a' (97) gives 65 and 127 gives 95, while control characters are
    // refused.
    EXPECT_EQ(b.LocateCode('a', true), 65);
    EXPECT_EQ(b.LocateCode(127, true), 95);
    EXPECT_EQ(b.LocateCode(31, true), -1);

    TCode128C c;
    ASSERT_EQ(c.Verify("1234"), 1);
    // Set C packs each two digits into one value; the check starts from 105 and weights 12 by 1
    // and 34 by 2, so 185 mod 103 = 82.
    ASSERT_TRUE(c.Values("1234", values));
    EXPECT_EQ(values, (std::vector<int>{12, 34}));
    EXPECT_EQ(c.GetValidBit(), (105 + 12 * 1 + 34 * 2) % 103);

    TCode39 code39;
    ASSERT_EQ(code39.Verify("abc"), 1);
    // Lowercase passes and counts as uppercase: 'a', 'b' and 'c' take the values 10, 11 and 12.
    EXPECT_EQ(code39.GetValidBit(), (10 + 11 + 12) % 43);
    EXPECT_EQ(TCode39::LocateCode('%'), 42);
}

// Each bad text returns -1. A refusal with a message shows exactly one box captioned "信息", naming
// the first offending character and writing a byte above 127 as a \x escape; empty text is refused
// with no box.
TEST(BarcodeValues, InvalidTextsAreRefusedWithTheirMessage) {
    struct Case {
        TTagBarcode* code;
        std::string text;
        const char* message;  // nullptr: refused silently
    };
    TCode128A a;
    TCode128B b;
    TCode128C c;
    TCode39 code39;
    const Case cases[] = {
        {&a, "ab", "有非法字符[a]!"},
        {&b, "x\xB2\xE2", "有非法字符[\\xB2]!"},
        {&c, "123", "字符数目必须为偶数个!"},
        {&c, "12a4", "有非法字符[a]!"},
        {&code39, "A*B", "有非法字符[*]!"},
        {&code39, "A_B", "有非法字符[_]!"},
        {&a, "", nullptr},
        {&code39, "", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        platform::ui::ScopedRecordingBoxes boxes;
        EXPECT_EQ(k.code->Verify(k.text), -1);
        if (!k.message) {
            EXPECT_EQ(boxes.Count(), 0u);
            continue;
        }
        // ASSERT, so Requests()[0] is never read when no box was recorded.
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Requests()[0].text, k.message);
        EXPECT_EQ(boxes.Requests()[0].caption, "信息");
        // Printing stops there too.
        EXPECT_EQ(k.code->PrintBarcode(k.text), -1);
    }
}

// Setting a code type creates the registered class and passes it the component's settings, as
// barHeight shows. The same type again keeps the same object, ctNone drops it, and an unknown
// class name creates nothing.
TEST(BarcodeComponent, CodeTypeCreatesTheRegisteredClass) {
    TBarcode barcode;
    EXPECT_EQ(barcode.PrintBarcode("anything"), 1);  // no symbology yet
    barcode.settings.barHeight = 12.5f;
    barcode.SetCodeType(TCodeType::CODE128B);
    TTagBarcode* first = barcode.Symbology();
    ASSERT_NE(dynamic_cast<TCode128B*>(first), nullptr);
    EXPECT_EQ(first->settings.barHeight, 12.5f);
    barcode.SetCodeType(TCodeType::CODE128B);  // same type: nothing changes
    EXPECT_EQ(barcode.Symbology(), first);
    barcode.SetCodeType(TCodeType::CODE39);
    EXPECT_NE(dynamic_cast<TCode39*>(barcode.Symbology()), nullptr);
    barcode.SetCodeType(TCodeType::ctNone);
    EXPECT_EQ(barcode.Symbology(), nullptr);
    EXPECT_EQ(TBarcode::CreateComponent("TCode128D"), nullptr);
}

// Draws `text` with `code` on a white image at `pixelsPerMm`.
QImage Draw(TTagBarcode& code, const std::string& text, double pixelsPerMm, bool whole) {
    QImage image(1800, 300, QImage::Format_RGB32);
    // RGB32 pixel data starts undefined, so the image is filled white before anything is drawn.
    image.fill(Qt::white);
    code.settings.x = 60;
    code.SetTarget(&image, pixelsPerMm);
    const int result = whole ? code.PrintBar(text) : code.PrintBarcode(text);
    // The target is cleared after drawing, so the code keeps no pointer to this local image once
    // it is returned.
    code.SetTarget(nullptr, 0);
    EXPECT_EQ(result, 1);
    return image;
}

TEST(BarcodeDrawing, SymbolsDecodeToTheirText) {
    struct Case {
        TCodeType type;
        std::string text;
        std::string read;  // what a scanner reads
    };
    std::string allOfB;
    // allOfB holds the 95 bytes from 32 to 126. One symbol of all of them would need more than 95
    // × 11 × 2 = 2090 pixels at 2 pixels per module, wider than Draw's 1800-pixel image, so the
    // cases split it into 48 and 47 characters.
    for (char c = 32; c < 127; ++c) allOfB.push_back(c);
    const Case cases[] = {
        {TCodeType::CODE39, "CODE-39 $/+%.", "CODE-39 $/+%."},
        {TCodeType::CODE39, "fp2026", "FP2026"},
        {TCodeType::CODE128A, "AB1-XYZ_[]", "AB1-XYZ_[]"},
        {TCodeType::CODE128B, allOfB.substr(0, 48), allOfB.substr(0, 48)},
        {TCodeType::CODE128B, allOfB.substr(48), allOfB.substr(48)},
        {TCodeType::CODE128C, "1234567890", "1234567890"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto code = TBarcode::CreateComponent(CodeTypeClassName(c.type));
        ASSERT_NE(code, nullptr);
        // 0.35 mm modules at 8 dots per millimetre: 2 pixels each.
        const QImage image = Draw(*code, c.text, 8.0, false);
        EXPECT_EQ(code->ModulePixels(), 2);
        // 80 pixels at 8 pixels per millimetre is a bar 10 mm high.
        EXPECT_EQ(code->BarHeightPixels(), 80);
        EXPECT_EQ(barcode_test::Decode(image), std::vector<std::string>{c.read});
    }
}

// The check value for "AB" is (10 + 11) mod 43 = 21, which indexes 'L' in the Code 39 character
// order, so zbar reports "ABL".
TEST(BarcodeDrawing, WholeTextPatternsDecodeAndCheckCharacterIsDrawn) {
    TCode39 code39;
    code39.settings.checkCharacter = true;
    std::string pattern;
    ASSERT_TRUE(code39.Encode("AB", pattern));
    // Start, A, B, check, stop: 5 characters of 12 modules, 4 gaps of 2.
    EXPECT_EQ(WidthOf(pattern), 5 * 12 + 4 * 2);
    // zbar reads the check character as part of the text unless told.
    EXPECT_EQ(
        barcode_test::Decode(Draw(code39, "AB", 8.0, true)),
        std::vector<std::string>{
            "AB" + std::string(1, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"[(10 + 11) % 43])});

    // PrintBar on Code 128A also draws the whole text, and zbar does not report its check
    // character.
    TCode128A a;
    EXPECT_EQ(barcode_test::Decode(Draw(a, "PELLARIN", 8.0, true)),
              std::vector<std::string>{"PELLARIN"});
}

// Without a target the symbol goes to CUPS's default printer as the document
// "条形码打印": the private cupsd's PDF printer keeps the job, which is
// rendered and scanned.
TEST(BarcodeOnPrinter, DefaultPrinterPrintsADocumentThatScans) {
    test_support::PrivateCupsd cupsd;
    ASSERT_TRUE(cupsd.Running()) << cupsd.Error();
    // The private cupsd gets a PDF queue that is made its default, and CUPS_SERVER points the CUPS
    // client at that server for the rest of the test.
    ASSERT_TRUE(cupsd.AddPdfQueue()) << cupsd.Error();
    ASSERT_TRUE(cupsd.SetDefault(test_support::PrivateCupsd::kPdfQueueName)) << cupsd.Error();
    test_support::ScopedEnv server("CUPS_SERVER", cupsd.Server());
    platform::ui::ScopedRecordingBoxes boxes;

    std::string name;
    // GetDefaultPrn returns 0 when it finds a default printer, and writes that printer's name.
    ASSERT_EQ(TTagBarcode::GetDefaultPrn(name), 0);
    EXPECT_EQ(name, test_support::PrivateCupsd::kPdfQueueName);
    TCode128B code;
    code.settings.x = 300;
    code.settings.y = 300;
    ASSERT_EQ(code.PrintBarcode("Pellarin-2"), 1);
    EXPECT_EQ(boxes.Count(), 0u);
    // Job 1 is the first job this fresh server receives; WaitForJob gives the path of the output
    // it kept.
    auto job = cupsd.Jobs()->WaitForJob(1);
    ASSERT_TRUE(job);

    test_support::TempDir dir("fennimar-barcode-job");
    QProcess render;
    // -singlefile makes pdftoppm write page.png without a page number, rendered in gray at 300
    // dpi.
    render.start("pdftoppm", {"-r", "300", "-gray", "-png", "-singlefile",
                              QString::fromStdString(job->string()),
                              QString::fromStdString((dir.path() / "page").string())});
    ASSERT_TRUE(render.waitForFinished(60000));
    QImage page(QString::fromStdString((dir.path() / "page.png").string()));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(barcode_test::Decode(page), std::vector<std::string>{"Pellarin-2"});
}

TEST(BarcodeOnPrinter, NoPrintersToAskEndsWithItsMessages) {
    test_support::TempDir dir("fennimar-no-cups");
    // CUPS_SERVER names a socket path inside an empty temporary directory, so no server answers
    // and the default-printer lookup fails.
    test_support::ScopedEnv server("CUPS_SERVER", (dir.path() / "no-socket").string());
    platform::ui::ScopedRecordingBoxes boxes;
    TCode39 code;
    EXPECT_EQ(code.PrintBarcode("A1"), -1);
    // The lookup's own message comes first and the caller's second, and then -1 is returned.
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Requests()[0].text, "Error creating/opening the key");
    EXPECT_EQ(boxes.Requests()[1].text, "GetDefaultPrn() failed");
}

}  // namespace

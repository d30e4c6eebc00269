// Page drawing: positions, wrapping, row layout, ruling and fonts, read back
// from a paint device that records what is drawn on it.
#include "printctl/qt/Drawpage.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <cmath>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "printctl/core/PrintState.h"
#include "support/fixtures/barcode_decode.h"
#include "support/fixtures/temp_dir.h"

namespace {

using printctl::kMillimetreFactor;

// One recorded line of text: the runs joined together, the baseline point where the first run
// started in device pixels, and that run's font.
struct DrawnText {
    std::string text;
    QPointF baseline;
    QFont font;
};

// A page that keeps every text and line drawn on it, in device pixels.
class RecordingEngine : public QPaintEngine {
public:
    // Claiming every feature lets QPainter pass text and lines straight to drawTextItem and
    // drawLines instead of emulating them.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& state) override {
        // Only the pen is kept, so each recorded line can be paired with the pen width in force
        // when it was drawn.
        if (state.state() & QPaintEngine::DirtyPen) pen = state.pen();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    // Text comes in runs of one script each; runs on one baseline, one after
    // the other, are one line of text.
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const std::string text = item.text().toStdString();
        // A run joins the previous text when it has the same baseline y and starts within half a
        // pixel of where that text ended. A run on another baseline, or one after a gap, starts a
        // new entry.
        if (!texts.empty() && texts.back().baseline.y() == p.y() && p.x() >= nextX - 0.5 &&
            p.x() <= nextX + 0.5) {
            texts.back().text += text;
        } else {
            texts.push_back({text, p, item.font()});
        }
        // The end of this run is its start plus its advance in its own font, which is where the
        // next run of the same line would begin.
        nextX = p.x() + QFontMetricsF(item.font()).horizontalAdvance(item.text());
    }
    void drawLines(const QLineF* l, int count) override {
        for (int i = 0; i < count; ++i) {
            // toLine rounds the end points to whole pixels, which the tests compare with QLine
            // values.
            lines.push_back(l[i].toLine());
            penWidths.push_back(pen.width());
        }
    }
    void drawRects(const QRectF*, int) override {}  // the page clearing
    Type type() const override { return QPaintEngine::User; }

    QPen pen;
    qreal nextX = 0;
    std::vector<DrawnText> texts;
    std::vector<QLine> lines;
    std::vector<int> penWidths;
};

// A 9 by 12 inch page at the given resolution, drawn only through the recording engine.
class RecordingPage : public QPaintDevice {
public:
    explicit RecordingPage(int dpi) : dpi_(dpi) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
                return dpi_ * 9;
            case PdmHeight:
                return dpi_ * 12;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return dpi_;
            case PdmDepth:
                return 32;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return 1 * QPaintDevice::devicePixelRatioFScale();
            case PdmNumColors:
                return 1 << 24;
            default:
                return 0;
        }
    }
    // Mutable because paintEngine() is const yet must hand out the engine that is drawn on.
    mutable RecordingEngine engine;

private:
    int dpi_;
};

// One drawing session: a page at `dpi`, the state's offsets reset.
class DrawpageTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = printctl::State();
        // Each test starts from a default print state, so offsets and line heights set in one test
        // never reach the next.
        s = printctl::PrintState{};
    }
    void TearDown() override {
        // EndPage runs before the painter ends. The isActive check lets a test call TearDown
        // itself to switch pages, after which gtest's own call finds the painter already ended.
        Drawpage::EndPage();
        if (painter_.isActive()) painter_.end();
    }
    RecordingEngine& Begin(int dpi, QPoint margin = {}) {
        // The new page replaces the old one, so an engine reference returned by an earlier Begin
        // must not be used afterwards.
        page_ = std::make_unique<RecordingPage>(dpi);
        painter_.begin(page_.get());
        Drawpage::BeginPage(painter_, margin);
        return page_->engine;
    }
    // Selects a font on the canvas the way a field does, drawing nothing.
    void SelectFont(int size, bool preview, int dpi) {
        std::vector<printctl::PageParam> none;
        std::vector<printctl::ItemRow> rows;
        // The empty DrawPage call sets preview mode and resolutions on the canvas; the field with
        // empty text then only selects a 宋体 font of the given size.
        Drawpage::DrawPage(none, rows, preview, dpi, dpi);
        Drawpage::DrawTextField(0, 0, "", 0, 0, 0, "宋体", size, 1, 0);
    }
    // The top of a text's cell, from its baseline.
    static int Top(const DrawnText& t) {
        // The baseline is rounded to a whole pixel before the font's ascent is taken off, because
        // the expected tops are whole pixels.
        return static_cast<int>(std::lround(t.baseline.y())) - QFontMetrics(t.font).ascent();
    }

    std::unique_ptr<RecordingPage> page_;
    QPainter painter_;
};

TEST_F(DrawpageTest, PrintedFontsScaleFromTheScreenLayoutToThePrinter) {
    // 12 pt on a 96 ppi screen is 16 px high; on a 600 dpi printer that is
    // 118.5 px -> 119 px -> 14 pt -> 117 px. 9 pt at 300 dpi: 12 -> 44 -> 11 pt
    // -> 46 px. The preview keeps screen size.
    struct Case {
        int points;
        bool preview;
        int dpi;
        int pixels;
    } const cases[] = {
        {12, false, 600, 117}, {9, false, 300, 46}, {12, true, 600, 16}, {9, true, 150, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.points) + "pt at " + std::to_string(c.dpi));
        EXPECT_EQ(Drawpage::FontPixelSize(c.points, c.preview, c.dpi), c.pixels);
    }
    // These Chinese family names are mapped to installed Noto CJK families: serif for 宋体 and sans
    // for 黑体.
    EXPECT_EQ(Drawpage::SubstituteFontName("宋体"), "Noto Serif CJK SC");
    EXPECT_EQ(Drawpage::SubstituteFontName("黑体"), "Noto Sans CJK SC");
}

TEST_F(DrawpageTest, FieldsLandOnThePixelRuleWithStateOffsetsAndMarginOnlyWhenPrinting) {
    auto& s = printctl::State();
    s.offsetX = 10;  // mm
    s.offsetY = -5;
    std::vector<printctl::PageParam> fields(1);
    fields[0].text = "发票号码 No.12345678";
    fields[0].x = 1.0;
    fields[0].y = 0.5;
    fields[0].w = 8;
    fields[0].fontSize = 10;
    std::vector<printctl::ItemRow> rows;

    auto& printed = Begin(600, QPoint(20, 30));
    Drawpage::DrawPage(fields, rows, false, 600, 600);
    ASSERT_EQ(printed.texts.size(), 1u);
    EXPECT_EQ(printed.texts[0].text, fields[0].text);
    // Printing adds the state offset, turned into inches by kMillimetreFactor, to the field's inch
    // position. The sum is rounded half up at 600 dpi and the 20-pixel margin is taken off.
    EXPECT_EQ(std::lround(printed.texts[0].baseline.x()),
              std::floor((1.0 + 10 * kMillimetreFactor) * 600 + 0.5) - 20);
    // The negative y offset moves the text up: 0.5 inch less 5 mm, rounded at 600 dpi, less the
    // 30-pixel margin, gives the top of the text cell.
    EXPECT_EQ(Top(printed.texts[0]), std::floor((0.5 - 5 * kMillimetreFactor) * 600 + 0.5) - 30);
    EXPECT_EQ(printed.texts[0].font.pixelSize(), Drawpage::FontPixelSize(10, false, 600));
    EXPECT_EQ(printed.texts[0].font.family().toStdString(), "宋体");
    // The printed session is ended so the preview draws on a fresh 96 ppi page.
    TearDown();

    auto& preview = Begin(96, QPoint(20, 30));
    Drawpage::DrawPage(fields, rows, true, 96, 96);
    ASSERT_EQ(preview.texts.size(), 1u);
    // In the preview neither offsets nor margin apply: 1.0 inch at 96 ppi is 96 pixels and 0.5
    // inch is 48.
    EXPECT_EQ(std::lround(preview.texts[0].baseline.x()), 96);
    EXPECT_EQ(Top(preview.texts[0]), 48);
    EXPECT_EQ(preview.texts[0].font.pixelSize(), 13);  // 10 pt at screen size
}

TEST_F(DrawpageTest, WrappingBreaksAtTheBoxWidthBetweenWholeCharacters) {
    Begin(96);
    SelectFont(12, true, 96);
    const double width = Drawpage::TextWidthInches("AB发票CD");
    const double pixel = 1.0 / 96;
    // Wrapped lines are expected this many pixels apart, which is the rounded height of "M" at 96
    // ppi.
    const int lineHeight = static_cast<int>(std::lround(Drawpage::TextHeightInches("M") * 96));

    struct Case {
        const char* what;
        std::string text;
        double box;
        std::vector<std::string> lines;
    };
    // Half a wide character is narrower than any character, so each character must get a line of
    // its own.
    const double wideChar = Drawpage::TextWidthInches("发");
    const Case cases[] = {
        {"exactly as wide: one line", "AB发票CD", width, {"AB发票CD"}},
        {"one pixel narrower: wraps", "AB发票CD", width - pixel, {"AB发票C", "D"}},
        {"a two-byte character at the break moves whole",
         "AB发票CD",
         Drawpage::TextWidthInches("AB发") + pixel,
         {"AB发", "票CD"}},
        {"a character wider than the box stands alone, no empty line",
         "发票",
         wideChar / 2,
         {"发", "票"}},
        {"nothing for (null)", "(null)", 0.01, {}},
        {"nothing for empty text", "", 0.01, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& e = page_->engine;
        e.texts.clear();
        // Every line starts at x = 10, the first top is at 20, and each further line sits one line
        // height lower.
        Drawpage::WrapText(c.box, c.text, 10, 20);
        ASSERT_EQ(e.texts.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(e.texts[i].text, c.lines[i]);
            EXPECT_EQ(std::lround(e.texts[i].baseline.x()), 10);
            EXPECT_EQ(Top(e.texts[i]), 20 + static_cast<int>(i) * lineHeight);
        }
    }
}

TEST_F(DrawpageTest, CellLineCountsUseGbkBytesAndAtLeastOneCharacterPerLine) {
    Begin(96);
    SelectFont(12, true, 96);
    // The average character width of the selected font is the unit that CountItemLines divides the
    // box by.
    const int average = Drawpage::AverageCharWidth();
    ASSERT_GT(average, 0);
    const double fourChars = (4.0 * average) / 96;
    // A box of four average characters holds four GBK bytes per line, so "ABCD" fits in one line
    // and "ABCDE" needs two.
    EXPECT_EQ(Drawpage::CountItemLines(fourChars, "ABCD"), 1);
    EXPECT_EQ(Drawpage::CountItemLines(fourChars, "ABCDE"), 2);
    EXPECT_EQ(Drawpage::CountItemLines(fourChars, "发票号码"), 2);  // 8 GBK bytes
    // Empty text takes no lines at all.
    EXPECT_EQ(Drawpage::CountItemLines(fourChars, ""), 0);
    // Narrower than one character: one byte per line, never a division by 0.
    EXPECT_EQ(Drawpage::CountItemLines(0.0, "发票"), 4);
}

TEST_F(DrawpageTest, ItemRowsAdvanceByTheirTallestCellAndTheLineHeight) {
    auto& s = printctl::State();
    // A line height of 1.5 adds half a line of space between item rows.
    s.itemLineHeight = 1.5;
    auto& e = Begin(96);
    SelectFont(12, true, 96);
    const int average = Drawpage::AverageCharWidth();
    const double box = (4.0 * average) / 96;
    auto cell = [&](const std::string& text, double x) {
        printctl::ItemPageParam p;
        p.text = text;
        p.x = x;
        p.y = 0.25;
        p.w = box;
        p.fontSize = 12;
        return p;
    };
    std::vector<printctl::ItemRow> rows = {
        {cell("ABCDEFGHIJ", 0.5), cell("AB", 2), cell("ABCDEF", 3)},  // 3, 1, 2 lines
        {cell("Z", 0.5)},
    };
    std::vector<printctl::PageParam> fields;
    Drawpage::DrawPage(fields, rows, true, 96, 96);
    // With four characters per line, 10, 2 and 6 characters wrap into 3, 1 and 2 lines, and
    // DrawPage writes these counts back into the rows.
    EXPECT_EQ(rows[0][0].lineCount, 3);
    EXPECT_EQ(rows[0][1].lineCount, 1);
    EXPECT_EQ(rows[0][2].lineCount, 2);
    const double m = Drawpage::TextHeightInches("M");
    // After the pass, the offset equals the one the last row was drawn at. That is the first row's
    // tallest cell of 3 lines, plus the line height 1.5, minus 1, measured in heights of "M".
    EXPECT_DOUBLE_EQ(Drawpage::ItemRowOffset(), m * (3 + 1.5 - 1));
    ASSERT_FALSE(e.texts.empty());
    EXPECT_EQ(e.texts.back().text, "Z");
    // "Z" is drawn at its own y of 0.25 inch plus that offset of 3.5 "M" heights, rounded half up
    // at 96 ppi.
    EXPECT_EQ(Top(e.texts.back()), std::floor((m * 3.5 + 0.25) * 96 + 0.5));
}

TEST_F(DrawpageTest, RulingUsesTheSameOffsetsAsTheTextAndFollowsTheItemRows) {
    // Offsets in the settings key play no part: the print state's offsets
    // (which the page settings took from the key or the template) are the
    // one source for text and ruling alike.
    test_support::TempRegistry registry;
    auto key = platform::registry::Key::Create(platform::registry::Hive::CurrentUser,
                                               "SOFTWARE\\Fennimar\\ActiveXPrint\\Settings");
    ASSERT_TRUE(key && key->SetString("OffSetX", "50") && key->SetString("OffSetY", "x"));
    auto& s = printctl::State();
    s.offsetX = 2;
    s.offsetY = 3;
    const double dx = 2 * kMillimetreFactor, dy = 3 * kMillimetreFactor;
    // Item lines and the rectangle's bottom edge are expected this many inches lower than the
    // coordinates they are given.
    const double drop = static_cast<double>(0.07874016f);
    auto& e = Begin(600, QPoint(6, 4));
    std::vector<printctl::PageParam> fields;
    std::vector<printctl::ItemRow> none;
    Drawpage::DrawPage(fields, none, false, 600, 600);
    // Converts inches to 600 dpi pixels, rounding half up.
    auto px = [](double inches) { return static_cast<int>(std::floor(inches * 600 + 0.5)); };

    Drawpage::DrawPageLine(1, 1, 5, 1);
    Drawpage::DrawItemLine(1, 2, 5, 2);  // no rows: an item-row offset of 0
    Drawpage::DrawRectangle(0.5, 0.5, 7, 6);
    // One page line, one item line, and the rectangle as four edges drawn top, right, bottom and
    // left.
    ASSERT_EQ(e.lines.size(), 6u);
    EXPECT_EQ(e.lines[0], QLine(px(1 + dx) - 6, px(1 + dy) - 4, px(5 + dx) - 6, px(1 + dy) - 4));
    // The item line gets the same offsets and margin as a page line, plus the downward shift.
    EXPECT_EQ(e.lines[1].y1(), px(2 + dy + drop) - 4);
    const int left = px(0.5 + dx) - 6, right = px(7 + dx) - 6;
    const int top = px(0.5 + dy) - 4, bottom = px(6 + dy + drop) - 4;
    EXPECT_EQ(e.lines[2], QLine(left, top, right, top));
    EXPECT_EQ(e.lines[3], QLine(right, top, right, bottom));
    EXPECT_EQ(e.lines[4], QLine(right, bottom, left, bottom));
    EXPECT_EQ(e.lines[5], QLine(left, bottom, left, top));
    for (const int w : e.penWidths) EXPECT_EQ(w, 6);  // 600 / 96, rounded

    // In the preview: neither offsets nor margin.
    TearDown();
    auto& p = Begin(96, QPoint(6, 4));
    Drawpage::DrawPage(fields, none, true, 96, 96);
    Drawpage::DrawPageLine(1, 1, 5, 1);
    ASSERT_EQ(p.lines.size(), 1u);
    // Without offsets or margin, 1 and 5 inches at 96 ppi are 96 and 480 pixels.
    EXPECT_EQ(p.lines[0], QLine(96, 96, 480, 96));
}

TEST_F(DrawpageTest, ZoomScalesTheSavedSizesAndUnprintedFieldsOnlySetTheFont) {
    auto& e = Begin(96);
    std::vector<printctl::PageParam> fields(2);
    fields[0].text = "shown";
    fields[0].fontSize = 11;
    fields[0].w = 5;
    fields[1].text = "hidden";
    fields[1].fontSize = 30;
    fields[1].w = 5;
    // isPrinted 0 keeps this field off the page, yet its font is still selected.
    fields[1].isPrinted = 0;
    std::vector<printctl::ItemRow> rows;
    Drawpage::DrawPage(fields, rows, true, 96, 96);
    ASSERT_EQ(e.texts.size(), 1u);
    EXPECT_EQ(e.texts[0].text, "shown");
    // The hidden field's font is the canvas font now.
    EXPECT_EQ(Drawpage::AverageCharWidth(), QFontMetrics(painter_.font()).averageCharWidth());
    // 30 pt at 96 ppi is 30 × 96 / 72 = 40 pixels, so the canvas font is the hidden field's.
    EXPECT_EQ(painter_.font().pixelSize(), 40);

    for (const bool in : {true, true, false, false}) {
        // Two zooms in and then two out must bring the saved sizes back to 11 and 30 without
        // drift.
        Drawpage::ZoomPageFields(fields, true, 96, 96, in);
    }
    EXPECT_NEAR(Drawpage::SavedFontSizes()[0], 11, 1e-9);
    EXPECT_NEAR(Drawpage::SavedFontSizes()[1], 30, 1e-9);
    e.texts.clear();
    // One zoom in takes the saved 11 pt to 13.2 and redraws; the drawn font gets the pixel size
    // for 13 points.
    Drawpage::ZoomPageFields(fields, true, 96, 96, true);
    ASSERT_EQ(e.texts.size(), 1u);
    EXPECT_EQ(e.texts[0].font.pixelSize(), Drawpage::FontPixelSize(13, true, 96));  // 13.2
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new barcode_test::QtEnvironment);
    return RUN_ALL_TESTS();
}

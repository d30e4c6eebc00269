// Layout editing from the preview: the boxes laid over the page set-up
// form, the layout read back into the print state when the form closes, the
// boxes put back after a printer change, and the layout saved into the
// template and the print settings key.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QToolButton>
#include <cmath>

#include "platform/log/log.h"
#include "printctl/core/Handlexmldoc.h"
#include "printctl/core/Updatedownload.h"
#include "printctl/qt/ExpandingEdit.h"
#include "printctl/qt/PageSet.h"
#include "support/httpserver/http_server.h"
#include "test_preview_support.h"

namespace {

using namespace preview_test;
using printctl::State;
using printctl::TExpandingEdit;
namespace hx = printctl::Handlexmldoc;

class LayoutTest : public PreviewTest {
protected:
    void SetUp() override {
        PreviewTest::SetUp();
        auto& s = State();
        s.pageFields = {Field("PAYER", "张三商贸", 2.5, 1.0, 3.0, 12),
                        Field("SUM", "100.00", 5.0, 2.0, 1.5, 10)};
        s.pageFields[1].bold = 1;
        s.pageFields[1].isPrinted = 0;
        s.itemRows = {{Cell("XiangMu", "餐饮服务", 0.5, 3.0), Cell("JinE", "50.00", 5.0, 3.0)},
                      {Cell("XiangMu", "住宿", 0.5, 3.0), Cell("JinE", "80.00", 5.0, 3.0)}};
        s.pictureBox = {150, 80, 24, 24};
        s.itemLineHeight = 1.26;
        WriteFile(folder.path() / "img" / "bg.png", Png(Qt::red));
    }

    // A 10 x 5 inch page whose editor image is 800 x 400: 80 pixels per inch.
    printctl::TprivewForm& MakeAt80(const std::string& background = "bg.png",
                                    const std::string& picture = "") {
        auto& f = Make(10.0, 5.0, 0, background, picture, 8.0, 4.0);
        f.FormActivate();
        auto* image = f.PageSet()->Image1;
        image->setGeometry(image->x(), image->y(), 800, 400);
        image->ClearPage();
        return f;
    }

    QPoint Origin(printctl::TprivewForm& f) const { return f.PageSet()->Image1->pos(); }

    void WriteTemplate(const std::string& ip = "10.1.2.3") {
        printctl::AppSettings t;
        t.settingsName = "Old";
        t.pageDetails = {{"PBKPic", "bg.png"}, {"PWidth", "190"}, {"RptID", "2"}};
        printctl::FieldPosTypeSettings old;
        old.name = "OLD";
        t.fieldLayouts = {old};
        t.itemFieldLayouts = {old};
        printctl::ImagePosTypeSettings image;
        image.name = "Print2d";
        t.imageLayouts = {image, image};
        t.connection = {ip, 30};
        ASSERT_TRUE(hx::WriteTemplate(t, TemplateFile()));
    }
    std::filesystem::path TemplateFile() const { return folder.path() / "Template" / "t.xml"; }
};

// At 80 pixels per inch a field at 2.5 in sits 200 px from the image's left
// edge; moved 8 px right and read back it is at 2.6 in, saved as 66.04 mm.
TEST_F(LayoutTest, BoxesPlacedAndReadBackWithTheEditorResolution) {
    WriteTemplate();
    auto& f = MakeAt80();
    f.SpeedButton3Click();
    ASSERT_EQ(f.EditorResolutionX(), 80);
    ASSERT_EQ(f.EditorResolutionY(), 80);
    ASSERT_EQ(f.FieldBoxes().size(), 2u);
    TExpandingEdit* payer = f.FieldBoxes()[0];
    EXPECT_EQ(payer->pos() - Origin(f), QPoint(200, 80));
    EXPECT_EQ(payer->width(), 240);
    EXPECT_EQ(payer->height(), 20);
    EXPECT_EQ(payer->text(), QStringLiteral("张三商贸"));
    EXPECT_EQ(payer->TextName(), QStringLiteral("PAYER"));
    EXPECT_TRUE(payer->isReadOnly());
    EXPECT_DOUBLE_EQ(payer->InputPageX(), 2.5);
    EXPECT_EQ(f.FieldBoxes()[1]->IsPrint(), 0);
    EXPECT_TRUE(f.FieldBoxes()[1]->font().bold());
    EXPECT_EQ(f.FieldBoxes()[1]->font().pointSize(), 10);
    EXPECT_TRUE(f.PageSet()->isVisible());
    // The background on the editor's page: the invoice's 8 x 4 inches.
    const QImage& page = f.PageSet()->Image1->Picture();
    EXPECT_EQ(page.pixel(8 * 80 - 5, 4 * 80 - 5), qRgb(255, 0, 0));
    EXPECT_EQ(page.pixel(8 * 80 + 5, 4 * 80 + 5), qRgb(255, 255, 255));
    EXPECT_EQ(f.PageSet()->edtItemLineHeight->text(), QStringLiteral("1.3"));

    payer->move(payer->pos() + QPoint(8, 0));
    f.PageSet()->SpeedButton6Click();  // "预览": back to the preview
    EXPECT_FALSE(f.PageSet()->isVisible());
    const auto& fields = State().pageFields;
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_DOUBLE_EQ(fields[0].x, 2.6);
    EXPECT_DOUBLE_EQ(fields[0].y, 1.0);
    EXPECT_DOUBLE_EQ(fields[0].w, 3.0);
    EXPECT_DOUBLE_EQ(fields[0].h, 0.25);
    EXPECT_EQ(fields[0].fontName, "宋体");
    EXPECT_EQ(fields[1].isPrinted, 0);
    EXPECT_EQ(fields[1].bold, 1);
    EXPECT_EQ(fields[1].fontSize, 10);
    // The line height was not touched: the template's value stays, unrounded.
    EXPECT_DOUBLE_EQ(State().itemLineHeight, 1.26);

    f.SpeedButton5Click();
    EXPECT_EQ(Texts(), std::vector<std::string>{"模板保存成功！"});
    const std::string saved = test_support::ReadFile(TemplateFile());
    EXPECT_NE(saved.find("name=\"PAYER\" x=\"66.04\""), std::string::npos) << saved;
}

// Item boxes follow their rows down by the canvas's line height times the
// row's wrapped lines; reading back takes the offset off again.
TEST_F(LayoutTest, ItemRowsRoundTrip) {
    auto& f = MakeAt80();
    const auto before = State().itemRows;
    f.SpeedButton3Click();
    ASSERT_EQ(f.ItemBoxes().size(), 2u);
    const auto& row0 = f.ItemBoxes()[0];
    const auto& row1 = f.ItemBoxes()[1];
    ASSERT_EQ(row1.size(), 2u);
    const int lines = row0[0]->Tag();
    EXPECT_GE(lines, 1);
    const int step = QFontMetrics(f.PageSet()->Image1->font()).height();
    EXPECT_EQ(row0[0]->y() - Origin(f).y(), 240);
    EXPECT_EQ(row1[0]->y() - row0[0]->y(), step * std::max(row0[0]->Tag(), row0[1]->Tag()));
    EXPECT_DOUBLE_EQ(row1[1]->InputPageY(), 3.0 + (row1[0]->y() - row0[0]->y()) / 80.0);

    f.PageSet()->SpeedButton6Click();
    const auto& rows = State().itemRows;
    ASSERT_EQ(rows.size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
        ASSERT_EQ(rows[r].size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            EXPECT_DOUBLE_EQ(rows[r][c].x, before[r][c].x);
            EXPECT_DOUBLE_EQ(rows[r][c].y, before[r][c].y);
            EXPECT_EQ(rows[r][c].text, before[r][c].text);
            EXPECT_EQ(rows[r][c].lineCount, f.ItemBoxes()[r][c]->Tag());
        }
    }
}

// The picture panel is placed from the picture box, with or without a
// picture and after a zoom; one that was not moved leaves the box exactly as
// it was, one that was moved gives its new place.
TEST_F(LayoutTest, PicturePanelKeepsOrMovesThePictureBox) {
    test_support::HttpServer server;
    server.Serve("/qr.png", Png(Qt::blue, 8, 8), "image/png");
    for (const std::string& picture : {std::string(), server.Url("/qr.png")}) {
        SCOPED_TRACE(picture.empty() ? "no picture" : "picture");
        State().pictureBox = {150, 80, 24, 24};
        auto& f = MakeAt80("", picture);
        f.SpeedButton1Click();  // a zoom changes the preview's resolution only
        f.SpeedButton3Click();
        auto* panel = f.PageSet()->Panel3;
        EXPECT_EQ(panel->geometry().translated(-Origin(f)),
                  QRect(static_cast<int>(150 / 25.4 * 80), static_cast<int>(80 / 25.4 * 80),
                        static_cast<int>(24 / 25.4 * 80), static_cast<int>(24 / 25.4 * 80)));
        EXPECT_EQ(panel->Picture().isNull(), picture.empty());
        f.PageSet()->SpeedButton6Click();
        EXPECT_DOUBLE_EQ(State().pictureBox.x, 150);
        EXPECT_DOUBLE_EQ(State().pictureBox.w, 24);

        f.SpeedButton3Click();
        panel->move(panel->pos() + QPoint(8, 0));
        f.PageSet()->SpeedButton6Click();
        EXPECT_NEAR(State().pictureBox.x, (static_cast<int>(150 / 25.4 * 80) + 8) / 80.0 * 25.4,
                    1e-9);
        EXPECT_NEAR(State().pictureBox.y, static_cast<int>(80 / 25.4 * 80) / 80.0 * 25.4, 1e-9);
    }
}

// The boxes are made once per preview; a printer change puts moved boxes
// back at their first places on the new page.
TEST_F(LayoutTest, BoxesMadeOnceAndPutBackByAPrinterChange) {
    auto& f = MakeAt80();
    f.SpeedButton3Click();
    TExpandingEdit* payer = f.FieldBoxes()[0];
    payer->move(payer->pos() + QPoint(30, 10));
    f.PageSet()->SpeedButton6Click();
    f.SpeedButton3Click();
    ASSERT_EQ(f.FieldBoxes().size(), 2u);
    EXPECT_EQ(f.FieldBoxes()[0], payer);
    EXPECT_EQ(payer->pos() - Origin(f), QPoint(230, 90));
    EXPECT_EQ(f.PageSet()->findChildren<TExpandingEdit*>().size(), 6u);

    // The set-up dialog confirmed: the current paper (A4 without a printer).
    dialogs.QueueAnswer(true);
    f.PageSet()->SpeedButton1Click();
    EXPECT_EQ(dialogs.Calls(), std::vector<std::string>{"setup"});
    const int res = f.EditorResolutionX();
    EXPECT_EQ(res, static_cast<int>(
                       std::floor(f.PageSet()->Image1->width() / f.PageSet()->PaperWidth() + 0.5)));
    EXPECT_EQ(payer->pos() - Origin(f), QPoint(static_cast<int>(std::floor(2.5 * res + 0.5)),
                                               static_cast<int>(std::floor(1.0 * res + 0.5))));
    EXPECT_EQ(payer->width(), 240);
}

// Saving: the key's values, the template's fields (height 250), one picture
// "qrcode", the first item row only, the connection ip kept.
TEST_F(LayoutTest, SavesTemplateAndSettings) {
    for (const std::string& ip : std::vector<std::string>{"10.1.2.3", ""}) {
        SCOPED_TRACE(ip);
        boxes.Clear();
        WriteTemplate(ip);
        auto& f = MakeAt80();
        f.SpeedButton3Click();
        f.PageSet()->SpeedButton6Click();
        f.SpeedButton5Click();
        EXPECT_EQ(Texts(), std::vector<std::string>{"模板保存成功！"});
        EXPECT_EQ(boxes.Requests().at(0).caption, "提示");

        EXPECT_EQ(hx::ReadSetting("Delfault"), "0");
        EXPECT_EQ(hx::ReadSetting("InvoiceWidth"), "203.199996948242");  // 8 in
        EXPECT_EQ(hx::ReadSetting("InvoiceHeight"), "101.599998474121");

        printctl::AppSettings t;
        ASSERT_TRUE(hx::ReadTemplate(t, TemplateFile()));
        EXPECT_EQ(t.settingsName, "Fennimar");
        EXPECT_EQ(t.pageDetails.at("RptID"), "2");
        ASSERT_EQ(t.fieldLayouts.size(), 2u);
        EXPECT_EQ(t.fieldLayouts[0].name, "PAYER");
        EXPECT_EQ(t.fieldLayouts[0].content, "张三商贸");
        EXPECT_NEAR(t.fieldLayouts[0].x, 63.5, 1e-4);
        EXPECT_EQ(t.fieldLayouts[1].isPrinted, 0);
        ASSERT_EQ(t.itemFieldLayouts.size(), 2u);  // the first row only
        EXPECT_EQ(t.itemFieldLayouts[0].content, "餐饮服务");
        EXPECT_EQ(t.itemFieldLayouts[1].content, "50.00");
        for (const auto& l : t.fieldLayouts) EXPECT_EQ(l.h, 250.0);
        for (const auto& l : t.itemFieldLayouts) EXPECT_EQ(l.h, 250.0);
        ASSERT_EQ(t.imageLayouts.size(), 1u);
        EXPECT_EQ(t.imageLayouts[0].name, "qrcode");
        EXPECT_EQ(t.imageLayouts[0].text, "二维码");
        EXPECT_DOUBLE_EQ(t.imageLayouts[0].x, 150);
        EXPECT_EQ(t.connection.ip, ip.empty() ? "127.0.0.1" : ip);
        EXPECT_EQ(t.connection.timeout, 42.0);
        const std::string raw = test_support::ReadFile(TemplateFile());
        EXPECT_NE(raw.find("h=\"250\""), std::string::npos);
    }
}

// What stops a save: a template name that is no plain file name or names no
// file (message), no background (silence), a template that does not read or
// a write that fails ("模板保存失败！"); the file stays as it was.
TEST_F(LayoutTest, SaveFailuresAreShownAndLoseNothing) {
    WriteTemplate();
    const std::string good = test_support::ReadFile(TemplateFile());
    WriteFile(folder.path() / "t.xml", good);  // outside Template/
    WriteFile(folder.path() / "Template" / "broken.xml", "<Fennimar><unclosed>");
    struct Case {
        const char* name;
        std::string templateName;
        std::string background;
        std::string fieldText;
        std::vector<std::string> messages;
    };
    const std::string missing = "不能载入模版文件，请确认文件存在！";
    const Case cases[] = {
        {"outside", "../t.xml", "bg.png", "x", {missing}},
        {"absolute", (folder.path() / "t.xml").string(), "bg.png", "x", {missing}},
        {"missing", "none.xml", "bg.png", "x", {missing}},
        {"no background", "t.xml", "", "x", {}},
        {"unreadable", "broken.xml", "bg.png", "x", {"模板保存失败！"}},
        {"write fails", "t.xml", "bg.png", std::string("a\x01z"), {"模板保存失败！"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        State().pageFields = {Field("PAYER", c.fieldText, 1, 1)};
        auto& f = MakeAt80(c.background);
        f.SetTemplateName(c.templateName);
        f.SpeedButton5Click();
        EXPECT_EQ(Texts(), c.messages);
        EXPECT_EQ(test_support::ReadFile(TemplateFile()), good);
        EXPECT_EQ(test_support::ReadFile(folder.path() / "t.xml"), good);
    }
    EXPECT_EQ(test_support::ReadFile(folder.path() / "Template" / "broken.xml"),
              "<Fennimar><unclosed>");
}

}  // namespace

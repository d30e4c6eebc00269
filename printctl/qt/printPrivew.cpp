/*
 * Shows a maximised print preview of an invoice page, where the user can zoom, print, edit the
 * layout and save it to a template. The page is drawn into TStretchImage's canvas. It is built
 * from the field, item-row and line vectors handed over by SetRecords, plus a background file and
 * a 2-D code picture whose download the constructor starts. FormActivate waits for that download
 * and redraws the page on each activation. The layout editor TfrmPageSet gets one TExpandingEdit
 * per field and item cell, placed by the editor's pixels-per-inch resolution; when it closes,
 * PageSetClosed reads the boxes back into the same vectors and redraws. Shared State() holds the
 * picture box in millimetres and the rectangle and last line, which FormClose resets so they are
 * not drawn again.
 */
#include "printctl/qt/printPrivew.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/Handlexmldoc.h"
#include "printctl/core/Updatedownload.h"
#include "printctl/qt/Drawpage.h"
#include "printctl/qt/ExpandingEdit.h"
#include "printctl/qt/PageSet.h"
#include "printctl/qt/PrintDialogs.h"
#include "printctl/qt/PrintXImpl2.h"
#include "printctl/qt/Printoutput.h"

namespace printctl {

// The destructor clears this when it still points at the form being destroyed; nothing here sets
// it.
TprivewForm* privewForm = nullptr;

namespace {

// Tag passed with every warning and error this form logs.
constexpr const char* kWhere = "printctl.preview";
// Height of the bottom strip that pads the scroll ranges.
constexpr int kStripHeight = 32;
// Top of the page image in the scroll box.
constexpr int kImageTop = 5;
// Height of a box in the layout editor.
constexpr int kBoxHeight = 20;
// Millimetres per inch as the stored values have always been computed
// (single precision).
constexpr double kMillimetresPerInch = static_cast<double>(25.4f);
// A4 when no paper is known at all.
constexpr double kA4Width = 210 / 25.4, kA4Height = 297 / 25.4;

// A pixel value as an int: truncated toward zero, with values no window can
// hold (and NaN) kept inside a range an int carries.
int Trunc(double value) {
    // Plus infinity gives 16777216 and minus infinity gives -16777216; NaN fails both comparisons
    // and gives 0.
    if (!std::isfinite(value)) return value > 0 ? (1 << 24) : (value < 0 ? -(1 << 24) : 0);
    // For example 3.9 gives 3 and -3.9 gives -3.
    return static_cast<int>(std::clamp(value, -16777216.0, 16777216.0));
}
// Halves round up: 2.5 gives 3, -2.5 gives -2 and -2.6 gives -3.
int Round(double value) { return Trunc(std::floor(value + 0.5)); }

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Shortest general form, up to 15 significant digits, in the C form
// whatever the user's locale.
std::string Shortest(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    std::string text = buffer;
    // snprintf follows the C library's numeric locale, which may write a comma as the decimal
    // separator; replacing it keeps 0.5 as "0.5".
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

void ShowBox(QWidget* owner, const std::string& text, platform::ui::Icon icon) {
    platform::ui::MessageBoxRequest request;
    request.owner = owner;
    request.text = text;
    request.caption = "提示";
    request.icon = icon;
    platform::ui::Boxes().Show(request);
}

QImage DecodePicture(const std::string& bytes) {
    QImage image;
    if (!bytes.empty()) {
        // loadFromData picks the format from the bytes; on failure the image stays null, and every
        // caller checks isNull before drawing.
        image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                           static_cast<int>(bytes.size()));
    }
    return image;
}

QToolButton* ToolButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setAutoRaise(true);  // flat
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

}  // namespace

// --- The stretching page image --------------------------------------------------

TStretchImage::TStretchImage(QWidget* parent) : QWidget(parent) {
    // paintEvent paints every pixel itself (white, or the stretched picture), so Qt need not erase
    // the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TStretchImage::Clear() { picture_ = QImage(); }

QImage& TStretchImage::Canvas() {
    if (picture_.isNull()) {
        // Not cleared here: the page drawing clears it when it begins.
        picture_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    }
    return picture_;
}

void TStretchImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (picture_.isNull()) {
        painter.fillRect(event->rect(), Qt::white);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), picture_);
}

// --- Paths ------------------------------------------------------------------------

std::optional<std::string> BackgroundPath(const std::string& name) {
    // Empty names, names starting with a dot (".", ".." and hidden files), separators and control
    // characters are refused, so the result stays inside the module's img folder: "bg.png" passes,
    // while "../x.png" and "a/b.png" do not.
    if (name.empty() || name.front() == '.') return std::nullopt;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return std::nullopt;
    }
    return ModuleFolder() + "img/" + name;
}

// --- The form ---------------------------------------------------------------------

TprivewForm::TprivewForm(double paperWidth, double paperHeight, const std::string& backgroundName,
                         const std::string& pictureAddress, int paperIsA4, double invoiceWidth,
                         double invoiceHeight, QWidget* parent)
    : QDialog(parent),
      paperWidth_(paperWidth),
      paperHeight_(paperHeight),
      invoiceWidth_(invoiceWidth),
      invoiceHeight_(invoiceHeight),
      paperIsA4_(paperIsA4 != 0),
      backgroundName_(backgroundName) {
    setObjectName(QStringLiteral("privewForm"));
    setWindowTitle(QStringLiteral("打印预览"));
    QFont formFont(QStringLiteral("宋体"));
    formFont.setPixelSize(12);
    setFont(formFont);

    // No paper set by the page (Setting never ran): the current printer's.
    if (!(paperWidth_ > 0) || !(paperHeight_ > 0) || !std::isfinite(paperWidth_) ||
        !std::isfinite(paperHeight_)) {
        // This block is reached for zero, negative, NaN or infinite sizes, since NaN fails the > 0
        // tests and infinity fails isfinite.
        double w = 0, h = 0;
        // The printer gives its paper in inches, the unit kA4Width and kA4Height use, and reports
        // whether it is A4.
        paperIsA4_ = Printoutput::GetCurrentPaper(w, h);
        if (!(w > 0) || !(h > 0)) {
            w = kA4Width;
            h = kA4Height;
            paperIsA4_ = true;
        }
        paperWidth_ = w;
        paperHeight_ = h;
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ToolBar = new QWidget(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    auto* bar = new QHBoxLayout(ToolBar);
    bar->setContentsMargins(2, 2, 2, 2);
    LeftPageSB = ToolButton(ToolBar, "LeftPageSB", QStringLiteral("上一页"));
    RightPageSB = ToolButton(ToolBar, "RightPageSB", QStringLiteral("下一页"));
    SpeedButton1 = ToolButton(ToolBar, "SpeedButton1", QStringLiteral("放大"));
    SpeedButton2 = ToolButton(ToolBar, "SpeedButton2", QStringLiteral("缩小"));
    PrintSB = ToolButton(ToolBar, "PrintSB", QStringLiteral("打印"));
    SpeedButton3 = ToolButton(ToolBar, "SpeedButton3", QStringLiteral("编辑"));
    SpeedButton5 = ToolButton(ToolBar, "SpeedButton5", QStringLiteral("保存"));
    CloseSB = ToolButton(ToolBar, "CloseSB", QStringLiteral("关闭"));
    for (QToolButton* b : {LeftPageSB, RightPageSB, SpeedButton1, SpeedButton2, PrintSB,
                           SpeedButton3, SpeedButton5, CloseSB}) {
        bar->addWidget(b);
    }
    bar->addStretch(1);
    // The page buttons stay hidden and are given no click handler here.
    LeftPageSB->hide();
    RightPageSB->hide();
    layout->addWidget(ToolBar);

    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    // The content widget keeps the size SetScrollRanges gives it, and that size is what sets the
    // scroll ranges.
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    ScrollBox1->setBackgroundRole(QPalette::Dark);
    QPalette grey = ScrollBox1->palette();
    grey.setColor(QPalette::Dark, QColor(0x80, 0x80, 0x80));
    ScrollBox1->setPalette(grey);
    // It has no parent until setWidget below hands it to the scroll area.
    scrollContent_ = new QWidget;
    scrollContent_->setObjectName(QStringLiteral("ScrollContent"));
    scrollContent_->setAutoFillBackground(false);
    Image1 = new TStretchImage(scrollContent_);
    Image1->setObjectName(QStringLiteral("Image1"));
    Panel1 = new QWidget(scrollContent_);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    ScrollBox1->setWidget(scrollContent_);
    // Lets eventFilter see the viewport's wheel events.
    ScrollBox1->viewport()->installEventFilter(this);
    layout->addWidget(ScrollBox1, 1);

    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(PrintSB, &QToolButton::clicked, this, [this] { PrintSBClick(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
    connect(CloseSB, &QToolButton::clicked, this, [this] { CloseSBClick(); });

    // Maximised: lay the form out at the screen's size now, so that the
    // scroll box's client width is the one the page is shown in.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        resize(screen->availableGeometry().size());
    }
    // The layout is activated before maximising so that the viewport width read by
    // MeasureBaseWidth and SizeImage is already final.
    layout->activate();
    setWindowState(windowState() | Qt::WindowMaximized);

    // The base width must be measured after the layout is final; SizeImage(true) then picks the
    // horizontal range from the client width.
    baseWidth_ = MeasureBaseWidth();
    SizeImage(true);

    // The 2-D code picture: whatever an earlier call left is dropped, so the
    // page shows only this preview's download.
    Updatedownload::ForgetPicture();
    // The text "(null)" counts as no address, like an empty one.
    if (!pictureAddress.empty() && pictureAddress != "(null)") {
        Updatedownload::DownloadFileFromUrl(pictureAddress, std::string(),
                                            Updatedownload::ShowStatusMessage, true);
        // Tells FormActivate to wait for the download and FormClose to stop it.
        downloadStarted_ = true;
    }
    // Runs after the paper fallback above, so the editor gets the settled paper size and A4 flag.
    FormCreate();
}

TprivewForm::~TprivewForm() {
    // done() normally runs FormClose first; this covers a form destroyed without it, and closed_
    // keeps FormClose from running twice.
    if (!closed_) FormClose();
    if (privewForm == this) privewForm = nullptr;
}

void TprivewForm::SetRecords(std::vector<PageParam>* fields, std::vector<ItemRow>* rows,
                             std::vector<LineXY>* pageLines, std::vector<LineXY>* itemLines) {
    // Only pointers are kept: the vectors must outlive the form, FormActivate draws nothing until
    // all four are set, and ReadLayoutBack rewrites fields_ and rows_ in place.
    fields_ = fields;
    rows_ = rows;
    pageLines_ = pageLines;
    itemLines_ = itemLines;
}

void TprivewForm::FormCreate() {
    pageSet_ = new TfrmPageSet(this, paperIsA4_, paperWidth_, paperHeight_);
    pageSet_->PrinterSetupDialog1 = [](QWidget* owner) {
        return Dialogs().ExecPrinterSetupDialog(owner);
    };
    // A paper change in the editor moves the boxes at once; closing the editor brings its paper
    // and layout back into the preview.
    connect(pageSet_, &TfrmPageSet::PageChanged, this, [this] { PlaceBoxesAgain(); });
    connect(pageSet_, &TfrmPageSet::Closed, this, [this] { PageSetClosed(); });
}

// --- Sizing -------------------------------------------------------------------------

int TprivewForm::ClientWidth() const { return ScrollBox1->viewport()->width(); }

// The scroll ranges are the content widget's size, so reading that size reads the ranges.
int TprivewForm::HorizontalRange() const { return scrollContent_->width(); }

int TprivewForm::VerticalRange() const { return scrollContent_->height(); }

// Both ranges are at least 1. Panel1 fills the bottom kStripHeight pixels across the full width,
// so the padding strip always sits at the end of the vertical range.
void TprivewForm::SetScrollRanges(int horizontal, int vertical) {
    horizontal = std::max(1, horizontal);
    vertical = std::max(1, vertical);
    scrollContent_->resize(horizontal, vertical);
    Panel1->setGeometry(0, vertical - kStripHeight, horizontal, kStripHeight);
}

// With construction, a page narrower than the viewport is centred in it, and a wider one gets 32
// pixels of margin on each side. Example with a client width of 1000: width 800 gives range 1000
// and left 500-400 = 100; width 1200 gives range 1264, left 632-600 = 32 and scroll value
// (1264-1000)/2 = 132. Otherwise the current range is kept.
void TprivewForm::SizeImage(bool construction) {
    const int width = PageImageWidth(paperIsA4_, paperWidth_, baseWidth_);
    const int client = ClientWidth();
    int range = HorizontalRange();
    if (construction) range = width < client ? client : width + 2 * kStripHeight;
    ScrollBox1->verticalScrollBar()->setValue(0);
    const int left = Round(range * 0.5) - Round(width * 0.5);
    const int height = PageImageHeight(paperWidth_, paperHeight_, width);
    Image1->setGeometry(left, kImageTop, std::max(1, width), std::max(1, height));
    ComputePreviewResolution();
    // The page height follows the paper's aspect plus the strip and top margin. For a 8.27 × 11.69
    // inch page 800 pixels wide, 800·11.69/8.27 ≈ 1130.8, plus 37 gives 1167 after truncation.
    const int vertical = Trunc(paperHeight_ * width / paperWidth_ + kStripHeight + kImageTop);
    SetScrollRanges(range, vertical);
    ScrollBox1->horizontalScrollBar()->setValue((range - client) / 2);
}

void TprivewForm::ComputePreviewResolution() {
    // Pixels per inch of paper, rounded; an 800-pixel image of 8.27-inch paper gives 800/8.27 ≈
    // 96.7, so 97. These are the values DrawPage and PictureRect use.
    previewResX_ = Round(Image1->width() / paperWidth_);
    previewResY_ = Round(Image1->height() / paperHeight_);
}

void TprivewForm::ComputeEditorResolution() {
    // ReadLayoutBack refuses to read the boxes while either of these is 0.
    editorResX_ = Round(pageSet_->Image1->width() / pageSet_->PaperWidth());
    editorResY_ = Round(pageSet_->Image1->height() / pageSet_->PaperHeight());
}

// --- Drawing ------------------------------------------------------------------------

// The background picture stretched into (0, 0)-(width, height); a name that
// is not a plain file name, a missing or unreadable file leave the page as
// it is.
void TprivewForm::DrawBackground(QPainter& painter, int width, int height) {
    if (backgroundName_.empty()) return;
    const auto path = BackgroundPath(backgroundName_);
    if (!path) {
        platform::log::Warning(
            kWhere, "background \"" + backgroundName_ + "\" refused: not a plain file name");
        return;
    }
    QImage background;
    if (!background.load(Q(*path))) {
        platform::log::Warning(kWhere, "background " + *path + " cannot be read");
        return;
    }
    // The size is checked after loading, so a bad file is still logged even when the area is
    // empty.
    if (width <= 0 || height <= 0) return;
    painter.drawImage(QRect(0, 0, width, height), background);
}

// The picture box (millimetres) on an image of the resolutions given; the
// default box (100, 43, 40, 40) when its x is close to 0.
QRect TprivewForm::PictureRect(int resX, int resY) {
    auto& box = State().pictureBox;
    // An x inside (-0.1, 0.1), or NaN, fails both comparisons; the default is then written back
    // into the shared state, not just used here.
    if (!(box.x <= -0.1 || box.x >= 0.1)) box = {100, 43, 40, 40};
    // Millimetres become inches, then pixels: x = 100 mm at 97 pixels per inch gives 381, and
    // right = 140 mm gives 534, so the width is 153.
    const int left = Trunc(box.x / 25.4 * resX), top = Trunc(box.y / 25.4 * resY);
    const int right = Trunc((box.x + box.w) / 25.4 * resX);
    const int bottom = Trunc((box.y + box.h) / 25.4 * resY);
    return QRect(left, top, right - left, bottom - top);
}

void TprivewForm::FormActivate() {
    // Nothing is drawn until SetRecords has given all four vectors.
    if (!fields_ || !rows_ || !pageLines_ || !itemLines_) return;
    // Dropping the picture first makes Canvas build a new one at the image's present size.
    Image1->Clear();
    QImage& canvas = Image1->Canvas();
    QPainter painter(&canvas);
    Drawpage::BeginPage(painter);

    if (downloadStarted_) {
        // At most 5000 ms; a download still running then is stopped and
        // its thread joined: the page shows no picture.
        downloadStarted_ = false;
        // Only a status that is present and is not kFinished is logged.
        const auto status = Updatedownload::WaitForDownload(Updatedownload::kWaitLimit);
        if (status && *status != Updatedownload::kFinished) {
            platform::log::Warning(
                kWhere, "no 2-D code picture: the download ended with " + std::to_string(*status));
        }
    }
    // The background covers only the invoice part of the paper: an 800-pixel image of 8-inch paper
    // with a 6-inch invoice gets a 600-pixel-wide background.
    DrawBackground(painter, Trunc(Image1->width() * invoiceWidth_ / paperWidth_),
                   Trunc(Image1->height() * invoiceHeight_ / paperHeight_));
    const QImage picture = DecodePicture(Updatedownload::DownloadedPicture());
    if (!picture.isNull()) {
        painter.drawImage(PictureRect(previewResX_, previewResY_), picture);
    }
    // The drawing order sets what covers what: background, then picture, fields, rectangle and
    // lines, each over the one before.
    Drawpage::DrawPage(*fields_, *rows_, true, previewResX_, previewResY_);
    const auto& state = State();
    const auto& r = state.pageRectangle;
    if (r.AllAboveZero()) Drawpage::DrawRectangle(r.x1, r.y1, r.x2, r.y2);
    // Both line lists are drawn only when the last line's coordinates are all above zero.
    if (state.lastLine.AllAboveZero()) {
        for (const auto& l : *pageLines_) Drawpage::DrawPageLine(l.x1, l.y1, l.x2, l.y2);
        for (const auto& l : *itemLines_) Drawpage::DrawItemLine(l.x1, l.y1, l.x2, l.y2);
    }
    Drawpage::EndPage();
    painter.end();
    // Stops showEvent from drawing the page a second time.
    drawn_ = true;
    Image1->update();
    update();
}

// --- Zoom -----------------------------------------------------------------------------

void TprivewForm::Zoom(bool zoomIn) {
    // Zooming out uses the reciprocal of 1.2, so a zoom out undoes a zoom in apart from rounding.
    const double factor = zoomIn ? 1.2 : 0.83333333333333337;
    const int width = Round(Image1->width() * factor);
    const int height = Round(Image1->height() * factor);
    const int client = ClientWidth();
    // The same range rule as SizeImage. Example: an 800 × 1130 image zoomed in becomes 960 × 1356;
    // with a client width of 1000 the range is 1000, left is 500-480 = 20 and the vertical range
    // is 1356+37 = 1393.
    const int range = width < client ? client : width + 2 * kStripHeight;
    const int vertical = height + kStripHeight + kImageTop;
    const int left = Round(std::max(range, client) * 0.5) - Round(width * 0.5);
    // The image keeps its y, so only its left edge and size change.
    Image1->setGeometry(left, Image1->y(), std::max(1, width), std::max(1, height));
    SetScrollRanges(range, vertical);
    // With a background the stretching image scales the page already drawn.
    if (!backgroundName_.empty() || !fields_) {
        Image1->update();
        return;
    }
    // Without a background the page is drawn afresh at the new resolution. The fields go through
    // ZoomPageFields, and of the lines only the rectangle and the last line are drawn.
    Image1->Clear();
    QImage& canvas = Image1->Canvas();
    QPainter painter(&canvas);
    Drawpage::BeginPage(painter);
    ComputePreviewResolution();
    Drawpage::ZoomPageFields(*fields_, true, previewResX_, previewResY_, zoomIn);
    const auto& state = State();
    const auto& r = state.pageRectangle;
    if (r.AllAboveZero()) Drawpage::DrawRectangle(r.x1, r.y1, r.x2, r.y2);
    const auto& l = state.lastLine;
    if (l.AllAboveZero()) Drawpage::DrawPageLine(l.x1, l.y1, l.x2, l.y2);
    Drawpage::EndPage();
    painter.end();
    Image1->update();
    update();
}

void TprivewForm::SpeedButton1Click() { Zoom(true); }

void TprivewForm::SpeedButton2Click() { Zoom(false); }

// --- Print and close ----------------------------------------------------------------

void TprivewForm::PrintSBClick() {
    // The page is printed only when the print dialog is accepted and fields were given; the form
    // closes as accepted either way.
    if (Dialogs().ExecPrintDialog(this) && fields_) {
        // The page prints the downloaded picture, or none.
        Printoutput::SetPagePicture(Updatedownload::DownloadedPicture());
        const int result = Printoutput::PrintPage(*fields_, *rows_, *pageLines_, *itemLines_);
        if (result != 1) {
            platform::log::Warning(kWhere,
                                   "the preview's page print ended with " + std::to_string(result));
        }
    }
    done(QDialog::Accepted);
}

void TprivewForm::CloseSBClick() { done(QDialog::Rejected); }

// Every close that goes through done runs FormClose once; closed_ keeps a second call out.
void TprivewForm::done(int result) {
    if (!closed_) FormClose();
    QDialog::done(result);
}

void TprivewForm::FormClose() {
    // Set first, so that event() no longer redraws the page when the window is activated.
    closed_ = true;
    if (pageSet_ && pageSet_->isVisible()) pageSet_->hide();
    // Neither the rectangle nor the lines are drawn again until the page
    // sets them anew.
    auto& state = State();
    // Coordinates of -1 fail AllAboveZero, which is what keeps these from being drawn.
    state.pageRectangle = {-1.0, -1.0, -1.0, -1.0};
    state.lastLine = {-1.0, -1.0, -1.0, -1.0};
    if (downloadStarted_) {
        // Closed before the page was drawn: the download stops now.
        downloadStarted_ = false;
        Updatedownload::WaitForDownload(std::chrono::milliseconds(0));
    }
    // The picture is dropped so a later preview starts without it.
    Updatedownload::ForgetPicture();
}

// --- Events -----------------------------------------------------------------------------

bool TprivewForm::event(QEvent* e) {
    // The base class handles activation first, then the whole page is redrawn on every activation
    // until the form closes.
    if (e->type() == QEvent::WindowActivate && !closed_) {
        const bool handled = QDialog::event(e);
        FormActivate();
        return handled;
    }
    return QDialog::event(e);
}

void TprivewForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A window system that does not activate windows still shows the page.
    if (!drawn_) FormActivate();
}

bool TprivewForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ScrollBox1->viewport() && e->type() == QEvent::Wheel) {
        // One line of vertical scrolling first, then the usual handling.
        const auto* wheel = static_cast<QWheelEvent*>(e);
        // A positive y delta (wheel turned away from the user) steps up. Returning the base
        // filter's result lets the scroll area also apply its own wheel scrolling.
        ScrollBox1->verticalScrollBar()->triggerAction(wheel->angleDelta().y() > 0
                                                           ? QAbstractSlider::SliderSingleStepSub
                                                           : QAbstractSlider::SliderSingleStepAdd);
    }
    return QDialog::eventFilter(watched, e);
}

// --- Layout editing -------------------------------------------------------------------

int TprivewForm::ItemRowStep() const { return QFontMetrics(pageSet_->Image1->font()).height(); }

// The picture panel over the editor's image at the picture box, with the
// editor's resolution.
void TprivewForm::PlacePicturePanel() {
    // Millimetres become editor pixels from the editor image's origin. panelPlaced_ records the
    // result so ReadLayoutBack can tell whether the user moved or resized the panel.
    const auto& box = State().pictureBox;
    const QPoint origin = pageSet_->Image1->pos();
    const int rx = editorResX_, ry = editorResY_;
    pageSet_->Panel3->setGeometry(
        origin.x() + Trunc(box.x / 25.4 * rx), origin.y() + Trunc(box.y / 25.4 * ry),
        std::max(0, Trunc(box.w / 25.4 * rx)), std::max(0, Trunc(box.h / 25.4 * ry)));
    panelPlaced_ = pageSet_->Panel3->geometry();
}

namespace {

template <typename Field>
void SetUpBox(TExpandingEdit* box, const Field& field, QPoint topLeft, int width) {
    // The box keeps the field's page x and width in inches; PlaceBoxesAgain places boxes from
    // these stored values, not from their pixels.
    box->SetInputPageX(field.x);
    box->SetInputBoxWidth(field.w);
    box->SetTextName(Q(field.name));
    box->setReadOnly(true);
    box->setGeometry(topLeft.x(), topLeft.y(), std::max(0, width), kBoxHeight);
    box->setText(Q(field.text));
    QFont font(Q(field.fontName));
    // Point sizes outside 1..1638 are clamped into that range.
    font.setPointSize(std::clamp(field.fontSize, 1, 1638));
    font.setBold(field.bold != 0);
    font.setItalic(field.italic != 0);
    font.setUnderline(field.underline != 0);
    box->setFont(font);
    box->setCursorPosition(0);
}

// What a box gives back: its page position and size by the editor's
// resolution, its text and font.
template <typename Field>
void ReadBox(const TExpandingEdit* box, Field& field, QPoint origin, int rx, int ry) {
    field.name = box->TextName().toStdString();
    field.text = box->text().toStdString();
    const QFont font = box->font();
    field.bold = font.bold() ? 1 : 0;
    field.italic = font.italic() ? 1 : 0;
    field.underline = font.underline() ? 1 : 0;
    field.fontName = font.family().toStdString();
    // A font sized in pixels reports a point size of -1, so the field keeps its old size.
    if (font.pointSize() > 0) field.fontSize = font.pointSize();
    // Pixels back to inches: a box at x 500 with the image at 20 and rx 96 gives 5.0.
    field.x = static_cast<double>(box->x() - origin.x()) / rx;
    field.y = static_cast<double>(box->y() - origin.y()) / ry;
    field.w = static_cast<double>(box->width()) / rx;
    field.h = static_cast<double>(box->height()) / ry;
}

}  // namespace

void TprivewForm::SpeedButton3Click() {
    if (!fields_) return;
    // The boxes are made once per preview; later clicks show them as they
    // are.
    if (!boxesMade_) {
        // Set before building, so repeated clicks never add a second set of boxes.
        boxesMade_ = true;
        // One resolution both ways: the editor's places the boxes and the
        // picture panel, and reads them back.
        ComputeEditorResolution();
        const int rx = editorResX_, ry = editorResY_;
        TPageImage* image = pageSet_->Image1;
        {
            // The painter is scoped so it ends before the image repaints.
            QPainter painter(&image->Picture());
            DrawBackground(painter, Trunc(image->width() * invoiceWidth_ / pageSet_->PaperWidth()),
                           Trunc(image->height() * invoiceHeight_ / pageSet_->PaperHeight()));
        }
        image->update();
        const QImage picture = DecodePicture(Updatedownload::DownloadedPicture());
        if (!picture.isNull()) pageSet_->SetPicture(picture);
        PlacePicturePanel();

        const QPoint origin = image->pos();
        QWidget* parent = pageSet_->ScrollContent();
        for (const auto& f : *fields_) {
            auto* box = new TExpandingEdit(parent);
            box->SetIsPrint(f.isPrinted);
            box->SetInputPageY(f.y);
            // The position is rounded but the width truncated: x 1.5 inches at rx 96 gives 144.
            SetUpBox(box, f, origin + QPoint(Round(f.x * rx), Round(f.y * ry)), Trunc(f.w * rx));
            pageSet_->AttachBox(box);
            box->show();
            fieldBoxes_.push_back(box);
        }
        // Each item row is pushed down by the lines of the rows above it times the editor font's
        // line height. With a 16-pixel line, a first row of at most 2 lines puts the second row 32
        // pixels lower. The stored page y includes this offset, and ReadLayoutBack takes it off
        // again.
        int offset = 0;
        for (const auto& row : *rows_) {
            std::vector<TExpandingEdit*> boxes;
            int mostLines = 0;
            for (const auto& cell : row) {
                auto* box = new TExpandingEdit(parent);
                box->SetIsPrint(1);
                box->SetInputPageY(cell.y + static_cast<double>(offset) / ry);
                SetUpBox(box, cell,
                         origin + QPoint(Round(cell.x * rx), Round(cell.y * ry) + offset),
                         Trunc(cell.w * rx));
                const int lines = Trunc(cell.lineCount);
                // The tag carries the cell's line count, which ReadLayoutBack reads back both as
                // lineCount and to rebuild the row offsets.
                box->SetTag(lines);
                mostLines = std::max(mostLines, lines);
                pageSet_->AttachBox(box);
                box->show();
                boxes.push_back(box);
            }
            offset += ItemRowStep() * mostLines;
            itemBoxes_.push_back(std::move(boxes));
        }
        pageSet_->ShowItemLineHeight(State().itemLineHeight);
    }
    if (!fieldBoxes_.empty()) fieldBoxes_.front()->setFocus();
    pageSet_->show();
    update();
}

// Only positions change, taken from each box's stored page x and y at the new resolution; box
// sizes stay as they are.
void TprivewForm::PlaceBoxesAgain() {
    if (!boxesMade_) return;
    TPageImage* image = pageSet_->Image1;
    {
        QPainter painter(&image->Picture());
        DrawBackground(painter, Trunc(image->width() * invoiceWidth_ / pageSet_->PaperWidth()),
                       Trunc(image->height() * invoiceHeight_ / pageSet_->PaperHeight()));
    }
    image->update();
    ComputeEditorResolution();
    const QPoint origin = image->pos();
    const auto place = [&](TExpandingEdit* box) {
        box->move(origin + QPoint(Round(box->InputPageX() * editorResX_),
                                  Round(box->InputPageY() * editorResY_)));
    };
    for (auto* box : fieldBoxes_) place(box);
    for (auto& row : itemBoxes_) {
        for (auto* box : row) place(box);
    }
    PlacePicturePanel();
}

void TprivewForm::PageSetClosed() {
    // The preview takes the editor's paper. SizeImage(false) keeps the current horizontal range,
    // and the layout is read back before FormActivate so the redraw shows the edited boxes.
    paperIsA4_ = pageSet_->PaperIsA4();
    paperWidth_ = pageSet_->PaperWidth();
    paperHeight_ = pageSet_->PaperHeight();
    SizeImage(false);
    ReadLayoutBack();
    activateWindow();
    FormActivate();
}

void TprivewForm::ReadLayoutBack() {
    const int rx = editorResX_, ry = editorResY_;
    // Zero resolutions would divide by zero below, so nothing is read back.
    if (!boxesMade_ || !fields_ || rx <= 0 || ry <= 0) return;
    const QPoint origin = pageSet_->Image1->pos();

    // The picture box only when the panel was moved or resized: one that
    // stayed keeps its exact millimetres.
    const QRect panel = pageSet_->Panel3->geometry();
    // A panel that stayed keeps its millimetres exactly, instead of a value rounded through
    // pixels.
    if (panel != panelPlaced_) {
        auto& box = State().pictureBox;
        // Pixels to inches, then to millimetres.
        box.x = static_cast<double>(panel.x() - origin.x()) / rx * 25.4;
        box.y = static_cast<double>(panel.y() - origin.y()) / ry * 25.4;
        box.w = static_cast<double>(panel.width()) / rx * 25.4;
        box.h = static_cast<double>(panel.height()) / ry * 25.4;
        panelPlaced_ = panel;
    }

    // Fields are rebuilt in box order, which is the order fields_ had when the boxes were made;
    // each field takes its printed flag from its box.
    fields_->clear();
    for (const auto* box : fieldBoxes_) {
        PageParam field;
        ReadBox(box, field, origin, rx, ry);
        field.isPrinted = box->IsPrint();
        fields_->push_back(std::move(field));
    }
    // Rows are rebuilt only when there were rows. Each cell's y loses its row offset again: 32
    // pixels at ry 96 take off a third of an inch.
    if (!rows_->empty()) {
        rows_->clear();
        int offset = 0;
        for (const auto& boxes : itemBoxes_) {
            ItemRow row;
            int mostLines = 0;
            for (const auto* box : boxes) {
                ItemPageParam cell;
                ReadBox(box, cell, origin, rx, ry);
                cell.y -= static_cast<double>(offset) / ry;
                cell.lineCount = box->Tag();
                mostLines = std::max(mostLines, box->Tag());
                row.push_back(std::move(cell));
            }
            offset += ItemRowStep() * mostLines;
            rows_->push_back(std::move(row));
        }
    }
}

// --- Saving -----------------------------------------------------------------------------

void TprivewForm::SpeedButton5Click() {
    // An empty result means the template name was refused; it is logged before the same message a
    // missing file gets.
    const auto path = TemplatePath(templateName_);
    if (!path || !std::filesystem::exists(*path)) {
        if (!path) {
            platform::log::Warning(
                kWhere, "template \"" + templateName_ + "\" refused: not a plain file name");
        }
        ShowBox(this, "不能载入模版文件，请确认文件存在！", platform::ui::Icon::Information);
        return;
    }
    // Without a background name nothing is saved, and no message is shown.
    if (backgroundName_.empty()) return;

    bool saved = true;
    // Each write stands left of &&, so it runs even after an earlier failure, and saved ends false
    // if any write failed.
    saved = Handlexmldoc::WriteSetting("Delfault", "0") && saved;
    saved =
        Handlexmldoc::WriteSetting("InvoiceWidth", Shortest(invoiceWidth_ * kMillimetresPerInch)) &&
        saved;
    saved = Handlexmldoc::WriteSetting("InvoiceHeight",
                                       Shortest(invoiceHeight_ * kMillimetresPerInch)) &&
            saved;
    if (!saved) platform::log::Error(kWhere, "the print settings key cannot be written");

    AppSettings settings;
    // The existing template is read first so that settings this form does not touch survive the
    // save.
    if (!Handlexmldoc::ReadTemplate(settings, *path)) {
        // An unreadable template is not replaced by a layout alone: its page
        // settings would be lost.
        platform::log::Error(kWhere, "template " + *path + " does not read; layout not saved");
        ShowBox(this, "模板保存失败！", platform::ui::Icon::None);
        return;
    }
    settings.settingsName = "Fennimar";
    // Inches become millimetres, and every entry gets the same height of 250.0.
    const auto layout = [](const auto& field, int isPrinted) {
        FieldPosTypeSettings s;
        s.x = field.x * kMillimetresPerInch;
        s.y = field.y * kMillimetresPerInch;
        s.w = field.w * kMillimetresPerInch;
        s.h = 250.0;
        s.name = field.name;
        s.content = field.text;
        s.bold = field.bold;
        s.italic = field.italic;
        s.underline = field.underline;
        s.fontName = field.fontName;
        s.fontSize = field.fontSize;
        s.isPrinted = isPrinted;
        return s;
    };
    // With no fields, the template keeps its own field layouts.
    if (fields_ && !fields_->empty()) {
        settings.fieldLayouts.clear();
        for (const auto& f : *fields_) settings.fieldLayouts.push_back(layout(f, f.isPrinted));
    }
    const auto& box = State().pictureBox;
    ImagePosTypeSettings image;
    image.name = "qrcode";
    image.text = "二维码";
    image.x = box.x;
    image.y = box.y;
    image.w = box.w;
    image.h = box.h;
    // Whatever image layouts the template had are replaced by this single entry, in millimetres.
    settings.imageLayouts = {image};
    if (rows_ && !rows_->empty()) {
        // Only the first row: the template holds one row's layout.
        settings.itemFieldLayouts.clear();
        for (const auto& cell : rows_->front())
            settings.itemFieldLayouts.push_back(layout(cell, 1));
    }
    // Fennimar reads the connection ip of its template: an ip there stays.
    if (settings.connection.ip.empty()) settings.connection.ip = "127.0.0.1";
    // The timeout is set to this same value on every save.
    settings.connection.timeout = 42.0;

    std::string error;
    if (!Handlexmldoc::WriteTemplate(settings, *path, &error)) {
        platform::log::Error(kWhere, "template " + *path + " not saved: " + error);
        saved = false;
    }
    // The message reports both the settings key writes and the template write.
    ShowBox(this, saved ? "模板保存成功！" : "模板保存失败！", platform::ui::Icon::None);
}

}  // namespace printctl

/*
 * Builds the page set-up dialog: a tool bar of style, font, size, nudge and print controls above a
 * scroll area holding the page image, a bottom strip and Panel3. A TFocusBKColor tracks the
 * selected box, and the tool bar handlers act on its LastControl. Boxes joined through AttachBox
 * send presses to BoxMouseDown, which loads the tool bar from the box, and moves to BoxMouseMove,
 * which moves or resizes it. SizePageImage lays the page out from the paper size and a measured
 * base width; it runs at construction and again after the printer set-up changes the paper, before
 * PageChanged is emitted.
 */
#include "printctl/qt/PageSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "printctl/core/PrintState.h"
#include "printctl/qt/Drawpage.h"
#include "printctl/qt/ExpandingEdit.h"
#include "printctl/qt/Focusbkcolor.h"
#include "printctl/qt/Printoutput.h"

namespace printctl {

namespace {

constexpr const char* kWhere = "PageSet";
constexpr int kToolBarHeight = 25;
constexpr int kBottomStripHeight = 32;
constexpr int kImageTop = 5;
constexpr int kManipulateMargin = 5;
constexpr int kMinFontSize = 1;
// The bounds that cbbFontSizeKeyDown enforces on Enter; cbbFontSizeChange checks only the lower
// one.
constexpr int kMaxFontSize = 1638;
// Byte limit of a balloon tip's title, counted the way LimitTitle counts.
constexpr int kTitleMaxBytes = 47;

// The leading integer of a text ("12pt" -> 12, "abc" -> 0), saturated to
// the int range.
int LeadingInteger(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    // A lone sign with no digits after it still gives 0 below.
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
    long long value = 0;
    bool any = false;
    // Only ASCII digits count, since QChar::isDigit also accepts the digits of other scripts.
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i) {
        any = true;
        // Capping at INT_MAX + 1 lets "-2147483648" come out exact and keeps long digit runs from
        // overflowing: "99999999999" gives INT_MAX, "-99999999999" INT_MIN.
        value = std::min<long long>(value * 10 + (t[i].unicode() - u'0'), INT_MAX + 1LL);
    }
    if (!any) return 0;
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// A title of at most `maxBytes` bytes in the page's encoding (a character
// outside ASCII counts two), cut between characters.
QString LimitTitle(const QString& title, int maxBytes) {
    QString out;
    int bytes = 0;
    for (const QChar c : title) {
        const int n = c.unicode() < 128 ? 1 : 2;
        // Example with 47 bytes: 23 characters outside ASCII take 46, the 24th would make 48, so
        // the title stops there even when an ASCII character follows.
        if (bytes + n > maxBytes) break;
        bytes += n;
        out += c;
    }
    return out;
}

QToolButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setAutoRaise(true);
    // Two pixels less than the bar, which leaves one pixel above and below inside the bar's
    // margins.
    b->setFixedHeight(kToolBarHeight - 2);
    return b;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

}  // namespace

int MeasureBaseWidth() {
    // "Times New Roman" where it is installed, else Liberation Serif, whose
    // advances are the same; 10 points at 96 pixels per inch are 13 pixels.
    QFont font(QFontDatabase::hasFamily(QStringLiteral("Times New Roman"))
                   ? QStringLiteral("Times New Roman")
                   : QStringLiteral("Liberation Serif"));
    font.setPixelSize(static_cast<int>(std::floor(10.0 * kScreenPixelsPerInch / 72.0 + 0.5)));
    // The advance of 56 capital M is the page image width used for A4 paper.
    return QFontMetrics(font).horizontalAdvance(QLatin1Char('M')) * 56;
}

QStringList FontNames() {
    QStringList names = QFontDatabase::families();
    for (const std::string& name : Drawpage::SubstitutedFontNames()) {
        // The template names are added so that a box whose family is one of them is still found by
        // findText in BoxMouseDown when no such font is installed.
        names.append(QString::fromUtf8(name.c_str()));
    }
    names.sort(Qt::CaseInsensitive);
    // removeDuplicates drops only exact matches; two names differing in case both stay.
    names.removeDuplicates();
    return names;
}

int PageImageWidth(bool paperIsA4, double paperWidth, int baseWidth) {
    if (paperIsA4) return baseWidth;
    // Truncated towards zero, so a fraction of a pixel is dropped.
    return static_cast<int>(std::trunc(paperWidth * kPageWidthScale * baseWidth));
}

int PageImageHeight(double paperWidth, double paperHeight, int width) {
    // The negated test also turns away NaN; SizePageImage raises the 0 to 1.
    if (!(paperWidth > 0)) return 0;
    // The paper's aspect ratio is kept: paper 210 wide by 297 high at a width of 800 gives
    // floor(1131.43 + 0.5) = 1131.
    return static_cast<int>(std::floor(paperHeight / paperWidth * width + 0.5));
}

// --- TPageImage ---------------------------------------------------------

TPageImage::TPageImage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Image1"));
}

void TPageImage::ClearPage() {
    // A widget of zero size would give a null image, so at least 1 x 1 is kept.
    const QSize size = this->size().expandedTo(QSize(1, 1));
    picture_ = QImage(size, QImage::Format_RGB32);
    picture_.fill(Qt::white);
    // A white page with a black edge.
    QPainter painter(&picture_);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    // Width and height less one, so the black edge falls on the image's last column and row.
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
    update();
}

void TPageImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The picture is scaled to the widget's rectangle.
    if (!picture_.isNull()) painter.drawImage(rect(), picture_);
}

void TPageImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Any change of size replaces the picture with a blank page, so whatever was drawn on it is
    // lost and has to be drawn again.
    if (picture_.size() != size()) ClearPage();
}

// --- TPanel -------------------------------------------------------------

TPanel::TPanel(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    setPalette(p);
    // Tracking lets moves without a button reach OnMouseMove, so the cursor follows the regions
    // before any press.
    setMouseTracking(true);
}

void TPanel::SetPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void TPanel::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(rect(), picture_);
}

void TPanel::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) {
        const QPoint p = event->position().toPoint();
        OnMouseMove(this, event->buttons(), p.x(), p.y());
    }
}

// Accepted here so the press does not travel on to the scroll content beneath.
void TPanel::mousePressEvent(QMouseEvent* event) { event->accept(); }

// --- TfrmPageSet --------------------------------------------------------

TfrmPageSet::TfrmPageSet(QWidget* owner, bool paperIsA4, double paperWidth, double paperHeight)
    : QDialog(owner), paperIsA4_(paperIsA4), paperWidth_(paperWidth), paperHeight_(paperHeight) {
    setObjectName(QStringLiteral("frmPageSet"));
    setWindowTitle(QStringLiteral("页面设置"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowState(Qt::WindowMaximized);
    QFont formFont(QStringLiteral("宋体"));
    formFont.setPixelSize(12);
    setFont(formFont);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    setPalette(grey);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The tool bar.
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kToolBarHeight);
    auto* bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(2, 1, 2, 1);
    bar->setSpacing(3);
    BoldButton = MakeButton(Panel1, "BoldButton", QStringLiteral("B"));
    ItalicButton = MakeButton(Panel1, "ItalicButton", QStringLiteral("I"));
    UnderlineButton = MakeButton(Panel1, "UnderlineButton", QStringLiteral("U"));
    for (QToolButton* b : {BoldButton, ItalicButton, UnderlineButton}) b->setCheckable(true);
    {
        QFont f = BoldButton->font();
        f.setBold(true);
        BoldButton->setFont(f);
        f = ItalicButton->font();
        f.setItalic(true);
        ItalicButton->setFont(f);
        f = UnderlineButton->font();
        f.setUnderline(true);
        UnderlineButton->setFont(f);
    }
    Label1 = MakeLabel(Panel1, "Label1", QStringLiteral("字体"));
    cbbFont = new QComboBox(Panel1);
    cbbFont->setObjectName(QStringLiteral("cbbFont"));
    cbbFont->setEditable(false);
    cbbFont->addItems(FontNames());
    cbbFont->setCurrentIndex(-1);
    cbbFont->setMinimumContentsLength(12);
    Label2 = MakeLabel(Panel1, "Label2", QStringLiteral("尺寸"));
    cbbFontSize = new QComboBox(Panel1);
    cbbFontSize->setObjectName(QStringLiteral("cbbFontSize"));
    cbbFontSize->setEditable(true);
    cbbFontSize->setInsertPolicy(QComboBox::NoInsert);
    cbbFontSize->addItems({"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26",
                           "28", "36", "48", "72"});
    cbbFontSize->setCurrentIndex(-1);
    cbbFontSize->setMinimumContentsLength(4);
    btnLeft = MakeButton(Panel1, "btnLeft", QStringLiteral("←"));
    btnUp = MakeButton(Panel1, "btnUp", QStringLiteral("↑"));
    btnDown = MakeButton(Panel1, "btnDown", QStringLiteral("↓"));
    btnRight = MakeButton(Panel1, "btnRight", QStringLiteral("→"));
    chkPrinted = new QCheckBox(QStringLiteral("是否打印"), Panel1);
    chkPrinted->setObjectName(QStringLiteral("chkPrinted"));
    Label4 = MakeLabel(Panel1, "Label4", QStringLiteral("字段Name："));
    edtTextName = new QLineEdit(Panel1);
    edtTextName->setObjectName(QStringLiteral("edtTextName"));
    edtTextName->setReadOnly(true);
    SpeedButton1 = MakeButton(Panel1, "SpeedButton1", QString());
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    SpeedButton1->setToolTip(QStringLiteral("打印机设置"));
    SpeedButton6 = MakeButton(Panel1, "SpeedButton6", QStringLiteral("预览"));
    Label3 = MakeLabel(Panel1, "Label3", QStringLiteral("子项行间距"));
    edtItemLineHeight = new QLineEdit(Panel1);
    edtItemLineHeight->setObjectName(QStringLiteral("edtItemLineHeight"));
    edtItemLineHeight->setMaximumWidth(48);
    Label3->hide();
    // Both are still built, laid out and filtered; ShowItemLineHeight and SpeedButton6Click read
    // and write the field while it is hidden.
    edtItemLineHeight->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{
             BoldButton, ItalicButton, UnderlineButton, Label1, cbbFont, Label2, cbbFontSize,
             btnLeft, btnUp, btnDown, btnRight, chkPrinted, Label4, edtTextName, SpeedButton1,
             SpeedButton6, Label3, edtItemLineHeight}) {
        bar->addWidget(w);
    }
    bar->addStretch(1);
    layout->addWidget(Panel1);

    // The page.
    ScrollBox1 = new QScrollArea(this);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    // Not resizable: SizePageImage sets the content's size itself.
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("ScrollContent"));
    Image1 = new TPageImage(content);
    Panel2 = new QWidget(content);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(kBottomStripHeight);
    Panel3 = new TPanel(content);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setGeometry(8, 8, 80, 80);
    ScrollBox1->setWidget(content);
    layout->addWidget(ScrollBox1, 1);

    // The selection colour and the move and resize handling.
    focusBKColor_ = new TFocusBKColor(this);
    // Only these two classes take part in the colouring; focusing a tool bar control leaves the
    // last box selected.
    focusBKColor_->SetUseControl({QStringLiteral("TExpandingEdit"), QStringLiteral("TPanel")});
    focusBKColor_->SetFocusedColor(Qt::yellow);
    Panel3->OnMouseMove = [this](QWidget* c, Qt::MouseButtons b, int x, int y) {
        BoxMouseMove(c, b, x, y);
    };

    // Events.
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { SpeedButton6Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(BoldButton, &QToolButton::clicked, this, [this] { BoldButtonClick(); });
    connect(ItalicButton, &QToolButton::clicked, this, [this] { ItalicButtonClick(); });
    connect(UnderlineButton, &QToolButton::clicked, this, [this] { UnderlineButtonClick(); });
    // Only the person's choices change the box; the selection display sets
    // the lists without that.
    connect(cbbFont, &QComboBox::activated, this, [this] { cbbFontChange(); });
    connect(cbbFontSize, &QComboBox::activated, this, [this] { cbbFontSizeChange(); });
    // Each typed character applies the size at once, not only Enter.
    connect(cbbFontSize->lineEdit(), &QLineEdit::textEdited, this, [this] { cbbFontSizeChange(); });
    for (QToolButton* b : {btnLeft, btnUp, btnDown, btnRight}) {
        // pressed rather than clicked, so the box moves as soon as the button goes down; the mouse
        // button is always passed as the left one.
        connect(b, &QToolButton::pressed, this, [this, b] { btnLeftMouseDown(b, Qt::LeftButton); });
    }
    // Both the combo and its line edit are filtered, since the Enter key reaches whichever has the
    // focus.
    cbbFontSize->installEventFilter(this);
    cbbFontSize->lineEdit()->installEventFilter(this);
    chkPrinted->installEventFilter(this);
    edtItemLineHeight->installEventFilter(this);

    // Runs last, once the scroll area, image and strips it positions exist.
    SizePageImage();
}

TfrmPageSet::~TfrmPageSet() = default;

QWidget* TfrmPageSet::ScrollContent() const { return ScrollBox1->widget(); }

void TfrmPageSet::SetPicture(const QImage& picture) { Panel3->SetPicture(picture); }

void TfrmPageSet::AttachBox(TExpandingEdit* box) {
    if (!box) return;
    box->OnMouseDown = [this](QWidget* b, Qt::MouseButton button, int x, int y) {
        BoxMouseDown(b, button, x, y);
    };
    box->OnMouseMove = [this](QWidget* b, Qt::MouseButtons buttons, int x, int y) {
        BoxMouseMove(b, buttons, x, y);
    };
    // Tracking lets moves without a button reach BoxMouseMove, which sets the cursor from the hit
    // test.
    box->setMouseTracking(true);
}

void TfrmPageSet::ShowItemLineHeight(double value) {
    // Two significant digits, one decimal, always with a point.
    const double rounded = QLocale::c().toDouble(QString::asprintf("%.1e", value));
    // The shown text is kept so SpeedButton6Click can tell a typed value from the displayed one.
    itemLineHeightShown_ = QString::number(rounded, 'f', 1);
    edtItemLineHeight->setText(itemLineHeightShown_);
    edtItemLineHeight->setModified(false);
}

void TfrmPageSet::SizePageImage() {
    QScrollBar* vertical = ScrollBox1->verticalScrollBar();
    QScrollBar* horizontal = ScrollBox1->horizontalScrollBar();
    vertical->setValue(0);
    baseWidth_ = MeasureBaseWidth();

    const int width = std::max(1, PageImageWidth(paperIsA4_, paperWidth_, baseWidth_));
    const int height = std::max(1, PageImageHeight(paperWidth_, paperHeight_, width));
    // Narrower than the viewport, the content spans the dialog's width; wider, it takes the image
    // plus twice the tool bar height, a margin on either side.
    const int range =
        width < ScrollBox1->viewport()->width() ? this->width() : width + 2 * Panel1->height();
    // Centres the image in the content: a range of 844 and a width of 794 give 422 - 397 = 25.
    const int left = static_cast<int>(std::floor(range * 0.5 + 0.5)) -
                     static_cast<int>(std::floor(width * 0.5 + 0.5));
    Image1->setGeometry(left, kImageTop, width, height);
    Image1->ClearPage();

    // The image height with the bottom strip and the top gap added; the max below keeps the
    // content tall enough when the paper width is not positive and this comes to only 37.
    const int verticalRange = static_cast<int>(
        std::trunc((paperWidth_ > 0 ? std::floor(paperHeight_ * width / paperWidth_ + 0.5) : 0.0) +
                   kBottomStripHeight + kImageTop));
    ScrollContent()->resize(range,
                            std::max(verticalRange, kImageTop + height + kBottomStripHeight));
    // The bottom strip lies along the content's last 32 pixels, across its whole width.
    Panel2->setGeometry(0, ScrollContent()->height() - kBottomStripHeight, range,
                        kBottomStripHeight);
    // Scrolled to the middle so a page wider than the view starts centred.
    horizontal->setValue(horizontal->maximum() / 2);
}

TExpandingEdit* TfrmPageSet::LastEdit() const {
    // Null while the last selected control is a TPanel or nothing has been selected yet.
    return qobject_cast<TExpandingEdit*>(focusBKColor_->LastControl());
}

// --- Events -------------------------------------------------------------

void TfrmPageSet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TfrmPageSet::FormShow() {
    // The box holding the focus when the dialog shows gets its values into the tool bar as if it
    // had been clicked.
    if (auto* box = qobject_cast<TExpandingEdit*>(focusWidget())) {
        BoxMouseDown(box, Qt::LeftButton, 0, 0);
    }
    ScrollBox1->verticalScrollBar()->setValue(0);
}

void TfrmPageSet::done(int result) {
    const bool wasVisible = isVisible();
    QDialog::done(result);
    // FormClose runs only when the dialog was showing, so done on a hidden dialog emits no Closed.
    if (wasVisible) FormClose();
}

void TfrmPageSet::FormClose() {
    QScrollBar* horizontal = ScrollBox1->horizontalScrollBar();
    // The scroll bars go back to the centred, top position for the next showing.
    horizontal->setValue(horizontal->maximum() / 2);
    ScrollBox1->verticalScrollBar()->setValue(0);
    emit Closed();
}

void TfrmPageSet::SpeedButton6Click() {
    const QString text = edtItemLineHeight->text().trimmed();
    // The box shows the line height rounded; only a value the person typed
    // is taken back, so that closing keeps the template's value as it is.
    if (!text.isEmpty() && text != itemLineHeightShown_) {
        bool ok = false;
        const double value = QLocale::c().toDouble(text, &ok);
        // An unreadable or infinite value keeps the dialog open after the warning, with the line
        // height unchanged.
        if (!ok || !std::isfinite(value)) {
            platform::ui::MessageBoxRequest request;
            request.owner = this;
            request.text = QStringLiteral("“%1”不是有效的子项行间距。").arg(text).toStdString();
            request.caption = "提示";
            request.icon = platform::ui::Icon::Warning;
            platform::ui::Boxes().Show(request);
            return;
        }
        State().itemLineHeight = value;
        itemLineHeightShown_ = text;
    }
    close();
}

void TfrmPageSet::SpeedButton1Click() {
    // Without a set-up callback, or when it reports false, the page stays as it is.
    if (!PrinterSetupDialog1 || !PrinterSetupDialog1(this)) return;
    double width = 0, height = 0;
    // The paper size comes back through the two references; the result tells whether the paper is
    // A4.
    const bool a4 = Printoutput::GetCurrentPaper(width, height);
    // Written negated so a NaN size is refused too.
    if (!(width > 0) || !(height > 0)) {
        platform::log::Warning(
            kWhere, "printer set-up: the printer's paper size is unknown; the page stays");
        return;
    }
    paperWidth_ = width;
    paperHeight_ = height;
    paperIsA4_ = a4;
    SizePageImage();
    emit PageChanged();
}

void TfrmPageSet::SetStyle(QToolButton* button, int style) {
    TExpandingEdit* box = LastEdit();
    if (!box) return;
    QFont font = box->font();
    // The button is checkable and clicked comes after its toggle, so its checked state is already
    // the new one.
    const bool down = button->isChecked();
    switch (style) {
        case 0:
            font.setBold(down);
            break;
        case 1:
            font.setItalic(down);
            break;
        // Any style value other than 0 and 1 means underline.
        default:
            font.setUnderline(down);
            break;
    }
    box->setFont(font);
}

void TfrmPageSet::BoldButtonClick() { SetStyle(BoldButton, 0); }
void TfrmPageSet::ItalicButtonClick() { SetStyle(ItalicButton, 1); }
void TfrmPageSet::UnderlineButtonClick() { SetStyle(UnderlineButton, 2); }

void TfrmPageSet::cbbFontChange() {
    QWidget* control = focusBKColor_->LastControl();
    // Acts on the last control even when it is a TPanel; with no family chosen (index -1) nothing
    // changes.
    if (!control || cbbFont->currentIndex() < 0) return;
    QFont font = control->font();
    font.setFamily(cbbFont->currentText());
    control->setFont(font);
}

void TfrmPageSet::cbbFontSizeChange() {
    QWidget* control = focusBKColor_->LastControl();
    if (!control) return;
    // "12pt" gives 12; a text without leading digits gives 0, which the check below ignores.
    const int size = LeadingInteger(cbbFontSize->currentText());
    // A font has at least one point; a text without a size leaves it.
    if (size < kMinFontSize) return;
    QFont font = control->font();
    font.setPointSize(size);
    control->setFont(font);
}

void TfrmPageSet::cbbFontSizeKeyDown(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
    const int n = LeadingInteger(cbbFontSize->currentText());
    // A size of 0, or a text without digits, changes nothing and shows no message.
    if (n == 0) return;
    const char* message = nullptr;
    if (n < kMinFontSize) {
        message = "字体尺寸不小于1";
        // The text is replaced by the bound before cbbFontSizeChange reads it below, so the
        // clamped size is the one applied.
        cbbFontSize->setEditText(QString::number(kMinFontSize));
    } else if (n > kMaxFontSize) {
        message = "字体尺寸不大于1638";
        cbbFontSize->setEditText(QString::number(kMaxFontSize));
    }
    if (message) {
        platform::ui::MessageBoxRequest request;
        request.owner = this;
        request.text = message;
        request.caption = "提示";
        request.icon = platform::ui::Icon::Information;
        platform::ui::Boxes().Show(request);
    }
    cbbFontSizeChange();
}

void TfrmPageSet::btnLeftMouseDown(QWidget* button, Qt::MouseButton mouseButton) {
    QWidget* control = focusBKColor_->LastControl();
    if (mouseButton != Qt::LeftButton || !button || !control) return;
    const QString name = button->objectName();
    QPoint step;
    // The direction comes from the button's object name; any other name leaves the step at 0 and
    // the control where it is.
    if (name == QLatin1String("btnRight"))
        step = {1, 0};
    else if (name == QLatin1String("btnLeft"))
        step = {-1, 0};
    else if (name == QLatin1String("btnUp"))
        step = {0, -1};
    else if (name == QLatin1String("btnDown"))
        step = {0, 1};
    // One pixel per press, in the parent's coordinates.
    control->move(control->pos() + step);
}

void TfrmPageSet::chkPrintedMouseDown(Qt::MouseButton mouseButton) {
    TExpandingEdit* box = LastEdit();
    if (mouseButton != Qt::LeftButton || !box) return;
    // The check box toggles right after the press.
    box->SetIsPrint(chkPrinted->isChecked() ? 0 : 1);
}

bool TfrmPageSet::edtItemLineHeightKeyPress(const QString& key) {
    static const QString kAllowed = QStringLiteral("0123456789.\b-");
    // One character from the list; a second decimal point is refused, while a minus sign passes at
    // any position.
    const bool allowed = key.size() == 1 && kAllowed.contains(key[0]) &&
                         !(key[0] == u'.' && edtItemLineHeight->text().contains(u'.'));
    if (!allowed) {
        // Each refused key shows the tip; the false returned makes eventFilter swallow the key.
        ShowBalloonTip(edtItemLineHeight, QStringLiteral("提示"),
                       QStringLiteral("只能输入数字！谢谢！"), 1);
    }
    return allowed;
}

void TfrmPageSet::ShowBalloonTip(QWidget* control, const QString& title, const QString& text,
                                 int icon) {
    // Icon values outside 0 to 3 fall back to 0.
    if (icon < 0 || icon > 3) icon = 0;
    balloonIcon_ = icon;
    balloonTitle_ = LimitTitle(title, kTitleMaxBytes);
    balloonText_ = text;
    const QString html = QStringLiteral("<b>%1</b><br>%2")
                             .arg(balloonTitle_.toHtmlEscaped(), balloonText_.toHtmlEscaped());
    // Shown below the control's middle; Qt hides it once the mouse leaves the control's rectangle.
    QToolTip::showText(control->mapToGlobal(QPoint(control->width() / 2, control->height())), html,
                       control, control->rect());
}

void TfrmPageSet::BoxMouseDown(QWidget* control, Qt::MouseButton button, int, int) {
    auto* box = qobject_cast<TExpandingEdit*>(control);
    // Anything but a left press on an edit box leaves the tool bar as it is.
    if (button != Qt::LeftButton || !box) return;
    const QFont font = box->font();
    // setChecked, setCurrentIndex and setEditText send no clicked, activated or textEdited signal,
    // so loading the tool bar writes nothing back into the box.
    BoldButton->setChecked(font.bold());
    ItalicButton->setChecked(font.italic());
    UnderlineButton->setChecked(font.underline());
    // A family missing from the list gives index -1 and leaves the font combo empty.
    cbbFont->setCurrentIndex(cbbFont->findText(font.family()));
    cbbFontSize->setEditText(QString::number(font.pointSize()));
    chkPrinted->setChecked(box->IsPrint() != 0);
    edtTextName->setText(box->TextName());
}

void TfrmPageSet::BoxMouseMove(QWidget* control, Qt::MouseButtons buttons, int x, int y) {
    focusBKColor_->ManipulateControl(control, buttons, x, y, kManipulateMargin);
}

bool TfrmPageSet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((watched == cbbFontSize || watched == cbbFontSize->lineEdit()) &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            cbbFontSizeKeyDown(key->key());
            // Enter is consumed, so nothing else handles it after the size has been applied.
            return true;
        }
        // Keys without text, such as the arrows, pass untouched.
        if (watched == edtItemLineHeight && !key->text().isEmpty()) {
            return !edtItemLineHeightKeyPress(key->text());
        }
    } else if (event->type() == QEvent::MouseButtonPress && watched == chkPrinted) {
        // The filter sees the press before the check box does, which is why chkPrintedMouseDown
        // reads the state from before the toggle.
        chkPrintedMouseDown(static_cast<QMouseEvent*>(event)->button());
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace printctl

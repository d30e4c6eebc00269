// The layout editor's window "页面设置": a page image on which the preview
// lays one TExpandingEdit per field and a panel for the 2-D code picture, and
// a tool bar that changes the selected box's font, style, size and is-printed
// flag, moves it pixel by pixel and changes the printer.
//
// The form is a window owned by the preview (a child window of the modal
// preview dialog, so it takes input while the preview is modal); the preview
// makes it once, shows it (not modally) from its edit button and gets it back
// through the Closed() signal. Controls carry their names as object names.
//
// Coordinates: boxes and the picture panel are children of ScrollContent(),
// as is Image1; a box's page position is its offset from Image1's top-left.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;

namespace printctl {

class TExpandingEdit;
class TFocusBKColor;

// Scale of a page other than A4 against the base width: paper width (inches)
// times this times the base width gives the image width.
inline constexpr double kPageWidthScale = 0.12091898428053205;

// The layout's base width: TextWidth("M") x 56 of "Times New Roman" 10 points
// at 96 pixels per inch (Liberation Serif, with the same metrics, stands in);
// an A4 page image is this wide, about 81 pixels per inch.
int MeasureBaseWidth();

// The fonts of the font list: the installed families plus the Windows names
// the templates use (drawn with their substitutes), sorted, no duplicates.
QStringList FontNames();

// The page image width for a paper: the base width for A4, else
// trunc(paper width x kPageWidthScale x base width).
int PageImageWidth(bool paperIsA4, double paperWidth, int baseWidth);
// floor(paper height / paper width x width + 0.5); 0 for a paper width of 0.
int PageImageHeight(double paperWidth, double paperHeight, int width);

// The page image of the form: a white page with a black edge that the
// preview draws the background on (Picture()).
class TPageImage : public QWidget {
    Q_OBJECT
public:
    explicit TPageImage(QWidget* parent = nullptr);
    QImage& Picture() { return picture_; }
    // Clears the picture to the image's size and draws the blank page.
    void ClearPage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage picture_;
};

// The picture panel (80 x 80 grey): shows the picture stretched over itself.
class TPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr);
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }

    std::function<void(QWidget* panel, Qt::MouseButtons buttons, int x, int y)> OnMouseMove;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QImage picture_;
};

class TfrmPageSet : public QDialog {
    Q_OBJECT

public:
    // `owner`: the preview. Paper in inches. The font list is filled with
    // FontNames().
    TfrmPageSet(QWidget* owner, bool paperIsA4, double paperWidth, double paperHeight);
    ~TfrmPageSet() override;

    // --- Controls (object names as these members) ---
    QWidget* Panel1 = nullptr;  // the tool bar, 25 high
    QToolButton* BoldButton = nullptr;
    QToolButton* ItalicButton = nullptr;
    QToolButton* UnderlineButton = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* cbbFont = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* cbbFontSize = nullptr;
    QToolButton* btnLeft = nullptr;
    QToolButton* btnUp = nullptr;
    QToolButton* btnDown = nullptr;
    QToolButton* btnRight = nullptr;
    QCheckBox* chkPrinted = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* edtTextName = nullptr;
    QToolButton* SpeedButton1 = nullptr;  // printer set-up
    QToolButton* SpeedButton6 = nullptr;  // "预览": back to the preview
    QLabel* Label3 = nullptr;
    QLineEdit* edtItemLineHeight = nullptr;  // hidden
    QScrollArea* ScrollBox1 = nullptr;
    TPageImage* Image1 = nullptr;
    QWidget* Panel2 = nullptr;  // bottom strip, 32 high
    TPanel* Panel3 = nullptr;   // the picture

    // The parent of the boxes, Image1, Panel2 and Panel3.
    QWidget* ScrollContent() const;

    // The printer set-up dialog; the preview sets it (true: confirmed).
    // Unset, the printer button does nothing.
    std::function<bool(QWidget* owner)> PrinterSetupDialog1;

    // --- Form values ---
    bool PaperIsA4() const { return paperIsA4_; }
    double PaperWidth() const { return paperWidth_; }
    double PaperHeight() const { return paperHeight_; }
    int BaseWidth() const { return baseWidth_; }
    // The picture shown in Panel3; a null image shows none.
    void SetPicture(const QImage& picture);
    TFocusBKColor* FocusBKColor() const { return focusBKColor_; }

    // Gives a box the form's handlers: box selection on a press, move and
    // resize on a move.
    void AttachBox(TExpandingEdit* box);

    // Shows the item line height in edtItemLineHeight (one decimal, C
    // locale); SpeedButton6Click takes it back only when the text changed.
    void ShowItemLineHeight(double value);

    // --- Events (public so that the preview and tests can drive them) ---
    void FormShow();
    void SpeedButton6Click();
    void SpeedButton1Click();
    void BoldButtonClick();
    void ItalicButtonClick();
    void UnderlineButtonClick();
    void cbbFontChange();
    void cbbFontSizeChange();
    void cbbFontSizeKeyDown(int key);
    void btnLeftMouseDown(QWidget* button, Qt::MouseButton mouseButton);
    void chkPrintedMouseDown(Qt::MouseButton mouseButton);
    // False: the key is dropped (and the balloon tip shown).
    bool edtItemLineHeightKeyPress(const QString& key);
    // Box selection: the tool bar shows `box`.
    void BoxMouseDown(QWidget* box, Qt::MouseButton button, int x, int y);
    // Move and resize of a box or of Panel3.
    void BoxMouseMove(QWidget* control, Qt::MouseButtons buttons, int x, int y);

    // Sizes the page image for the form's paper (constructor and printer
    // set-up).
    void SizePageImage();

    // The balloon tip's title and text last shown (empty: none).
    QString BalloonTitle() const { return balloonTitle_; }
    QString BalloonText() const { return balloonText_; }
    int BalloonIcon() const { return balloonIcon_; }

signals:
    // The printer changed the page size: the preview places the boxes again.
    void PageChanged();
    // The form closed: the preview resizes its image for this form's paper
    // and reads the layout back.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormClose();
    void SetStyle(QToolButton* button, int style);
    void ShowBalloonTip(QWidget* control, const QString& title, const QString& text, int icon);
    TExpandingEdit* LastEdit() const;

    bool paperIsA4_ = true;
    double paperWidth_ = 0;
    double paperHeight_ = 0;
    int baseWidth_ = 0;
    TFocusBKColor* focusBKColor_ = nullptr;
    QString itemLineHeightShown_;
    QString balloonTitle_;
    QString balloonText_;
    int balloonIcon_ = 0;
};

}  // namespace printctl

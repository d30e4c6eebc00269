// The print preview "打印预览": a modal, maximised dialog that shows the
// page on a white image scaled to the window (the template's background
// picture, the downloaded 2-D code picture, the page fields, the item rows,
// the page rectangle and the lines, drawn by Drawpage in preview mode). Its
// tool bar zooms, prints the page, opens the layout editor (the page set-up
// form) and saves the edited layout into the template.
//
// The form works on the module's print state: closing the layout editor
// writes the boxes' positions, sizes and fonts back into the page-field list
// and the item-row table, so a later print uses them.
//
// File names from the page (the background picture under "img/", the
// template under "Template/") must be plain file names inside those folders;
// any other name is treated as a missing file.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "printctl/core/PrintState.h"

class QPainter;
class QScrollArea;
class QToolButton;

namespace printctl {

class TExpandingEdit;
class TfrmPageSet;

// The page image of the preview: a picture (drawn at the size the image had
// when it was made) shown stretched over the whole widget.
class TStretchImage : public QWidget {
    Q_OBJECT
public:
    explicit TStretchImage(QWidget* parent = nullptr);
    // Drops the picture; the next Canvas() makes one of the widget's size,
    // for Drawpage::BeginPage to clear.
    void Clear();
    QImage& Canvas();
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

// A background picture's path (module folder + "img/" + name) when the name
// is a plain file name; nullopt otherwise (as TemplatePath).
std::optional<std::string> BackgroundPath(const std::string& name);

class TprivewForm : public QDialog {
    Q_OBJECT

public:
    // Paper and invoice sizes in inches; a paper width or height that is not
    // above 0 means none was set: the current printer's paper is taken.
    TprivewForm(double paperWidth, double paperHeight, const std::string& backgroundName,
                const std::string& pictureAddress, int paperIsA4, double invoiceWidth,
                double invoiceHeight, QWidget* parent = nullptr);
    ~TprivewForm() override;

    // Handed over after construction: the template that saving writes, and
    // the print state's lists that the form draws and edits.
    void SetTemplateName(const std::string& name) { templateName_ = name; }
    void SetRecords(std::vector<PageParam>* fields, std::vector<ItemRow>* rows,
                    std::vector<LineXY>* pageLines, std::vector<LineXY>* itemLines);

    // --- Controls (object names as these members) ---
    QWidget* ToolBar = nullptr;
    QToolButton* LeftPageSB = nullptr;    // hidden
    QToolButton* RightPageSB = nullptr;   // hidden
    QToolButton* SpeedButton1 = nullptr;  // zoom in
    QToolButton* SpeedButton2 = nullptr;  // zoom out
    QToolButton* PrintSB = nullptr;
    QToolButton* SpeedButton3 = nullptr;  // edit the layout
    QToolButton* SpeedButton5 = nullptr;  // save the layout
    QToolButton* CloseSB = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    TStretchImage* Image1 = nullptr;
    QWidget* Panel1 = nullptr;  // bottom strip
    TfrmPageSet* PageSet() const { return pageSet_; }

    // --- Events (public so that the bridge call and tests can drive them) ---
    // Draws the whole page; runs when the window becomes active.
    void FormActivate();
    void SpeedButton1Click();  // zoom in
    void SpeedButton2Click();  // zoom out
    void PrintSBClick();
    void SpeedButton3Click();  // opens the layout editor
    void SpeedButton5Click();  // saves the layout into the template
    void CloseSBClick();

    // --- What the page set-up form calls ---
    // After its printer changed the page: the boxes and the picture panel go
    // back to their first positions, scaled to the new page.
    void PlaceBoxesAgain();
    // When it closes: the image is sized for its page, the layout is read
    // back into the print state and the page is drawn again.
    void PageSetClosed();

    // --- Values (tests) ---
    int BaseWidth() const { return baseWidth_; }
    double PaperWidth() const { return paperWidth_; }
    double PaperHeight() const { return paperHeight_; }
    int PreviewResolutionX() const { return previewResX_; }
    int PreviewResolutionY() const { return previewResY_; }
    int EditorResolutionX() const { return editorResX_; }
    int EditorResolutionY() const { return editorResY_; }
    // The width and height of the scrolled area.
    int HorizontalRange() const;
    int VerticalRange() const;
    const std::vector<TExpandingEdit*>& FieldBoxes() const { return fieldBoxes_; }
    const std::vector<std::vector<TExpandingEdit*>>& ItemBoxes() const { return itemBoxes_; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void SizeImage(bool construction);
    void SetScrollRanges(int horizontal, int vertical);
    int ClientWidth() const;
    void ComputePreviewResolution();
    void ComputeEditorResolution();
    void DrawBackground(QPainter& painter, int width, int height);
    void Zoom(bool zoomIn);
    QRect PictureRect(int resX, int resY);
    void PlacePicturePanel();
    void ReadLayoutBack();
    int ItemRowStep() const;

    double paperWidth_ = 0, paperHeight_ = 0;
    double invoiceWidth_ = 0, invoiceHeight_ = 0;
    bool paperIsA4_ = false;
    std::string backgroundName_;
    std::string templateName_;
    int baseWidth_ = 0;
    int previewResX_ = 0, previewResY_ = 0;
    int editorResX_ = 0, editorResY_ = 0;
    bool downloadStarted_ = false;
    bool drawn_ = false;

    std::vector<PageParam>* fields_ = nullptr;
    std::vector<ItemRow>* rows_ = nullptr;
    std::vector<LineXY>* pageLines_ = nullptr;
    std::vector<LineXY>* itemLines_ = nullptr;

    TfrmPageSet* pageSet_ = nullptr;
    QWidget* scrollContent_ = nullptr;
    bool boxesMade_ = false;
    std::vector<TExpandingEdit*> fieldBoxes_;
    std::vector<std::vector<TExpandingEdit*>> itemBoxes_;
    QRect panelPlaced_;  // where the picture panel was put, on the editor's image
    bool closed_ = false;
};

// The preview that printPreview shows (null while none is open).
extern TprivewForm* privewForm;

}  // namespace printctl

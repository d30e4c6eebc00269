// The screen-capture tool of the service "Vostry/ScreenCapture": the primary
// screen frozen into a frameless full-screen window, a rectangle dragged with
// the mouse, and a double click or Enter copies that part of the frozen image
// to the clipboard. An information box shows the cursor position and colour,
// or the selection's corners, and what to do next.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <optional>
#include <string>

namespace vostry {

// The selection between the two corners, whichever way it was dragged; the
// end corner's row and column are not part of it. Nullopt when it has no
// area.
std::optional<QRect> CaptureSelection(QPoint start, QPoint end);

// The two places of the information box on a screen `width` wide.
QRect LeftInfoBox();
QRect RightInfoBox(int width);
// Where the box goes when the cursor is at `cursor`: away from the cursor when
// it lies inside the box at its current place.
QRect NextInfoBox(QPoint cursor, const QRect& current, int width);

class CScreenDlg : public QDialog {
public:
    // `frozen`: the screen as it was, in device pixels with its device pixel
    // ratio; `boxPicture`: the box's fill (a null image gives a plain dark
    // box). Positions given to the dialog are logical (window) coordinates.
    CScreenDlg(QPixmap frozen, QImage boxPicture, QWidget* parent = nullptr);

    // The mouse, as the window's events hand it on.
    void MouseMove(QPoint at);
    void LeftDown(QPoint at);
    void LeftUp(QPoint at);
    void RightUp();
    // Double click or Enter: copies a finished selection, then ends with OK.
    void OnOK();

    bool Copied() const { return m_bCopied; }
    bool Dragging() const { return m_bDragging; }
    bool Finished() const { return m_bFinished; }
    const QRect& InfoBox() const { return m_infoBox; }
    // The four lines of the information box.
    QStringList InfoLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The screen's logical width, where the information box goes.
    int LogicalWidth() const;

    QPixmap m_frozen;
    // The frozen screen once as an image, for the colour under the cursor.
    QImage m_frozenImage;
    QImage m_boxPicture;
    QPoint m_cursor;
    QRect m_infoBox;
    bool m_bDragging = false;
    QPoint m_start;
    QPoint m_end;
    bool m_bFinished = false;
    bool m_bCopied = false;
};

// The service: freezes the primary screen, runs the dialog modally over
// `owner` and returns 1 only when a picture was copied to the clipboard.
int ScreenCaptureService(QWidget* owner);

struct AppParts;
void InstallCaptureParts(AppParts& parts);

}  // namespace vostry

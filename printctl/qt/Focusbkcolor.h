// Marks the selected edit box of the layout editor by its background colour,
// and lets the mouse move and resize boxes.
//
// The component follows the application's focus changes
// (QApplication::focusChanged). A control whose class is in UseControl gets
// the focused colour and becomes LastControl; focusing any other control
// (a combo box of the tool bar, say) leaves LastControl and its colour as they
// are, so the tool bar acts on the last box. Class names are compared without
// namespace and regardless of case ("TExpandingEdit", "TPanel").
//
// Moving and resizing: the edges and corners of a control, `margin` pixels
// wide, resize it and its inside moves it (HitTestControl gives the region
// and cursor). A mouse move with exactly the left button held starts a drag
// of that region; the drag follows the mouse in the control's parent until
// the button is released.
#pragma once

#include <QColor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QWidget>

namespace printctl {

// The regions of a control under the mouse, by the window system's move and
// size command codes.
enum class ManipulateRegion : unsigned {
    None = 0xF000,
    Left = 0xF001,
    Right = 0xF002,
    Top = 0xF003,
    TopLeft = 0xF004,
    TopRight = 0xF005,
    Bottom = 0xF006,
    BottomLeft = 0xF007,
    BottomRight = 0xF008,
    Move = 0xF009,
};

struct HitTestResult {
    ManipulateRegion region = ManipulateRegion::None;
    Qt::CursorShape cursor = Qt::ArrowCursor;
};

// The region of (x, y) inside a control of `width` x `height`, tested in this
// order: left edge, right edge (margin + 2 wide), top edge, top-left,
// top-right, bottom edge, bottom-left, bottom-right, inside; else none.
HitTestResult HitTestControl(int width, int height, int x, int y, int margin);

// The geometry of a control dragged by `delta` pixels in `region`, starting
// from `start`; width and height stay at least 1.
QRect DragGeometry(const QRect& start, ManipulateRegion region, QPoint delta);

using TUseControl = QStringList;

class TFocusBKColor : public QObject {
    Q_OBJECT

public:
    explicit TFocusBKColor(QObject* owner = nullptr);
    ~TFocusBKColor() override;

    QColor FocusedColor() const { return focusedColor_; }
    void SetFocusedColor(const QColor& color) { focusedColor_ = color; }
    QColor KillFocusColor() const { return killFocusColor_; }
    void SetKillFocusColor(const QColor& color) { killFocusColor_ = color; }
    bool RevertColor() const { return revertColor_; }
    void SetRevertColor(bool value) { revertColor_ = value; }
    TUseControl UseControl() const { return useControl_; }
    void SetUseControl(const TUseControl& names) { useControl_ = names; }
    QWidget* LastControl() const { return lastControl_; }

    // `className` equals one of UseControl, regardless of case.
    bool IsUse(const QString& className) const;

    // The focus moved to `now` (the application's active control).
    void ActiveControlChanged(QWidget* now);

    // Mouse move over `control` at (x, y): sets the control's cursor by the
    // region; with exactly the left button held starts (or continues) a drag.
    void ManipulateControl(QWidget* control, Qt::MouseButtons buttons, int x, int y, int margin);

    // A drag is running.
    bool Dragging() const { return !dragControl_.isNull(); }

    // The class name of a widget as UseControl lists it (no namespace).
    static QString ClassName(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EndDrag();

    QColor focusedColor_{0xDF, 0xE1, 0xE8};
    QColor killFocusColor_{Qt::white};
    bool revertColor_ = true;
    TUseControl useControl_;
    QPointer<QWidget> lastControl_;
    QColor savedColor_;
    QMetaObject::Connection focusConnection_;

    QPointer<QWidget> dragControl_;
    ManipulateRegion dragRegion_ = ManipulateRegion::None;
    QPoint dragStart_;  // mouse position in the control's parent
    QRect dragGeometry_;
};

}  // namespace printctl

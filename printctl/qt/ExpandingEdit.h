// The edit box of the layout editor: one per page field or item cell, laid
// over the page image of the page set-up form. Besides its text and font it
// carries the field's page values as they were when the box was made.
//
// A new box starts with every value 0 or empty; the editor sets each one when
// it makes the box. The mouse handlers are plain callbacks so that the page
// set-up form can take the presses and moves of every box (selection, move
// and resize); TfrmPageSet::AttachBox sets both.
#pragma once

#include <QLineEdit>
#include <QString>
#include <functional>

class QMouseEvent;

namespace printctl {

class TExpandingEdit : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(qulonglong TextWidth READ TextWidth WRITE SetTextWidth)
    Q_PROPERTY(double InputPageX READ InputPageX WRITE SetInputPageX)
    Q_PROPERTY(double InputPageY READ InputPageY WRITE SetInputPageY)
    Q_PROPERTY(double InputBoxWidth READ InputBoxWidth WRITE SetInputBoxWidth)
    Q_PROPERTY(QString TextName READ TextName WRITE SetTextName)
    Q_PROPERTY(int IsPrint READ IsPrint WRITE SetIsPrint)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)

public:
    // Mouse handlers: the box, the button that changed (presses) or the
    // buttons held (moves), and the position inside the box.
    using MouseDownHandler =
        std::function<void(QWidget* box, Qt::MouseButton button, int x, int y)>;
    using MouseMoveHandler =
        std::function<void(QWidget* box, Qt::MouseButtons buttons, int x, int y)>;

    explicit TExpandingEdit(QWidget* parent = nullptr);

    // The width of the text in the box's font plus 16 pixels; the value is
    // also stored (a later SetTextWidth overrides it until the next read).
    unsigned long TextWidth();
    void SetTextWidth(unsigned long value) { textWidth_ = value; }

    double InputPageX() const { return inputPageX_; }
    void SetInputPageX(double value) { inputPageX_ = value; }
    double InputPageY() const { return inputPageY_; }
    void SetInputPageY(double value) { inputPageY_ = value; }
    double InputBoxWidth() const { return inputBoxWidth_; }
    void SetInputBoxWidth(double value) { inputBoxWidth_ = value; }
    QString TextName() const { return textName_; }
    void SetTextName(const QString& value) { textName_ = value; }
    int IsPrint() const { return isPrint_; }
    void SetIsPrint(int value) { isPrint_ = value; }
    // Item boxes: the cell's wrapped-line count.
    int Tag() const { return tag_; }
    void SetTag(int value) { tag_ = value; }

    MouseDownHandler OnMouseDown;
    MouseMoveHandler OnMouseMove;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    unsigned long textWidth_ = 0;
    double inputPageX_ = 0;
    double inputPageY_ = 0;
    double inputBoxWidth_ = 0;
    QString textName_;
    int isPrint_ = 0;
    int tag_ = 0;
};

}  // namespace printctl

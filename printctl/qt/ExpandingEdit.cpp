#include "printctl/qt/ExpandingEdit.h"

#include <QFontMetrics>
#include <QMouseEvent>

namespace printctl {

TExpandingEdit::TExpandingEdit(QWidget* parent) : QLineEdit(parent) {
    // The text starts at the left edge, where the page draws it.
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

unsigned long TExpandingEdit::TextWidth() {
    const QFontMetrics metrics(font());
    textWidth_ = static_cast<unsigned long>(metrics.horizontalAdvance(text()) + 16);
    return textWidth_;
}

// The editor takes presses and moves of the box; the line edit's own text
// selection by mouse would fight with a drag, so it only gets the press (for
// focus) and nothing while a handler is set.
void TExpandingEdit::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    if (OnMouseDown) {
        const QPoint p = event->position().toPoint();
        OnMouseDown(this, event->button(), p.x(), p.y());
    }
}

void TExpandingEdit::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) {
        const QPoint p = event->position().toPoint();
        OnMouseMove(this, event->buttons(), p.x(), p.y());
        return;
    }
    QLineEdit::mouseMoveEvent(event);
}

void TExpandingEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click would select a word of the field; in the editor it is
    // a press like any other.
    if (OnMouseDown) {
        mousePressEvent(event);
        return;
    }
    QLineEdit::mouseDoubleClickEvent(event);
}

}  // namespace printctl

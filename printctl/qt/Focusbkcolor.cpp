/*
 * Carries out the hit test and drag arithmetic that boxes are moved and resized with, and the
 * component that colours the selected box. The application's focusChanged signal reaches
 * ActiveControlChanged, which gives the previous listed control its colour back and paints the new
 * one. ManipulateControl sets the cursor from HitTestControl; a move with only the left button
 * held records the start point (in the parent's coordinates) and the geometry, later moves rebuild
 * the geometry from that record through DragGeometry, and an event filter on the control ends the
 * drag at the left button's release.
 */
#include "printctl/qt/Focusbkcolor.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <algorithm>

namespace printctl {

HitTestResult HitTestControl(int w, int h, int x, int y, int m) {
    // The inequalities are strict: a point exactly m pixels from an edge is outside the middle
    // band, so it falls to the edge and corner tests below.
    const bool midY = m < y && y < h - m;
    const bool midX = m < x && x < w - m;
    if (x <= m && midY) return {ManipulateRegion::Left, Qt::SizeHorCursor};
    // Example with w 100, h 40, m 5: x 93 at y 20 is already the right edge (93 >= 93), while x 93
    // at y 2 fails midY and lands on Top, since 5 < 93 < 95; only x from 95 up reaches TopRight
    // there.
    if (x >= w - m - 2 && midY) return {ManipulateRegion::Right, Qt::SizeHorCursor};
    if (midX && y <= m) return {ManipulateRegion::Top, Qt::SizeVerCursor};
    if (x <= m && y <= m) return {ManipulateRegion::TopLeft, Qt::SizeFDiagCursor};
    if (x >= w - m && y <= m) return {ManipulateRegion::TopRight, Qt::SizeBDiagCursor};
    if (midX && y >= h - m) return {ManipulateRegion::Bottom, Qt::SizeVerCursor};
    if (x <= m && y >= h - m) return {ManipulateRegion::BottomLeft, Qt::SizeBDiagCursor};
    if (x >= w - m && y >= h - m) return {ManipulateRegion::BottomRight, Qt::SizeFDiagCursor};
    if (midX && midY) return {ManipulateRegion::Move, Qt::SizeAllCursor};
    return {ManipulateRegion::None, Qt::ArrowCursor};
}

QRect DragGeometry(const QRect& start, ManipulateRegion region, QPoint delta) {
    int left = start.left(), top = start.top();
    int right = left + start.width(), bottom = top + start.height();  // exclusive
    const int dx = delta.x(), dy = delta.y();
    bool l = false, r = false, t = false, b = false;
    switch (region) {
        case ManipulateRegion::Move:
            return start.translated(delta);
        case ManipulateRegion::Left:
            l = true;
            break;
        case ManipulateRegion::Right:
            r = true;
            break;
        case ManipulateRegion::Top:
            t = true;
            break;
        case ManipulateRegion::Bottom:
            b = true;
            break;
        case ManipulateRegion::TopLeft:
            t = l = true;
            break;
        case ManipulateRegion::TopRight:
            t = r = true;
            break;
        case ManipulateRegion::BottomLeft:
            b = l = true;
            break;
        case ManipulateRegion::BottomRight:
            b = r = true;
            break;
        case ManipulateRegion::None:
            return start;
    }
    // An edge never passes the opposite one: at least one pixel stays.
    if (l) left = std::min(left + dx, right - 1);
    if (r) right = std::max(right + dx, left + 1);
    if (t) top = std::min(top + dy, bottom - 1);
    if (b) bottom = std::max(bottom + dy, top + 1);
    return QRect(left, top, right - left, bottom - top);
}

namespace {

// Controls that hold other controls take no part in the selection.
bool IsContainer(const QWidget* w) {
    if (w->inherits("QAbstractScrollArea") || w->inherits("QGroupBox") ||
        w->inherits("QTabWidget") || w->inherits("QStackedWidget") || w->isWindow()) {
        return true;
    }
    // className is the most derived class, so only plain QWidget and QFrame objects match here,
    // not their subclasses.
    const QByteArray name = w->metaObject()->className();
    return name == "QWidget" || name == "QFrame";
}

QPalette::ColorRole ColorRole(const QWidget* w) {
    // A line edit paints its field with the Base role and other widgets with their background
    // role; reading and writing use the same role, so a saved colour can be put back.
    return qobject_cast<const QLineEdit*>(w) ? QPalette::Base : w->backgroundRole();
}

QColor ColorOf(const QWidget* w) { return w->palette().color(ColorRole(w)); }

void SetColorOf(QWidget* w, const QColor& color) {
    QPalette palette = w->palette();
    palette.setColor(ColorRole(w), color);
    w->setPalette(palette);
    // Without autofill a plain widget does not paint its palette's background at all.
    if (!qobject_cast<QLineEdit*>(w)) w->setAutoFillBackground(true);
}

}  // namespace

TFocusBKColor::TFocusBKColor(QObject* owner) : QObject(owner) {
    // Without a QApplication no connection is made and focus changes are not followed.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        focusConnection_ = connect(app, &QApplication::focusChanged, this,
                                   [this](QWidget*, QWidget* now) { ActiveControlChanged(now); });
    }
}

TFocusBKColor::~TFocusBKColor() {
    if (focusConnection_) disconnect(focusConnection_);
    if (dragControl_) dragControl_->removeEventFilter(this);
}

QString TFocusBKColor::ClassName(const QWidget* widget) {
    if (!widget) return {};
    const QString name = QString::fromLatin1(widget->metaObject()->className());
    // "printctl::TExpandingEdit" becomes "TExpandingEdit"; a name without "::" stays as it is.
    const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
    return colons < 0 ? name : name.mid(colons + 2);
}

bool TFocusBKColor::IsUse(const QString& className) const {
    return std::any_of(useControl_.begin(), useControl_.end(), [&](const QString& name) {
        return name.compare(className, Qt::CaseInsensitive) == 0;
    });
}

void TFocusBKColor::ActiveControlChanged(QWidget* now) {
    if (!now || IsContainer(now)) return;
    if (lastControl_) {
        // A control outside the list (the tool bar's) leaves the last box
        // selected and coloured, so that the tool bar acts on it.
        if (!IsUse(ClassName(now)) || !IsUse(ClassName(lastControl_))) return;
        // The colour given back is the one the control had before it was selected, or
        // killFocusColor_ when RevertColor is off.
        SetColorOf(lastControl_, revertColor_ ? savedColor_ : killFocusColor_);
    }
    if (IsUse(ClassName(now))) {
        savedColor_ = ColorOf(now);
        SetColorOf(now, focusedColor_);
        lastControl_ = now;
    }
}

void TFocusBKColor::ManipulateControl(QWidget* control, Qt::MouseButtons buttons, int x, int y,
                                      int margin) {
    if (!control) return;
    // The drag goes on while the left button is among those held; the delta is taken in the parent
    // because the control itself moves under the mouse.
    if (dragControl_ == control && (buttons & Qt::LeftButton)) {
        const QPoint delta = control->mapToParent(QPoint(x, y)) - dragStart_;
        control->setGeometry(DragGeometry(dragGeometry_, dragRegion_, delta));
        return;
    }
    if (dragControl_) EndDrag();

    const HitTestResult hit = HitTestControl(control->width(), control->height(), x, y, margin);
    control->setCursor(hit.cursor);
    // Starting needs exactly the left button, so a move with another button also held begins no
    // drag.
    if (buttons == Qt::LeftButton && hit.region != ManipulateRegion::None) {
        // The drag runs until the button is released; the control keeps the
        // mouse meanwhile (its press grabbed it).
        dragControl_ = control;
        dragRegion_ = hit.region;
        dragStart_ = control->mapToParent(QPoint(x, y));
        dragGeometry_ = control->geometry();
        control->installEventFilter(this);
    }
}

void TFocusBKColor::EndDrag() {
    if (dragControl_) dragControl_->removeEventFilter(this);
    dragControl_ = nullptr;
    dragRegion_ = ManipulateRegion::None;
}

bool TFocusBKColor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == dragControl_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        EndDrag();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace printctl

/*
 * Freezes the primary screen and lets the user drag a rectangle over it in a full-screen dialog,
 * then copies that part of the picture to the clipboard. ScreenCaptureService grabs the screen and
 * runs CScreenDlg modally. The dialog's Qt mouse and key events hand logical positions to
 * MouseMove, LeftDown, LeftUp, RightUp and OnOK, which drive the dragging and finished flags and
 * the two corners. paintEvent redraws the frozen picture, the information box and the selection
 * outline from that state. The copy converts the logical selection into the device pixels of the
 * frozen image, since the two differ on scaled screens.
 */
#include "plugin/capture/ScreenCapture.h"

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "platform/log/log.h"
#include "plugin/app/VostryApp.h"
#include "plugin/core/VostryUtils.h"

namespace vostry {

namespace {

constexpr char kWhere[] = "Vostry/ScreenCapture";

QPoint EventPoint(const QMouseEvent* event) { return event->position().toPoint(); }

// A logical rectangle in the device pixels of a picture with that ratio.
QRect DeviceRect(const QRect& logical, qreal ratio) {
    // toAlignedRect rounds outward to whole pixels: at ratio 1.5, logical (10, 10, 5, 5) becomes
    // (15, 15, 7.5, 7.5) and then (15, 15, 8, 8).
    return QRectF(logical.x() * ratio, logical.y() * ratio, logical.width() * ratio,
                  logical.height() * ratio)
        .toAlignedRect();
}

}  // namespace

std::optional<QRect> CaptureSelection(QPoint start, QPoint end) {
    const int left = std::min(start.x(), end.x());
    const int top = std::min(start.y(), end.y());
    // Width and height are plain differences, so a drag from (10, 20) to (16, 25) gives QRect(10,
    // 20, 6, 5), which covers columns 10 to 15 and rows 20 to 24.
    const int width = std::abs(end.x() - start.x());
    const int height = std::abs(end.y() - start.y());
    // A click without a drag, or a drag along a single row or column, has no area and copies
    // nothing.
    if (width == 0 || height == 0) return std::nullopt;
    return QRect(left, top, width, height);
}

// A QRect built from two corner points includes both, so the box is 172 by 146 pixels.
QRect LeftInfoBox() { return QRect(QPoint(5, 5), QPoint(176, 150)); }
// The right place mirrors the left one: on a screen 1920 wide it spans x 1743 to 1914, also 172
// wide, with 5 pixels to spare at the right edge.
QRect RightInfoBox(int width) { return QRect(QPoint(width - 177, 5), QPoint(width - 6, 150)); }

QRect NextInfoBox(QPoint cursor, const QRect& current, int width) {
    // Left and top edges belong to a box, right and bottom ones do not.
    const QRect left = LeftInfoBox();
    const QRect right = RightInfoBox(width);
    // The box jumps only when it sits at one of the two places and the cursor is inside it; a
    // cursor at (100, 100) sends a left box to the right, and a later move to the same point
    // leaves it there. Any other rectangle comes back unchanged.
    if (current == left && left.contains(cursor)) return right;
    if (current == right && right.contains(cursor)) return left;
    return current;
}

// m_frozenImage is made from m_frozen in the initialiser list, which works because m_frozen is
// declared first and so is built first.
CScreenDlg::CScreenDlg(QPixmap frozen, QImage boxPicture, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_frozen(std::move(frozen)),
      m_frozenImage(m_frozen.toImage()),
      m_boxPicture(std::move(boxPicture)),
      m_infoBox(LeftInfoBox()) {
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    // The window takes the logical size of the grab, not its size in pixels.
    resize(m_frozen.deviceIndependentSize().toSize());
}

int CScreenDlg::LogicalWidth() const {
    return static_cast<int>(m_frozen.deviceIndependentSize().width());
}

void CScreenDlg::MouseMove(QPoint at) {
    m_cursor = at;
    // Once a selection is finished, the end corner stays put while the information box still
    // follows the cursor.
    if (!m_bFinished) m_end = at;
    m_infoBox = NextInfoBox(at, m_infoBox, LogicalWidth());
    update();
}

void CScreenDlg::LeftDown(QPoint at) {
    // A press on a finished selection is ignored; a right click must reopen it first.
    if (m_bFinished) return;
    m_start = m_end = at;
    m_bDragging = true;
}

void CScreenDlg::LeftUp(QPoint at) {
    if (m_bFinished || !m_bDragging) return;
    m_end = at;
    m_bDragging = false;
    m_bFinished = true;
    setCursor(Qt::ArrowCursor);
}

void CScreenDlg::RightUp() {
    // Only the finished flag is cleared. The corners stay but are no longer drawn, and the next
    // mouse move starts moving the end corner again.
    m_bFinished = false;
    setCursor(Qt::CrossCursor);
    update();
}

void CScreenDlg::OnOK() {
    // An unfinished or empty selection is accepted without a copy, so Copied stays false and the
    // service returns 0.
    const std::optional<QRect> area = m_bFinished ? CaptureSelection(m_start, m_end) : std::nullopt;
    if (area) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard) {
            // The selection is logical; the frozen screen is in device pixels.
            QImage copy = m_frozenImage.copy(DeviceRect(*area, m_frozen.devicePixelRatio()));
            // Setting the ratio back to 1 keeps the clipboard image at its size in pixels rather
            // than a scaled logical size.
            copy.setDevicePixelRatio(1.0);
            clipboard->setImage(copy);
            m_bCopied = true;
        } else {
            platform::log::Warning(kWhere, "no clipboard; nothing copied");
        }
    }
    accept();
}

QStringList CScreenDlg::InfoLines() const {
    if (m_bDragging || m_bFinished) {
        QStringList lines{QStringLiteral("起始点：%1, %2").arg(m_start.x()).arg(m_start.y()),
                          QStringLiteral("中止点：%1, %2").arg(m_end.x()).arg(m_end.y())};
        // During a drag only the two corners show; a finished selection adds two lines telling how
        // to copy.
        if (m_bFinished)
            lines << QStringLiteral("双击鼠标或按[Enter]键") << QStringLiteral("复制屏幕选择区域");
        return lines;
    }
    const qreal ratio = m_frozen.devicePixelRatio();
    // The cursor position is logical, so it is scaled into the frozen image: at ratio 2, (10, 7)
    // reads pixel (20, 14). A point outside the image shows black.
    const QPoint pixel(static_cast<int>(m_cursor.x() * ratio),
                       static_cast<int>(m_cursor.y() * ratio));
    const QColor colour =
        m_frozenImage.valid(pixel) ? QColor(m_frozenImage.pixel(pixel)) : QColor(Qt::black);
    return {QStringLiteral("光标位置: %1, %2").arg(m_cursor.x()).arg(m_cursor.y()),
            QStringLiteral("当前颜色: %1, %2, %3")
                .arg(colour.red())
                .arg(colour.green())
                .arg(colour.blue()),
            QStringLiteral("请按下鼠标左键并拖动"), QStringLiteral("选择屏幕区域")};
}

void CScreenDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_frozen);
    painter.setPen(QPen(QColor(50, 50, 50), 1));
    if (m_boxPicture.isNull()) {
        painter.setBrush(QColor(50, 50, 50));
    } else {
        QBrush brush(m_boxPicture);
        // Moving the brush origin to the box's corner keeps the picture's top-left at the box's
        // top-left in either place.
        brush.setTransform(QTransform::fromTranslate(m_infoBox.left(), m_infoBox.top()));
        painter.setBrush(brush);
    }
    painter.drawRect(m_infoBox);
    painter.setPen(Qt::white);
    // These are baselines inside the box for at most four lines, each drawn 5 pixels higher; any
    // further lines are not drawn.
    static constexpr int kLineY[] = {40, 60, 90, 110};
    const QStringList lines = InfoLines();
    for (int i = 0; i < lines.size() && i < 4; ++i)
        painter.drawText(m_infoBox.left() + 5, m_infoBox.top() + kLineY[i] - 5, lines[i]);
    if (m_bDragging || m_bFinished) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(87, 133, 52), 1));
        // The outline joins the two corners as given, in logical coordinates, whichever way the
        // drag went.
        painter.drawPolygon(QPolygon(
            {m_start, QPoint(m_end.x(), m_start.y()), m_end, QPoint(m_start.x(), m_end.y())}));
    }
}

void CScreenDlg::mouseMoveEvent(QMouseEvent* event) { MouseMove(EventPoint(event)); }

void CScreenDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) LeftDown(EventPoint(event));
}

void CScreenDlg::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        LeftUp(EventPoint(event));
    else if (event->button() == Qt::RightButton)
        RightUp();
}

void CScreenDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) OnOK();
}

void CScreenDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnOK();
        return;
    }
    // Other keys go to QDialog, where Escape rejects and leaves Copied false.
    QDialog::keyPressEvent(event);  // Escape: cancel
}

int ScreenCaptureService(QWidget* owner) {
    // A moment for the menu that asked to close before the screen is frozen.
    QEventLoop pause;
    QTimer::singleShot(50, &pause, &QEventLoop::quit);
    pause.exec();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        platform::log::Warning(kWhere, "no screen to capture");
        return 0;
    }
    // Window id 0 grabs the whole screen. The dialog is then placed over the screen's geometry so
    // that the frozen picture lines up with what was shown.
    const QPixmap frozen = screen->grabWindow(0);
    const std::string picture =
        GetHostDir() + "/Skin/" + theApp().m_strSkin + "/images/ScreenCapture.bmp";
    // A skin picture that cannot be loaded gives a null image, which paints a plain dark box.
    CScreenDlg dialog(frozen, QImage(QString::fromStdString(picture)), owner);
    dialog.setGeometry(screen->geometry());
    dialog.exec();
    return dialog.Copied() ? 1 : 0;
}

void InstallCaptureParts(AppParts& parts) { parts.screenCapture = ScreenCaptureService; }

}  // namespace vostry

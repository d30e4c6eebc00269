#include "skin/qt/SkinWindow.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/log/log.h"
#include "skin/core/SkinCore.h"

namespace glaverin {

namespace {

constexpr char kWhere[] = "Glaverin";

// What the skin keeps of one window: its hover marks and visible buttons (each
// window its own), and a press in its caption band.
struct WindowSkin {
    // A plain child object of the window: null once the window is gone (a new
    // window at the same address starts afresh). Of a Qt class, so it is safe to
    // destroy after this library is unloaded.
    QPointer<QObject> marker;
    bool handled = false;
    bool hasMinOrMaxBox = false;
    ButtonTable buttons = DefaultButtons();
    // The stretched pieces at the window's current size, made once per size
    // and skin (painting a stretched image anew on every paint is slow).
    struct Stretched {
        Bitmap bitmap;
        Rect source;
        int width, height;
        unsigned generation;
        QImage image;
        bool used;
        int padRight = 0, padBottom = 0;
        QRgb pad = 0;
    };
    std::vector<Stretched> stretched;
    // The title laid out and the icon at the skin's size, made again when they
    // change.
    QString titleText;
    QColor titleColour;
    QSize titleBox;
    QImage title;  // the text drawn once on a transparent image
    qint64 iconKey = 0;
    int iconSize = 0;
    QPixmap icon;
    // The caption band composed once (grey, pieces, icon, title, buttons) and
    // drawn in one piece while none of these changes.
    struct BandParts {
        Rect band, icon, title;
        std::vector<Draw> caption, buttons;
        unsigned generation = 0;
        qint64 iconKey = 0, titleKey = 0;
        bool operator==(const BandParts&) const = default;
    };
    BandParts bandParts;
    QImage band;
    // What the frame covers of the window, for the frame it was made for.
    struct CoverParts {
        Rect band;
        std::vector<QRect> borders;
        bool opaquePieces = false;
        size_t captionPieces = 0;
        bool operator==(const CoverParts&) const = default;
    };
    CoverParts coverParts;
    QRegion covered;
    // The skin paints the window's background itself (WA_OpaquePaintEvent set
    // by the skin): only where the frame leaves the window bare.
    bool ownsBackground = false;
    bool pressed = false;
    bool dragging = false;
    QPointF pressGlobal;
    QPoint pressWindowPos;
};

struct Skin {
    bool loaded = false;
    std::string folder;
    SkinConfig config;
    QImage background;
    QImage buttons;
    std::optional<QFont> titleFont;
    unsigned generation = 0;  // counts the loads and unloads
    std::unordered_map<QWidget*, WindowSkin> windows;
};

Skin& TheSkin() {
    static Skin skin;
    return skin;
}

QRect ToQ(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
Size SizeOf(const QImage& image) { return {image.width(), image.height()}; }

QImage LoadBitmap(const std::string& folder, const std::string& name) {
    if (name.empty()) return {};
    const QString path = QString::fromStdString(folder + name);
    QImage image(path, "BMP");
    if (image.isNull()) {
        platform::log::Warning(kWhere, "the skin bitmap " + path.toStdString() +
                                           " could not be read; its parts are not drawn");
        return {};
    }
    // Converted once, to the format the window's backing store paints fastest.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

bool Qualifies(const QWidget* w) {
    if (!w->isWindow()) return false;
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Window && type != Qt::Dialog) return false;
    const Qt::WindowFlags f = w->windowFlags();
    if (f & Qt::FramelessWindowHint) return false;
    if ((f & Qt::CustomizeWindowHint) && !(f & Qt::WindowTitleHint)) return false;
    return true;
}

// The window's contents inset by the margins, and its region.
void UpdateWindowRegion(QWidget* w) {
    const SkinConfig& c = TheSkin().config;
    if (c.round <= 0) return;
    if (w->isMaximized()) {
        w->clearMask();
        return;
    }
    const std::vector<Rect> rows = RoundRectRegion(w->width(), w->height(), c.round);
    std::vector<QRect> rects;
    rects.reserve(rows.size());
    for (const Rect& r : rows) rects.push_back(ToQ(r));
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    w->setMask(region);
}

void ApplyMargins(QWidget* w) {
    const SkinConfig& c = TheSkin().config;
    const QMargins m(c.marginLeft, c.marginTop, c.marginRight, c.marginBottom);
    if (w->contentsMargins() != m) w->setContentsMargins(m);
}

// The colour Qt would fill a top-level window's background with, when that is
// one opaque colour and nothing else (no translucency, no style sheet, no
// pattern); nullopt otherwise.
std::optional<QColor> SolidBackground(const QWidget* w) {
    if (w->testAttribute(Qt::WA_NoSystemBackground) ||
        w->testAttribute(Qt::WA_TranslucentBackground) || w->testAttribute(Qt::WA_StyledBackground))
        return std::nullopt;
    const QBrush& brush = w->autoFillBackground() ? w->palette().brush(w->backgroundRole())
                                                  : w->palette().brush(QPalette::Window);
    if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255) return std::nullopt;
    return brush.color();
}

// Qt fills a window's whole background before its paint event, the frame's
// area included, and around the client area that goes span by span. Where the
// background is one colour the skin takes that over and fills only what the
// frame leaves bare. True when the ownership changed.
bool UpdateBackgroundOwnership(QWidget* w, WindowSkin& ws) {
    if (!ws.ownsBackground && w->testAttribute(Qt::WA_OpaquePaintEvent))
        return false;  // the host's
    const bool own = SolidBackground(w).has_value();
    if (own == ws.ownsBackground) return false;
    ws.ownsBackground = own;
    w->setAttribute(Qt::WA_OpaquePaintEvent, own);
    return true;
}

void Adopt(QWidget* w, WindowSkin& ws) {
    ws.handled = Qualifies(w);
    const Qt::WindowFlags f = w->windowFlags();
    ws.hasMinOrMaxBox = f & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    auto* marker = new QObject;
    marker->setObjectName(QStringLiteral("glaverin-skin"));
    ws.marker = marker;
    marker->setParent(w);
    if (!ws.handled) return;
    // The frame is ours from now on: no window manager frame, and the contents
    // kept out of the borders and the caption band.
    const Qt::WindowFlags frameless = f | Qt::FramelessWindowHint;
    w->overrideWindowFlags(frameless);
    if (QWindow* handle = w->windowHandle()) handle->setFlags(frameless);
    w->setMouseTracking(true);
    ApplyMargins(w);
    UpdateBackgroundOwnership(w, ws);
}

// The window's state, adopting it on its Polish (or on its first event once
// polished); null before that.
WindowSkin* Find(QWidget* w, QEvent::Type type) {
    auto& windows = TheSkin().windows;
    auto it = windows.find(w);
    if (it != windows.end() && it->second.marker.isNull()) {
        windows.erase(it);
        it = windows.end();
    }
    if (it != windows.end()) return &it->second;
    if (type != QEvent::Polish && !w->testAttribute(Qt::WA_WState_Polished)) return nullptr;
    for (auto i = windows.begin(); i != windows.end();) {
        i = i->second.marker.isNull() ? windows.erase(i) : std::next(i);
    }
    // Inserted before it is set up: the set-up sends events that come back here.
    WindowSkin& ws = windows[w];
    Adopt(w, ws);
    return &ws;
}

// A border with the window's background beside it: `padRight` columns at its
// right, `padBottom` rows below it.
struct BorderDraw {
    Draw draw;
    int padRight = 0, padBottom = 0;
    QRect Destination() const { return ToQ(draw.destination).adjusted(0, 0, padRight, padBottom); }
};

// A part at its destination's size (stretched, or a block of the bitmap) with
// its padding, made once per size, skin and background.
const QImage& Piece(WindowSkin& ws, const Draw& d, int padRight, int padBottom, QRgb pad) {
    const Skin& s = TheSkin();
    const QImage& image = d.bitmap == Bitmap::Background ? s.background : s.buttons;
    const int w = d.destination.Width(), h = d.destination.Height();
    WindowSkin::Stretched* piece = nullptr;
    for (auto& st : ws.stretched) {
        if (st.bitmap == d.bitmap && st.source == d.source && st.width == w && st.height == h &&
            st.generation == s.generation && st.padRight == padRight && st.padBottom == padBottom &&
            (st.pad == pad || (padRight == 0 && padBottom == 0)))
            piece = &st;
    }
    if (!piece) {
        const bool block = w == d.source.Width() && h == d.source.Height();
        QImage made = block ? image.copy(ToQ(d.source))
                            : image.copy(ToQ(d.source))
                                  .scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        if (padRight > 0 || padBottom > 0) {
            QImage padded(w + padRight, h + padBottom, made.format());
            padded.fill(pad);
            QPainter pp(&padded);
            pp.setCompositionMode(QPainter::CompositionMode_Source);
            pp.drawImage(0, 0, made);
            pp.end();
            made = padded;
        }
        ws.stretched.push_back(
            {d.bitmap, d.source, w, h, s.generation, made, false, padRight, padBottom, pad});
        piece = &ws.stretched.back();
    }
    piece->used = true;
    return piece->image;
}

void DrawParts(QPainter& p, WindowSkin& ws, const std::vector<Draw>& draws) {
    const Skin& s = TheSkin();
    for (const Draw& d : draws) {
        if (d.destination.Width() == d.source.Width() &&
            d.destination.Height() == d.source.Height()) {
            const QImage& image = d.bitmap == Bitmap::Background ? s.background : s.buttons;
            p.drawImage(ToQ(d.destination), image, ToQ(d.source));
            continue;
        }
        p.drawImage(d.destination.left, d.destination.top, Piece(ws, d, 0, 0, 0));
    }
}

// The borders as drawn. With `pad`, the window's background goes with the
// border beside the column and the row that the frame leaves bare at the
// window's right and bottom edges, where nothing else of the frame lies: one
// copy in place of a fill of its own, pixel row by pixel row.
std::vector<BorderDraw> Borders(const Frame& f, int width, int height, bool pad) {
    std::vector<BorderDraw> borders;
    for (const Draw& d : f.borders) borders.push_back({d});
    if (!pad) return borders;
    auto free = [&](const QRect& r, size_t self) {
        if (r.intersects(ToQ(f.band))) return false;
        for (size_t i = 0; i < f.borders.size(); ++i)
            if (i != self && r.intersects(ToQ(f.borders[i].destination))) return false;
        return true;
    };
    for (size_t i = 0; i < borders.size(); ++i) {
        const Rect& r = borders[i].draw.destination;
        if (r.right == width - 1 && free(QRect(width - 1, r.top, 1, r.Height()), i))
            borders[i].padRight = 1;
        if (r.bottom == height - 1 &&
            free(QRect(r.left, height - 1, r.Width() + borders[i].padRight, 1), i))
            borders[i].padBottom = 1;
    }
    return borders;
}

// Draws the borders, each clipped to itself: the window's paint region leaves
// out its opaque children, and an image drawn against such a region goes span
// by span, many times slower than against one rectangle.
void DrawBorders(QPainter& p, WindowSkin& ws, const std::vector<BorderDraw>& borders, QRgb pad) {
    const Skin& s = TheSkin();
    for (const BorderDraw& b : borders) {
        const Draw& d = b.draw;
        p.setClipRect(b.Destination());
        if (b.padRight == 0 && b.padBottom == 0 && d.destination.Width() == d.source.Width() &&
            d.destination.Height() == d.source.Height()) {
            p.drawImage(ToQ(d.destination), s.background, ToQ(d.source));
            continue;
        }
        p.drawImage(d.destination.left, d.destination.top,
                    Piece(ws, d, b.padRight, b.padBottom, pad));
    }
}

// The window's icon at the skin's size; null when it has none.
const QPixmap* IconOf(QWidget* w, WindowSkin& ws) {
    const int size = TheSkin().config.iconSize;
    const QIcon icon = w->windowIcon();
    if (icon.isNull() || size <= 0) return nullptr;
    if (ws.iconKey != icon.cacheKey() || ws.iconSize != size) {
        ws.icon = icon.pixmap(QSize(size, size));
        ws.iconKey = icon.cacheKey();
        ws.iconSize = size;
    }
    return &ws.icon;
}

// The window's title drawn on a transparent image; null when there is none.
const QImage* TitleOf(QWidget* w, WindowSkin& ws, const QRect& titleRect) {
    Skin& s = TheSkin();
    const SkinConfig& c = s.config;
    const QString title = w->windowTitle();
    const QColor colour(c.textColor.red, c.textColor.green, c.textColor.blue);
    if (title.isEmpty() || titleRect.isEmpty()) return nullptr;
    if (!s.titleFont) {
        QFont font;
        font.setPointSize(9);
        font.setWeight(QFont::Normal);
        s.titleFont = font;
    }
    if (ws.titleText != title || ws.titleColour != colour || ws.titleBox != titleRect.size()) {
        ws.titleText = title;
        ws.titleColour = colour;
        ws.titleBox = titleRect.size();
        // Only as much of the rectangle as the text takes (the band clips
        // the rest).
        const QRect box(QPoint(0, 0), titleRect.size());
        const QSize needed =
            box.intersected(QFontMetrics(*s.titleFont)
                                .boundingRect(box, Qt::AlignLeft | Qt::AlignTop, title)
                                .adjusted(0, 0, 2, 1))
                .size();
        ws.title = QImage(needed, QImage::Format_ARGB32_Premultiplied);
        ws.title.fill(Qt::transparent);
        QPainter tp(&ws.title);
        tp.setFont(*s.titleFont);
        tp.setPen(colour);
        tp.drawText(box, Qt::AlignLeft | Qt::AlignTop, title);
    }
    return ws.title.isNull() ? nullptr : &ws.title;
}

// The caption band as one image: grey where the caption's pieces leave it
// bare, the pieces, the icon, the title and the buttons. Made again when any
// of them changes.
const QImage& Band(QWidget* w, WindowSkin& ws, const Frame& f) {
    const Skin& s = TheSkin();
    const QPixmap* icon = IconOf(w, ws);
    const QImage* title = TitleOf(w, ws, ToQ(f.title));
    WindowSkin::BandParts parts{f.band,
                                f.icon,
                                f.title,
                                f.caption,
                                f.buttons,
                                s.generation,
                                icon ? icon->cacheKey() : 0,
                                title ? title->cacheKey() : 0};
    if (!ws.band.isNull() && parts == ws.bandParts) {
        // The stretched pieces stay for the next composition.
        for (auto& st : ws.stretched)
            for (const Draw& d : f.caption)
                if (st.generation == s.generation && st.bitmap == d.bitmap &&
                    st.source == d.source && st.width == d.destination.Width() &&
                    st.height == d.destination.Height())
                    st.used = true;
        return ws.band;
    }
    // The pieces of a bitmap with an alpha channel show what lies beneath.
    const bool opaque = !s.background.hasAlphaChannel() || f.caption.size() != 3;
    const QRect band = ToQ(f.band);
    ws.band =
        QImage(band.size(), opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (!opaque) ws.band.fill(Qt::transparent);
    QPainter p(&ws.band);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.translate(-band.topLeft());
    // The grey shows only where the caption's pieces leave the band bare: when
    // all three are drawn, that is its last column.
    const QColor grey(kBandGrey.red, kBandGrey.green, kBandGrey.blue);
    if (f.caption.size() == 3) {
        p.fillRect(QRect(band.right(), 0, 1, band.height()), grey);
    } else {
        p.fillRect(band, grey);
    }
    DrawParts(p, ws, f.caption);
    if (icon) p.drawPixmap(ToQ(f.icon), *icon);
    if (title) p.drawImage(ToQ(f.title).topLeft(), *title);
    DrawParts(p, ws, f.buttons);
    ws.bandParts = std::move(parts);
    return ws.band;
}

// The window's background where the frame leaves it bare, as Qt would have
// filled it (the skin owns the background).
void FillBareBackground(QPainter& p, QWidget* w, WindowSkin& ws, const QRegion& paintRegion,
                        const Frame& f, const std::vector<BorderDraw>& borders,
                        const std::optional<QColor>& colour) {
    const Skin& s = TheSkin();
    std::vector<QRect> drawn;
    for (const BorderDraw& b : borders) drawn.push_back(b.Destination());
    WindowSkin::CoverParts parts{f.band, std::move(drawn), !s.background.hasAlphaChannel(),
                                 f.caption.size()};
    if (parts != ws.coverParts || ws.covered.isEmpty()) {
        // The band is grey or opaque pieces throughout; the pieces and
        // borders of a bitmap with an alpha channel are drawn over the
        // background.
        QRegion covered;
        if (parts.opaquePieces || parts.captionPieces != 3) covered += ToQ(f.band);
        if (parts.opaquePieces)
            for (const QRect& r : parts.borders) covered += r;
        ws.covered = covered;
        ws.coverParts = std::move(parts);
    }
    const QRegion bare = paintRegion.subtracted(ws.covered);
    if (bare.isEmpty()) return;
    // A background that stopped being one colour since the last look (a
    // brush set without a change event): its brush this time, Qt's own
    // painting from the next paint on.
    const QBrush brush = colour ? QBrush(*colour)
                                : w->palette().brush(w->autoFillBackground() ? w->backgroundRole()
                                                                             : QPalette::Window);
    // Each rectangle clipped to itself (see the borders below).
    for (const QRect& r : bare) {
        p.setClipRect(r);
        p.fillRect(r, brush);
    }
    p.setClipping(false);
    if (!colour && UpdateBackgroundOwnership(w, ws)) w->update();
}

void PaintFrame(QWidget* w, WindowSkin& ws, const QRegion& paintRegion) {
    Skin& s = TheSkin();
    const SkinConfig& c = s.config;
    const Frame f =
        PaintSkinFrame(c, SizeOf(s.background), SizeOf(s.buttons),
                       {w->width(), w->height(), ws.hasMinOrMaxBox, w->isMaximized()}, ws.buttons);
    QPainter p(w);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const std::optional<QColor> colour =
        ws.ownsBackground ? SolidBackground(w) : std::optional<QColor>();
    const std::vector<BorderDraw> borders =
        Borders(f, w->width(), w->height(), colour && !s.background.hasAlphaChannel());
    if (ws.ownsBackground) FillBareBackground(p, w, ws, paintRegion, f, borders, colour);
    for (auto& st : ws.stretched) st.used = false;
    const QRect band = ToQ(f.band);
    p.setClipRect(band);
    p.drawImage(band.topLeft(), Band(w, ws, f));
    DrawBorders(p, ws, borders, colour ? colour->rgb() : 0);
    // Pieces of an earlier size or skin go.
    std::erase_if(ws.stretched, [](const WindowSkin::Stretched& st) { return !st.used; });
}

void RepaintButtons(QWidget* w, const WindowSkin& ws, const std::vector<int>& indices) {
    for (int i : indices) w->update(ToQ(ButtonRect(ws.buttons[i], w->width())));
}

bool Resizable(const QWidget* w) {
    return !w->isMaximized() && !w->isFullScreen() && w->minimumSize() != w->maximumSize();
}

// ClickCaptionButton: the button's action.
void Act(QWidget* w, int button) {
    switch (button) {
        case kClose:
            w->close();
            break;
        case kMaximize:
            w->showMaximized();
            break;
        case kRestore:
            w->showNormal();
            break;
        case kMinimize:
            w->showMinimized();
            break;
        default:
            break;
    }
}

intptr_t MousePress(QWidget* w, WindowSkin& ws, QMouseEvent* me) {
    if (me->button() != Qt::LeftButton) return 0;
    const SkinConfig& c = TheSkin().config;
    const QPoint pos = me->position().toPoint();
    if (pos.x() >= 0 && pos.x() < w->width() && pos.y() >= 0 && pos.y() < c.marginTop) {
        ws.pressed = true;
        ws.dragging = false;
        ws.pressGlobal = me->globalPosition();
        ws.pressWindowPos = w->pos();
        return 1;
    }
    const int edges = BorderEdgesAt(c, w->width(), w->height(), {pos.x(), pos.y()});
    if (edges == kEdgeNone || !Resizable(w)) return 0;
    Qt::Edges qtEdges;
    if (edges & kEdgeLeft) qtEdges |= Qt::LeftEdge;
    if (edges & kEdgeRight) qtEdges |= Qt::RightEdge;
    if (edges & kEdgeBottom) qtEdges |= Qt::BottomEdge;
    QWindow* handle = w->windowHandle();
    if (!handle || !handle->startSystemResize(qtEdges)) {
        platform::log::Info(kWhere, "the platform offers no window resizing from a border");
    }
    return 1;
}

intptr_t MouseMove(QWidget* w, WindowSkin& ws, QMouseEvent* me) {
    if (ws.pressed && !(me->buttons() & Qt::LeftButton)) ws.pressed = ws.dragging = false;
    if (ws.pressed) {
        const QPointF delta = me->globalPosition() - ws.pressGlobal;
        if (!ws.dragging && delta.manhattanLength() >= QApplication::startDragDistance()) {
            ws.dragging = true;
            QWindow* handle = w->windowHandle();
            if (!w->isMaximized() && handle && handle->startSystemMove()) {
                // The window manager moves it and takes the release.
                ws.pressed = ws.dragging = false;
                return 1;
            }
        }
        // No system move (offscreen, or an X server without a window manager):
        // the window follows the mouse.
        if (ws.dragging && !w->isMaximized()) w->move(ws.pressWindowPos + delta.toPoint());
        return 1;
    }
    MarkVisibleButtons(ws.buttons, ws.hasMinOrMaxBox, w->isMaximized());
    const QPoint pos = me->position().toPoint();
    RepaintButtons(w, ws, TrackCaptionButtons(ws.buttons, w->width(), Point{pos.x(), pos.y()}));
    return 0;
}

intptr_t MouseRelease(QWidget* w, WindowSkin& ws, QMouseEvent* me) {
    if (me->button() != Qt::LeftButton || !ws.pressed) return 0;
    const bool dragged = ws.dragging;
    ws.pressed = ws.dragging = false;
    if (dragged) return 1;  // a drag moved the window: no button acts
    MarkVisibleButtons(ws.buttons, ws.hasMinOrMaxBox, w->isMaximized());
    const QPoint pos = me->position().toPoint();
    const int button = ButtonAt(ws.buttons, w->width(), {pos.x(), pos.y()});
    if (button >= 0) Act(w, button);  // may close the window: nothing of it is touched after
    return 1;
}

}  // namespace

int LoadSkin(std::u16string_view folder) {
    Skin& s = TheSkin();
    s.folder = SkinFolder(
        QString::fromUtf16(folder.data(), static_cast<qsizetype>(folder.size())).toStdString());
    s.config = LoadSkinConfig(std::filesystem::path(s.folder));
    s.background = LoadBitmap(s.folder, s.config.background);
    s.buttons = LoadBitmap(s.folder, s.config.buttonsIcon);
    s.loaded = true;
    ++s.generation;
    // Windows skinned under the earlier skin take the new margins and region.
    for (auto& [w, ws] : s.windows) {
        if (ws.marker.isNull() || !ws.handled) continue;
        ApplyMargins(w);
        if (s.config.round > 0) {
            UpdateWindowRegion(w);
        } else {
            w->clearMask();
        }
        w->update();
    }
    return 1;
}

int UnLoadSkin() {
    Skin& s = TheSkin();
    const int result = s.buttons.isNull() ? 0 : 1;
    s.background = QImage();
    s.buttons = QImage();
    ++s.generation;
    return result;
}

intptr_t DefProc(QWidget* w, QEvent* e) {
    if (!w || !e || !TheSkin().loaded) return 0;
    WindowSkin* found = Find(w, e->type());
    if (!found || !found->handled) return 0;
    WindowSkin& ws = *found;
    const SkinConfig& c = TheSkin().config;
    switch (e->type()) {
        case QEvent::Paint:
            if (w->width() > 0 && w->height() > 0)
                PaintFrame(w, ws, static_cast<QPaintEvent*>(e)->region());
            return 0;
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
            if (UpdateBackgroundOwnership(w, ws)) w->update();
            return 0;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return MousePress(w, ws, static_cast<QMouseEvent*>(e));
        case QEvent::MouseMove:
            return MouseMove(w, ws, static_cast<QMouseEvent*>(e));
        case QEvent::MouseButtonRelease:
            return MouseRelease(w, ws, static_cast<QMouseEvent*>(e));
        case QEvent::Leave:
            RepaintButtons(w, ws, TrackCaptionButtons(ws.buttons, w->width(), std::nullopt));
            return 0;
        case QEvent::Resize:
            UpdateWindowRegion(w);
            return 0;
        case QEvent::WindowStateChange:
            UpdateWindowRegion(w);
            w->update(ToQ(BandRect(c, w->width())));
            return 0;
        case QEvent::ActivationChange:
        case QEvent::WindowTitleChange:
        case QEvent::WindowIconChange:
            w->update(ToQ(BandRect(c, w->width())));
            return 0;
        default:
            return 0;
    }
}

}  // namespace glaverin

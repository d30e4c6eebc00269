#include "platform/ui/qt_modal.h"

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>

namespace platform::ui {
namespace {

// The window or, for a child window, the top-level window it lies in.
const QWindow* TopLevel(const QWindow* window) {
    while (window && window->parent()) window = window->parent();
    return window;
}

// The window's parent or, for a top-level window, the one it is transient for.
const QWindow* Above(const QWindow* window) {
    return window->parent() ? window->parent() : window->transientParent();
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Watches the X events that activate a window: the focus coming to it, and the
// window manager's WM_TAKE_FOCUS (sent on a click on it, even when it has the
// focus already). Qt itself hands the activation of a blocked window on to the
// modal window that blocks it; but a modal window that the window manager has
// minimised is unmapped, and Qt only notes the activation for when it is
// mapped again, which it never asks for. Here it is mapped, which by the
// window manager conventions (ICCCM) restores a minimised window; Qt then
// activates it, which brings it to the front.
class ModalReach : public QAbstractNativeEventFilter {
public:
    explicit ModalReach(xcb_connection_t* connection)
        : connection_(connection),
          protocols_(Atom(connection, "WM_PROTOCOLS")),
          takeFocus_(Atom(connection, "WM_TAKE_FOCUS")) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
            case XCB_FOCUS_IN: {
                const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
                // The focus in the window the pointer is over, not in this one.
                if (focus->detail != XCB_NOTIFY_DETAIL_POINTER) Activated(focus->event);
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (client->format == 32 && client->type == protocols_ &&
                    client->data.data32[0] == takeFocus_)
                    Activated(client->window);
                break;
            }
            default:
                break;
        }
        return false;  // Qt handles the event as ever
    }

private:
    void Activated(xcb_window_t id) {
        const QWindow* window = nullptr;
        for (const QWindow* w : QGuiApplication::allWindows())
            if (w->handle() && w->winId() == id) window = TopLevel(w);
        if (!window) return;
        bool mapped = false;
        for (QWindow* modal : QGuiApplication::topLevelWindows()) {
            if (modal == window || !modal->handle() || !Blocks(*modal, *window)) continue;
            // Mapping a window that is on the screen already does nothing.
            xcb_map_window(connection_, static_cast<xcb_window_t>(modal->winId()));
            mapped = true;
        }
        if (mapped) xcb_flush(connection_);
    }

    xcb_connection_t* connection_;
    xcb_atom_t protocols_;
    xcb_atom_t takeFocus_;
};

}  // namespace

bool Blocks(const QWindow& modal, const QWindow& window) {
    if (&modal == &window || !modal.isVisible() || modal.modality() == Qt::NonModal) return false;
    // A window that lies in the modal window, or is transient for it (a box
    // that the modal window opened), is not blocked by it.
    if (modal.isAncestorOf(&window, QWindow::IncludeTransients)) return false;
    if (modal.modality() == Qt::ApplicationModal) return true;
    // Window-modal: the windows of the modal window's parent chain.
    for (const QWindow* w = &window; w; w = Above(w))
        for (const QWindow* m = &modal; m; m = Above(m))
            if (m == w) return true;
    return false;
}

void KeepModalWindowsReachable() {
    static bool installed = false;
    if (installed || !qGuiApp) return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    installed = true;
    // Lives as long as the program: the application keeps it to the end.
    static ModalReach reach(x11->connection());
    QCoreApplication::instance()->installNativeEventFilter(&reach);
}

}  // namespace platform::ui

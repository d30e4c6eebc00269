// Modal windows on a real X server under a real window manager (Xvfb and
// Openbox, as on a person's desktop): the hints that a window manager reads
// for a message box, a minimised box that comes back when the window it
// blocks is activated, and the blocking rule against Qt's own.
#include "platform/ui/qt_modal.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/messagebox.h"
#include "platform/ui/qt_messagebox.h"
#include "support/fixtures/openbox.h"
#include "support/fixtures/xvfb.h"

namespace {

using namespace platform::ui;

// Xvfb, Openbox on it, and the application on that display with its modal
// windows kept reachable, as the programs set it up.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        xvfb_ = std::make_unique<test_support::Xvfb>("1024x768x24");
        ASSERT_TRUE(xvfb_->started()) << "Xvfb is not installed (scripts/install-deps installs it)";
        ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
        openbox_ = std::make_unique<test_support::Openbox>(xvfb_->display());
        ASSERT_TRUE(openbox_->started())
            << "openbox is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(openbox_->managing()) << "openbox did not take the screen";
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        app_ = new QApplication(argc_, argv_);
        KeepModalWindowsReachable();
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
        openbox_.reset();
        xvfb_.reset();
    }

private:
    std::unique_ptr<test_support::Xvfb> xvfb_;
    std::unique_ptr<test_support::Openbox> openbox_;
    int argc_ = 1;
    char name_[14] = "test_ui_modal";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};

::testing::Environment* const g_desktop =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Runs the event loop until `done` holds; false if it still does not after
// the guard (a guard against a hang, not a measure).
bool Until(const std::function<bool()>& done) {
    for (int looks = 2000; looks > 0; --looks) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

xcb_connection_t* X() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(X())).data->root; }

xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        X(), xcb_intern_atom(X(), 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

xcb_window_t Id(QWidget* widget) { return static_cast<xcb_window_t>(widget->winId()); }

// A property of 32-bit values, of whatever type; empty when it is not set.
std::vector<uint32_t> Property(xcb_window_t window, const char* name) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        X(), xcb_get_property(X(), 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
        nullptr);
    std::vector<uint32_t> values;
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

bool Holds(const std::vector<uint32_t>& atoms, const char* name) {
    return std::find(atoms.begin(), atoms.end(), Atom(name)) != atoms.end();
}

constexpr uint32_t kNormalState = 1;  // ICCCM WM_STATE
constexpr uint32_t kIconicState = 3;

uint32_t WmState(xcb_window_t window) {
    const auto state = Property(window, "WM_STATE");
    return state.empty() ? 0 : state[0];
}

xcb_window_t Active() {
    const auto active = Property(Root(), "_NET_ACTIVE_WINDOW");
    return active.empty() ? XCB_WINDOW_NONE : active[0];
}

// A request to the window manager, as a pager or a tool such as xdotool sends it.
void AskWindowManager(xcb_window_t window, const char* type, std::array<uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(type);
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(X(), 0, Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(X());
}

bool OnScreen(xcb_window_t window) { return WmState(window) == kNormalState; }

// The main window that the boxes block, on the screen.
class MainWindow : public QWidget {
public:
    MainWindow() {
        setWindowTitle("main");
        resize(500, 400);
        show();
        EXPECT_TRUE(Until([this] { return OnScreen(Id(this)); }));
    }
};

// Shows `request` through the suite's Qt boxes and runs `whileOpen` once the
// window manager shows the box and it has the focus; then answers it.
void WithBox(const MessageBoxRequest& request, const std::function<void(QMessageBox&)>& whileOpen) {
    QtMessageBoxes boxes;
    bool ran = false;
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        const bool shown = Until([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Managed whole: shown, with the focus and the actions allowed,
            // and Qt has seen it so.
            return box && OnScreen(Id(box)) && Active() == Id(box) &&
                   !Property(Id(box), "_NET_WM_ALLOWED_ACTIONS").empty() &&
                   box->windowHandle()->isExposed() &&
                   QGuiApplication::focusWindow() == box->windowHandle();
        });
        if (!box) return;
        if (shown) {
            whileOpen(*box);
            ran = true;
        }
        box->button(QMessageBox::Ok)->click();
    });
    boxes.Show(request);
    EXPECT_TRUE(ran) << "the box did not come up on the screen with the focus";
}

// A message box says to the window manager what a Windows message box is: a
// dialog with a title, a window menu and a close button, no minimise or
// maximise, of a fixed size, modal, over its owner (or over the program when
// it has none) and above other windows when topmost.
TEST(ModalBoxOnX11, CarriesTheHintsOfADialogWithoutMinimise) {
    MainWindow main;
    constexpr uint32_t kFunctions = 1, kDecorations = 2;  // flags
    constexpr uint32_t kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32;
    constexpr uint32_t kDecorTitle = 8, kDecorMenu = 16, kDecorMinimize = 32, kDecorMaximize = 64;
    constexpr uint32_t kMinSize = 16, kMaxSize = 32;  // WM_NORMAL_HINTS flags
    struct Case {
        const char* what;
        bool owned;
        bool topmost;
    };
    for (const Case& c : {Case{"no owner, topmost", false, true}, Case{"owned", true, false}}) {
        SCOPED_TRACE(c.what);
        MessageBoxRequest request{.owner = c.owned ? &main : nullptr,
                                  .text = "模板保存成功！",
                                  .caption = "提示",
                                  .icon = Icon::Information,
                                  .topmost = c.topmost};
        WithBox(request, [&](QMessageBox& box) {
            const xcb_window_t id = Id(&box);
            const auto type = Property(id, "_NET_WM_WINDOW_TYPE");
            ASSERT_FALSE(type.empty());
            EXPECT_EQ(type[0], Atom("_NET_WM_WINDOW_TYPE_DIALOG"));
            const auto state = Property(id, "_NET_WM_STATE");
            EXPECT_TRUE(Holds(state, "_NET_WM_STATE_MODAL"));
            EXPECT_EQ(Holds(state, "_NET_WM_STATE_ABOVE"), c.topmost);
            const auto transient = Property(id, "WM_TRANSIENT_FOR");
            ASSERT_EQ(transient.size(), 1u);
            // Without an owner it is transient for the program as a whole.
            EXPECT_EQ(transient[0] == Id(&main), c.owned);

            const auto motif = Property(id, "_MOTIF_WM_HINTS");
            ASSERT_GE(motif.size(), 3u);
            EXPECT_EQ(motif[0] & (kFunctions | kDecorations), kFunctions | kDecorations);
            EXPECT_EQ(motif[1] & (kFuncMinimize | kFuncMaximize), 0u);
            EXPECT_TRUE(motif[1] & kFuncClose);
            EXPECT_EQ(motif[2] & (kDecorMinimize | kDecorMaximize), 0u);
            EXPECT_EQ(motif[2] & (kDecorTitle | kDecorMenu), kDecorTitle | kDecorMenu);

            const auto size = Property(id, "WM_NORMAL_HINTS");
            ASSERT_GE(size.size(), 9u);
            EXPECT_EQ(size[0] & (kMinSize | kMaxSize), kMinSize | kMaxSize);
            EXPECT_EQ(size[5], size[7]);  // minimum width = maximum width
            EXPECT_EQ(size[6], size[8]);
            // What the window manager makes of them.
            const auto allowed = Property(id, "_NET_WM_ALLOWED_ACTIONS");
            EXPECT_TRUE(Holds(allowed, "_NET_WM_ACTION_CLOSE"));
            EXPECT_FALSE(Holds(allowed, "_NET_WM_ACTION_RESIZE"));
            EXPECT_FALSE(Holds(allowed, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
        });
    }
}

// Notes when the window manager takes a shown window off the screen, as it
// does when it minimises it.
class UnmapWatch : public QAbstractNativeEventFilter {
public:
    explicit UnmapWatch(xcb_window_t window) : window_(window) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~UnmapWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_UNMAP_NOTIFY &&
            reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window == window_)
            seen = true;
        return false;
    }
    bool seen = false;

private:
    xcb_window_t window_;
};

// Openbox gives a box a minimise button whatever its hints say, and a
// minimised box leaves the window it blocks taking no input. A click on that
// window (the window manager gives it the focus) or Alt+Tab to it (the window
// manager is asked to activate it) brings the box back, on the screen with
// the focus.
TEST(ModalBoxOnX11, MinimisedBoxComesBackWhenTheWindowItBlocksIsActivated) {
    MainWindow main;
    struct Case {
        const char* what;
        bool owned;
        std::function<void()> activate;
    };
    const Case cases[] = {
        {"no owner, a click on the window", false,
         [&main] {
             xcb_set_input_focus(X(), XCB_INPUT_FOCUS_PARENT, Id(&main), XCB_CURRENT_TIME);
             xcb_flush(X());
         }},
        {"owned, Alt+Tab to the window", true,
         [&main] {  // source 2: the user
             AskWindowManager(Id(&main), "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageBoxRequest request{.owner = c.owned ? &main : nullptr,
                                  .text = "更新成功！",
                                  .caption = "提示",
                                  .icon = Icon::Information,
                                  .topmost = !c.owned};
        WithBox(request, [&](QMessageBox& box) {
            const xcb_window_t id = Id(&box);
            UnmapWatch minimised(id);
            // The window manager's minimise (ICCCM), as its button does.
            AskWindowManager(id, "WM_CHANGE_STATE", {kIconicState});
            ASSERT_TRUE(Until([&] { return minimised.seen; }))
                << "the window manager did not minimise the box";
            c.activate();
            EXPECT_TRUE(Until([&] { return OnScreen(id) && Active() == id; }))
                << "the box stayed minimised: WM_STATE " << WmState(id) << ", active window "
                << Active() << ", box " << id;
        });
    }
}

// Notes which windows Qt blocks.
class BlockedWatch : public QObject {
public:
    BlockedWatch() { qApp->installEventFilter(this); }
    ~BlockedWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked)
            if (auto* window = qobject_cast<QWindow*>(watched))
                blocked[window] = event->type() == QEvent::WindowBlocked;
        return false;
    }
    std::map<const QWindow*, bool> blocked;
};

// Blocks() says of each window what Qt decides: a window-modal dialog blocks
// its parent chain only; an application-modal box every other window (the
// dialog it was opened over included) but the windows that lie in it.
TEST(ModalRule, BlocksTheWindowsQtBlocks) {
    QWindow main, other, dialog, box, appModal, later;
    dialog.setTransientParent(&main);
    dialog.setModality(Qt::WindowModal);
    box.setTransientParent(&dialog);
    box.setModality(Qt::ApplicationModal);
    appModal.setModality(Qt::ApplicationModal);
    later.setTransientParent(&other);
    later.setModality(Qt::WindowModal);
    const std::vector<QWindow*> all = {&main, &other, &dialog, &box, &appModal, &later};
    struct Case {
        const char* what;
        std::vector<QWindow*> shown;  // in this order, after main and other
    };
    const Case cases[] = {
        {"a window-modal dialog", {&dialog}},
        {"an application-modal box without owner", {&appModal}},
        {"a box over a window-modal dialog", {&dialog, &box}},
        {"an application-modal box after a window-modal dialog over another window",
         {&later, &appModal}},
    };
    main.show();
    other.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockedWatch qt;
        for (QWindow* w : c.shown) w->show();
        for (const QWindow* w : all) {
            if (!w->isVisible()) continue;
            const bool ours = std::any_of(all.begin(), all.end(),
                                          [w](const QWindow* m) { return Blocks(*m, *w); });
            EXPECT_EQ(ours, qt.blocked[w])
                << "window " << (std::find(all.begin(), all.end(), w) - all.begin());
        }
        for (auto it = c.shown.rbegin(); it != c.shown.rend(); ++it) (*it)->hide();
    }
}

}  // namespace

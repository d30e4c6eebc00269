// skin-host <Glaverin.so>: plays the messenger host for the skin library. It
// loads the library with dlopen and answers each command line on standard
// input with one line "ok ..." or "error ...":
//   load <folder>                 Skin_LoadSkin; "ok <result>"
//   unload                        Skin_UnLoadSkin; "ok <result>"
//   open <id> <kind> <w> <h> <x> <y>
//                                 shows a window; kinds: dialog (close box only),
//                                 minmax (both boxes), min (minimise box only),
//                                 frameless, tool, child (a child widget of a
//                                 plain window); each holds a client widget in a
//                                 layout without margins and has a cyan icon
//   title <id> <text>             sets the window title
//   background <id> palette|sheet <r> <g> <b>
//                                 the window's own background: a palette colour,
//                                 (the style sheet cleared) or a style sheet's
//   client <id> hide|show         hides or shows the client widget
//   show <id> max|normal|min      changes the window state
//   mouse <id> press|release|move|dblclick|drag <x> <y>
//                                 a left-button event at a point of the window
//                                 (drag: a move with the button held, the point
//                                 taken in the window as it lay at the press);
//                                 "ok <1 when the skin consumed it>"
//   leave <id>                    the mouse leaves the window
//   grab <id> <file>              QWidget::grab() of the window, as PNG
//   state <id>                    "ok key=value ..." (see State below)
//   backdrop <r> <g> <b>          a plain full-screen window of that colour
//   wait <ms>                     processes events for that long
//   screenshot <file>             the whole screen, as PNG
//   quit
// Every event of a hosted window is offered to Skin_DefProc as the record
// {window, message, wParam, lParam} = {QWidget*, QEvent::Type, QEvent*, 0}.
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFrame>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

using DefProcFn = intptr_t (*)(void*, uintptr_t, uintptr_t, intptr_t);
using LoadFn = int (*)(const char16_t*);
using UnloadFn = int (*)();
DefProcFn g_defProc = nullptr;
LoadFn g_load = nullptr;
UnloadFn g_unload = nullptr;

template <class Base>
class Hosted : public Base {
public:
    using Base::Base;
    int offered = 0, consumed = 0;

protected:
    bool event(QEvent* e) override {
        ++offered;
        const intptr_t r =
            g_defProc(this, static_cast<uintptr_t>(e->type()), reinterpret_cast<uintptr_t>(e), 0);
        if (r != 0) {
            ++consumed;
            return true;
        }
        return Base::event(e);
    }
};
using HostDialog = Hosted<QDialog>;
using HostWidget = Hosted<QWidget>;

struct Window {
    QWidget* widget = nullptr;  // the hosted widget
    QWidget* top = nullptr;     // its window (itself, or the child's parent)
    int* offered = nullptr;
    int* consumed = nullptr;
};
std::map<std::string, Window> g_windows;
QWidget* g_backdrop = nullptr;

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (t.elapsed() < ms);
}

void Reply(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

QWidget* Client(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* client = new QFrame(parent);
    client->setObjectName("client");
    client->setAutoFillBackground(true);
    QPalette pal = client->palette();
    pal.setColor(QPalette::Window, QColor(250, 250, 200));
    client->setPalette(pal);
    layout->addWidget(client);
    return client;
}

template <class T>
Window Track(T* w, QWidget* top) {
    return {w, top, &w->offered, &w->consumed};
}

std::string Open(const std::string& id, const std::string& kind, int w, int h, int x, int y) {
    Window win;
    if (kind == "child") {
        auto* top = new QWidget;
        top->resize(w + 40, h + 40);
        auto* child = new HostWidget(top);
        child->setGeometry(20, 20, w, h);
        Client(child);
        win = Track(child, top);
    } else {
        auto* d = new HostDialog;
        if (kind == "minmax") {
            d->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        } else if (kind == "min") {
            d->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        } else if (kind == "frameless") {
            d->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        } else if (kind == "tool") {
            d->setWindowFlags(Qt::Tool);
        } else if (kind != "dialog") {
            delete d;
            return "error unknown kind";
        }
        d->resize(w, h);
        Client(d);
        win = Track(d, d);
    }
    QPixmap icon(32, 32);
    icon.fill(QColor(0, 200, 200));
    win.top->setWindowIcon(QIcon(icon));
    win.top->setWindowTitle("Skin");
    win.top->move(x, y);
    win.top->show();
    g_windows[id] = win;
    Pump(50);
    return "ok";
}

std::string State(const Window& win) {
    QWidget* w = win.widget;
    const QRect client = w->findChild<QWidget*>("client")->geometry();
    const QMargins m = w->contentsMargins();
    const QRegion mask = w->mask();
    std::ostringstream out;
    out << "ok visible=" << w->isVisible() << " max=" << w->isMaximized()
        << " min=" << w->isMinimized() << " x=" << w->x() << " y=" << w->y() << " w=" << w->width()
        << " h=" << w->height() << " frameless=" << bool(w->windowFlags() & Qt::FramelessWindowHint)
        << " tracking=" << w->hasMouseTracking() << " margins=" << m.left() << ',' << m.top() << ','
        << m.right() << ',' << m.bottom() << " client=" << client.x() << ',' << client.y() << ','
        << client.width() << ',' << client.height() << " mask=" << !mask.isEmpty()
        << " maskcorner=" << mask.contains(QPoint(0, 0))
        << " maskcentre=" << mask.contains(QPoint(w->width() / 2, w->height() / 2))
        << " offered=" << *win.offered << " consumed=" << *win.consumed;
    return out.str();
}

std::string Mouse(const Window& win, const std::string& what, int x, int y) {
    QWidget* w = win.widget;
    QEvent::Type type;
    Qt::MouseButton button = Qt::LeftButton;
    Qt::MouseButtons buttons = Qt::LeftButton;
    if (what == "press") {
        type = QEvent::MouseButtonPress;
    } else if (what == "dblclick") {
        type = QEvent::MouseButtonDblClick;
    } else if (what == "release") {
        type = QEvent::MouseButtonRelease;
        buttons = Qt::NoButton;
    } else if (what == "move") {
        type = QEvent::MouseMove;
        button = Qt::NoButton;
        buttons = Qt::NoButton;
    } else if (what == "drag") {
        type = QEvent::MouseMove;
        button = Qt::NoButton;
    } else {
        return "error unknown mouse event";
    }
    const QPointF local(x, y);
    // A drag's point is given in the window as it lay at the press: the mouse
    // moves on the screen, the window may follow.
    static QPoint pressOrigin;
    if (type == QEvent::MouseButtonPress) pressOrigin = w->mapToGlobal(QPoint(0, 0));
    const QPointF global = what == "drag" ? local + pressOrigin : w->mapToGlobal(local);
    QMouseEvent e(type, w->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    const int before = *win.consumed;
    QApplication::sendEvent(w, &e);
    const bool consumed = *win.consumed > before;
    Pump(20);
    return consumed ? "ok 1" : "ok 0";
}

std::string Run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, id;
    in >> cmd;
    if (cmd == "load") {
        std::string folder;
        std::getline(in >> std::ws, folder);
        const std::u16string text = QString::fromStdString(folder).toStdU16String();
        return "ok " + std::to_string(g_load(text.c_str()));
    }
    if (cmd == "unload") return "ok " + std::to_string(g_unload());
    if (cmd == "wait") {
        int ms = 0;
        in >> ms;
        Pump(ms);
        return "ok";
    }
    if (cmd == "backdrop") {
        int r = 0, g = 0, b = 0;
        in >> r >> g >> b;
        g_backdrop = new QWidget(nullptr, Qt::FramelessWindowHint);
        g_backdrop->setAutoFillBackground(true);
        QPalette pal = g_backdrop->palette();
        pal.setColor(QPalette::Window, QColor(r, g, b));
        g_backdrop->setPalette(pal);
        g_backdrop->setGeometry(QGuiApplication::primaryScreen()->geometry());
        g_backdrop->show();
        Pump(100);
        return "ok";
    }
    if (cmd == "screenshot") {
        std::string file;
        in >> file;
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        return shot.save(QString::fromStdString(file), "PNG") ? "ok" : "error screenshot";
    }
    if (cmd == "quit") return "bye";
    in >> id;
    if (cmd == "open") {
        std::string kind;
        int w = 0, h = 0, x = 0, y = 0;
        in >> kind >> w >> h >> x >> y;
        return Open(id, kind, w, h, x, y);
    }
    auto it = g_windows.find(id);
    if (it == g_windows.end()) return "error no window " + id;
    const Window& win = it->second;
    if (cmd == "title") {
        std::string text;
        std::getline(in >> std::ws, text);
        win.top->setWindowTitle(QString::fromStdString(text));
        Pump(20);
        return "ok";
    }
    if (cmd == "background") {
        std::string how;
        int r = 0, g = 0, b = 0;
        in >> how >> r >> g >> b;
        const QColor colour(r, g, b);
        if (how == "palette") {
            win.top->setStyleSheet(QString());
            QPalette pal = win.top->palette();
            pal.setColor(QPalette::Window, colour);
            win.top->setPalette(pal);
        } else if (how == "sheet") {
            win.top->setStyleSheet(QString("QDialog { background: %1; }").arg(colour.name()));
        } else {
            return "error unknown background";
        }
        Pump(20);
        return "ok";
    }
    if (cmd == "client") {
        std::string how;
        in >> how;
        win.widget->findChild<QWidget*>("client")->setVisible(how == "show");
        Pump(20);
        return "ok";
    }
    if (cmd == "show") {
        std::string how;
        in >> how;
        if (how == "max") win.top->showMaximized();
        if (how == "normal") win.top->showNormal();
        if (how == "min") win.top->showMinimized();
        Pump(50);
        return "ok";
    }
    if (cmd == "mouse") {
        std::string what;
        int x = 0, y = 0;
        in >> what >> x >> y;
        return Mouse(win, what, x, y);
    }
    if (cmd == "leave") {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(win.widget, &e);
        Pump(20);
        return "ok";
    }
    if (cmd == "grab") {
        std::string file;
        in >> file;
        Pump(20);
        return win.widget->grab().save(QString::fromStdString(file), "PNG") ? "ok" : "error grab";
    }
    if (cmd == "state") return State(win);
    return "error unknown command";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: skin-host <Glaverin.so>\n");
        return 2;
    }
    void* lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "skin-host: %s\n", ::dlerror());
        return 1;
    }
    g_defProc = reinterpret_cast<DefProcFn>(::dlsym(lib, "Skin_DefProc"));
    g_load = reinterpret_cast<LoadFn>(::dlsym(lib, "Skin_LoadSkin"));
    g_unload = reinterpret_cast<UnloadFn>(::dlsym(lib, "Skin_UnLoadSkin"));
    if (!g_defProc || !g_load || !g_unload) {
        std::fprintf(stderr, "skin-host: an export is missing\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        // Commands pump events themselves: no second read while one runs.
        input.setEnabled(false);
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) pending.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            const std::string answer = Run(line);
            Reply(answer);
            if (answer == "bye") {
                QCoreApplication::quit();
                return;
            }
        }
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        input.setEnabled(true);
    });
    return app.exec();
}

// An X client for the window tests and the start-up benchmark: waits for a
// top-level window whose title contains a text, can photograph the screen,
// and closes the window the way a window manager's close button does
// (WM_DELETE_WINDOW).
//
//   xwin TITLE_PART TIMEOUT_MS [SCREENSHOT.png] [--settle MS] [--keep]
//        [--launch PROGRAM ARGS...]
//
// Prints the milliseconds from its own start until the window carried that
// title. With --launch it starts PROGRAM itself at once, so the figure runs
// from the program's launch, and after closing the window waits (up to 20 s)
// for the program to exit. Exit: 0 done, 1 no such window in time, 2 usage or
// no display, 3 the launched program failed to start, exited non-zero or
// stayed after its window was closed.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Windows come and go while the tree is walked (the program's wait message,
// for one): a window gone between listing and asking is no error, it is
// simply not the one looked for. Xlib's default handler would end the
// process instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::string window_title(Display* display, Window w) {
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, w, net_name, 0, 4096, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, w, &name) && name) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

Window find_window(Display* display, const char* part) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            window_title(display, children[i]).find(part) != std::string::npos)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

void send_close(Display* display, Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &event);
    XFlush(display);
}

// Waits for the launched program; false when it fails or outstays.
bool reap(pid_t child) {
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (clock.elapsed() > 20000) {
            std::fprintf(stderr, "xwin: the program was still running 20 s after its window was closed\n");
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        QThread::msleep(5);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status)) std::fprintf(stderr, "xwin: the program exited with status %d\n", WEXITSTATUS(status));
    else std::fprintf(stderr, "xwin: the program ended by signal %d\n", WTERMSIG(status));
    return false;
}

}  // namespace

extern char** environ;

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: xwin TITLE_PART TIMEOUT_MS [SCREENSHOT.png] [--settle MS] [--keep] "
                     "[--launch PROGRAM ARGS...]\n");
        return 2;
    }
    const char* part = argv[1];
    const long timeout_ms = std::strtol(argv[2], nullptr, 10);
    const char* shot = nullptr;
    long settle_ms = 0;
    bool keep = false;
    char** launch = nullptr;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--launch") == 0 && i + 1 < argc) {
            launch = argv + i + 1;
            break;
        }
        if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc) settle_ms = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--keep") == 0) keep = true;
        else shot = argv[i];
    }
    Display* display = XOpenDisplay(nullptr);
    XSetErrorHandler(ignore_x_error);
    if (display == nullptr) {
        std::fprintf(stderr, "xwin: no display\n");
        return 2;
    }
    pid_t child = 0;
    if (launch != nullptr) {
        clock.restart();
        if (posix_spawn(&child, launch[0], nullptr, nullptr, launch, environ) != 0) {
            std::fprintf(stderr, "xwin: cannot start %s\n", launch[0]);
            return 3;
        }
    }
    Window w = 0;
    while ((w = find_window(display, part)) == 0) {
        if (clock.elapsed() > timeout_ms) {
            std::fprintf(stderr, "xwin: no window titled '%s' within %ld ms\n", part, timeout_ms);
            if (child != 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
            return 1;
        }
        if (child != 0 && waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "xwin: %s exited before its window was titled '%s'\n", launch[0], part);
            return 3;
        }
        QThread::msleep(1);
    }
    std::printf("%lld\n", static_cast<long long>(clock.elapsed()));
    std::fflush(stdout);
    if (settle_ms > 0) QThread::msleep(static_cast<unsigned long>(settle_ms));
    if (shot != nullptr) {
        int qargc = 1;
        char name[] = "xwin";
        char* qargv[] = {name, nullptr};
        QGuiApplication app(qargc, qargv);
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr || !screen->grabWindow(0).save(QString::fromLocal8Bit(shot), "PNG")) {
            std::fprintf(stderr, "xwin: cannot save %s\n", shot);
            return 2;
        }
    }
    if (!keep) send_close(display, w);
    XCloseDisplay(display);
    if (child != 0 && !keep) return reap(child) ? 0 : 3;
    return 0;
}

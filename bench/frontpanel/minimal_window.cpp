// The baseline of the start-up benchmark: the least a Qt 6 Widgets program
// does to put a window on the screen (an application, one empty top-level
// widget with a title, the event loop), timed by xwin as Soft is.
//
//   bench_minimal_window TITLE
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QWidget window;
    window.setWindowTitle(QString::fromLocal8Bit(argv[1]));
    window.resize(640, 480);
    window.show();
    return app.exec();
}

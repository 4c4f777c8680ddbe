// The termination signals turned into an orderly end: the signal handler
// writes the signal's number into a pipe (write is async-signal-safe, and the
// only thing it does besides a second signal's _exit), and the event loop
// watches the pipe's other end, so the program's handler runs as an ordinary
// call wherever events are next handled.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>

#include "event_loop.h"
#include "userint.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signalled = 0;
TerminationHandlerPtr g_handler = nullptr;

extern "C" void on_termination_signal(int signal_number) {
    if (g_signalled != 0) _exit(128 + signal_number);
    g_signalled = signal_number;
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal_number);
    // The pipe is empty (this is the first signal): the byte fits.
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &number, 1);
    errno = saved;
}

void end_program() {
    unsigned char number = 0;
    if (read(g_pipe[0], &number, 1) != 1) return;
    const int signal_number = number;
    if (g_handler) g_handler(signal_number);
    std::exit(128 + signal_number);
}

}  // namespace

int HandleTerminationSignals(TerminationHandlerPtr handler) {
    kxui::detail::ensure_application();
    g_handler = handler;
    if (g_pipe[0] < 0) {
        if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return UI_ERR_VALUE;
        auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
            notifier->setEnabled(false);
            end_program();
            notifier->setEnabled(true);
        });
    }
    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    // Blocking calls of the VISA library go on after the handler has run.
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) {
        if (sigaction(s, &action, nullptr) != 0) return UI_ERR_VALUE;
    }
    return 0;
}

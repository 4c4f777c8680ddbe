#include "shell_input.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kxtool {

namespace {

volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_stop_signal(int signal_number) { stop_signal = signal_number; }
extern "C" void on_interrupt(int) { interrupted = 1; }

// How often a read that waits looks at the signals: a signal that comes just
// before the wait begins is seen within this time.
constexpr int kSignalPollMs = 200;

// Standard input through a buffer of its own, so that a long paste is read in
// large pieces; the line editor takes its bytes through `editor_byte`.
class ByteSource {
public:
    enum : int { end = -1, interrupt = -2 };

    // The next byte, or end (end of input, a read error such as a terminal
    // gone, a stop signal) or interrupt (SIGINT).
    int next() {
        while (start_ == filled_) {
            if (stop_signal) return end;
            if (interrupted) {
                interrupted = 0;
                return interrupt;
            }
            pollfd readable = {STDIN_FILENO, POLLIN, 0};
            const int ready = poll(&readable, 1, kSignalPollMs);
            if (ready < 0 && errno != EINTR) return end;
            if (ready <= 0) continue;
            const ssize_t n = read(STDIN_FILENO, buffer_, sizeof buffer_);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return end;
            if (n < 0) continue;
            start_ = 0;
            filled_ = static_cast<size_t>(n);
        }
        return static_cast<unsigned char>(buffer_[start_++]);
    }

private:
    char buffer_[65536];
    size_t start_ = 0, filled_ = 0;
};

ByteSource source;
// The line the editor is reading: what the guards found in it so far.
InputLine guarded;

bool line_end(int byte) { return byte == '\n' || byte == '\r'; }

// Counts a byte of the line in `guarded`; true when it may be kept.
bool keep_byte(int byte) {
    ++guarded.length;
    if (byte == 0) guarded.nul = true;
    else if (byte >= 0x80) guarded.non_ascii = true;
    else return guarded.length <= kMaxShellLine;
    return false;
}

// libedit's source of characters on a terminal. Bytes the guards refuse
// never reach the editor, so a 10 MB paste costs one pass over it and keeps
// no more than kMaxShellLine bytes.
int editor_byte(FILE*) {
    while (true) {
        const int byte = source.next();
        if (byte == ByteSource::end) return EOF;
        if (byte == ByteSource::interrupt) {
            guarded.cancelled = true;
            return '\n';
        }
        if (line_end(byte) || keep_byte(byte)) return byte;
    }
}

// "~/.local/state" or $XDG_STATE_HOME (a relative $XDG_STATE_HOME is
// ignored, as XDG's base-directory rules say), "" when neither can be told.
std::string state_home() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state";
    return "";
}

// mkdir -p for the user alone: the directories that exist keep their modes.
bool make_directories(const std::string& path) {
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

}  // namespace

void catch_shell_signals(bool terminal) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in progress returns, and the flags are looked at.
    action.sa_handler = on_interrupt;
    if (terminal) sigaction(SIGINT, &action, nullptr);
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Without a terminal there is no line being typed: Ctrl-C ends the shell.
    if (!terminal) sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int shell_stop_signal() { return stop_signal; }

bool shell_wait_cancelled() {
    if (stop_signal) return true;
    if (!interrupted) return false;
    interrupted = 0;
    return true;
}

ShellInput::ShellInput(bool terminal) : terminal_(terminal) {
    if (!terminal_) return;
    // The editor reads through the guards, leaves the signals to us (its own
    // handlers would pass them on to the whole process group) and completes
    // no file names.
    rl_getc_function = editor_byte;
    rl_catch_signals = 0;
    rl_inhibit_completion = 1;
    rl_readline_name = "kxcmp";
    rl_initialize();
    using_history();
    stifle_history(static_cast<int>(History::kEntries));
}

ShellInput::~ShellInput() {
    if (terminal_) clear_history();
}

std::optional<InputLine> ShellInput::read_line(const std::string& prompt) {
    guarded = InputLine();
    interrupted = 0;
    if (terminal_) {
        char* line = readline(prompt.c_str());
        if (!line) return std::nullopt;
        guarded.text = line;
        std::free(line);
    } else {
        int byte = source.next();
        if (byte == ByteSource::end) return std::nullopt;
        for (; byte != ByteSource::end && byte != '\n'; byte = source.next()) {
            if (byte == ByteSource::interrupt) guarded.cancelled = true;
            else if (keep_byte(byte)) guarded.text += static_cast<char>(byte);
        }
        // A line of a file written on another system ends in CR LF.
        if (!guarded.text.empty() && guarded.text.back() == '\r') {
            guarded.text.pop_back();
            --guarded.length;
        }
    }
    if (stop_signal) return std::nullopt;
    return guarded;
}

void ShellInput::remember(const std::string& line) {
    if (terminal_) add_history(line.c_str());
}

History::History() {
    if (const char* named = std::getenv("KXCMP_HISTORY")) {
        path_ = named;
        return;
    }
    const std::string home = state_home();
    if (home.empty()) return;
    path_ = home + "/kxcmp/history";
    default_place_ = true;
}

std::vector<std::string> History::load() {
    entries_.clear();
    if (path_.empty()) return entries_;
    std::ifstream in(path_, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // What a line of the shell cannot be is not taken back.
        const bool fits = !line.empty() && line.size() <= kMaxShellLine &&
                          std::all_of(line.begin(), line.end(), [](char c) { return c > 0; });
        if (fits) add(line);
    }
    return entries_;
}

void History::add(const std::string& line) {
    if (!entries_.empty() && entries_.back() == line) return;
    entries_.push_back(line);
    if (entries_.size() > 2 * kEntries) entries_.erase(entries_.begin(), entries_.end() - kEntries);
}

bool History::save() {
    if (path_.empty()) return true;
    const size_t slash = path_.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path_.substr(0, slash);
    if (default_place_ && !make_directories(directory)) {
        std::fprintf(stderr, "kxcmp: history not kept: cannot make %s: %s\n", directory.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::string temporary = path_ + ".XXXXXX";
    const int fd = mkstemp(temporary.data());  // 0600
    if (fd < 0) {
        std::fprintf(stderr, "kxcmp: history not kept: cannot write %s: %s\n", path_.c_str(), std::strerror(errno));
        return false;
    }
    std::string text;
    const size_t first = entries_.size() > kEntries ? entries_.size() - kEntries : 0;
    for (size_t i = first; i < entries_.size(); ++i) text += entries_[i] + "\n";
    bool written = true;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    const int error = written ? 0 : errno;
    if (close(fd) != 0 && written) written = false;
    if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
        std::fprintf(stderr, "kxcmp: history not kept: cannot write %s: %s\n", path_.c_str(),
                     std::strerror(error ? error : errno));
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace kxtool

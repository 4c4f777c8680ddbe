// The input side of kxcmp shell: lines from a terminal through libedit's
// line editing, or from a pipe or file as they stand, with the same guards
// on both (a line too long, a NUL byte, a byte outside ASCII), the signals
// that end or interrupt it, and the history kept across runs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kxtool {

// The longest line the shell sends; the rest of a longer one is read and
// dropped without being kept.
constexpr size_t kMaxShellLine = 4096;

// SIGTERM and SIGHUP end the shell after the line in hand (a second one ends
// the program at once); SIGINT drops the line being typed on a terminal and
// ends the shell as they do otherwise. SIGPIPE is ignored, so that a reader
// that left shows as a failed write.
void catch_shell_signals(bool terminal);
// The signal that asked the shell to end; 0 while none has.
int shell_stop_signal();
// For a wait between lines (a query's reply): true once a stop signal came,
// or Ctrl-C on a terminal, which is taken so that the next line is read.
bool shell_wait_cancelled();

// One line read, with what is wrong with it.
struct InputLine {
    std::string text;       // without its line end; only the first kMaxShellLine bytes
    size_t length = 0;      // every byte of the line, the dropped ones too
    bool nul = false;       // a NUL byte was in it (and was dropped)
    bool non_ascii = false; // a byte of 0x80 or above was in it (and was dropped)
    bool cancelled = false; // SIGINT came while it was typed

    bool too_long() const { return length > kMaxShellLine; }
};

// Lines from standard input. On a terminal through libedit, with `prompt`
// and the history; otherwise read as they stand, without prompt.
class ShellInput {
public:
    explicit ShellInput(bool terminal);
    ~ShellInput();
    ShellInput(const ShellInput&) = delete;
    ShellInput& operator=(const ShellInput&) = delete;

    // The next line; none at the end of input (end of file, Ctrl-D on an
    // empty line, a terminal gone) or after a stop signal.
    std::optional<InputLine> read_line(const std::string& prompt);

    // A line for the editor's history (the file is History's).
    void remember(const std::string& line);

    bool terminal() const { return terminal_; }

private:
    bool terminal_;
};

// The history file: KXCMP_HISTORY when set (empty: no history), else
// $XDG_STATE_HOME/kxcmp/history, else ~/.local/state/kxcmp/history. Missing
// directories of the default place are made for the user alone (0700), the
// file is written for the user alone (0600), whole, through a temporary
// file that is renamed over it, with the latest kHistoryEntries lines.
class History {
public:
    static constexpr size_t kEntries = 1000;

    History();
    const std::string& path() const { return path_; }
    // The lines of the file, oldest first; a file that is missing is empty.
    std::vector<std::string> load();
    // Consecutive repeats are kept once.
    void add(const std::string& line);
    // False (with a warning on stderr) when the file could not be written.
    bool save();

private:
    std::string path_;
    bool default_place_ = false;
    std::vector<std::string> entries_;
};

}  // namespace kxtool

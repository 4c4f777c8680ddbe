// kxcmp shell: an interactive prompt on one module, opened once without a
// reset. Each line goes to the module as it stands through the driver's
// direct I/O; a query shows its reply, a line the module objects to shows
// the entries of its error queue. Lines that are exactly one of the shell's
// own commands (":read", ":status", ":help", ":quit") are not sent.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "subcommands.h"
#include "registers.h"
#include "session.h"
#include "shell_input.h"
#include "status_report.h"

namespace kxtool {

namespace {

constexpr const char* kShellHelp =
    "Each line goes to the module as it stands. A query (a line with a\n"
    "header that ends in '?', such as *IDN? or INP:MASK? 5) shows its reply;\n"
    "when the module reports an error, the entries of its error queue follow.\n"
    "The shell's own commands:\n"
    "  :read     the raw, conditioned and latched input registers\n"
    "  :status   status byte, event status register and error queue\n"
    "  :help     this text\n"
    "  :quit     leave (so does Ctrl-D, or the end of the input)\n";

// What a line is to the driver, which reads a reply for every text with a
// '?' in it.
enum class LineKind { command, query, stray_question_mark };

// A query when the header of one of its units (the texts between ';' outside
// quoted strings) ends in '?'. A '?' elsewhere, inside a quoted parameter
// say, would have the driver wait for a reply that never comes.
LineKind kind_of(std::string_view line) {
    bool query = false, question_mark = false;
    std::string header;   // of the unit being read, while it lasts
    bool in_header = true;
    char quote = 0;
    const auto end_header = [&] {
        if (!header.empty() && header.back() == '?') query = true;
        in_header = false;
    };
    for (const char c : line) {
        if (c == '?') question_mark = true;
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == ';') {
            end_header();
            header.clear();
            in_header = true;
        } else if (!in_header) {
            if (c == '"' || c == '\'') quote = c;
        } else if (c == ' ' || c == '\t') {
            if (!header.empty()) end_header();
        } else if (c == '"' || c == '\'') {
            end_header();
            quote = c;
        } else {
            header += c;
        }
    }
    if (in_header) end_header();
    if (query) return LineKind::query;
    return question_mark ? LineKind::stray_question_mark : LineKind::command;
}

void show_error_entries(const std::vector<ErrorEntry>& entries) {
    for (const ErrorEntry& entry : entries)
        std::fprintf(stderr, "kxcmp: module error: %d %s\n", static_cast<int>(entry.code), entry.text.c_str());
}

class Shell {
public:
    Shell(ViSession session, ShellInput& input, History& history)
        : session_(session), input_(input), history_(history) {}

    // Every line until :quit, the end of the input or a stop signal.
    void run(const std::string& prompt);
    bool failed() const { return failed_; }

private:
    // False when the line was :quit.
    bool take(const std::string& line);
    void send(const std::string& line);
    void show_registers();
    void show_status();
    // After a reply, a table or a message: a write that fails ends the shell.
    void flush();

    ViSession session_;
    ShellInput& input_;
    History& history_;
    bool failed_ = false;
    bool output_lost_ = false;
};

void Shell::run(const std::string& prompt) {
    while (!output_lost_) {
        const std::optional<InputLine> read = input_.read_line(prompt);
        if (!read) break;
        const InputLine& line = *read;
        if (line.cancelled) continue;
        if (line.nul || line.non_ascii || line.too_long()) {
            if (line.nul) std::fputs("kxcmp: not sent: the line holds a NUL byte\n", stderr);
            else if (line.non_ascii) std::fputs("kxcmp: not sent: the line holds bytes outside ASCII\n", stderr);
            else
                std::fprintf(stderr, "kxcmp: not sent: the line is %zu bytes long, the shell sends at most %zu\n",
                             line.length, kMaxShellLine);
            failed_ = true;
            continue;
        }
        const size_t first = line.text.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const std::string text = line.text.substr(first, line.text.find_last_not_of(" \t") + 1 - first);
        if (input_.terminal()) {
            input_.remember(text);
            history_.add(text);
        }
        if (!take(text)) break;
        flush();
    }
}

bool Shell::take(const std::string& line) {
    if (line == ":quit") return false;
    if (line == ":help") std::fputs(kShellHelp, stdout);
    else if (line == ":read") show_registers();
    else if (line == ":status") show_status();
    else send(line);
    return true;
}

void Shell::send(const std::string& line) {
    const LineKind kind = kind_of(line);
    if (kind == LineKind::stray_question_mark) {
        std::fputs("kxcmp: not sent: a '?' that ends no header would have the driver wait for a reply that never "
                   "comes\n",
                   stderr);
        failed_ = true;
        return;
    }
    ViChar reply[kTextSize] = {};
    const ViStatus status = kxcmp_direct_io(session_, line.c_str(), reply);
    reply[kTextSize - 1] = '\0';
    // A query's reply is kept even when the check after it failed.
    if (kind == LineKind::query && reply[0] != '\0') {
        std::fputs(reply, stdout);
        if (reply[std::strlen(reply) - 1] != '\n') std::fputc('\n', stdout);
    }
    if (status >= VI_SUCCESS) return;
    failed_ = true;
    std::fflush(stdout);
    // A query the module refuses gets no reply, and the driver gives up
    // waiting for it; the module has said why in its error queue.
    if (status != kxcmp_ERROR_INSTRUMENT_ERROR) {
        check("kxcmp_direct_io", status, session_);
        if (status != kxcmp_ERROR_DEVICE_NOT_READY) return;
    }
    std::vector<ErrorEntry> entries;
    bool emptied = false;
    const bool read = read_error_queue(session_, entries, emptied);
    show_error_entries(entries);
    if (read && entries.empty() && status == kxcmp_ERROR_INSTRUMENT_ERROR) std::fputs("kxcmp: the module reported an error but its error queue is empty\n", stderr);
}

void Shell::show_registers() {
    Registers registers;
    if (!read_registers(session_, registers)) {
        failed_ = true;
        return;
    }
    const struct {
        const char* name;
        ViUInt16 value;
    } rows[] = {{"raw", registers.raw}, {"conditioned", registers.conditioned}, {"latched", registers.latched}};
    for (const auto& row : rows)
        std::printf("%-12s 0x%04X  %s\n", row.name, static_cast<unsigned>(row.value),
                    register_bits(row.value, '1', '0', "").c_str());
}

void Shell::show_status() {
    StatusReport report;
    if (!read_status_report(session_, report)) {
        failed_ = true;
        return;
    }
    std::printf("stb  0x%02X\nesr  0x%02X\n", static_cast<unsigned>(report.stb), static_cast<unsigned>(report.esr));
    if (report.errors.empty()) std::puts("error queue empty");
    for (const ErrorEntry& entry : report.errors)
        std::printf("error  %d %s\n", static_cast<int>(entry.code), entry.text.c_str());
}

void Shell::flush() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        output_lost_ = true;
        failed_ = true;
    }
}

int run_shell(const Command& self, const Args& args) {
    if (const int usage = expect_resource_only(self, args)) return usage;

    const bool terminal = isatty(STDIN_FILENO) == 1;
    catch_shell_signals(terminal);
    ShellInput input(terminal);
    History history;
    // Only what was typed on a terminal is history.
    if (input.terminal())
        for (const std::string& line : history.load()) input.remember(line);

    Session session;
    if (!session.open(args[0], false)) return kExitDriver;
    const std::string resource(args[0]);
    if (input.terminal()) {
        std::printf("kxcmp shell on %s: each line goes to the module; :help for more, :quit to leave\n",
                    resource.c_str());
        std::fflush(stdout);
    }
    Shell shell(session.get(), input, history);
    shell.run(resource + "> ");
    if (input.terminal()) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
        history.save();
    }
    const bool closed = session.close();
    // As monitor ends on a stop signal.
    if (const int signal_number = shell_stop_signal()) return 128 + signal_number;
    return shell.failed() || !closed ? kExitDriver : kExitOk;
}

}  // namespace

const Command shell_command = {
    "shell", "kxcmp shell RESOURCE",
    "An interactive prompt on one module. Each line goes to the module as it\n"
    "stands, through the driver's direct I/O; a query (a line with a header\n"
    "that ends in '?') shows its reply, and when the module reports an error\n"
    "the entries of its error queue follow on stderr. A line whose only '?'s\n"
    "end no header, a line longer than 4096 bytes, and a line with a NUL byte\n"
    "or a byte outside ASCII are not sent.\n"
    "The shell's own commands: :read (the input registers), :status (status\n"
    "byte, event status register, error queue), :help, :quit. Ctrl-D or the\n"
    "end of the input also ends it; Ctrl-C drops the line being typed (and\n"
    "ends a shell that reads a pipe or a file).\n"
    "On a terminal, lines can be edited (libedit, Emacs keys) and are\n"
    "kept across runs in $KXCMP_HISTORY, else $XDG_STATE_HOME/kxcmp/history,\n"
    "else ~/.local/state/kxcmp/history (made for the user alone; an empty\n"
    "KXCMP_HISTORY keeps none). From a pipe or a file, lines are read as they\n"
    "stand, without prompt and without history.\n"
    "Exit status: 0; 1 when a line failed (in the driver, in the module, or\n"
    "not sent) or the module could not be opened; 128 + the signal when\n"
    "SIGHUP, SIGTERM or, without a terminal, SIGINT ended it (after the line\n"
    "in hand, the session closed and the history kept).\n"
    "The module is opened with an identity check and is not reset.\n",
    run_shell};

}  // namespace kxtool

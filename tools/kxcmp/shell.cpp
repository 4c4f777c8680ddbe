// kxcmp shell: an interactive prompt on one module, opened once without a
// reset. Each line goes to the module as it stands through the driver's
// direct I/O; a query shows its reply, a line the module objects to shows
// the entries of its error queue. Lines that are exactly one of the shell's
// own commands (":read", ":status", ":timeout", ":help", ":quit", and "help",
// "?", "quit" and "exit" as every REPL takes them) are not sent, nor is a
// word that is a slip for one of them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "numbers.h"
#include "prompt_query.h"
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
    "A query's reply is waited for at most the timeout; Ctrl-C gives up the\n"
    "wait. After an error the error queue is read to its end, which leaves\n"
    "the module's event status register clear.\n"
    "The shell's own commands:\n"
    "  :read         the raw, conditioned and latched input registers\n"
    "  :status       status byte, event status register and error queue\n"
    "  :timeout [MS] show or set the reply timeout (default 2000 ms)\n"
    "  :help         this text (also help or ?)\n"
    "  :quit         leave (also quit, exit, Ctrl-D or the end of the input)\n";

// The shell's own command words, as typed after ':'.
constexpr const char* kShellWords[] = {"read", "status", "timeout", "help", "quit", "exit"};

// Edits (insert, delete, replace, swap two neighbours) from a to b.
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The shell command a line of one lower-case word (with or without its ':')
// was most likely meant to be, or nullptr. Upper case is left alone: that is
// how SCPI is usually typed, and the module is the judge of it.
const char* meant_shell_command(std::string_view line) {
    const bool colon = line.starts_with(':');
    const std::string_view word = colon ? line.substr(1) : line;
    if (word.size() < 3 || !std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return nullptr;
    const size_t allowed = word.size() <= 4 ? 1 : 2;
    for (const char* name : kShellWords) {
        const size_t distance = edit_distance(word, name);
        // Without its colon, a word that is a command only with one ("read")
        // is still taken for a slip.
        if (distance <= allowed && (distance > 0 || !colon)) return name;
    }
    return nullptr;
}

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

class Shell {
public:
    Shell(Session& session, ShellInput& input, History& history)
        : module_(session), session_(session.get()), input_(input), history_(history) {}

    // Every line until :quit, the end of the input or a stop signal.
    void run(const std::string& prompt);
    bool failed() const { return failed_; }

private:
    // False when the line was :quit.
    bool take(const std::string& line);
    void send(const std::string& line);
    void show_registers();
    void show_status();
    void take_timeout(std::string_view value);
    // After a reply, a table or a message: a write that fails ends the shell.
    void flush();
    // The module's lock for one line's exchanges; a line that cannot have it
    // is not sent and fails.
    template <class Exchanges>
    void locked(Exchanges exchanges);

    Session& module_;
    ViSession session_;
    ShellInput& input_;
    History& history_;
    bool failed_ = false;
    bool output_lost_ = false;
    long timeout_ms_ = kDefaultQueryTimeoutMs;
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

template <class Exchanges>
void Shell::locked(Exchanges exchanges) {
    if (!module_.lock()) {
        failed_ = true;
        return;
    }
    exchanges();
    module_.unlock();
}

bool Shell::take(const std::string& line) {
    if (line == ":quit" || line == "quit" || line == ":exit" || line == "exit") return false;
    if (line == ":help" || line == "help" || line == "?") std::fputs(kShellHelp, stdout);
    else if (line == ":read") locked([this] { show_registers(); });
    else if (line == ":status") locked([this] { show_status(); });
    else if (line == ":timeout" || line.starts_with(":timeout ")) take_timeout(std::string_view(line).substr(8));
    else if (const char* meant = meant_shell_command(line)) {
        std::fprintf(stderr, "kxcmp: not sent: %s is not a shell command; did you mean ':%s'?\n",
                     quoted(line).c_str(), meant);
        failed_ = true;
    } else locked([&] { send(line); });
    return true;
}

void Shell::take_timeout(std::string_view value) {
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        std::printf("timeout %ld ms\n", timeout_ms_);
        return;
    }
    const std::optional<long> ms = parse_integer(value.substr(first), 1, kMaxQueryTimeoutMs);
    if (!ms) {
        std::fprintf(stderr, "kxcmp: :timeout takes milliseconds 1..%ld, not %s\n", kMaxQueryTimeoutMs,
                     quoted(value.substr(first)).c_str());
        failed_ = true;
        return;
    }
    timeout_ms_ = *ms;
    std::printf("timeout %ld ms\n", timeout_ms_);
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
    std::string reply;
    const QueryEnd end = prompt_query(session_, line, timeout_ms_, shell_wait_cancelled, reply);
    // A query's reply is kept even when the check after it failed.
    if (kind == LineKind::query && !reply.empty()) {
        std::fputs(reply.c_str(), stdout);
        if (reply.back() != '\n') std::fputc('\n', stdout);
    }
    if (end == QueryEnd::done) return;
    failed_ = true;
    if (end == QueryEnd::stopped && !shell_stop_signal()) std::fputs("kxcmp: the wait was given up; the query was cleared\n", stderr);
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
    session.unlock();  // taken for each line
    const std::string resource(args[0]);
    if (input.terminal()) {
        std::printf("kxcmp shell on %s: each line goes to the module; :help for more, :quit to leave\n",
                    resource.c_str());
        std::fflush(stdout);
    }
    Shell shell(session, input, history);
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
    "A query's reply is waited for at most the timeout (:timeout MS, default\n"
    "2000 ms); a query the module refuses ends as soon as it says so. After\n"
    "an error the module's error queue is read to its end, which leaves its\n"
    "event status register clear.\n"
    "The shell's own commands: :read (the input registers), :status (status\n"
    "byte, event status register, error queue), :timeout [MS], :help (also\n"
    "help or ?), :quit (also quit or exit). A lower-case word that is a slip\n"
    "for one of them is not sent. Ctrl-D or the end of the input also ends\n"
    "it; Ctrl-C drops the line being typed or gives up the wait for a reply\n"
    "(and ends a shell that reads a pipe or a file).\n"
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

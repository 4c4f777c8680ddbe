// kxcmp shell driven through a pseudo-terminal, as a user at a terminal
// drives it (the shell runs in a session of its own, with the terminal as its
// controlling terminal), and from a file on its standard input. The commands
// it sent come from its --log file; what it left open at exit from the
// census of the test VISA library (test_visa.cpp).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kModule = "VXI0::24::INSTR";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(const fs::path& path) {
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "kxcmp_shell_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        env_["XDG_STATE_HOME"] = (dir_ / "state").string();
        env_["TERM"] = "xterm";
        env_["KXTEST_CENSUS"] = (dir_ / "census").string();
        env_.erase("KXCMP_HISTORY");
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    fs::path history() const { return dir_ / "state" / "kxcmp" / "history"; }
    std::string log() const { return read_file(dir_ / "log"); }

    // The environment of the shell: the test's, with env_ over it and
    // KXCMP_HISTORY left out unless env_ names it.
    std::vector<std::string> environment() const {
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!env_.count(name) && name != "KXCMP_HISTORY") entries.push_back(entry);
        }
        for (const auto& [name, value] : env_) entries.push_back(name + "=" + value);
        entries.push_back(std::string("KXCMP_VISA_LIBRARY=") + KX_TEST_VISA_LIBRARY);
        return entries;
    }

    // Starts "kxcmp --log LOG shell MODULE" with standard input, output and
    // error on a new pseudo-terminal (stdin_file: standard input from that
    // file instead, output to the file "out").
    void start(const std::string& stdin_file = "") {
        std::vector<std::string> argv_text = {KX_TOOL, "--log", (dir_ / "log").string(), "shell", kModule};
        std::vector<std::string> env_text = environment();
        std::vector<char*> argv, envp;
        for (std::string& arg : argv_text) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (std::string& entry : env_text) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string terminal_name;
        // What an earlier run showed does not count.
        screen_.clear();
        mark_ = 0;
        if (stdin_file.empty()) {
            master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(master_, 0);
            ASSERT_EQ(grantpt(master_), 0);
            ASSERT_EQ(unlockpt(master_), 0);
            terminal_name = ptsname(master_);
        }
        const std::string out = (dir_ / "out").string();
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // Only what is safe after fork from here on.
            if (terminal_name.empty()) {
                const int in = open(stdin_file.c_str(), O_RDONLY);
                const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (in < 0 || to < 0) _exit(97);
                dup2(in, 0);
                dup2(to, 1);
                dup2(to, 2);
            } else {
                setsid();
                const int terminal = open(terminal_name.c_str(), O_RDWR);
                if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(97);
                dup2(terminal, 0);
                dup2(terminal, 1);
                dup2(terminal, 2);
            }
            execve(KX_TOOL, argv.data(), envp.data());
            _exit(98);
        }
    }

    // Writes `text` to the terminal, reading what the shell shows meanwhile
    // (its echo would otherwise fill the terminal and stop it).
    void type(const std::string& text) {
        size_t done = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (done < text.size() && Clock::now() < deadline) {
            pollfd fds = {master_, POLLIN | POLLOUT, 0};
            if (poll(&fds, 1, 100) <= 0) continue;
            if (fds.revents & POLLIN) drain();
            if (fds.revents & POLLOUT) {
                const ssize_t n = write(master_, text.data() + done, std::min<size_t>(text.size() - done, 4096));
                if (n > 0) done += static_cast<size_t>(n);
            }
            if (fds.revents & (POLLHUP | POLLERR)) break;
        }
        ASSERT_EQ(done, text.size()) << "the shell took only part of the input";
    }

    // Reads until the screen, since the last mark, holds `text` (5 s at most).
    bool shows(const std::string& text) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (screen_.find(text, mark_) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            pollfd fds = {master_, POLLIN, 0};
            if (poll(&fds, 1, 100) > 0 && !drain()) return screen_.find(text, mark_) != std::string::npos;
        }
        mark_ = screen_.find(text, mark_) + text.size();
        return true;
    }

    // False once the terminal has no shell behind it.
    bool drain() {
        char buffer[65536];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    // The shell's exit status, once it ended (5 s at most; -1 otherwise).
    int finish() {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            if (master_ >= 0) {
                pollfd fds = {master_, POLLIN, 0};
                if (poll(&fds, 1, 20) > 0) drain();
            } else {
                usleep(20000);
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        ADD_FAILURE() << "the shell did not end; it showed:\n" << screen_;
        return -1;
    }

    fs::path dir_;
    std::map<std::string, std::string> env_;
    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
    size_t mark_ = 0;
};

const std::string kPrompt = std::string(kModule) + "> ";

TEST_F(Shell, SendsCommandsShowsRepliesAndErrorsAndQuits) {
    start();
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("*CLS\r");
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("*IDN?\r");
    EXPECT_TRUE(shows("KX720")) << screen_;
    type("BOGUS 1;*CLS\r");
    EXPECT_TRUE(shows("kxcmp: module error: -113 \"Undefined header\"")) << screen_;
    type(":read\r");
    EXPECT_TRUE(shows("latched      0x0000  0000000000000000")) << screen_;
    type(":quit\r");
    // A line failed: exit status 1.
    EXPECT_EQ(finish(), 1) << screen_;
    // No reset; each line as typed, the module's errors read after the one
    // that caused them, and the shell's own commands through the driver's
    // functions.
    EXPECT_EQ(log(),
              "*CLS\n*ESR?\n*IDN?\n*ESR?\nBOGUS 1;*CLS\n*ESR?\n*ESR?\nSYST:ERR?\n*ESR?\n*ESR?\nSYST:ERR?\n*ESR?\n"
              "FETC:RAW?\n*ESR?\nFETC:COND?\n*ESR?\nFETCH:LATC?\n*ESR?\n");
    EXPECT_EQ(read_file(dir_ / "census").rfind("instr 0 ", 0), 0u);
}

TEST_F(Shell, KeepsItsHistoryAcrossRunsForTheUserAlone) {
    start();
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("*IDN?\r");
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("INP:DEB?\r");
    ASSERT_TRUE(shows("9.6e-06")) << screen_;
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("\x04");  // Ctrl-D on an empty line: the end of the input
    EXPECT_EQ(finish(), 0) << screen_;
    EXPECT_EQ(read_file(history()), "*IDN?\nINP:DEB?\n");
    EXPECT_EQ(mode_of(history()), 0600u);
    EXPECT_EQ(mode_of(history().parent_path()), 0700u);

    // The next run recalls the last line with the up arrow.
    close(master_);
    master_ = -1;
    start();
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("\x1b[A\r");
    EXPECT_TRUE(shows("9.6e-06")) << screen_;
    type(":quit\r");
    EXPECT_EQ(finish(), 0) << screen_;
    EXPECT_EQ(read_file(history()), "*IDN?\nINP:DEB?\n:quit\n");

    // KXCMP_HISTORY names another file; an empty one keeps none.
    close(master_);
    master_ = -1;
    env_["KXCMP_HISTORY"] = (dir_ / "other").string();
    start();
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type(":help\r:quit\r");
    EXPECT_EQ(finish(), 0) << screen_;
    EXPECT_EQ(read_file(dir_ / "other"), ":help\n:quit\n");
    EXPECT_EQ(mode_of(dir_ / "other"), 0600u);
    EXPECT_EQ(read_file(history()), "*IDN?\nINP:DEB?\n:quit\n");
}

TEST_F(Shell, RefusesLinesItCannotSendAndGoesOn) {
    start();
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type(std::string(10 * 1024 * 1024, 'A') + "\r");
    EXPECT_TRUE(shows("not sent: the line is 10485760 bytes long, the shell sends at most 4096")) << screen_.size();
    type(std::string("*IDN?\0*RST", 10) + "\r");
    EXPECT_TRUE(shows("not sent: the line holds a NUL byte")) << screen_;
    type("*CLS \xc2\xb5\r");
    EXPECT_TRUE(shows("not sent: the line holds bytes outside ASCII")) << screen_;
    type("*CLS; *SRE \"?\"\r");
    EXPECT_TRUE(shows("not sent: a '?' that ends no header")) << screen_;
    type("*IDN?\r");
    EXPECT_TRUE(shows("KX720")) << screen_;
    type(":quit\r");
    EXPECT_EQ(finish(), 1);
    // Only the last query reached the module. The lines that were cut or
    // lost bytes are not history; the one with the stray '?' is, to be mended.
    EXPECT_EQ(log(), "*IDN?\n*ESR?\n");
    EXPECT_EQ(read_file(history()), "*CLS; *SRE \"?\"\n*IDN?\n:quit\n");
}

TEST_F(Shell, ATerminalThatClosesUnderItEndsItCleanly) {
    start();
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("*IDN?\r");
    ASSERT_TRUE(shows("KX720")) << screen_;
    close(master_);
    master_ = -1;
    finish();
    // The session was closed, and what was typed is kept.
    EXPECT_EQ(read_file(dir_ / "census").rfind("instr 0 ", 0), 0u);
    EXPECT_EQ(read_file(history()), "*IDN?\n");
}

TEST_F(Shell, CtrlCDropsTheLineAndSigtermEndsTheShellCleanly) {
    start();
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("*RST\x03");  // Ctrl-C before Enter
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("*IDN?\r");
    ASSERT_TRUE(shows("KX720")) << screen_;
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    kill(pid_, SIGTERM);
    EXPECT_EQ(finish(), 128 + SIGTERM) << screen_;
    EXPECT_EQ(log(), "*IDN?\n*ESR?\n");
    EXPECT_EQ(read_file(dir_ / "census").rfind("instr 0 ", 0), 0u);
    EXPECT_EQ(read_file(history()), "*IDN?\n");
}

TEST_F(Shell, ReadingAPipeCtrlCEndsItCleanly) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // kept open: no end of input
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "*IDN?\n", 6), 6);
    start(fifo.string());
    for (int i = 0; i < 500 && read_file(dir_ / "out").find("KX720") == std::string::npos; ++i) usleep(10000);
    kill(pid_, SIGINT);
    EXPECT_EQ(finish(), 128 + SIGINT);
    close(writer);
    EXPECT_EQ(log(), "*IDN?\n*ESR?\n");
    EXPECT_EQ(read_file(dir_ / "census").rfind("instr 0 ", 0), 0u);
}

// Lines and what the shell made of them: a query's reply on stdout, a line
// not sent on stderr.
TEST_F(Shell, QueriesAreTheLinesWithAHeaderThatEndsInAQuestionMark) {
    const struct {
        const char* line;
        bool sent;
        const char* reply;  // nullptr: none
    } cases[] = {
        {"INP:MASK? 5", true, "0"},
        {"*CLS;*ESR?", true, "0"},
        {":SYST:ERR?", true, "0,\"No error\""},
        {"\t*OPC?  ", true, "1"},
        {"INP:DEB 0.001;:INP:DEB?", true, "0.0009984"},
        {"*CLS", true, nullptr},
        {"A?B 1", false, nullptr},
        {"*CLS; *SRE '?'", false, nullptr},
    };
    std::string lines, sent, replies;
    for (const auto& c : cases) {
        lines += std::string(c.line) + "\n";
        if (c.sent) {
            std::string trimmed = c.line;
            trimmed.erase(0, trimmed.find_first_not_of(" \t"));
            trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
            sent += trimmed + "\n*ESR?\n";
        }
        if (c.reply) replies += std::string(c.reply) + "\n";
    }
    std::ofstream(dir_ / "lines") << lines;
    start((dir_ / "lines").string());
    EXPECT_EQ(finish(), 1);  // the two lines not sent
    const std::string out = read_file(dir_ / "out");
    EXPECT_EQ(out.substr(0, replies.size()), replies) << out;
    EXPECT_EQ(log(), sent);
}

TEST_F(Shell, LinesFromAFileAreSentWithoutPromptOrHistory) {
    std::ofstream(dir_ / "lines") << "*IDN?\n\n  INP:DEB?\r\n:status\nBOGUS 1\n*CLS";
    start((dir_ / "lines").string());
    EXPECT_EQ(finish(), 1);
    const std::string out = read_file(dir_ / "out");
    EXPECT_NE(out.find("KX720"), std::string::npos) << out;
    EXPECT_NE(out.find("\n9.6e-06\nstb  0x"), std::string::npos) << out;
    EXPECT_NE(out.find("kxcmp: module error: -113"), std::string::npos) << out;
    EXPECT_EQ(out.find(kPrompt), std::string::npos) << out;
    // The last line counts even without a line end.
    EXPECT_TRUE(log().ends_with("\n*CLS\n*ESR?\n")) << log();
    EXPECT_FALSE(fs::exists(history()));
}

TEST_F(Shell, TakesTheWordsEveryReplTakesAndSuggestsItsOwnCommandsForSlips) {
    std::ofstream(dir_ / "lines") << "help\n?\n:timeout 250\n:timeout\n:timeout 0\n:stauts\nstatus\nhlep\n"
                                     ":INP:DEB?\nBOGUS?\nexit\n*IDN?\n";
    start((dir_ / "lines").string());
    EXPECT_EQ(finish(), 1);  // the lines not sent count as failed
    const std::string out = read_file(dir_ / "out");
    size_t helps = 0;
    for (size_t at = out.find(":timeout [MS]"); at != std::string::npos; at = out.find(":timeout [MS]", at + 1))
        ++helps;
    EXPECT_EQ(helps, 2u) << out;
    EXPECT_NE(out.find("timeout 250 ms\ntimeout 250 ms\n"), std::string::npos) << out;
    EXPECT_NE(out.find("kxcmp: :timeout takes milliseconds 1..3600000, not '0'\n"), std::string::npos) << out;
    for (const char* line : {"kxcmp: not sent: ':stauts' is not a shell command; did you mean ':status'?\n",
                             "kxcmp: not sent: 'status' is not a shell command; did you mean ':status'?\n",
                             "kxcmp: not sent: 'hlep' is not a shell command; did you mean ':help'?\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_NE(out.find("9.6e-06\n"), std::string::npos) << out;
    // A refused query: its error at once, the queue read to its end.
    EXPECT_NE(out.find("kxcmp: module error: -113 \"Undefined header\"\n"), std::string::npos) << out;
    // Only the SCPI lines went to the module; nothing after exit.
    EXPECT_EQ(log(), ":INP:DEB?\n*ESR?\nBOGUS?\n*ESR?\nSYST:ERR?\n*ESR?\n*ESR?\nSYST:ERR?\n*ESR?\n");
}

TEST_F(Shell, CtrlCGivesUpTheWaitForAReplyAndTheShellGoesOn) {
    env_["KXTEST_SILENT"] = "INP:DEB?";
    start();
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type(":timeout 600000\r");
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("INP:DEB?\r");
    // The query is logged once written, just before the wait.
    for (int i = 0; i < 3000 && log().find("INP:DEB?\n") == std::string::npos; ++i) usleep(10000);
    ASSERT_NE(log().find("INP:DEB?\n"), std::string::npos);
    type("\x03");
    EXPECT_TRUE(shows("kxcmp: the wait was given up; the query was cleared")) << screen_;
    ASSERT_TRUE(shows(kPrompt)) << screen_;
    type("*IDN?\r");
    EXPECT_TRUE(shows("KX720")) << screen_;
    type("quit\r");
    EXPECT_EQ(finish(), 1) << screen_;
    EXPECT_EQ(read_file(dir_ / "census").rfind("instr 0 ", 0), 0u);
}

}  // namespace

// The tool tests' common ground. They run the built kxcmp program against
// the simulated chassis, as a user's shell would: every case is a fresh
// process, so every module starts from power-on. Chassis other than the
// default one come from KXSIM_CHASSIS files (or a chassis server of the
// case's own); the commands a run sent to the module come from its --log
// file.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "record_reader.h"

extern char** environ;

namespace tooltest {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    bool signaled = false;  // killed by a signal: exit_code is 128 + its number
    std::string out;
    std::string err;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "kxcmp_tool_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const char* name) const { return dir_ / name; }

    // A chassis description for the runs that follow.
    void use_chassis(const std::string& description) {
        const fs::path file = path("test.chassis");
        std::ofstream(file) << description;
        env_["KXSIM_CHASSIS"] = file.string();
    }

    // The runs that follow are clients of the chassis server on `socket`.
    void use_server(const std::string& socket) {
        env_["KXSIM_SERVER"] = socket;
#ifdef KX_PRELOAD
        const char* asan = std::getenv("ASAN_OPTIONS");
        env_["LD_PRELOAD"] = KX_PRELOAD;
        env_["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
    }

    // Runs kxcmp with args; the VISA library is the simulator unless
    // visa_library says otherwise.
    Outcome kxcmp(const std::vector<std::string>& args, const std::string& visa_library = KX_SIM_LIBRARY) {
        return finish(start(args, visa_library));
    }

    // Starts kxcmp; its stdout goes to stdout_path (by default the file
    // "stdout", which finish() reads) and its stderr to the file "stderr".
    // Returns 0 when it could not be started.
    pid_t start(const std::vector<std::string>& args, const std::string& visa_library,
                const std::string& stdout_path = "") {
        std::map<std::string, std::string> env = env_;
        env["KXCMP_VISA_LIBRARY"] = visa_library;
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) entries.push_back(entry);
        }
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::vector<std::string> argv_text = {KX_TOOL};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : argv_text) argv.push_back(arg.data());
        argv.push_back(nullptr);

        const std::string out = stdout_path.empty() ? path("stdout").string() : stdout_path;
        const std::string err = path("stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, KX_TOOL, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << KX_TOOL << ": " << std::strerror(spawned);
            return 0;
        }
        return pid;
    }

    // Waits for a started kxcmp and collects what it wrote to the files.
    Outcome finish(pid_t pid) {
        Outcome run;
        if (pid == 0) return run;
        int status = 0;
        waitpid(pid, &status, 0);
        run.signaled = WIFSIGNALED(status);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = read_file(path("stdout"));
        run.err = read_file(path("stderr"));
        return run;
    }

    fs::path dir_;
    std::map<std::string, std::string> env_;
};

inline constexpr const char* kModule = "VXI0::24::INSTR";

// A run that failed in the driver: exit 1, nothing on stdout, and the failing
// function with its status and a text on stderr.
inline void expect_driver_failure(const Outcome& run, const std::string& function, const std::string& status) {
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_search(run.err, std::regex("kxcmp: " + function + " failed: " + status + " \\S")))
        << run.err;
}

// A chassis server of the test's own, so that set and settings, each a
// process of its own, work on one module; stopped at the end.
class ServedChassis {
public:
    ServedChassis(const fs::path& dir, const std::string& chassis) : socket_((dir / "chassis.sock").string()) {
        const fs::path file = dir / "served.chassis";
        std::ofstream(file) << chassis;
        pid_ = spawn({"serve", file.string(), "--socket", socket_}, (dir / "server.log").string());
        for (int i = 0; i < 400 && pid_ != 0 && !fs::exists(socket_); ++i) usleep(10000);
    }
    ~ServedChassis() {
        if (pid_ == 0) return;
        int status = 0;
        const pid_t stopper = spawn({"stop", "--socket", socket_}, "/dev/null");
        if (stopper != 0) waitpid(stopper, &status, 0);
        waitpid(pid_, &status, 0);
    }
    bool up() const { return pid_ != 0 && fs::exists(socket_); }
    const std::string& socket() const { return socket_; }

private:
    static pid_t spawn(std::vector<std::string> words, const std::string& stderr_path) {
        words.insert(words.begin(), KX_KXSIM);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        if (posix_spawn(&pid, KX_KXSIM, &actions, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::string socket_;
    pid_t pid_ = 0;
};

// Waits a few seconds at most; a process still running then is killed.
inline Outcome finish_within_seconds(pid_t pid, int seconds) {
    Outcome run;
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.signaled = WIFSIGNALED(status);
            run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return run;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "kxcmp did not end";
    return run;
}

}  // namespace tooltest

// Raw "*ESR?" queries (viWrite, viRead) per second through the chassis
// server, from one client process and from four at once on four modules,
// beside the same loop on the in-process chassis in the same run. Targets:
// at least 50,000 queries per second for one client; four clients together
// at least 2.5 times one client's figure (on four free cores).
//   bench_server            the whole run: starts its own `kxsim serve`
//   bench_server loop RSRC SECONDS   one client's loop (KXSIM_SERVER decides where)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kxsim.h"
#include "visa_api.h"

extern char** environ;

namespace {

constexpr const char* kChassis =
    "interface VXI 0\n"
    "kx720 la 24 slot 3\n"
    "kx720 la 32 slot 4\n"
    "kx720 la 40 slot 5\n"
    "kx720 la 48 slot 6\n";
constexpr const char* kModules[] = {"VXI0::24::INSTR", "VXI0::32::INSTR", "VXI0::40::INSTR", "VXI0::48::INSTR"};

// Queries per second on one module for `seconds`.
double loop(const char* rsrc, double seconds) {
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS || viOpen(rm, rsrc, VI_NO_LOCK, 0, &vi) != VI_SUCCESS) return -1;
    kxsim_traffic_record(0);
    static const ViByte command[] = {'*', 'E', 'S', 'R', '?'};
    ViByte reply[64];
    long n = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto now = start;
    while (now < end) {
        for (int i = 0; i < 256; ++i, ++n) {
            ViUInt32 count = 0;
            if (viWrite(vi, command, sizeof command, &count) != VI_SUCCESS ||
                viRead(vi, reply, sizeof reply, &count) != VI_SUCCESS)
                return -1;
        }
        now = std::chrono::steady_clock::now();
    }
    viClose(rm);
    return static_cast<double>(n) / std::chrono::duration<double>(now - start).count();
}

// Runs `loop` in child processes, all at once, and adds up their figures.
double clients(const std::string& self, const std::string& socket, int count, double seconds) {
    std::vector<pid_t> pids;
    std::vector<int> pipes;
    const std::string server = "KXSIM_SERVER=" + socket;
    std::vector<std::string> env{server};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KXSIM_SERVER=", 13) != 0) env.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string secs = std::to_string(seconds);
    for (int i = 0; i < count; ++i) {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::string rsrc = kModules[i % 4];
        std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>("loop"), rsrc.data(),
                                const_cast<char*>(secs.c_str()), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, self.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) return -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        pids.push_back(pid);
        pipes.push_back(fds[0]);
    }
    double total = 0;
    for (int i = 0; i < count; ++i) {
        char buf[64] = "";
        ssize_t got = read(pipes[i], buf, sizeof buf - 1);
        close(pipes[i]);
        waitpid(pids[i], nullptr, 0);
        const double q = got > 0 ? std::strtod(buf, nullptr) : -1;
        if (q < 0) return -1;
        total += q;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "loop") == 0) {
        std::printf("%.0f\n", loop(argv[2], std::strtod(argv[3], nullptr)));
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_server KXSIM-PROGRAM\n");
        return 2;
    }
    const std::string self = "/proc/self/exe";
    char exe[4096];
    ssize_t len = readlink(self.c_str(), exe, sizeof exe - 1);
    if (len <= 0) return 1;
    exe[len] = '\0';

    char dir[] = "/tmp/kxsim-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string chassis = std::string(dir) + "/bench.chassis";
    const std::string socket = std::string(dir) + "/chassis.sock";
    if (FILE* f = std::fopen(chassis.c_str(), "w")) {
        std::fputs(kChassis, f);
        std::fclose(f);
    }
    // The in-process figure, in this process (KXSIM_SERVER unset).
    unsetenv("KXSIM_SERVER");
    kxsim_load_chassis(kChassis);
    const double local = loop(kModules[0], 2.0);

    pid_t server = -1;
    std::vector<char*> sargv{argv[1], const_cast<char*>("serve"), const_cast<char*>(chassis.c_str()),
                             const_cast<char*>("--socket"), const_cast<char*>(socket.c_str()), nullptr};
    if (posix_spawn(&server, argv[1], nullptr, nullptr, sargv.data(), environ) != 0) return 1;
    for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const double one = clients(exe, socket, 1, 2.0);
    const double four = clients(exe, socket, 4, 2.0);
    pid_t stopper = -1;
    std::vector<char*> targv{argv[1], const_cast<char*>("stop"), const_cast<char*>("--socket"),
                             const_cast<char*>(socket.c_str()), nullptr};
    posix_spawn(&stopper, argv[1], nullptr, nullptr, targv.data(), environ);
    waitpid(stopper, nullptr, 0);
    waitpid(server, nullptr, 0);
    std::remove(chassis.c_str());
    rmdir(dir);

    std::printf("\"*ESR?\" queries per second, in-process:          %10.0f\n", local);
    std::printf("\"*ESR?\" queries per second, served, 1 client:    %10.0f (target >= 50,000)\n", one);
    std::printf("\"*ESR?\" queries per second, served, 4 clients:   %10.0f (4 modules)\n", four);
    std::printf("4 clients / 1 client: %.2f (target >= 2.5 on 4 free cores); in-process / served 1 client: %.1f\n",
                one > 0 ? four / one : 0.0, one > 0 ? local / one : 0.0);
    std::printf("targets %s\n", one >= 50000 && four >= 2.5 * one ? "met" : "not met");
    return 0;
}

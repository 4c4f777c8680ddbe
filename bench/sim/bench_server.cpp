// Raw "*ESR?" queries (viWrite, viRead) per second through the chassis
// server, n client processes at once on n modules (1, 4, 8, 16), each beside
// a Unix-socket ping-pong of n process pairs measured in the same run (the
// least a round trip between two processes costs), and the same loop on the
// in-process chassis. Targets: n clients at least 0.8 of the ping-pong at
// every n; one client at least 50,000 queries per second (quiet machine).
// A query is two calls (viWrite's and viRead's), each a round trip through
// the connection's shared memory: where no core is free for the two sides to
// look for each other's bytes, both sleep on a futex, and a query costs two
// futex wake-ups against the ping-pong's two socket trips.
//   bench_server            the whole run: starts its own `kxsim serve`
//   bench_server loop RSRC SECONDS   one client's loop (KXSIM_SERVER decides where)
//   bench_server pingpong SECONDS    one pair's round trips per second
//   bench_server futexpongK SECONDS  one pair's exchanges through shared memory
//                                    and a futex, K of them per count
//   bench_server futexprobe SECONDS  the socket ping-pong beside futexpong1 and
//                                    futexpong2 at 1, 8 and 16 pairs: whether two
//                                    futex exchanges can come under 1/0.8 of one
//                                    socket round trip on this machine
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <atomic>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <new>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kxsim.h"
#include "visa_api.h"

extern char** environ;

namespace {

constexpr int kMaxClients = 16;
constexpr int kClientCounts[] = {1, 4, 8, 16};

// One module per client: "kx720 la 1" to "kx720 la 16".
std::string chassis_text() {
    std::string text = "interface VXI 0\n";
    for (int la = 1; la <= kMaxClients; ++la) text += "kx720 la " + std::to_string(la) + " slot -1\n";
    return text;
}

std::string module(int i) { return "VXI0::" + std::to_string(1 + i % kMaxClients) + "::INSTR"; }

// Round trips per second of a 64-byte message and its 64-byte answer between
// this process and a child echoing on a Unix stream socket pair, both in
// blocking reads: what the kernel alone costs a call and its reply.
double pingpong(double seconds) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    char buf[64] = {};
    pid_t echo = fork();
    if (echo < 0) return -1;
    if (echo == 0) {
        close(sv[0]);
        for (;;) {
            size_t got = 0;
            while (got < sizeof buf) {
                ssize_t n = read(sv[1], buf + got, sizeof buf - got);
                if (n <= 0) _exit(0);
                got += static_cast<size_t>(n);
            }
            if (write(sv[1], buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) _exit(0);
        }
    }
    close(sv[1]);
    long n = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto now = start;
    bool ok = true;
    while (ok && now < end) {
        for (int i = 0; ok && i < 256; ++i, ++n) {
            ok = write(sv[0], buf, sizeof buf) == static_cast<ssize_t>(sizeof buf);
            for (size_t got = 0; ok && got < sizeof buf;) {
                ssize_t r = read(sv[0], buf + got, sizeof buf - got);
                ok = r > 0;
                if (ok) got += static_cast<size_t>(r);
            }
        }
        now = std::chrono::steady_clock::now();
    }
    close(sv[0]);
    waitpid(echo, nullptr, 0);
    return ok ? static_cast<double>(n) / std::chrono::duration<double>(now - start).count() : -1;
}

// The same exchange through a page of shared memory: the message in the
// page and one word saying whose turn it is, each side looking for its turn
// a little (giving its core to anyone who wants it) before it sleeps on the
// word in a futex. `trips` exchanges make one count (2: what a query costs
// when each of its two calls is a round trip). Counts per second.
struct Turn {
    static constexpr uint32_t kSleeping = 0x100;
    std::atomic<uint32_t> word{0};
    char message[64];
};

void futex(std::atomic<uint32_t>& w, int op, uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&w), op, value, nullptr, nullptr, 0);
}

void post(Turn& t, uint32_t value) {
    if (t.word.exchange(value, std::memory_order_acq_rel) & Turn::kSleeping) futex(t.word, FUTEX_WAKE, 1);
}

void await(Turn& t, uint32_t want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while ((t.word.load(std::memory_order_acquire) & 0xff) != want) {
        if (std::chrono::steady_clock::now() < end) {
            sched_yield();
            continue;
        }
        uint32_t v = t.word.load(std::memory_order_acquire);
        if ((v & 0xff) == want) break;
        if (!(v & Turn::kSleeping) && !t.word.compare_exchange_strong(v, v | Turn::kSleeping)) continue;
        futex(t.word, FUTEX_WAIT, v | Turn::kSleeping);
    }
}

double futexpong(double seconds, int trips) {
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return -1;
    auto* t = new (page) Turn();
    std::atomic<bool>* done = new (static_cast<char*>(page) + 2048) std::atomic<bool>(false);
    pid_t echo = fork();
    if (echo < 0) return -1;
    if (echo == 0) {
        char buf[64];
        for (;;) {
            await(*t, 1);
            if (done->load()) _exit(0);
            std::memcpy(buf, t->message, sizeof buf);
            std::memcpy(t->message, buf, sizeof buf);
            post(*t, 2);
        }
    }
    char buf[64] = {};
    long n = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto now = start;
    while (now < end) {
        for (int i = 0; i < 256; ++i, ++n) {
            for (int k = 0; k < trips; ++k) {
                std::memcpy(t->message, buf, sizeof buf);
                post(*t, 1);
                await(*t, 2);
                std::memcpy(buf, t->message, sizeof buf);
            }
        }
        now = std::chrono::steady_clock::now();
    }
    done->store(true);
    post(*t, 1);
    waitpid(echo, nullptr, 0);
    munmap(page, 4096);
    return static_cast<double>(n) / std::chrono::duration<double>(now - start).count();
}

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

// Runs `mode` ("loop" on module i, or "pingpong") in `count` child
// processes, all at once, and adds up their figures.
double clients(const std::string& self, const char* mode, const std::string& socket, int count, double seconds) {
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
        std::string rsrc = module(i);
        std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(mode)};
        if (std::strcmp(mode, "loop") == 0) argv.push_back(rsrc.data());
        argv.push_back(const_cast<char*>(secs.c_str()));
        argv.push_back(nullptr);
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
    if (argc == 3 && std::strcmp(argv[1], "pingpong") == 0) {
        std::printf("%.0f\n", pingpong(std::strtod(argv[2], nullptr)));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "futexprobe") == 0) {
        // Socket ping-pong against futex exchanges (1 and 2 per count) at 1, 8 and 16 pairs.
        const std::string me = "/proc/self/exe";
        char path[4096];
        ssize_t l = readlink(me.c_str(), path, sizeof path - 1);
        if (l <= 0) return 1;
        path[l] = '\0';
        const double secs = std::strtod(argv[2], nullptr);
        for (int n : {1, 8, 16}) {
            const double sock = clients(path, "pingpong", "", n, secs);
            const double f1 = clients(path, "futexpong1", "", n, secs);
            const double f2 = clients(path, "futexpong2", "", n, secs);
            std::printf("%2d pairs: socket %9.0f/s  futex %9.0f/s  futex x2 %9.0f/s  ratio x2/socket %.2f\n", n, sock,
                        f1, f2, sock > 0 ? f2 / sock : 0.0);
        }
        return 0;
    }
    if (argc == 3 && std::strncmp(argv[1], "futexpong", 9) == 0) {
        std::printf("%.0f\n", futexpong(std::strtod(argv[2], nullptr), std::atoi(argv[1] + 9)));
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
        std::fputs(chassis_text().c_str(), f);
        std::fclose(f);
    }
    // The in-process figure, in this process (KXSIM_SERVER unset).
    unsetenv("KXSIM_SERVER");
    kxsim_load_chassis(chassis_text().c_str());
    const double local = loop(module(0).c_str(), 2.0);

    pid_t server = -1;
    std::vector<char*> sargv{argv[1], const_cast<char*>("serve"), const_cast<char*>(chassis.c_str()),
                             const_cast<char*>("--socket"), const_cast<char*>(socket.c_str()), nullptr};
    if (posix_spawn(&server, argv[1], nullptr, nullptr, sargv.data(), environ) != 0) return 1;
    for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Each count's ping-pong runs right before its clients, so that both
    // meet the same load on a shared machine.
    struct Row {
        int n;
        double floor, served;
    };
    std::vector<Row> rows;
    for (int n : kClientCounts) {
        const double floor = clients(exe, "pingpong", socket, n, 2.0);
        rows.push_back({n, floor, clients(exe, "loop", socket, n, 2.0)});
    }
    pid_t stopper = -1;
    std::vector<char*> targv{argv[1], const_cast<char*>("stop"), const_cast<char*>("--socket"),
                             const_cast<char*>(socket.c_str()), nullptr};
    posix_spawn(&stopper, argv[1], nullptr, nullptr, targv.data(), environ);
    waitpid(stopper, nullptr, 0);
    waitpid(server, nullptr, 0);
    std::remove(chassis.c_str());
    rmdir(dir);

    std::printf("\"*ESR?\" queries per second, in-process:   %10.0f\n", local);
    bool met = true;
    for (const Row& r : rows) {
        const double ratio = r.floor > 0 ? r.served / r.floor : 0.0;
        met = met && ratio >= 0.8;
        std::printf("served, %2d client(s) on %2d module(s): %10.0f q/s; ping-pong %10.0f round trips/s; ratio %.2f "
                    "(target >= 0.80)\n",
                    r.n, r.n, r.served, r.floor, ratio);
    }
    const double one = rows.front().served;
    std::printf("served, 1 client: %.0f q/s (target >= 50,000 on a quiet machine); in-process / served: %.1f\n", one,
                one > 0 ? local / one : 0.0);
    met = met && one >= 50000;
    std::printf("targets %s\n", met ? "met" : "not met");
    return 0;
}

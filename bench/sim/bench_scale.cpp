// How the simulator's cost grows with the chassis and with threads, in real
// time, straight through the VISA entry points. Prints one summary line per
// figure:
//   - raw "*ESR?" queries per second on chassis of 1, 10, 50, 100 and 255
//     KX720s, and the cost per query at 255 against 1 (target <= 1.25);
//   - total raw exchanges per second of 1, 2, 4 and 8 threads, each on a
//     module of its own, against one thread (target: 4 threads >= 3.0 with
//     four free cores);
//   - "*ESR?" pairs per second on the default chassis (target >= 1,500,000
//     on one core);
//   - a chassis of 64 interfaces x 256 KX720s, every module interrupting on
//     fast square inputs: the time to load it, the resident memory it takes,
//     and the time a query to a module picked at random takes, with nobody
//     and with a session receiving that module's events, 20 ms and 1 s
//     after it started receiving them (targets: the slowest query < 1 ms;
//     memory < 512 MiB).
//   - with the argument "outside", measured as a program outside the project
//     would: the library dlopen'ed by path and its entry points taken with
//     dlsym, no control function called, a one-module chassis file named by
//     KXSIM_CHASSIS before the first call, one session, viWrite + viRead
//     "*ESR?" pairs; then 1, 4 and 8 threads each on a module of its own of
//     an eight-module chassis file, in a second process (targets: pairs >=
//     1,500,000 per second; 4 threads >= 3.5 and 8 threads >= 6 x one thread
//     on free cores). Run it alone: it must be the first user of the library
//     in its process.
// Each rate is the median of several timed slices taken alternately, so that
// a change in the machine's load affects all of them alike.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kxsim.h"
#include "visa_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSlice = 0.2;  // seconds per timed slice
constexpr int kRounds = 7;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double resident_mib() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0.0;
    long size = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return n == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
                  : 0.0;
}

void report(const char* what, double value, const char* unit, const char* relation, double target, bool met) {
    std::printf("sim scale %s: %.3f%s (target %s %.2f: %s)\n", what, value, unit, relation, target,
                met ? "met" : "MISSED");
}

void figure(const char* what, double value, const char* unit) { std::printf("sim scale %s: %.3f%s\n", what, value, unit); }

// A VXI interface of n KX720s at logical addresses 1..n.
std::string chassis_of(int n) {
    std::string text = "interface VXI 0\n";
    for (int la = 1; la <= n; ++la) text += "kx720 la " + std::to_string(la) + " slot -1\n";
    return text;
}

bool exchange(ViSession vi) {
    static const ViByte command[] = {'*', 'E', 'S', 'R', '?'};
    ViByte reply[64];
    ViUInt32 n = 0;
    return viWrite(vi, command, sizeof command, &n) == VI_SUCCESS && viRead(vi, reply, sizeof reply, &n) == VI_SUCCESS;
}

// Exchanges per second on one session over one slice.
double rate(ViSession vi, double slice) {
    long count = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 256; ++i)
            if (!exchange(vi)) return 0.0;
        count += 256;
        elapsed = seconds_since(start);
    } while (elapsed < slice);
    return static_cast<double>(count) / elapsed;
}

ViSession open_module(ViSession rm, int intf, int la) {
    std::string name = "VXI" + std::to_string(intf) + "::" + std::to_string(la) + "::INSTR";
    ViSession vi = VI_NULL;
    return viOpen(rm, name.c_str(), VI_NO_LOCK, 0, &vi) == VI_SUCCESS ? vi : VI_NULL;
}

// Raw "*ESR?" queries per second by chassis size. The chassis are loaded in
// turn for every round, the last module of each queried.
bool sizes() {
    const int kSizes[] = {1, 10, 50, 100, 255};
    std::vector<double> rates[5];
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < 5; ++i) {
            if (kxsim_load_chassis(chassis_of(kSizes[i]).c_str()) != VI_SUCCESS) return false;
            ViSession rm = VI_NULL;
            if (viOpenDefaultRM(&rm) != VI_SUCCESS) return false;
            ViSession vi = open_module(rm, 0, kSizes[i]);
            if (vi == VI_NULL) return false;
            rate(vi, kSlice / 4);  // warm
            rates[i].push_back(rate(vi, kSlice));
            viClose(rm);
        }
    }
    for (int i = 0; i < 5; ++i) {
        char what[64];
        std::snprintf(what, sizeof what, "\"*ESR?\" queries per second, %d KX720s", kSizes[i]);
        figure(what, median(rates[i]), "");
    }
    const double ratio = median(rates[0]) / median(rates[4]);
    report("cost per query, 255 : 1 KX720s", ratio, "", "<=", 1.25, ratio <= 1.25);
    return true;
}

// Total exchanges per second of n threads, each on its own module of an
// eight-module chassis, over one slice.
double threads_rate(const std::vector<ViSession>& sessions, int n) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<double> rates(static_cast<size_t>(n));
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t)
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            rates[static_cast<size_t>(t)] = rate(sessions[static_cast<size_t>(t)], kSlice);
        });
    while (ready.load() < n) std::this_thread::yield();
    go.store(true);
    for (auto& th : pool) th.join();
    double total = 0;
    for (double r : rates) total += r;
    return total;
}

bool threads(bool record) {
    if (kxsim_load_chassis(chassis_of(8).c_str()) != VI_SUCCESS) return false;
    kxsim_traffic_record(record ? 1 : 0);
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) return false;
    std::vector<ViSession> sessions;
    for (int la = 1; la <= 8; ++la) sessions.push_back(open_module(rm, 0, la));
    if (std::find(sessions.begin(), sessions.end(), VI_NULL) != sessions.end()) return false;
    const int kThreads[] = {1, 2, 4, 8};
    std::vector<double> totals[4];
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < 4; ++i) totals[i].push_back(threads_rate(sessions, kThreads[i]));
    viClose(rm);
    kxsim_traffic_record(1);
    const char* how = record ? "traffic recorded" : "traffic not recorded";
    const double one = median(totals[0]);
    char what[96];
    std::snprintf(what, sizeof what, "exchanges per second, 1 thread, %s", how);
    figure(what, one, "");
    for (int i = 1; i < 4; ++i) {
        const double ratio = median(totals[i]) / one;
        std::snprintf(what, sizeof what, "%d threads on %d modules : 1 thread, %s", kThreads[i], kThreads[i], how);
        if (kThreads[i] == 4)
            report(what, ratio, "", ">=", 3.0, ratio >= 3.0);
        else
            figure(what, ratio, "");
    }
    return true;
}

bool default_pairs() {
    if (kxsim_load_chassis(nullptr) != VI_SUCCESS) return false;
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) return false;
    ViSession vi = open_module(rm, 0, 24);
    if (vi == VI_NULL) return false;
    std::vector<double> rates;
    rate(vi, kSlice / 4);
    for (int round = 0; round < kRounds; ++round) rates.push_back(rate(vi, kSlice));
    viClose(rm);
    const double r = median(rates);
    report("\"*ESR?\" pairs per second, default chassis", r, "", ">=", 1.5e6, r >= 1.5e6);
    return true;
}

// Every module of the largest chassis a description can hold, with the
// register interface in force. A description that also set every module's
// inputs and interrupts would not fit the 1 MiB a description may take, so
// the stimuli are set through the control API and the interrupts switched on
// by the station's own writes: every channel unmasked and fed a 1 kHz square
// wave across its threshold.
std::string largest_chassis() {
    std::string text;
    for (int intf = 0; intf < 64; ++intf) {
        text += "interface VXI " + std::to_string(intf) + "\n";
        for (int la = 0; la < 256; ++la) text += "kx720 la " + std::to_string(la) + " slot -1 pseudo 1\n";
    }
    return text;
}

bool largest() {
    kxsim_load_chassis("");  // nothing left of the earlier chassis
    const std::string text = largest_chassis();
    const double before = resident_mib();
    const auto start = Clock::now();
    if (kxsim_load_chassis(text.c_str()) != VI_SUCCESS) return false;
    {
        ViSession rm = VI_NULL;
        if (viOpenDefaultRM(&rm) != VI_SUCCESS) return false;
        static const char setup[] = "INHOUSE:REG_ENABLE 1;:INP:MASK 1";
        for (int intf = 0; intf < 64; ++intf)
            for (int la = 0; la < 256; ++la) {
                for (int ch = 1; ch <= 16; ++ch)
                    if (kxsim_set_input(static_cast<ViInt16>(intf), static_cast<ViInt16>(la), static_cast<ViInt16>(ch),
                                        KXSIM_SQUARE, 0.0, 5.0, 0.001) != VI_SUCCESS)
                        return false;
                ViSession vi = open_module(rm, intf, la);
                ViUInt32 n = 0;
                if (vi == VI_NULL || viWrite(vi, reinterpret_cast<ViConstBuf>(setup), sizeof setup - 1, &n) != VI_SUCCESS)
                    return false;
                viClose(vi);
            }
        viClose(rm);
    }
    const double load_s = seconds_since(start);
    const double memory = resident_mib() - before;
    figure("set-up, 64 x 256 interrupting KX720s", load_s * 1000.0, " ms");
    report("memory, 64 x 256 interrupting KX720s", memory, " MiB", "<", 512.0, memory < 512.0);

    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) return false;
    unsigned seed = 12345;
    auto pick = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % (64 * 256));
    };
    // Nobody receiving events; a session receiving them, queried 20 ms after
    // enabling; and the same a second after, when the module has more
    // interrupts to hand over than a call can raise (fewer samples).
    for (int observed = 0; observed < 3; ++observed) {
        std::vector<double> times;
        for (int i = 0; i < (observed == 2 ? 5 : 200); ++i) {
            const int m = pick();
            ViSession vi = open_module(rm, m / 256, m % 256);
            if (vi == VI_NULL) return false;
            if (observed && viEnableEvent(vi, VI_EVENT_VXI_SIGP, VI_QUEUE, VI_NULL) < VI_SUCCESS) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(observed == 2 ? 1000 : observed ? 20 : 2));
            const auto t = Clock::now();
            if (!exchange(vi)) return false;
            times.push_back(seconds_since(t) * 1e6);
            viClose(vi);
        }
        double mean = 0;
        for (double x : times) mean += x / static_cast<double>(times.size());
        const double worst = *std::max_element(times.begin(), times.end());
        const char* how = observed == 2   ? "events queued for the session, 1 s after"
                          : observed == 1 ? "events queued for the session, 20 ms after"
                                          : "nobody receiving events";
        char what[128];
        std::snprintf(what, sizeof what, "query to a random module of 64 x 256, mean, %s", how);
        figure(what, mean, " us");
        std::snprintf(what, sizeof what, "query to a random module of 64 x 256, slowest, %s", how);
        report(what, worst, " us", "<", 1000.0, worst < 1000.0);
    }
    viClose(rm);
    kxsim_load_chassis(nullptr);
    return true;
}

// ---- outside: as a program that only knows the VISA C entry points ----------

struct Outside {
    ViStatus (*open_default_rm)(ViPSession) = nullptr;
    ViStatus (*open)(ViSession, ViConstRsrc, ViAccessMode, ViUInt32, ViPSession) = nullptr;
    ViStatus (*close)(ViObject) = nullptr;
    ViStatus (*write)(ViSession, ViConstBuf, ViUInt32, ViPUInt32) = nullptr;
    ViStatus (*read)(ViSession, ViPBuf, ViUInt32, ViPUInt32) = nullptr;
};

bool outside_exchange(const Outside& visa, ViSession vi) {
    static const ViByte command[] = {'*', 'E', 'S', 'R', '?'};
    ViByte reply[256];
    ViUInt32 n = 0;
    return visa.write(vi, command, sizeof command, &n) == VI_SUCCESS &&
           visa.read(vi, reply, sizeof reply, &n) == VI_SUCCESS;
}

double outside_rate(const Outside& visa, ViSession vi, double slice) {
    long count = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 256; ++i)
            if (!outside_exchange(visa, vi)) return 0.0;
        count += 256;
        elapsed = seconds_since(start);
    } while (elapsed < slice);
    return static_cast<double>(count) / elapsed;
}

// n threads, one session each on modules 1..n, over one slice.
double outside_threads_rate(const Outside& visa, const std::vector<ViSession>& sessions, int n) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<double> rates(static_cast<size_t>(n));
    std::vector<std::thread> pool;
    for (int t = 0; t < n; ++t)
        pool.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            rates[static_cast<size_t>(t)] = outside_rate(visa, sessions[static_cast<size_t>(t)], kSlice);
        });
    while (ready.load() < n) std::this_thread::yield();
    go.store(true);
    for (auto& th : pool) th.join();
    double total = 0;
    for (double r : rates) total += r;
    return total;
}

// The chassis file of n KX720s at logical addresses 1..n, named by
// KXSIM_CHASSIS before the library's first call reads it.
bool name_chassis_file(int n, std::string& path) {
    char name[] = "/tmp/bench_scale_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return false;
    const std::string text = chassis_of(n);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    path = name;
    return written && setenv("KXSIM_CHASSIS", name, 1) == 0;
}

bool load_outside(Outside& visa) {
    void* handle = dlopen(KXSIM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "bench_scale: %s\n", dlerror());
        return false;
    }
    visa.open_default_rm = reinterpret_cast<decltype(visa.open_default_rm)>(dlsym(handle, "viOpenDefaultRM"));
    visa.open = reinterpret_cast<decltype(visa.open)>(dlsym(handle, "viOpen"));
    visa.close = reinterpret_cast<decltype(visa.close)>(dlsym(handle, "viClose"));
    visa.write = reinterpret_cast<decltype(visa.write)>(dlsym(handle, "viWrite"));
    visa.read = reinterpret_cast<decltype(visa.read)>(dlsym(handle, "viRead"));
    return visa.open_default_rm && visa.open && visa.close && visa.write && visa.read;
}

ViSession outside_open(const Outside& visa, ViSession rm, int la) {
    const std::string name = "VXI0::" + std::to_string(la) + "::INSTR";
    ViSession vi = VI_NULL;
    return visa.open(rm, name.c_str(), VI_NO_LOCK, 0, &vi) == VI_SUCCESS ? vi : VI_NULL;
}

// "outside-pairs": one module, one session.
bool outside_pairs() {
    std::string file;
    Outside visa;
    if (!name_chassis_file(1, file) || !load_outside(visa)) return false;
    ViSession rm = VI_NULL;
    if (visa.open_default_rm(&rm) != VI_SUCCESS) return false;
    const ViSession vi = outside_open(visa, rm, 1);
    unlink(file.c_str());
    if (vi == VI_NULL) return false;
    // Beside it, in alternation, the loop of "pairs" on the same session
    // (this program's own link to the library, which is the same copy).
    std::vector<double> rates, linked;
    outside_rate(visa, vi, kSlice / 4);
    rate(vi, kSlice / 4);
    for (int round = 0; round < kRounds; ++round) {
        rates.push_back(outside_rate(visa, vi, kSlice));
        linked.push_back(rate(vi, kSlice));
    }
    visa.close(rm);
    const double r = median(rates);
    report("outside \"*ESR?\" pairs per second, dlopen, one session, 1 KX720", r, "", ">=", 1.5e6, r >= 1.5e6);
    figure("outside pairs : the linked loop of pairs, same session", r / median(linked), "");
    return true;
}

// "outside-threads": eight modules, 1, 4 and 8 threads.
bool outside_threads() {
    std::string file;
    Outside visa;
    if (!name_chassis_file(8, file) || !load_outside(visa)) return false;
    ViSession rm = VI_NULL;
    if (visa.open_default_rm(&rm) != VI_SUCCESS) return false;
    std::vector<ViSession> sessions;
    for (int la = 1; la <= 8; ++la) sessions.push_back(outside_open(visa, rm, la));
    unlink(file.c_str());
    if (std::find(sessions.begin(), sessions.end(), VI_NULL) != sessions.end()) return false;
    const int kThreads[] = {1, 4, 8};
    std::vector<double> totals[3];
    outside_threads_rate(visa, sessions, 1);
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < 3; ++i) totals[i].push_back(outside_threads_rate(visa, sessions, kThreads[i]));
    visa.close(rm);
    const double one = median(totals[0]);
    figure("outside exchanges per second, 1 thread", one, "");
    const double four = median(totals[1]) / one;
    const double eight = median(totals[2]) / one;
    report("outside 4 threads on 4 modules : 1 thread", four, "", ">=", 3.5, four >= 3.5);
    report("outside 8 threads on 8 modules : 1 thread", eight, "", ">=", 6.0, eight >= 6.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only = argc > 1 ? argv[1] : "";
    // Nothing else may touch the library first.
    if (only == "outside-pairs" || only == "outside-threads") {
        const bool ok = only == "outside-pairs" ? outside_pairs() : outside_threads();
        if (!ok) std::fprintf(stderr, "bench_scale: a VISA call failed\n");
        return ok ? 0 : 1;
    }
    std::printf("sim scale: %u hardware threads, load average ", std::thread::hardware_concurrency());
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        char buf[64] = "";
        if (std::fgets(buf, sizeof buf, f)) std::fputs(buf, stdout);
        std::fclose(f);
    } else {
        std::puts("unknown");
    }
    kxsim_traffic_record(1);
    bool ok = true;
    if (ok && (only.empty() || only == "sizes")) ok = sizes();
    if (ok && (only.empty() || only == "threads")) ok = threads(true) && threads(false);
    if (ok && (only.empty() || only == "pairs")) ok = default_pairs();
    if (ok && (only.empty() || only == "largest")) ok = largest();
    if (!ok) std::fprintf(stderr, "bench_scale: a VISA call failed\n");
    return ok ? 0 : 1;
}

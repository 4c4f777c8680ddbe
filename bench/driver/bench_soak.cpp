// A test station that opens a session per test: 100,000 kxcmp_init/kxcmp_close
// cycles of the library build (libkxcmp.so) on the simulated chassis in real
// time. What a cycle leaves behind shows as open resource-manager handles, as
// resident memory that grows, and as cycles that slow down (a longer list of
// live handles to search). Prints one summary line per figure.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Kxcmp.h"
#include "kxsim.h"

namespace {

constexpr const char* kResource = "VXI0::24::INSTR";
constexpr int kCycles = 100000;
constexpr int kSlice = 10000;  // cycles in the first and the last timed slice
constexpr double kGrowthTargetKiB = 1024.0;
constexpr double kSlowdownTarget = 1.5;

using Clock = std::chrono::steady_clock;

double resident_kib() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0.0;
    long size = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return n == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0 : 0.0;
}

// Microseconds per cycle over `cycles` cycles; false when a call failed.
bool cycle(int cycles, double& us_per_cycle) {
    const auto start = Clock::now();
    for (int i = 0; i < cycles; ++i) {
        ViSession session = 0;
        if (kxcmp_init(kResource, VI_TRUE, VI_FALSE, &session) != VI_SUCCESS) return false;
        if (kxcmp_close(session) != VI_SUCCESS) return false;
    }
    us_per_cycle = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / cycles;
    return true;
}

void report(const char* what, double value, const char* unit, const char* relation, double target, bool met) {
    std::printf("soak %s: %.3f%s (target %s %.2f: %s)\n", what, value, unit, relation, target, met ? "met" : "MISSED");
}

}  // namespace

int main() {
    setenv("KXCMP_VISA_LIBRARY", KX_SIM_LIBRARY, 1);
    if (kxsim_load_chassis(nullptr) != VI_SUCCESS) return 1;
    kxsim_traffic_record(0);

    double first = 0.0, middle = 0.0, last = 0.0;
    if (!cycle(kSlice, first)) return 1;  // warms up the allocator and the binding
    const double resident_before = resident_kib();
    if (!cycle(kCycles - 2 * kSlice, middle) || !cycle(kSlice, last)) {
        std::fprintf(stderr, "bench_soak: a cycle failed\n");
        return 1;
    }
    const double growth = resident_kib() - resident_before;
    const int open_rm = kxsim_open_handles(KXSIM_HANDLE_RM);
    const int open_all = kxsim_open_handles(KXSIM_HANDLE_ALL);

    std::printf("soak: %d init/close cycles, %.1f us per cycle first, %.1f us last\n", kCycles, first, last);
    report("resident memory growth", growth, " KiB", "<", kGrowthTargetKiB, growth < kGrowthTargetKiB);
    report("last/first cycle time", last / first, "", "<=", kSlowdownTarget, last / first <= kSlowdownTarget);
    std::printf("soak handles left open: %d, of them resource managers %d (target 0: %s)\n", open_all, open_rm,
                open_all == 0 ? "met" : "MISSED");
    return 0;
}

// The library build (libkxcmp.so) against the simulator in real time, beside
// the least time its readiness polls impose: before every write and every
// read it polls the Response register, and each poll starts with a 1 ms
// pause, so a write or a read costs at least 1 ms when the module is ready at
// once, as the simulated one is. A query exchange is a write and a read, a
// command exchange a write; every one is followed by the "*ESR?" exchange.

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Kxcmp.h"
#include "kxsim.h"
#include "ratio_report.h"

namespace {

constexpr const char* kResource = "VXI0::24::INSTR";
constexpr ViInt16 kChannel = 5;
constexpr double kPollSeconds = 0.001;

ViSession session = VI_NULL;

using Clock = std::chrono::steady_clock;

// polls: the readiness polls of one call when the module is ready at once;
// exchanges: its command-reply exchanges. The counters give the time per
// exchange beside the least the polls impose, their ratio, and the polls
// the driver really made per call (Response register reads), which shows
// whether the least was the case.
template <typename Call>
void timed(benchmark::State& state, int polls, int exchanges, Call call) {
    double seconds = 0.0;
    const unsigned long reads_before = kxsim_calls(KXSIM_OP_viIn16);
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = call();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("driver call failed");
            return;
        }
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double minimum = polls * kPollSeconds;
    state.counters["ms_per_exchange"] = seconds / iterations / exchanges * 1e3;
    state.counters["min_ms_per_exchange"] = minimum / exchanges * 1e3;
    state.counters["polls_per_call"] = static_cast<double>(kxsim_calls(KXSIM_OP_viIn16) - reads_before) / iterations;
    state.counters["ratio"] = seconds / iterations / minimum;
}

// A query and its check: four transfers, two exchanges.
void BM_library_read_data(benchmark::State& state) {
    ViUInt16 value = 0;
    timed(state, 4, 2, [&] { return kxcmp_read_data(session, kxcmp_READ_RAW_DATA, &value) == VI_SUCCESS; });
}

// Four queries, each with its check: sixteen transfers, eight exchanges.
void BM_library_query_channel_params(benchmark::State& state) {
    ViUInt16 mask = 0;
    ViReal32 threshold = 0.0f;
    ViInt16 polarity = 0, range = 0;
    timed(state, 16, 8, [&] {
        return kxcmp_query_channel_params(session, kChannel, &mask, &threshold, &polarity, &range) == VI_SUCCESS;
    });
}

// A command (one write) and its check (a write and a read): three transfers.
void BM_library_config_channels(benchmark::State& state) {
    const ViInt16 channels[1] = {kChannel};
    const ViReal32 thresholds[1] = {2.5f};
    const ViInt16 polarities[1] = {kxcmp_NORMAL_POLARITY};
    const ViInt16 ranges[1] = {kxcmp_100VOLTS_RANGE};
    timed(state, 3, 2, [&] {
        return kxcmp_config_channels(session, channels, 1, thresholds, polarities, ranges) == VI_SUCCESS;
    });
}

// The reference: one bare 1 ms pause, as the driver sleeps it. What it takes
// beyond 1 ms is the operating system's wake-up latency, which every poll of
// the driver pays too.
void BM_pause_1ms(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        timespec pause{0, 1000000};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

BENCHMARK(BM_pause_1ms)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_library_read_data)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_library_query_channel_params)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_library_config_channels)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    // The driver's binding then opens the simulator this program is linked
    // with (for its call counts), the default chassis in real time.
    setenv("KXCMP_VISA_LIBRARY", KX_SIM_LIBRARY, 1);
    ViStatus status = kxsim_load_chassis(nullptr);
    if (status != VI_SUCCESS) {
        std::fprintf(stderr, "bench_driver_library: kxsim_load_chassis: 0x%08X\n", static_cast<unsigned>(status));
        return 1;
    }
    kxsim_traffic_record(0);
    status = kxcmp_init(kResource, VI_TRUE, VI_TRUE, &session);
    if (status != VI_SUCCESS) {
        std::fprintf(stderr, "bench_driver_library: kxcmp_init: 0x%08X\n", static_cast<unsigned>(status));
        return 1;
    }
    const int result = kxbench::run_benchmarks(argc, argv, "library/polling-minimum", 1.15);
    kxcmp_close(session);
    return result;
}

// "*ESR?" write-and-read pairs on one session of the default chassis's
// KX720, straight through the VISA entry points, in the simulator's default
// real time. Target: at least 200,000 pairs per second on one core with the
// traffic recorded.
#include <benchmark/benchmark.h>

#include "kxsim.h"
#include "visa_api.h"

namespace {

void esr_pairs(benchmark::State& state, bool record) {
    kxsim_load_chassis(nullptr);
    kxsim_traffic_record(record ? 1 : 0);
    ViSession rm = VI_NULL, vi = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS || viOpen(rm, "VXI0::24::INSTR", VI_NO_LOCK, 0, &vi) != VI_SUCCESS) {
        state.SkipWithError("cannot open the simulated KX720");
        return;
    }
    static const ViByte command[] = {'*', 'E', 'S', 'R', '?'};
    ViByte reply[64];
    for (auto _ : state) {
        ViUInt32 n = 0;
        if (viWrite(vi, command, sizeof command, &n) != VI_SUCCESS ||
            viRead(vi, reply, sizeof reply, &n) != VI_SUCCESS) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.counters["pairs_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
    viClose(rm);
    kxsim_traffic_record(1);
}

void BM_EsrPairsRecorded(benchmark::State& state) { esr_pairs(state, true); }
void BM_EsrPairsUnrecorded(benchmark::State& state) { esr_pairs(state, false); }

BENCHMARK(BM_EsrPairsRecorded);
BENCHMARK(BM_EsrPairsUnrecorded);

}  // namespace

BENCHMARK_MAIN();

// "*ESR?" write-and-read pairs on one session of the default chassis's
// KX720, straight through the VISA entry points, in the simulator's default
// real time. Target: at least 200,000 pairs per second on one core with the
// traffic recorded.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "kxsim.h"
#include "visa_api.h"

// Every heap allocation of the process, the library's included, so that the
// benchmark also shows what one pair costs the heap.
static std::atomic<unsigned long> g_allocations{0};
// Called through pointers, so that the compiler does not pair the C
// allocator with the operators below and warn about the pairing.
static void* (*volatile g_malloc)(std::size_t) = std::malloc;
static void (*volatile g_free)(void*) = std::free;

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = g_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { g_free(p); }
void operator delete(void* p, std::size_t) noexcept { g_free(p); }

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
    unsigned long allocations = g_allocations.load();
    for (auto _ : state) {
        ViUInt32 n = 0;
        if (viWrite(vi, command, sizeof command, &n) != VI_SUCCESS ||
            viRead(vi, reply, sizeof reply, &n) != VI_SUCCESS) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.counters["allocations_per_pair"] =
        static_cast<double>(g_allocations.load() - allocations) / static_cast<double>(state.iterations());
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

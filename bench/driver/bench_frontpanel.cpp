// The front-panel build of the driver against the simulator, beside a loop
// that calls the simulator's VISA entry points directly and writes and reads
// the same texts, "*ESR?" checks included. Each iteration times one driver
// call and one raw loop of the same exchanges, alternating which goes first,
// so that both see the same machine; the reported time is the driver's, and
// the counters give the raw loop's time and the ratio of the two.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Kxcmp.h"
#include "kxsim.h"
#include "ratio_report.h"
#include "visa_api.h"

namespace {

constexpr const char* kResource = "VXI0::24::INSTR";
constexpr ViInt16 kChannel = 5;

ViSession driver_session = VI_NULL;  // through kxcmp_init of the front-panel build
ViSession raw_session = VI_NULL;     // straight from viOpen

// ---- The raw loop ---------------------------------------------------------------

bool raw_write(const char* command) {
    const auto length = static_cast<ViUInt32>(std::strlen(command));
    ViUInt32 written = 0;
    return viWrite(raw_session, reinterpret_cast<ViConstBuf>(command), length, &written) >= VI_SUCCESS &&
           written == length;
}

bool raw_read(char (&reply)[1025]) {
    ViUInt32 received = 0;
    if (viRead(raw_session, reinterpret_cast<ViPBuf>(reply), 1024, &received) < VI_SUCCESS) return false;
    reply[received] = '\0';
    return true;
}

bool raw_esr_check() {
    char reply[1025];
    return raw_write("*ESR?") && raw_read(reply) && (std::strtol(reply, nullptr, 10) & 0x34) == 0;
}

bool raw_query(const char* query, char (&reply)[1025]) { return raw_write(query) && raw_read(reply) && raw_esr_check(); }

bool raw_read_data(ViUInt16& value) {
    char reply[1025];
    if (!raw_query("FETC:RAW?", reply)) return false;
    value = static_cast<ViUInt16>(std::strtol(reply, nullptr, 10));
    return true;
}

bool raw_query_channel_params(ViUInt16& mask, ViReal32& threshold, ViInt16& polarity, ViInt16& range) {
    char query[32];
    char reply[1025];
    std::snprintf(query, sizeof query, "INP:MASK? %d", kChannel);
    if (!raw_query(query, reply)) return false;
    mask = static_cast<ViUInt16>(std::strtol(reply, nullptr, 10));
    std::snprintf(query, sizeof query, "INP:OFFS? %d", kChannel);
    if (!raw_query(query, reply)) return false;
    threshold = static_cast<ViReal32>(std::strtod(reply, nullptr));
    std::snprintf(query, sizeof query, "INP:POL? %d", kChannel);
    if (!raw_query(query, reply)) return false;
    reply[std::strcspn(reply, "\n")] = '\0';
    polarity = std::strcmp(reply, "NORM") == 0 ? 1 : 0;
    std::snprintf(query, sizeof query, "INP:RANG? %d", kChannel);
    if (!raw_query(query, reply)) return false;
    reply[std::strcspn(reply, "\n")] = '\0';
    range = std::strcmp(reply, "10") == 0 ? 0 : 1;
    return true;
}

bool raw_config_channel(ViReal32 threshold, ViInt16 polarity, ViInt16 range) {
    static const char* const polarity_text[] = {"INV", "NORM"};
    static const char* const range_text[] = {"10", "100"};
    char command[256];
    std::snprintf(command, sizeof command, "INP:OFFS %f, (@%d);POL %s, (@%d);RANG %s, (@%d)",
                  static_cast<double>(threshold), kChannel, polarity_text[polarity], kChannel, range_text[range],
                  kChannel);
    return raw_write(command) && raw_esr_check();
}

// ---- Paired measurement -----------------------------------------------------------

using Clock = std::chrono::steady_clock;

template <typename Driver, typename Raw>
void paired(benchmark::State& state, Driver driver, Raw raw) {
    double driver_seconds = 0.0, raw_seconds = 0.0;
    bool driver_first = true;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            const bool run_driver = (pass == 0) == driver_first;
            const auto start = Clock::now();
            const bool ok = run_driver ? driver() : raw();
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (!ok) {
                state.SkipWithError(run_driver ? "driver call failed" : "raw exchange failed");
                return;
            }
            (run_driver ? driver_seconds : raw_seconds) += elapsed;
            if (run_driver) state.SetIterationTime(elapsed);
        }
        driver_first = !driver_first;
    }
    state.counters["raw_us"] = benchmark::Counter(raw_seconds * 1e6, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = raw_seconds > 0.0 ? driver_seconds / raw_seconds : 0.0;
}

void BM_read_data(benchmark::State& state) {
    ViUInt16 value = 0;
    paired(
        state, [&] { return kxcmp_read_data(driver_session, kxcmp_READ_RAW_DATA, &value) == VI_SUCCESS; },
        [&] { return raw_read_data(value); });
}

void BM_query_channel_params(benchmark::State& state) {
    ViUInt16 mask = 0;
    ViReal32 threshold = 0.0f;
    ViInt16 polarity = 0, range = 0;
    paired(
        state,
        [&] {
            return kxcmp_query_channel_params(driver_session, kChannel, &mask, &threshold, &polarity, &range) ==
                   VI_SUCCESS;
        },
        [&] { return raw_query_channel_params(mask, threshold, polarity, range); });
}

void BM_config_channels(benchmark::State& state) {
    const ViInt16 channels[1] = {kChannel};
    const ViReal32 thresholds[1] = {2.5f};
    const ViInt16 polarities[1] = {kxcmp_NORMAL_POLARITY};
    const ViInt16 ranges[1] = {kxcmp_100VOLTS_RANGE};
    paired(
        state,
        [&] {
            return kxcmp_config_channels(driver_session, channels, 1, thresholds, polarities, ranges) == VI_SUCCESS;
        },
        [&] { return raw_config_channel(thresholds[0], polarities[0], ranges[0]); });
}

BENCHMARK(BM_read_data)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_query_channel_params)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_config_channels)->UseManualTime()->Unit(benchmark::kMicrosecond);

int fail(const char* what, ViStatus status) {
    std::fprintf(stderr, "bench_driver: %s: 0x%08X\n", what, static_cast<unsigned>(status));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The driver's binding then opens the simulator this program is linked
    // with, so both sides work on one chassis.
    setenv("KXCMP_VISA_LIBRARY", KX_SIM_LIBRARY, 1);
    ViStatus status = kxsim_load_chassis(nullptr);
    if (status != VI_SUCCESS) return fail("kxsim_load_chassis", status);
    kxsim_traffic_record(0);

    if ((status = kxcmp_init(kResource, VI_TRUE, VI_TRUE, &driver_session)) != VI_SUCCESS)
        return fail("kxcmp_init", status);
    ViSession rm = VI_NULL;
    if ((status = viOpenDefaultRM(&rm)) != VI_SUCCESS) return fail("viOpenDefaultRM", status);
    if ((status = viOpen(rm, kResource, VI_NO_LOCK, 0, &raw_session)) != VI_SUCCESS) return fail("viOpen", status);
    // The same timeout as the front-panel build gives its sessions.
    if ((status = viSetAttribute(raw_session, VI_ATTR_TMO_VALUE, 5000)) != VI_SUCCESS)
        return fail("viSetAttribute", status);
    if (kxsim_open_handles(KXSIM_HANDLE_INSTR) != 2) {
        std::fprintf(stderr, "bench_driver: the driver did not open the simulator this program links\n");
        return 1;
    }

    const int result = kxbench::run_benchmarks(argc, argv, "front-panel/raw", 1.10);
    kxcmp_close(driver_session);
    viClose(raw_session);
    viClose(rm);
    return result;
}
